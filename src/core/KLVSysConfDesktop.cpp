/*
 * Gives the primary screen's size as text through shortestDecimal, so 1920 by 1080 reads
 * "1920.0x1080.0".
 */
#include "KLVSysConf.h"

#include "SizesAndNames.h"

#include <QGuiApplication>
#include <QScreen>

QString KLVSysConf::screenResolution()
{
    return cached(m_screenResolution, [] {
        // With no GUI application or no primary screen, the size becomes "0.0x0.0".
        const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
        const QSizeF size = screen ? QSizeF(screen->geometry().size()) : QSizeF(0, 0);
        return shortestDecimal(size.width()) + QLatin1Char('x') + shortestDecimal(size.height());
    });
}
