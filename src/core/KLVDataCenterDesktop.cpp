#include "KLVDataCenter.h"

#include <QFont>
#include <QFontDatabase>

#include <algorithm>

void KLVDataCenter::start()
{
    watchMounts();
    notifyVolumesChanged();
    measureDateStyles();
}

void KLVDataCenter::measureDateStyles()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    const QDateTime samples[]
        = {QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QDateTime::fromSecsSinceEpoch(31464000, Qt::UTC)};
    QList<KLVDateLabelStyle> styles = dateStyles();
    for (KLVDateLabelStyle &style : styles) {
        qreal widest = 0;
        for (const QDateTime &date : samples)
            widest = std::max(widest, dateTextWidth(font, style.dateStyle, style.timeStyle, date));
        style.maxWidth = widest + 10;
    }
    std::lock_guard lock(m_mutex);
    _dateStyles = styles;
}
