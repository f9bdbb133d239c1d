/*
 * Tests the loop that tries saved archive passwords one at a time, and the menu that lists those
 * passwords. SavedPasswordTrial reads the on/off setting and the saved list from KLVConf when
 * start is called. It passes each candidate to its check callback together with an Answer, and
 * moves on to the next candidate only when that Answer is called. It reports started, stopped and
 * accepted through callbacks. RecordedTrial connects those callbacks to lists and queues the
 * pending Answers, so each test decides when and how every check is answered. The menu tests build
 * the menu with SavedPasswordMenu::build and check its titles, the order of fill and a delayed
 * submit, and the manage entry that calls ShellHooks.
 */
#include "SavedPasswordTrial.h"
#include "Dispatch.h"
#include "KLVConf.h"
#include "SavedPasswordMenu.h"
#include "ShellHooks.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// A trial whose checks wait for the test to answer them, and that records
// what the host was told.
struct RecordedTrial
{
    SavedPasswordTrial trial;
    // Every candidate passed to check, in order, including the repeats that occur when the loop is
    // restarted.
    QStringList checked;
    QStringList shown;
    // Holds "started", "stopped" and "accepted <candidate>" in the order the trial reported them.
    QStringList events;
    // Answers not yet given, oldest first; answer() always takes the front one.
    QList<SavedPasswordTrial::Answer> pending;

    // The callbacks capture this, so they write into this object's lists for as long as the trial
    // calls them.
    RecordedTrial()
    {
        trial.check = [this](const QString &candidate, SavedPasswordTrial::Answer answer) {
            checked << candidate;
            pending << std::move(answer);
        };
        trial.showCandidate = [this](const QString &candidate) { shown << candidate; };
        trial.started = [this] { events << QStringLiteral("started"); };
        trial.stopped = [this] { events << QStringLiteral("stopped"); };
        trial.accepted = [this](const QString &candidate) { events << QStringLiteral("accepted ") + candidate; };
    }

    // Answers the oldest open check.
    void answer(bool accepted) { pending.takeFirst()(accepted); }
};

// Each test sets both values itself so it does not depend on what an earlier test left in the
// settings.
void setSaved(bool autoTry, const QStringList &passwords)
{
    KLVConf::settings_auto_try_archive_passwords.setValue(autoTry);
    KLVConf::cache_entered_archive_passwords.setValue(passwords);
}

} // namespace

class SavedPasswordTrialTest : public QObject
{
    Q_OBJECT

private slots:
    void candidatesAreTriedOneAtATimeUntilOneIsAccepted()
    {
        setSaved(true, {"first", "second", "third"});
        RecordedTrial recorded;
        recorded.trial.start();
        // The first check can arrive from the event loop, so the test waits for it instead of
        // expecting it as soon as start returns.
        QVERIFY(QTest::qWaitFor([&] { return recorded.checked.size() == 1; }));
        QCOMPARE(recorded.trial.index(), 0);
        // Nothing more starts until the answer.
        QTest::qWait(50);
        QCOMPARE(recorded.checked, QStringList {"first"});
        // Changes to the saved list do not reach the running loop.
        KLVConf::cache_entered_archive_passwords.setValue({"other"});
        recorded.answer(false);
        // No wait is needed: a false answer issues the next check before answer returns.
        QCOMPARE(recorded.checked, (QStringList {"first", "second"}));
        recorded.answer(true);
        QCOMPARE(recorded.checked, (QStringList {"first", "second"}));
        QCOMPARE(recorded.shown, (QStringList {"first", "second"}));
        // Acceptance ends the loop without a "stopped" event, and no third candidate is checked.
        QCOMPARE(recorded.events, (QStringList {"started", "accepted second"}));
        QVERIFY(!recorded.trial.isRunning());
    }

