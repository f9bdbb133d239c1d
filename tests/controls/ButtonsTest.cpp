/*
 * Checks the program's button and view widgets by drawing them into images, reading pixels back,
 * and moving the real pointer over them. Every widget is made as a child of one shared window,
 * which initTestCase shows once. Before each test, init resets the appearance to light and parks
 * the pointer in the window's far corner. After each test, cleanup deletes the window's direct
 * children, so the next test starts empty. The helpers render a view alone on a transparent image,
 * so a pixel's alpha shows only what the view itself drew. Colour checks go through near, which
 * allows for the rounding of blended alpha.
 */
#include "KLVActionButton.h"
#include "KLVClickableButton.h"
#include "KLVConf.h"
#include "KLVHoverButton.h"
#include "KLVHoverPopUpButton.h"
#include "KLVHoverStackView.h"
#include "KLVMenuButton.h"
#include "KLVView.h"

#include <QApplication>
#include <QCursor>
#include <QSignalSpy>
#include <QTest>

namespace {

// The program's light or dark appearance.
void setAppearance(bool dark)
{
    // Dark passes 2 and light passes 1; the tests here use only these two values.
    KLVConf::applyAppearance(dark ? 2 : 1);
    // Shown widgets learn of the change from the event loop.
    QCoreApplication::processEvents();
}

// The view's own drawing, on a transparent ground.
QImage drawnAlone(QWidget *view)
{
    // ARGB32 keeps an alpha channel, and the transparent fill means any pixel the view leaves
    // untouched reads alpha 0.
    QImage shot(view->size(), QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    // Passing DrawChildren without DrawWindowBackground skips the palette background, so only the
    // widget's own painting and its children's appear.
    view->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return shot;
}

QColor middle(QWidget *view)
{
    const QImage shot = drawnAlone(view);
    // For the 60 by 30 geometry that shown() gives, this reads pixel (30, 15), inside the fill and
    // away from the rounded corners and the outline.
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

QColor withAlpha(Qt::GlobalColor colour, qreal alpha)
{
    QColor result(colour);
    result.setAlphaF(alpha);
    return result;
}

// Same colour, allowing for the rounding of alpha blending.
bool near(const QColor &a, const QColor &b)
{
    // Alpha may differ by 1 and each colour channel by 2, so a requested alpha of 128 that reads
    // back as 127 still matches.
    return std::abs(a.alpha() - b.alpha()) <= 1 && std::abs(a.red() - b.red()) <= 2
        && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

} // namespace

class ButtonsTest : public QObject
{
    Q_OBJECT

private:
    QWidget m_window;

    // Each widget covers (10, 10) to (70, 40) of the 100 by 100 window, which leaves the point
    // (95, 95) used by pointAway outside every widget. The window owns the widget, so cleanup
    // deletes it.
    template<typename T> T *shown()
    {
        auto *view = new T(&m_window);
        view->setGeometry(10, 10, 60, 30);
        view->show();
        return view;
    }
    // Moves the system pointer to the widget's centre in screen coordinates, so hover comes
    // through the platform rather than from synthesised events.
    void pointAt(QWidget *view) { QCursor::setPos(view->mapToGlobal(view->rect().center())); }
    void pointAway() { QCursor::setPos(m_window.mapToGlobal(QPoint(95, 95))); }

private slots:
    // The window is shown once for all tests and waited on until exposed, so rendering and pointer
    // moves act on an on-screen window.
    void initTestCase()
    {
        m_window.resize(100, 100);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    // Each test starts light with the pointer off every widget, so a resting colour is not a hover
    // colour left over from the previous test.
    void init()
    {
        setAppearance(false);
        pointAway();
    }

    // Deleting the direct children also deletes their own children; the window itself stays for
    // the next test.
    void cleanup() { qDeleteAll(m_window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    void fillsFollowTheAppearanceAndThePointer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("atRest");
        QTest::addColumn<QColor>("underPointer");
        // The action button draws nothing at rest. The menu button has a resting fill: white at
        // 0.3 in light, black at 0.2 in dark. Both show the same colour at 0.5 under the pointer.
        QTest::newRow("action, light") << "action" << false << QColor(Qt::transparent) << withAlpha(Qt::white, 0.5);
        QTest::newRow("action, dark") << "action" << true << QColor(Qt::transparent) << withAlpha(Qt::black, 0.5);
        QTest::newRow("menu, light") << "menu" << false << withAlpha(Qt::white, 0.3) << withAlpha(Qt::white, 0.5);
        QTest::newRow("menu, dark") << "menu" << true << withAlpha(Qt::black, 0.2) << withAlpha(Qt::black, 0.5);
    }

    void fillsFollowTheAppearanceAndThePointer()
    {
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        QFETCH(QColor, atRest);
        QFETCH(QColor, underPointer);
        // Made in the other appearance: the colours follow the change.
        setAppearance(!dark);
        // The conditional gives a KLVActionButton pointer for both kinds, so a KLVMenuButton
        // converts to one.
        KLVActionButton *button = kind == QLatin1String("menu") ? shown<KLVMenuButton>() : shown<KLVActionButton>();
        setAppearance(dark);
        // On failure, the message prints the colour actually read, as #AARRGGBB.
        QVERIFY2(near(middle(button), atRest), qPrintable(middle(button).name(QColor::HexArgb)));
        pointAt(button);
        QVERIFY2(near(middle(button), underPointer), qPrintable(middle(button).name(QColor::HexArgb)));
        // Disabling drops the hover fill even though the pointer is still over the button, so it
        // returns to the resting colour.
        button->setEnabled(false);
        QVERIFY(near(middle(button), atRest));
    }

    void theCornersAreRounded()
    {
        auto *button = shown<KLVMenuButton>();
        const QImage shot = drawnAlone(button);
        // The top-left pixel stays clear while (8, 0), further along the top edge, is painted, so
        // the fill's corner is cut away.
        QCOMPARE(shot.pixelColor(0, 0).alpha(), 0);
        QVERIFY(shot.pixelColor(8, 0).alpha() > 0);
    }

    void anOutlineNeedsAWidthAndAColour_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("outlined");
        QTest::newRow("coloured, width 0") << 0.0 << QColor(Qt::red) << false;
        QTest::newRow("clear, width 2") << 2.0 << QColor(Qt::transparent) << false;
        QTest::newRow("coloured, width 2") << 2.0 << QColor(Qt::red) << true;
    }

    void anOutlineNeedsAWidthAndAColour()
    {
        QFETCH(qreal, width);
        QFETCH(QColor, colour);
        QFETCH(bool, outlined);
        auto *button = shown<KLVButton>();
        button->setAutoRaise(true);
        button->borderWidth = width;
        button->borderColor = colour;
        const QImage shot = drawnAlone(button);
        const QColor edge = shot.pixelColor(0, shot.height() / 2);
        // The left-edge pixel is red only when both a width and a colour are set. The middle is
        // clear in every row, so the outline is drawn without a fill.
        QCOMPARE(edge == QColor(Qt::red), outlined);
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2).alpha(), 0);
    }

    void aButtonWithDefaultsDrawsAsAPlainOne()
    {
        auto *button = shown<KLVButton>();
        auto *plain = shown<QToolButton>();
        // A plain tool button with the same palette and font must grab to an identical image, so
        // the default settings add no drawing of their own.
        plain->setPalette(button->palette());
        plain->setFont(button->font());
        QCOMPARE(button->grab().toImage(), plain->grab().toImage());
    }

    void theBorderedViewDrawsOnlyWhatIsSet()
    {
        auto *view = shown<KLVView>();
        view->cornerRadius = 6;
        // A corner radius alone paints nothing: both the middle and the left-edge pixel (0, 15)
        // stay clear.
        QCOMPARE(middle(view).alpha(), 0);
        QCOMPARE(drawnAlone(view).pixelColor(0, 15).alpha(), 0);
        view->borderColor = Qt::blue;
        const QImage outlined = drawnAlone(view);
        // With a border colour, x = 0 turns blue while x = 2 and the middle stay clear, so the
        // outline is under 2 pixels wide and there is still no fill.
        QCOMPARE(outlined.pixelColor(0, 15), QColor(Qt::blue));
        QCOMPARE(outlined.pixelColor(2, 15).alpha(), 0);
        QCOMPARE(outlined.pixelColor(30, 15).alpha(), 0);
        view->bgColor = Qt::green;
        // Only a background colour fills the inside.
        QCOMPARE(middle(view), QColor(Qt::green));
    }

    // A plain push button that shows the pointing hand over itself only.
    void theClickableButtonIsAPlainButtonWithAPointingHand()
    {
        auto *button = shown<KLVClickableButton>();
        button->setText(QStringLiteral("Go"));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // The pointing hand is set on the button itself, not on the window that holds it.
        QCOMPARE(m_window.cursor().shape(), Qt::ArrowCursor);
        auto *plain = shown<QPushButton>();
        plain->setText(button->text());
        // Drawn alone, it matches a QPushButton with the same text, pixel for pixel.
        QCOMPARE(drawnAlone(button), drawnAlone(plain));

        const QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // A mouse click and a Space press with focus each emit clicked once, which gives 2. The
        // click while disabled adds none.
        QCOMPARE(clicked.size(), 2);
        button->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 2);
        // Disabling does not reset the cursor shape.
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }

    void hoverControlsDimWhileThePointerIsAway()
    {
        auto *button = shown<KLVHoverButton>();
        auto *popUp = shown<KLVHoverPopUpButton>();
        auto *stack = shown<KLVHoverStackView>();
        // Every hover control starts at 0.3 while the pointer is parked away.
        QCOMPARE(alphaValue(stack), 0.3);

        pointAt(stack);
        // refreshHoverState is called after the move, and the stack then reports full opacity.
        stack->refreshHoverState();
        QCOMPARE(alphaValue(stack), 1.0);

        // Unhidden away from the pointer: opaque until the pointer leaves.
        popUp->hide();
        QCOMPARE(alphaValue(popUp), 0.3);
        popUp->show();
        QCOMPARE(alphaValue(popUp), 1.0);

        // Its window hidden: dimmed; shown again away from the pointer: unchanged.
        button->mouseEntered();
        m_window.hide();
        QCOMPARE(alphaValue(popUp), 0.3);
        // Hiding the window dims both the pop-up and the button, even though the button had just
        // been entered.
        QCOMPARE(alphaValue(button), 0.3);
        popUp->mouseEntered();
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        // After the window is shown again, the pop-up, which was entered while hidden, is back at
        // 1.0.
        QCOMPARE(alphaValue(popUp), 1.0);
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, with init and cleanup
// around every one.
QTEST_MAIN(ButtonsTest)
#include "ButtonsTest.moc"
