#include "KLVWindowController.h"

#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

// Counts the hooks a window receives.
class CountingWindow : public KLVWindowController
{
public:
    int resized = 0;
    int willClose = 0;

protected:
    void onWindowResized() override { ++resized; }
    void onWindowWillClose() override { ++willClose; }
};

} // namespace

class WindowControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void aShownWindowLivesUntilClosedAndClosesOnce()
    {
        QPointer<CountingWindow> window = new CountingWindow;
        window->showWindow();
        window->showWindow();
        QCOMPARE(KLVWindowController::openControllers().size(), 1);
        QTest::qWait(20);
        QVERIFY(window);
        QVERIFY(window->isVisible());

        // Closing twice, as a window manager and a menu item may, runs the hook once.
        int willClose = 0;
        connect(window, &QObject::destroyed, this, [&willClose, raw = window.data()] { willClose = raw->willClose; });
        window->close();
        window->close();
        QVERIFY(KLVWindowController::openControllers().isEmpty());
        QTRY_VERIFY(!window);
        QCOMPARE(willClose, 1);
    }

    void aResizeEndsInOneHook()
    {
        CountingWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(300, 200);
        window.showWindow();
        QTest::qWait(400);
        const int afterShow = window.resized;
        for (int width = 310; width <= 400; width += 10) {
            window.resize(width, 200);
            QTest::qWait(10);
        }
        QCOMPARE(window.resized, afterShow);
        QTRY_COMPARE(window.resized, afterShow + 1);
        QTest::qWait(400);
        QCOMPARE(window.resized, afterShow + 1);
    }

    // Whatever size its content gave it, a window shows inside the area of
    // its screen.
    void aWindowLargerThanItsScreenIsMadeToFit()
    {
        CountingWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(5000, 4000);
        window.showWindow();
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(available.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
    }

    void aShownWindowIsCentred()
    {
        CountingWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(300, 200);
        window.showWindow();
        const QPoint centre = window.screen()->availableGeometry().center();
        // Centred before the frame is known: off by at most the frame's margins.
        QVERIFY((window.frameGeometry().center() - centre).manhattanLength() <= 10);
    }
};

QTEST_MAIN(WindowControllerTest)
#include "WindowControllerTest.moc"
