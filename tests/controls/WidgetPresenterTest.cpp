/*
 * Checks the widget-based presenter's alerts and open panels by driving the real dialogs. runAlert
 * returns only after the alert closes, so each alert test first queues a timer callback that finds
 * the active modal dialog and presses a key or a button in it. The answers are numbered from 1000,
 * in the order of the button titles. beginOpenPanel returns at once. The tests then find the shown
 * QFileDialog, act on its name field, list and buttons by object name, and wait for the callback
 * to fill in the answer. closeAlertAfterwards ends an alert that a test expected to stay open and
 * records that it did.
 */
#include "WidgetPresenter.h"

#include "ShownWindows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Presses a key in the alert once it is on screen.
void pressInAlert(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // With a zero delay, the press runs from the alert's own event loop, after runAlert has shown
    // the alert.
    QTimer::singleShot(0, [key, modifiers] {
        QWidget *alert = QApplication::activeModalWidget();
        QVERIFY(alert);
        // The key goes to the focused button if there is one, otherwise to the dialog.
        QWidget *target = alert->focusWidget() ? alert->focusWidget() : alert;
        QTest::keyClick(target, key, modifiers);
    });
}

// Closes an alert that a key press failed to end, so a test fails instead of hanging.
void closeAlertAfterwards(bool *leftOpen)
{
    // After 300 ms, if a message box is still modal, the last button closes it and leftOpen is
    // set.
    QTimer::singleShot(300, [leftOpen] {
        if (auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *leftOpen = true;
            alert->buttons().last()->click();
        }
    });
}

// The button a person sees for taking the choice.
QAbstractButton *acceptButtonOf(QFileDialog *panel)
{
    // Only a visible button with the accept role counts, since a hidden one cannot be pressed.
    auto *box = panel->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole && !button->isHidden())
            return button;
    }
    // Returns nullptr when no such button is visible; the callers use the result without checking.
    return nullptr;
}

// Types the names into the panel's name field and presses its accept button,
// as a person would.
void chooseInPanel(QFileDialog *panel, const QString &typed)
{
    panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
    acceptButtonOf(panel)->click();
}

// The row of the name in the panel's list of the folder it shows.
QModelIndex rowNamed(QFileDialog *panel, const QString &name)
{
    auto *list = panel->findChild<QListView *>(QStringLiteral("listView"));
    // Rows are read under the list's root, which is the folder being shown. An invalid index means
    // the name is not listed yet.
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
        const QModelIndex index = list->model()->index(row, 0, root);
        if (index.data().toString() == name)
            return index;
    }
    return {};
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
        // Cancel is the default, so Return answers 1001, the second title.
        request.defaultTitle = QStringLiteral("Cancel");
        request.escapeResponse = escapeResponse;
        return request;
    }

    // The panel for files and folders that Add shows, on the folder; what
    // it answers goes to answer.
    QFileDialog *beginAddPanel(const QString &directory, std::optional<QStringList> &answer)
    {
        Presenter::OpenPanelRequest request;
        request.directory = directory;
        request.canChooseFiles = true;
        request.canChooseDirectories = true;
        request.allowsMultipleSelection = true;
        request.prompt = QStringLiteral("Add");
        // The callback captures answer by reference, so the caller's optional must outlive the
        // panel.
        m_presenter.beginOpenPanel(request, [&answer](const QStringList &paths) { answer = paths; });
        // The panel is still open here. It is looked up among the shown windows, and the result is
        // null if none is found.
        return shownWindows<QFileDialog>().value(0);
    }

