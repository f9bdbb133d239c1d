/*
 * Exercises KLVEnsureWritable, which is given a folder, a flag allowing any folder to be chosen, a
 * completion callback and a writability check, and reports either a folder or nothing through the
 * callback. A ScriptedPresenter made in each test answers open panels and alerts from answers
 * queued with enqueue, and records what was shown. Calls collects every callback delivery so a
 * test can check that exactly one arrives. init builds Parent/Target and Other under a fresh
 * temporary directory, and cleanup clears the data center's volume source so a replaced volume
 * list does not reach later tests.
 */
#include "KLVDataCenter.h"
#include "KLVEnsureWritable.h"
#include "KLVSecurityScopedCache.h"
#include "ScriptedPresenter.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Every answer the callback received.
struct Calls
{
    // One entry per callback invocation; std::nullopt is what a cancelled or rejected request
    // delivers, as the data rows expect.
    QList<std::optional<QString>> folders;

    KLVEnsureWritable::Callback callback()
    {
        // Captures this, so the Calls object must outlive any delivery still pending; each test
        // keeps it on the stack until it has waited for the result.
        return [this](const std::optional<QString> &folder) { folders << folder; };
    }

    // Waits for the panel to close, then a little longer, so a second call
    // would be seen too.
    bool settledOnOne()
    {
        // Gives up after 5000 ms and returns false, so the caller's QVERIFY fails instead of
        // hanging.
        if (!QTest::qWaitFor([this] { return !folders.isEmpty(); }, 5000))
            return false;
        // The extra 20 ms of event loop lets a duplicate delivery arrive before the count is
        // checked.
        QTest::qWait(20);
        return folders.size() == 1;
    }
};

} // namespace

class EnsureWritableTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A new temporary directory per test, so folders made by one test, such as the differently
        // cased TARGET, never reach the next; reassigning the unique_ptr deletes the previous one.
        m_temporary = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temporary->isValid());
        // Canonical form resolves symlinks in the temporary location, so the paths built here
        // compare equal as strings with resolved paths of the same folders.
        const QString root = QFileInfo(m_temporary->path()).canonicalFilePath();
        m_parent = root + "/Parent";
        m_target = m_parent + "/Target";
        m_other = root + "/Other";
        QVERIFY(QDir().mkpath(m_target));
        QVERIFY(QDir().mkpath(m_other));
    }

    void cleanup() { KLVDataCenter::shared().setVolumeSource({}); }

    void aWritableFolderIsUsedAtOnce()
    {
        ScriptedPresenter presenter;
        Calls calls;
        // The check says writable, so no panel opens and the callback has already run with the
        // target itself when run() returns.
        KLVEnsureWritable(m_target, false, calls.callback(), [](const QString &) { return true; }).run();
        QCOMPARE(calls.folders, QList<std::optional<QString>> {m_target});
        QVERIFY(presenter.openPanels.isEmpty());
    }

    void thePanelAsksForTheFolderOrAnyTarget()
    {
        ScriptedPresenter presenter;
        // One empty answer per panel: both requests are cancelled, which yields two callbacks.
        presenter.enqueue(QStringList());
        presenter.enqueue(QStringList());
        Calls calls;
        // With choosable false the panel is the authorizing one; the second run, with true, gets
        // the choosing panel at index 1.
        KLVEnsureWritable(m_target, false, calls.callback(), [](const QString &) { return false; }).run();
        KLVEnsureWritable(m_target, true, calls.callback(), [](const QString &) { return false; }).run();
        QTRY_COMPARE(calls.folders.size(), 2);

        const Presenter::OpenPanelRequest &authorize = presenter.openPanels.at(0);
        QCOMPARE(authorize.directory, m_target);
        QVERIFY(authorize.canChooseDirectories && !authorize.canChooseFiles && !authorize.allowsMultipleSelection);
        QCOMPARE(authorize.prompt, "Authorize");
        QCOMPARE(authorize.message, QString());
        // Only the target itself is enabled, with or without a trailing slash; the parent is
        // disabled here, even though choosing it is accepted in the data rows.
        QVERIFY(authorize.shouldEnable(m_target));
        QVERIFY(authorize.shouldEnable(m_target + '/'));
        QVERIFY(!authorize.shouldEnable(m_parent));
        QVERIFY(!authorize.shouldEnable(m_other));

        const Presenter::OpenPanelRequest &choose = presenter.openPanels.at(1);
        QCOMPARE(choose.prompt, "Choose");
        QCOMPARE(choose.message, "Select target path");
        // When any folder may be chosen, an unrelated folder is enabled too.
        QVERIFY(choose.shouldEnable(m_other));
    }

    void theChoiceDecidesTheFolder_data()
    {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<bool>("choosable");
        QTest::addColumn<bool>("choiceWritable");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("alerted");
        // Columns give folder names, whether any folder may be chosen, whether the chosen folder
        // turns writable, the expected folder name (empty means no folder) and whether an alert is
        // shown; for example, an unrelated folder yields nothing without an alert, while a target
        // that stays unwritable yields nothing with one.
        QTest::newRow("cancelled") << QStringList() << false << true << QString() << false;
        QTest::newRow("the folder itself") << QStringList {"target"} << false << true << "target" << false;
        QTest::newRow("a folder holding it") << QStringList {"parent"} << false << true << "parent" << false;
        QTest::newRow("an unrelated folder") << QStringList {"other"} << false << true << QString() << false;
        QTest::newRow("still not writable") << QStringList {"target"} << false << false << QString() << true;
        QTest::newRow("any folder when choosable") << QStringList {"other"} << true << true << "other" << false;
        QTest::newRow("choosable but not writable") << QStringList {"other"} << true << false << QString() << true;
    }

    void theChoiceDecidesTheFolder()
    {
        QFETCH(QStringList, answer);
        QFETCH(bool, choosable);
        QFETCH(bool, choiceWritable);
        QFETCH(QString, expected);
        QFETCH(bool, alerted);
        // Rows use names because the real paths exist only after init.
        const QHash<QString, QString> folders {{"target", m_target}, {"parent", m_parent}, {"other", m_other}};
        QStringList chosen;
        for (const QString &name : std::as_const(answer))
            chosen << folders.value(name);

        ScriptedPresenter presenter;
        presenter.enqueue(chosen);
        // A queued answer for the alert, so allAnswersUsed also confirms that the alert was shown.
        if (alerted)
            presenter.enqueue(1000);
        Calls calls;
        // Not writable when asked first; afterwards as the row says (the
        // person may have fixed the folder while the panel was open).
        auto asked = std::make_shared<int>(0);
        KLVEnsureWritable(m_target, choosable, calls.callback(), [asked, choiceWritable](const QString &) {
            // Trace: the first call, before the panel, sees 0 and returns false; the second, on
            // the chosen folder, sees 1 and returns choiceWritable. The counter is shared so
            // copies of the lambda see the same count.
            return (*asked)++ > 0 && choiceWritable;
        }).run();
        // The panel does not block.
        QVERIFY(calls.folders.isEmpty());
        QVERIFY(calls.settledOnOne());

        const std::optional<QString> received = calls.folders.constFirst();
        QCOMPARE(received, expected.isEmpty() ? std::nullopt : std::optional<QString>(folders.value(expected)));
        QCOMPARE(presenter.alerts.size(), alerted ? 1 : 0);
        if (alerted)
            QCOMPARE(presenter.alerts.constFirst().informativeText, chosen.constFirst());
        QVERIFY(presenter.allAnswersUsed());
        // Every chosen folder is recorded as granted, even one the request then rejects, such as
        // the unrelated folder.
        if (!chosen.isEmpty())
            QVERIFY(KLVSecurityScopedCache::shared().grantedPaths().contains(chosen.constFirst()));
    }

    void letterCaseCountsOnlyWhereTheVolumeMindsIt()
    {
        const QString root = QFileInfo(m_temporary->path()).canonicalFilePath();
        // Reports the whole temporary root as a single volume without case-sensitive names, then
        // notifies so the data center picks up the new list.
        KLVDataCenter::shared().setVolumeSource([root] {
            KLVVolume::Report report;
            report.supportsCaseSensitiveNames = false;
            return QList<KLVVolume> {KLVVolume(root, report)};
        });
        KLVDataCenter::shared().notifyVolumesChanged();
        const QString otherCase = m_parent + "/TARGET";
        QVERIFY(QDir().mkpath(otherCase));

        ScriptedPresenter presenter;
        presenter.enqueue(QStringList {otherCase});
        Calls calls;
        auto asked = std::make_shared<int>(0);
        KLVEnsureWritable(m_target, false, calls.callback(), [asked](const QString &) { return (*asked)++ > 0; }).run();
        // The differently cased path is enabled because its volume ignores letter case.
        QVERIFY(presenter.openPanels.constFirst().shouldEnable(otherCase));
        QVERIFY(calls.settledOnOne());
        // The callback gets the path as chosen, not m_target.
        QCOMPARE(calls.folders.constFirst(), std::optional<QString>(otherCase));
    }

private:
    // Owned here so init can replace it per test; destroying it removes the folders.
    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_parent;
    QString m_target;
    QString m_other;
};

QTEST_MAIN(EnsureWritableTest)
#include "EnsureWritableTest.moc"