    void theLoopEndsWhenTheListIsExhaustedOrEmpty_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::newRow("empty") << QStringList();
        QTest::newRow("all wrong") << QStringList {"a", "b"};
    }

    void theLoopEndsWhenTheListIsExhaustedOrEmpty()
    {
        QFETCH(QStringList, saved);
        setSaved(true, saved);
        RecordedTrial recorded;
        recorded.trial.start();
        // An empty list can stop before any check; otherwise the first check is pending. Each
        // false answer queues the next check at once, so the loop below drains the whole list.
        QVERIFY(QTest::qWaitFor(
            [&] { return recorded.events.contains(QStringLiteral("stopped")) || !recorded.pending.isEmpty(); }));
        while (!recorded.pending.isEmpty())
            recorded.answer(false);
        QCOMPARE(recorded.checked, saved);
        QCOMPARE(recorded.events, (QStringList {"started", "stopped"}));
        // An index of -1 marks a loop that ended without accepting anything.
        QCOMPARE(recorded.trial.index(), -1);
    }

    void nothingIsTriedWithTheSettingOff()
    {
        setSaved(false, {"first"});
        RecordedTrial recorded;
        recorded.trial.start();
        // With the setting off, start does nothing even after the event loop runs: no check and no
        // "started" event.
        QTest::qWait(50);
        QVERIFY(recorded.checked.isEmpty());
        QVERIFY(recorded.events.isEmpty());
        QVERIFY(!recorded.trial.isRunning());
    }

    void aLateAnswerAfterStopOrRestartIsDropped()
    {
        setSaved(true, {"first", "second"});
        RecordedTrial recorded;
        recorded.trial.start();
        QVERIFY(QTest::qWaitFor([&] { return recorded.pending.size() == 1; }));
        // stop reports "stopped" at once, and the Answer that is already out is then ignored.
        recorded.trial.stop();
        QCOMPARE(recorded.events, (QStringList {"started", "stopped"}));
        recorded.answer(true);
        QCOMPARE(recorded.events, (QStringList {"started", "stopped"}));

        // An answer for an older loop does not move a newer one on.
        recorded.trial.start();
        QVERIFY(QTest::qWaitFor([&] { return recorded.pending.size() == 1; }));
        // This Answer belongs to the first restarted loop; the second start begins a new loop that
        // checks "first" again.
        const SavedPasswordTrial::Answer stale = recorded.pending.takeFirst();
        recorded.trial.start();
        QVERIFY(QTest::qWaitFor([&] { return recorded.pending.size() == 1; }));
        // The stale false answer must not advance the newer loop: the index stays 0, and there is
        // one "first" per start.
        stale(false);
        QCOMPARE(recorded.trial.index(), 0);
        QCOMPARE(recorded.checked, (QStringList {"first", "first", "first"}));
    }

    void anAnswerFromAWorkerIsCarriedToTheMainThread()
    {
        setSaved(true, {"first", "second"});
        SavedPasswordTrial trial;
        bool checkedOnMain = true;
        QStringList checked;
        trial.check = [&](const QString &candidate, SavedPasswordTrial::Answer answer) {
            checkedOnMain = checkedOnMain && Dispatch::isMainThread();
            checked << candidate;
            // The Answer is called from the queue Dispatch::global runs on, yet checkedOnMain
            // requires each following check to run on the main thread.
            Dispatch::global([answer, candidate] { answer(candidate == QStringLiteral("second")); });
        };
        QString accepted;
        trial.accepted = [&](const QString &candidate) { accepted = candidate; };
        trial.start();
        QVERIFY(QTest::qWaitFor([&] { return !accepted.isEmpty(); }));
        QCOMPARE(accepted, QStringLiteral("second"));
        QCOMPARE(checked, (QStringList {"first", "second"}));
        QVERIFY(checkedOnMain);
    }

    void theMenuListsTheSavedPasswordsThenManage_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("titles");
        // With no saved passwords the menu holds only the manage entry, with no separator above
        // it.
        QTest::newRow("none") << QStringList() << QStringList {"Manage Passwords"};
        // An "&" in a password is shown doubled so Qt does not read it as a mnemonic marker; a
        // separator then comes before the manage entry.
        QTest::newRow("two, an ampersand kept")
            << QStringList {"b&w", "second"} << QStringList {"b&&w", "second", "", "Manage Passwords"};
    }

    void theMenuListsTheSavedPasswordsThenManage()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, titles);
        QObject context;
        const std::unique_ptr<QMenu> menu(SavedPasswordMenu::build(saved, &context, {}));
        QStringList shown;
        for (const QAction *action : menu->actions())
            shown << (action->isSeparator() ? QString() : action->text());
        QCOMPARE(shown, titles);
        for (const QAction *action : menu->actions())
            QVERIFY(action->shortcut().isEmpty());
    }

    void choosingAPasswordFillsThenSubmitsLater()
    {
        QObject context;
        QStringList steps;
        const std::unique_ptr<QMenu> menu(
            SavedPasswordMenu::build({"one", "two"}, &context,
                                     {[&](const QString &password) { steps << QStringLiteral("fill ") + password; },
                                      [&] { steps << QStringLiteral("submit"); }}));
        // The second entry fills "two" at once; submit follows only after a delay longer than 150
        // ms and within about a second.
        menu->actions().at(1)->trigger();
        QCOMPARE(steps, QStringList {"fill two"});
        QTest::qWait(150);
        QCOMPARE(steps, QStringList {"fill two"});
        QVERIFY(QTest::qWaitFor([&] { return steps.size() == 2; }, 1000));
        QCOMPARE(steps.last(), QStringLiteral("submit"));
    }

    void manageOpensThePasswordsPage()
    {
        QStringList pages;
        // Replaces the shared hook to record the page it is given, and clears it at the end so
        // later tests do not see it.
        ShellHooks::shared().showSettings = [&](const QString &page) { pages << page; };
        QObject context;
        const std::unique_ptr<QMenu> menu(SavedPasswordMenu::build({}, &context, {}));
        // The manage entry is always the last action, even when the list is empty.
        menu->actions().constLast()->trigger();
        QCOMPARE(pages, QStringList {"passwords"});
        ShellHooks::shared().showSettings = {};
    }

    void theKeyButtonPopsTheMenuUpBelowItsRightEdge()
    {
        // The auto-try setting is off, yet the menu still lists the saved password, so popUp reads
        // the list regardless of that setting.
        setSaved(false, {"kept"});
        QPushButton button;
        button.resize(30, 20);
        button.show();
        SavedPasswordMenu::popUp(&button, {});
        QMenu *menu = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
        QCOMPARE(menu->actions().constFirst()->text(), QStringLiteral("kept"));
        // The button is 30 by 20, so local point (30, 20) is its bottom-right corner, and the
        // menu's top-left must land there in global coordinates.
        QCOMPARE(menu->pos(), button.mapToGlobal(QPoint(30, 20)));
        menu->close();
    }
};

QTEST_MAIN(SavedPasswordTrialTest)
#include "SavedPasswordTrialTest.moc"
