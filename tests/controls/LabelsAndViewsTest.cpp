/*
 * Checks a group of labels, image views and text fields, mostly by setting their fields directly
 * and reading back their text, palette, hit-testing or signals. The date label is given three
 * styles from widest to narrowest, each holding a date style, a time style and a width. The tests
 * compare its text with relativeDateText for the style it should pick. The other tests build
 * widgets on the stack, send them enter, leave and click events, and read the results at once.
 * Only the double-click zoom needs a shown window, and it waits for the maximised state to change.
 */
#include "KLVClickZoomView.h"
#include "KLVClickableLabel.h"
#include "KLVDateLabel.h"
#include "KLVHoverImageView.h"
#include "KLVImageView.h"
#include "KLVLabel.h"
#include "KLVSecureTextFieldCell.h"

#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

class RecordingHoverDelegate : public KLVHoverImageViewDelegate
{
public:
    QStringList events;
    // Records the calls in order, so a test can see which came and in what sequence.
    void hoverImageViewMouseEntered(KLVHoverImageView *) override { events << QStringLiteral("entered"); }
    void hoverImageViewMouseExited(KLVHoverImageView *) override { events << QStringLiteral("exited"); }
};

// Widest first: a medium date with a short time needs 300, a short date and time need 200, and a
// short date alone needs 100.
const KLVDateLabelStyle wide {DateFormatStyle::mediumStyle, DateFormatStyle::shortStyle, 300};
const KLVDateLabelStyle middle {DateFormatStyle::shortStyle, DateFormatStyle::shortStyle, 200};
const KLVDateLabelStyle narrow {DateFormatStyle::shortStyle, DateFormatStyle::none, 100};

} // namespace

class LabelsAndViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void theDateLabelTakesTheWidestStyleThatFits_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<int>("dateStyle");
        QTest::addColumn<int>("timeStyle");
        // A width of 300 or more takes the wide style, 250 falls between and takes the middle one,
        // and 50 is below every width. The last three rows check the narrowest case, where today
        // and yesterday get different text, as the row names say.
        QTest::newRow("wide enough for every detail") << 300 << 3 << 2 << 1;
        QTest::newRow("the first style wins even for today") << 400 << 0 << 2 << 1;
        QTest::newRow("between two widths") << 250 << 3 << 1 << 1;
        QTest::newRow("narrower than every style") << 50 << 3 << 1 << 0;
        QTest::newRow("today in the narrowest case: the time alone") << 50 << 0 << 0 << 1;
        QTest::newRow("yesterday in the narrowest case: no time") << 50 << 1 << 1 << 0;
    }

    void theDateLabelTakesTheWidestStyleThatFits()
    {
        QFETCH(int, width);
        QFETCH(int, daysAgo);
        QFETCH(int, dateStyle);
        QFETCH(int, timeStyle);
        KLVDateLabel label;
        label.levelStyles = {wide, middle, narrow};
        label.resize(width, 20);
        // _date is set directly and updateText is called by hand, so the label does not need to be
        // shown for its text to change.
        label._date = QDateTime::currentDateTime().addDays(-daysAgo);
        label.updateText();
        // The expected text is built from the same date, using the styles the row expects.
        QCOMPARE(label.text(), relativeDateText(DateFormatStyle(dateStyle), DateFormatStyle(timeStyle), *label._date));
    }

    void theDateLabelFollowsItsWidthAndShowsDashesWithoutADate()
    {
        KLVDateLabel label;
        label.levelStyles = {wide, middle, narrow};
        label.resize(400, 20);
        label.show();
        label.updateText();
        // With no date, the label shows two dashes, even at a width that fits the widest style.
        QCOMPARE(label.text(), QStringLiteral("--"));
        label._date = QDateTime::currentDateTime().addDays(-3);
        label.updateText();
        // A resize alone, with no further updateText, switches the text to the narrow style.
        label.resize(50, 20);
        QCOMPARE(label.text(), relativeDateText(narrow.dateStyle, narrow.timeStyle, *label._date));

        // With the styles cleared and the date reset, the text still reads as the narrow style of
        // three days back.
        label.levelStyles.clear();
        label._date.reset();
        label.updateText();
        QCOMPARE(label.text(),
                 relativeDateText(narrow.dateStyle, narrow.timeStyle, QDateTime::currentDateTime().addDays(-3)));
    }

    void decorationsLetClicksThrough()
    {
        QWidget window;
        window.resize(100, 40);
        auto *button = new QPushButton(&window);
        button->setGeometry(window.rect());
        auto *label = new KLVLabel(&window);
        label->setGeometry(0, 0, 50, 40);
        auto *image = new KLVImageView(&window);
        image->setGeometry(50, 0, 50, 40);
        // childAt skips the label and the image view on top of the button at both (10, 20) and
        // (70, 20), so clicks there reach the button.
        QCOMPARE(window.childAt(10, 20), button);
        QCOMPARE(window.childAt(70, 20), button);
    }

    void paddedFieldsKeepTheirTextOffTheSides()
    {
        KLVTextFieldCell plain;
        KLVSecureTextFieldCell padded;
        // Both fields get the same 200 by 24 size, so their cursor positions can be compared.
        for (KLVTextFieldCell *field : {&plain, static_cast<KLVTextFieldCell *>(&padded)})
            field->resize(200, 24);
        padded.setLeftPadding(8);
        padded.setRightPadding(20);
        QCOMPARE(padded.leftPadding(), 8.0);
        QCOMPARE(padded.rightPadding(), 20.0);
        const auto cursorLeft
            = [](const QLineEdit &field) { return field.inputMethodQuery(Qt::ImCursorRectangle).toRect().left(); };
        // The text cursor starts 8 pixels further right in the padded field, which matches its
        // left padding of 8.
        QCOMPARE(cursorLeft(padded) - cursorLeft(plain), 8);
        // The secure field masks its text; the plain one does not.
        QCOMPARE(padded.echoMode(), QLineEdit::Password);
        QCOMPARE(plain.echoMode(), QLineEdit::Normal);
    }

    void theHoverImageTellsItsDelegate()
    {
        KLVHoverImageView view;
        RecordingHoverDelegate delegate;
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QEvent leave(QEvent::Leave);
        // This first enter is sent before any delegate is set, so only one "entered" is recorded.
        QApplication::sendEvent(&view, &enter);
        view.delegate = &delegate;
        QApplication::sendEvent(&view, &enter);
        QApplication::sendEvent(&view, &leave);
        QCOMPARE(delegate.events, (QStringList {"entered", "exited"}));
    }

    void theClickableLabelLooksLikeALinkUnderThePointer()
    {
        KLVClickableLabel label;
        label.resize(60, 20);
        QSignalSpy clicks(&label, &KLVClickableLabel::clicked);
        // mouseEntered is called directly, and the text takes the palette's link colour.
        // mouseExited restores the default window text colour.
        label.mouseEntered();
        QCOMPARE(label.palette().color(QPalette::WindowText), label.palette().color(QPalette::Link));
        label.mouseExited();
        QCOMPARE(label.palette().color(QPalette::WindowText), QPalette().color(QPalette::WindowText));
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
    }

    void aDoubleClickZoomsTheWindow()
    {
        QWidget window;
        auto *bar = new KLVClickZoomView(&window);
        bar->resize(100, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseDClick(bar, Qt::LeftButton);
        // QTRY waits because the window's maximised state changes only later; a second double
        // click undoes it.
        QTRY_VERIFY(window.isMaximized());
        QTest::mouseDClick(bar, Qt::LeftButton);
        QTRY_VERIFY(!window.isMaximized());
        // A single click leaves the window as it is.
        QTest::mouseClick(bar, Qt::LeftButton);
        QVERIFY(!window.isMaximized());
    }
};

QTEST_MAIN(LabelsAndViewsTest)
#include "LabelsAndViewsTest.moc"
