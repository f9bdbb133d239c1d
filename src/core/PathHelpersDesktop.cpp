/*
 * Shortens text in the middle with "..." so that it fits a width, measuring in the given font or
 * the application font. It keeps whole grapheme clusters from the start up to half the width. It
 * then fills the rest from the end.
 */
#include "PathHelpers.h"

#include <QFontMetricsF>
#include <QGuiApplication>

QString truncateToWidth(const QString &text, const std::optional<QFont> &font, qreal maxWidth)
{
    const QFontMetricsF metrics(font.value_or(QGuiApplication::font()));
    if (metrics.horizontalAdvance(text) <= maxWidth)
        return text;
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    const qsizetype count = bounds.size() - 1;
    const auto widthOf = [&](qsizetype index) {
        return metrics.horizontalAdvance(text.mid(bounds[index], bounds[index + 1] - bounds[index]));
    };

    qsizetype headCount = 0;
    qreal headWidth = 0;
    // Only clusters that fit within half the width join the head. A first cluster wider than that
    // leaves the head empty, giving "..." followed by the tail.
    while (headCount < count && headWidth + widthOf(headCount) <= maxWidth / 2)
        headWidth += widthOf(headCount++);
    const QString head = text.left(bounds[headCount]) + QStringLiteral("...");

    // The tail never reaches back into the head, so no character shows twice.
    const qreal tailLimit = maxWidth - metrics.horizontalAdvance(head);
    qsizetype tailStart = count;
    qreal tailWidth = 0;
    while (tailStart > headCount && tailWidth + widthOf(tailStart - 1) <= tailLimit)
        tailWidth += widthOf(--tailStart);
    return head + text.mid(bounds[tailStart]);
}
