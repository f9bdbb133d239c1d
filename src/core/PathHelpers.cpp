/*
 * Implements text and path helpers that count in grapheme clusters. graphemeBoundaries turns a
 * text into the offsets where its user-perceived characters start. The component, offset and word
 * helpers index that list, so a cut never splits a character, and characterIs accepts a separator
 * only when it forms a cluster by itself. The remaining helpers work on plain code units. The
 * regex helpers compile the pattern on every call and flatten matches into string lists.
 */
#include "PathHelpers.h"

#include "TypeIdentifiers.h"

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// A cluster matches only when it is a single code unit equal to c, so a separator combined with a
// following mark is not taken. index + 1 must be a valid boundary.
bool characterIs(const QString &text, const QList<qsizetype> &boundaries, qsizetype index, QChar c)
{
    return boundaries[index + 1] - boundaries[index] == 1 && text[boundaries[index]] == c;
}

} // namespace

QList<qsizetype> graphemeBoundaries(const QString &text)
{
    QList<qsizetype> boundaries {0};
    // toNextBoundary returns -1 once it passes the end, which ends the loop. "ab" gives {0, 1, 2}.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        boundaries.append(finder.position());
    // This makes text.size() the last entry in every case, so cluster i always spans boundaries[i]
    // to boundaries[i + 1]. Empty text stays {0}, which means zero clusters.
    if (boundaries.last() != text.size())
        boundaries.append(text.size());
    return boundaries;
}

QString lastComponent(QChar separator, const QString &text)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    qsizetype count = bounds.size() - 1;
    // For "a/b/" the count drops from 4 to 3, the search finds "/" at cluster 1, and the result is
    // mid(2, 1), which is "b". Empty text gives "".
    if (count > 0 && characterIs(text, bounds, count - 1, separator))
        --count;
    const qsizetype end = bounds[count];
    for (qsizetype i = count - 1; i >= 0; --i) {
        if (characterIs(text, bounds, i, separator))
            return text.mid(bounds[i + 1], end - bounds[i + 1]);
    }
    return text.left(end);
}

QString deletingLastComponent(QChar separator, bool keepSeparator, const QString &text)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    const qsizetype count = bounds.size() - 1;
    // Starting at count - 2 skips the last character as well as the first. So "a.zip" with '.'
    // finds cluster 1 and gives "a." or "a", while "/abc/" with '/' stays whole.
    for (qsizetype i = count - 2; i >= 1; --i) {
        if (characterIs(text, bounds, i, separator))
            return text.left(keepSeparator ? bounds[i + 1] : bounds[i]);
    }
    return text;
}

QString joinPath(const QString &base, const QString &component)
{
    // An empty base with "x" gives "/x", because the empty base does not end in "/".
    if (base.endsWith(u'/') || component.startsWith(u'/'))
        return base + component;
    return base + u'/' + component;
}

QString sanitizeFileName(const QString &text)
{
    static const QString trimmed = QStringLiteral(" \t\n");
    static const QString unsafe = QStringLiteral("/\\?%*|\"<>");
    qsizetype start = 0;
    qsizetype end = text.size();
    // Trimming happens before unsafe characters are dropped, so "/ a" keeps its space and gives "
    // a". A text made only of such characters gives "".
    while (start < end && trimmed.contains(text[start]))
        ++start;
    while (end > start && trimmed.contains(text[end - 1]))
        --end;
    QString result;
    result.reserve(end - start);
    for (qsizetype i = start; i < end; ++i) {
        if (!unsafe.contains(text[i]))
            result.append(text[i]);
    }
    return result;
}

QString stripRelativePrefix(const QString &text)
{
    QStringView rest(text);
    for (;;) {
        // Only leading prefixes are removed. "../../x" gives "x", while "a/../b" and ".../x" stay
        // as they are.
        if (rest.startsWith(u"../"))
            rest = rest.mid(3);
        else if (rest.startsWith(u"./"))
            rest = rest.mid(2);
        else
            return rest.toString();
    }
}

QString lowercasedExtension(const QString &nameOrPath)
{
    const qsizetype dot = nameOrPath.lastIndexOf(u'.');
    // -1 means there is no dot and 0 means a leading dot. Both give "".
    if (dot <= 0)
        return QString();
    return nameOrPath.mid(dot + 1).toLower();
}

qsizetype stringIndexAtOffset(const QString &text, qsizetype offset)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    const qsizetype count = bounds.size() - 1;
    // For "abc" with offset -2, index = 3 - 2 = 1 and boundaries[1] = 1. An offset of 10 clamps to
    // 3, the text's size.
    const qsizetype index = offset >= 0 ? offset : count + offset;
    return bounds[std::clamp<qsizetype>(index, 0, count)];
}

QString capitalizedWords(QChar separator, const QString &text)
{
    QStringList words;
    for (const QString &piece : text.split(separator, Qt::SkipEmptyParts)) {
        // SkipEmptyParts leaves only non-empty pieces, so boundaries[1] exists. "foo--bar" with
        // '-' gives "Foo-Bar".
        const qsizetype firstEnd = graphemeBoundaries(piece)[1];
        words.append(piece.left(firstEnd).toUpper() + piece.mid(firstEnd));
    }
    return words.join(separator);
}

qsizetype characterCount(const QString &text)
{
    return graphemeBoundaries(text).size() - 1;
}

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QString withoutTrailingSlashes(const QString &path)
{
    qsizetype end = path.size();
    // end stops at 1, so "/" and "///" both give "/" and "" stays "".
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    return path.left(end);
}

std::optional<QString> typeIdentifierOfFile(const QString &path)
{
    // An empty or missing path is answered here, before the identifier lookup is asked.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return TypeIdentifiers::identifierForFile(path);
}

namespace {

QStringList matchTexts(const QRegularExpressionMatch &match, int captureCount)
{
    QStringList texts;
    for (int group = 0; group <= captureCount; ++group)
        texts.append(match.hasCaptured(group) ? match.captured(group) : QStringLiteral(""));
    return texts;
}

} // namespace

std::optional<QStringList> regexFirstMatch(const QString &pattern, QRegularExpression::PatternOptions options,
                                           const QString &text)
{
    const QRegularExpression expression(pattern, options);
    // An invalid pattern gives nothing rather than an empty match.
    if (!expression.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return matchTexts(match, expression.captureCount());
}

std::optional<QList<QStringList>> regexAllMatches(const QString &pattern, QRegularExpression::PatternOptions options,
                                                  const QString &text)
{
    const QRegularExpression expression(pattern, options);
    if (!expression.isValid())
        return std::nullopt;
    // A valid pattern with no match gives an empty list, which is different from the nothing
    // returned for an invalid pattern.
    QList<QStringList> matches;
    for (const QRegularExpressionMatch &match : expression.globalMatch(text))
        matches.append(matchTexts(match, expression.captureCount()));
    return matches;
}
