#include "WidgetPresenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Presses a key in the alert once it is on screen.
void pressInAlert(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTimer::singleShot(0, [key, modifiers] {
        QWidget *alert = QApplication::activeModalWidget();
        QVERIFY(alert);
        QWidget *target = alert->focusWidget() ? alert->focusWidget() : alert;
        QTest::keyClick(target, key, modifiers);
    });
}

// Closes an alert that a key press failed to end, so a test fails instead of hanging.
void closeAlertAfterwards(bool *leftOpen)
{
    QTimer::singleShot(300, [leftOpen] {
        if (auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *leftOpen = true;
            alert->buttons().last()->click();
        }
    });
}

} // namespace

class WidgetPresenterTest : public QObject
{
    Q_OBJECT

private:
    WidgetPresenter m_presenter;

    static Presenter::AlertRequest deleteOrCancel(std::optional<int> escapeResponse)
    {
        Presenter::AlertRequest request;
        request.message = QStringLiteral("Delete?");
        request.buttonTitles = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
        request.defaultTitle = QStringLiteral("Cancel");
        request.escapeResponse = escapeResponse;
        return request;
    }

private slots:
    void returnSelectsTheDefaultButton()
    {
        pressInAlert(Qt::Key_Return);
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(std::nullopt)), 1001);
    }

    void escapeAndControlPeriodAnswerTheEscapeResponse_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+.") << int(Qt::Key_Period) << int(Qt::ControlModifier);
    }

    void escapeAndControlPeriodAnswerTheEscapeResponse()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        pressInAlert(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(1001)), 1001);
    }

    void shiftEscapeIsNotAnEscapeRequest()
    {
        bool leftOpen = false;
        pressInAlert(Qt::Key_Escape, Qt::ShiftModifier);
        closeAlertAfterwards(&leftOpen);
        // Still open after the key: closed by clicking the last button.
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(42)), 1001);
        QVERIFY(leftOpen);
    }

    void escapeWithoutAResponseDoesNothing()
    {
        bool leftOpen = false;
        pressInAlert(Qt::Key_Escape);
        closeAlertAfterwards(&leftOpen);
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(std::nullopt)), 1001);
        QVERIFY(leftOpen);
    }

    void noTitlesShowOneOkButton()
    {
        QTimer::singleShot(0, [] {
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(alert);
            QCOMPARE(alert->buttons().size(), 1);
            QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
            alert->buttons().first()->click();
        });
        Presenter::AlertRequest request;
        request.message = QStringLiteral("Done");
        QCOMPARE(m_presenter.runAlert(request), 1000);
    }

    void buttonsAnswerInOrder()
    {
        QTimer::singleShot(0, [] {
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(alert);
            for (QAbstractButton *button : alert->buttons())
                if (button->text() == QStringLiteral("Third"))
                    button->click();
        });
        Presenter::AlertRequest request;
        request.buttonTitles = {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
        QCOMPARE(m_presenter.runAlert(request), 1002);
    }
};

QTEST_MAIN(WidgetPresenterTest)
#include "WidgetPresenterTest.moc"
