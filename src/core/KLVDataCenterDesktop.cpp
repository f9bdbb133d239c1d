/*
 * Starts the data center and measures date styles in the system's general font at 12 points,
 * computing widths outside the lock and storing them under it.
 */
#include "KLVDataCenter.h"

#include <QFont>
#include <QFontDatabase>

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
    const QList<KLVDateLabelStyle> styles = measuredDateStyles(dateStyles(), font);
    std::lock_guard lock(m_mutex);
    _dateStyles = styles;
}
