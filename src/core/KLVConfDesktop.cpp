/*
 * Holds the settings functions that need the display: the program icon, the light and dark
 * palettes behind applyAppearance, and the start-window frame measured against the primary screen.
 * applyAppearance stores the choice before it checks for an application object, so the choice is
 * kept even when no palette can be set. startWindowFrame hands the screen's available area to the
 * size-based overload in KLVConf.cpp, then moves the result inside that area's top-left corner.
 */
#include "KLVConf.h"

#include "SettingsStore.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>

#include <algorithm>

namespace {

QPalette lightPalette()
{
    // Starts from a default QPalette, so roles not set here keep Qt's defaults.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x00, 0x66, 0xcc));
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // setColor without a group sets every group. These Disabled lines must therefore come after
    // the general ones, or disabled text would be drawn in the active colour.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0xa0, 0xa0, 0xa0));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xa0, 0xa0, 0xa0));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xa0, 0xa0, 0xa0));
    return palette;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
    palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x4d, 0xa3, 0xff));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xb8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
    return palette;
}

} // namespace

namespace KLVConf {

QIcon applicationIcon()
{
    // The bundled resource icon is used when the theme has no entry under that name.
    return QIcon::fromTheme(QStringLiteral("application-x-executable"),
                            QIcon(QStringLiteral(":/pelkor/icons/application.svg")));
}

void applyAppearance(qint64 appearanceId)
{
    SettingsStore &store = SettingsStore::standard();
    // Any value other than 1 or 2 removes the key, so the desktop's look is what the next start
    // finds.
    if (appearanceId == 1 || appearanceId == 2)
        store.setValue(Keys::appearanceId, appearanceId);
    else
        store.removeValue(Keys::appearanceId);
    // Without an application object there is no palette to change, but the choice above is already
    // stored.
    if (!qGuiApp)
        return;
    if (appearanceId == 1)
        QGuiApplication::setPalette(lightPalette());
    else if (appearanceId == 2)
        QGuiApplication::setPalette(darkPalette());
    else
        QGuiApplication::setPalette(QPalette()); // an empty palette restores the desktop's
}

std::optional<QRectF> startWindowFrame()
{
    const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return std::nullopt;
    // Inside the area the desktop leaves to windows (panels are not in it).
    const QRectF available = screen->availableGeometry();
    // right() and bottom() are passed as the size, so the overload keeps the frame within the
    // area's right and bottom edges. For an area 1920 wide, a 720-wide frame saved at x 1500 moves
    // to 1200.
    std::optional<QRectF> frame = startWindowFrame(QSizeF(available.right(), available.bottom()));
    if (frame)
        frame->moveTopLeft(QPointF(std::max(frame->left(), available.left()), std::max(frame->top(), available.top())));
    return frame;
}

} // namespace KLVConf