private slots:
    void returnSelectsTheDefaultButton()
    {
        // The key press is queued before runAlert is called, because runAlert returns only once
        // the alert has closed.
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
        // Both Esc and Ctrl+. give the escape response, here 1001.
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(1001)), 1001);
    }

    void shiftEscapeIsNotAnEscapeRequest()
    {
        bool leftOpen = false;
        // Shift+Esc is not an escape, so the fallback has to close the alert, which sets leftOpen.
        pressInAlert(Qt::Key_Escape, Qt::ShiftModifier);
        closeAlertAfterwards(&leftOpen);
        // Still open after the key: closed by clicking the last button.
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(42)), 1001);
        QVERIFY(leftOpen);
    }

    void escapeWithoutAResponseDoesNothing()
    {
        bool leftOpen = false;
        // With no escape response, Esc does nothing and the fallback has to close the alert.
        pressInAlert(Qt::Key_Escape);
        closeAlertAfterwards(&leftOpen);
        QCOMPARE(m_presenter.runAlert(deleteOrCancel(std::nullopt)), 1001);
        QVERIFY(leftOpen);
    }

    void noTitlesShowOneOkButton()
    {
        // An alert with no titles offers a single OK button, which answers 1000.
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
        // The third of three titles answers 1002.
        QCOMPARE(m_presenter.runAlert(request), 1002);
    }

    void alertsAndPanelsAreChildrenOfTheWindowThatAsked()
    {
        QWidget window;
        auto *inside = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Another window is the active one: it has nothing to do with the request.
        QWidget other;
        other.show();
        // Making another window active checks that the parent comes from owner, not from whichever
        // window happens to be active.
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        QPointer<QWidget> alertParent;
        Qt::WindowModality alertModality = Qt::NonModal;
        QTimer::singleShot(0, [&] {
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(alert);
            alertParent = alert->parentWidget();
            alertModality = alert->windowModality();
            alert->buttons().constFirst()->click();
        });
        Presenter::AlertRequest alert;
        alert.owner = inside;
        alert.message = QStringLiteral("Extract failed!");
        m_presenter.runAlert(alert);
        // The alert's parent is the owner's top-level window, not the inner widget itself.
        QCOMPARE(alertParent.data(), &window);
        // It blocks its caller: nothing else acts meanwhile.
        QCOMPARE(alertModality, Qt::ApplicationModal);

        Presenter::OpenPanelRequest panel;
        panel.owner = inside;
        bool closed = false;
        m_presenter.beginOpenPanel(panel, [&closed](const QStringList &) { closed = true; });
        QFileDialog *shown = shownWindows<QFileDialog>().value(0);
        QVERIFY(shown);
        QCOMPARE(shown->parentWidget(), &window);
        // The panel also belongs to the owner's window but blocks only that window, and rejecting
        // it still calls back.
        QCOMPARE(shown->windowModality(), Qt::WindowModal);
        shown->reject();
        QTRY_VERIFY(closed);
    }

    void theFilesAndFoldersPanelTakesFoldersAndFilesTogether_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("chosen");
        // Quoted names choose several entries at once. The answer is sorted before the check, so
        // a.txt comes before docs.
        QTest::newRow("a folder and a file") << "\"docs\" \"a.txt\"" << QStringList {"a.txt", "docs"};
        QTest::newRow("a folder alone") << "docs" << QStringList {"docs"};
        QTest::newRow("a file alone") << "a.txt" << QStringList {"a.txt"};
    }

    void theFilesAndFoldersPanelTakesFoldersAndFilesTogether()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, chosen);
        QTemporaryDir folder;
        // A real temporary folder holds a subfolder, docs, and an empty file, a.txt.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("docs")));
        QFile file(folder.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        Presenter::OpenPanelRequest request;
        request.directory = folder.path();
        request.canChooseFiles = true;
        request.canChooseDirectories = true;
        request.allowsMultipleSelection = true;
        QStringList answer;
        bool closed = false;
        m_presenter.beginOpenPanel(request, [&](const QStringList &paths) {
            answer = paths;
            closed = true;
        });
        QFileDialog *panel = shownWindows<QFileDialog>().value(0);
        QVERIFY(panel);
        // Waits until the panel shows the folder before typing into it.
        QTRY_COMPARE(panel->directory().path(), folder.path());
        chooseInPanel(panel, typed);
        // A panel that opened the folder instead is still up: closed unanswered.
        if (!closed)
            panel->reject();
        QTRY_VERIFY(closed);
        // Sorting removes any dependence on the panel's order, and each expected name is joined to
        // the folder's path.
        answer.sort();
        QStringList expected;
        for (const QString &name : std::as_const(chosen))
            expected << folder.filePath(name);
        QCOMPARE(answer, expected);
    }

    // In the files-and-folders panel Return and a double click enter a
    // folder, as in every file chooser; only the Add button, which keeps its
    // name whatever is selected, takes the selection, folders included.
    void theFilesAndFoldersPanelEntersFoldersAndAddsByItsButton_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Return on a typed folder") << "typed";
        QTest::newRow("Return on a selected folder") << "selected";
        QTest::newRow("double click on a folder") << "double click";
    }

    void theFilesAndFoldersPanelEntersFoldersAndAddsByItsButton()
    {
        QFETCH(QString, how);
        QTemporaryDir folder;
        // mkpath creates docs and docs/inner in one call.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("docs/inner")));
        std::optional<QStringList> answer;
        QFileDialog *panel = beginAddPanel(folder.path(), answer);
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowActive(panel));
        // The list fills in later, so the test waits for docs to appear.
        QTRY_VERIFY(rowNamed(panel, QStringLiteral("docs")).isValid());
        auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *list = panel->findChild<QListView *>(QStringLiteral("listView"));
        if (how == QLatin1String("double click")) {
            const QRect row = list->visualRect(rowNamed(panel, QStringLiteral("docs")));
            // The first click selects the row, and the double click then opens it.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
        } else {
            if (how == QLatin1String("typed")) {
                name->setText(QStringLiteral("docs"));
                name->setFocus();
            } else {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(rowNamed(panel, QStringLiteral("docs"))).center());
            }
            // The accept button still reads Add with a folder typed or selected.
            QCOMPARE(acceptButtonOf(panel)->text(), QStringLiteral("Add"));
            // Return goes to whatever has focus: the name field in the typed case, the list after
            // the click.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        // Each of the three ways enters docs instead of answering, and the panel stays open.
        QTRY_COMPARE(panel->directory().path(), folder.filePath(QStringLiteral("docs")));
        QVERIFY(!answer);
        QVERIFY(panel->isVisible());

        // Add takes the folder clicked there.
        QTRY_VERIFY(rowNamed(panel, QStringLiteral("inner")).isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(rowNamed(panel, QStringLiteral("inner"))).center());
        QCOMPARE(acceptButtonOf(panel)->text(), QStringLiteral("Add"));
        QTest::mouseClick(acceptButtonOf(panel), Qt::LeftButton);
        QTRY_VERIFY(answer);
        // Clicking inner and then Add answers with that folder alone.
        QCOMPARE(*answer, QStringList {folder.filePath(QStringLiteral("docs/inner"))});
    }

    // A folder's full path typed and entered with Return, then files picked
    // inside it: Add takes those files alone, not the folder it entered.
    void aTypedFolderEnteredIsNotChosenBesideItsFiles()
    {
        QTemporaryDir folder;
        const QStringList names {QStringLiteral("add1.txt"), QStringLiteral("add2.txt"), QStringLiteral("add3.txt")};
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("addfiles")));
        for (const QString &name : names) {
            QFile file(folder.filePath(QStringLiteral("addfiles/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        std::optional<QStringList> answer;
        QFileDialog *panel = beginAddPanel(folder.path(), answer);
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QTRY_VERIFY(rowNamed(panel, QStringLiteral("addfiles")).isValid());
        auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        name->setFocus();
        // The full path is typed key by key, and Return then enters it.
        QTest::keyClicks(name, folder.filePath(QStringLiteral("addfiles")));
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE(panel->directory().path(), folder.filePath(QStringLiteral("addfiles")));

        auto *list = panel->findChild<QListView *>(QStringLiteral("listView"));
        for (const QString &file : names)
            QTRY_VERIFY(rowNamed(panel, file).isValid());
        for (const QString &file : names)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualRect(rowNamed(panel, file)).center());
        QTest::mouseClick(acceptButtonOf(panel), Qt::LeftButton);
        QTRY_VERIFY(answer);
        QStringList expected;
        for (const QString &file : names)
            expected << folder.filePath(QStringLiteral("addfiles/") + file);
        QStringList got = *answer;
        got.sort();
        // The answer holds exactly the three files; the folder entered by typing is not among
        // them.
        QCOMPARE(got, expected);
    }
};

QTEST_MAIN(WidgetPresenterTest)
#include "WidgetPresenterTest.moc"
