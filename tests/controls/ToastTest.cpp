/*
 * Checks the toast bubble, the activity cover, and the shared show-fade and shake animations on
 * one shown window. init gives the window a solid white background, so dark pixels in a grab come
 * only from what a test added. cleanup deletes every direct child between tests. Toasts and covers
 * delete themselves once they have faded out, which the tests watch through a QPointer becoming
 * null.
 */
#include "Toast.h"
#include "Animations.h"
#include "KLVViewHelpers.h"

#include <QAbstractAnimation>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>

class ToastTest : public QObject
{
    Q_OBJECT

private:
    QWidget m_window;

private slots:
    void init()
    {
        m_window.resize(200, 120);
        m_window.setAutoFillBackground(true);
        m_window.setPalette(QPalette(Qt::white));
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    void cleanup() { qDeleteAll(m_window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    void anEmptyMessageStillShowsAPaddedBubble()
    {
        ToastView *toast = showToast(&m_window, QString());
        // The toast covers the whole window, while its bubble is 20 by 10 with no text, which is
        // the padding alone.
        QCOMPARE(toast->geometry(), m_window.rect());
        QCOMPARE(toast->bubbleRect().size(), QSize(20, 10));

        // The dark pixels of the window are exactly the bubble, in its middle.
        const QImage shot = m_window.grab().toImage();
        QRect dark;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128)
                    dark |= QRect(x, y, 1, 1);
        QCOMPARE(dark.size(), QSize(20, 10));
        QCOMPARE(dark.center(), m_window.rect().center());
    }

    void aToastStaysASecondThenFadesAway()
    {
        QPointer<ToastView> toast = showToast(&m_window, QStringLiteral("Copied"));
        // The bubble is the label's size plus 20 across and 10 down of padding.
        QCOMPARE(toast->bubbleRect().size(), toast->labelSize + QSize(20, 10));
        QCOMPARE(alphaValue(toast), 1.0);
        // After 600 ms the toast is still there and opaque; within 3 seconds it has faded and
        // deleted itself.
        QTest::qWait(600);
        QVERIFY(toast);
        QCOMPARE(alphaValue(toast), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!toast, 3000);
    }

    void coversNeverTakeAClick()
    {
        auto *button = new QPushButton(&m_window);
        button->setGeometry(m_window.rect());
        button->show();
        showToast(&m_window, QStringLiteral("Saved"));
        showActivity(&m_window);
        // childAt returns neither the toast nor the activity cover at the centre, so the button
        // under them keeps the click.
        QCOMPARE(m_window.childAt(m_window.rect().center()), button);
    }

    void aViewHasAtMostOneActivityCover()
    {
        QPointer<ActivityView> first = showActivity(&m_window);
        // A second showActivity returns the same cover. After hideActivity, a new call makes a
        // fresh cover and the old one is deleted.
        QCOMPARE(showActivity(&m_window), first.data());
        hideActivity(&m_window);
        ActivityView *second = showActivity(&m_window);
        QVERIFY(!first);
        QCOMPARE(m_window.findChildren<ActivityView *>().size(), 1);
        QTRY_COMPARE(alphaValue(second), 1.0);

        hideActivity(&m_window);
        QTRY_VERIFY(m_window.findChildren<ActivityView *>().isEmpty());
        // Hiding again when no cover is left is allowed.
        hideActivity(&m_window);
    }

    void theActivityCoverDimsTheView()
    {
        showActivity(&m_window);
        // Gives the cover's fade-in time to finish before the corner is read.
        QTest::qWait(300);
        const QColor corner = m_window.grab().toImage().pixelColor(2, 2);
        // Grey at 0.6 over white.
        QVERIFY(std::abs(corner.red() - 179) <= 2);
    }

    void aShowFadeEndsOpaque()
    {
        auto *view = new QWidget(&m_window);
        showAnimation(view, 50, 0);
        // Right after the call the view reads 0.0, and the test then waits for it to reach 1.0.
        QCOMPARE(alphaValue(view), 0.0);
        QTRY_COMPARE(alphaValue(view), 1.0);
    }

    void theShakeSwingsAndEndsWhereItStarted()
    {
        auto *view = new QWidget(&m_window);
        view->move(50, 40);
        QList<int> positions;
        QPointer<QAbstractAnimation> shake = kv_shake(view, 10, 280);
        // Connected after the shake's own handler, so it sees each new place.
        connect(qobject_cast<QVariantAnimation *>(shake.data()), &QVariantAnimation::valueChanged, this,
                [&] { positions << view->x(); });
        QTRY_VERIFY(!shake);
        QCOMPARE(view->pos(), QPoint(50, 40));
        // Each recorded x is where the handler had placed the view. The view swings at least 20
        // left of 50 and some way right of it, and ends back at (50, 40).
        QVERIFY2(*std::min_element(positions.cbegin(), positions.cend()) <= 50 - 20,
                 qPrintable(QString::number(*std::min_element(positions.cbegin(), positions.cend()))));
        QVERIFY(*std::max_element(positions.cbegin(), positions.cend()) > 50);
    }
};

QTEST_MAIN(ToastTest)
#include "ToastTest.moc"
