/*
 * Tests how entered archive passwords are remembered through KLVConf. The list is newest first
 * without exact duplicates, each change is posted as a notification on the main thread, a worker
 * queue can remember a password without waiting on the main thread, and the passwords go to the
 * Secret Service rather than files when one is reachable. Each test starts from an empty list with
 * autosave on and uses settle to wait until the SecretStore finishes its reads and writes. The
 * event dispatcher is watched, so cleanup fails any test during which the main thread ran an event
 * loop. Keyring tests skip unless their environment variable is set.
 */
#include "Dispatch.h"
#include "KLVConf.h"
#include "NotificationCenter.h"
#include "SecretStore.h"
#include "SecretToolChecks.h"

#include <QAbstractEventDispatcher>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <utility>

using namespace SecretToolChecks;

class SavedPasswordsTest : public QObject
{
    Q_OBJECT

private:
    // Counts enteredPasswordsChanged notifications since init last reset it.
    int m_notifications = 0;
    // Times the main thread processed events inside an event loop; the test
    // itself runs none, so any is a loop that the code under test started.
    int m_nestedLoopEvents = 0;
    // Context object for the notification observer and the settle callbacks; it lives as long as
    // the test object.
    QObject m_receiver;

    // Runs rememberPassword on a new serial queue and polls until the job sets the flag,
    // processing events meanwhile. done is atomic because the worker writes it while the main
    // thread reads it.
    void rememberOnAWorker(const QString &password)
    {
        // Backends remember passwords on the archive's queue, not the main thread.
        auto queue = DispatchQueue::createSerial(QStringLiteral("archive"));
        std::atomic<bool> done {false};
        queue->async([&] {
            KLVConf::rememberPassword(password);
            done = true;
        });
        QTRY_VERIFY(done.load());
    }

    // Until every read and write of the Secret Service has ended.
    void settle()
    {
        // The QTRY macro processes events while polling, which lets the whenSettled callback be
        // delivered; it gives up after 20 seconds.
        bool settled = false;
        SecretStore::instance().whenSettled(&m_receiver, [&settled] { settled = true; });
        QTRY_VERIFY_WITH_TIMEOUT(settled, 20000);
    }

    // loopLevel counts running event loops on this thread, so a positive value at awake or
    // aboutToBlock means a loop is active.
    void noteEventsInALoop()
    {
        if (QThread::currentThread()->loopLevel() > 0)
            ++m_nestedLoopEvents;
    }

private slots:
    // Observes the password-list notification and hooks the dispatcher's awake and aboutToBlock
    // signals, each of which counts as loop activity while a loop runs.
    void initTestCase()
    {
        NotificationCenter::instance().observe(Notifications::enteredPasswordsChanged, &m_receiver,
                                               [this](const QVariant &) { ++m_notifications; });
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &SavedPasswordsTest::noteEventsInALoop);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &SavedPasswordsTest::noteEventsInALoop);
    }

    void init()
    {
        // Clears the stored list and turns autosave on. It then settles and processes events, so
        // notifications caused by this reset arrive before the counter is zeroed.
        KLVConf::cache_entered_archive_passwords.setValue({});
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        settle();
        QCoreApplication::processEvents();
        m_notifications = 0;
    }

    // exchange reads and zeroes the counter in one step, so one test's loop cannot fail the next.
    void cleanup() { QCOMPARE(std::exchange(m_nestedLoopEvents, 0), 0); }

    void withAutosaveOffNothingIsStoredOrPosted()
    {
        KLVConf::settings_autosave_entered_archive_passwords.setValue(false);
        // The short wait gives any queued notification time to arrive before the count is checked.
        KLVConf::rememberPassword(QStringLiteral("secret"));
        QTest::qWait(20);
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList());
        QCOMPARE(m_notifications, 0);
    }

    // "Two" and "two" are both kept because comparison is case sensitive. Remembering "two" again
    // moves it to the front instead of adding a copy.
    void rememberedPasswordsAreNewestFirstWithoutDuplicates()
    {
        for (const char *password : {"one", "two", "Two", "three"})
            KLVConf::rememberPassword(QString::fromLatin1(password));
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(),
                 (QStringList {QStringLiteral("three"), QStringLiteral("Two"), QStringLiteral("two"),
                               QStringLiteral("one")}));

        rememberOnAWorker(QStringLiteral("two"));
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(),
                 (QStringList {QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("Two"),
                               QStringLiteral("one")}));

        // Posted asynchronously, on the main thread, once per change.
        QTRY_COMPARE(m_notifications, 5);
    }

    void aWorkerRemembersWhileTheMainThreadIsBusy()
    {
        // The main thread takes no events until the worker is done: a worker
        // that waited for it would never finish.
        QSemaphore remembered;
        auto queue = DispatchQueue::createSerial(QStringLiteral("archive"));
        queue->async([&remembered] {
            KLVConf::rememberPassword(QStringLiteral("from a worker"));
            remembered.release();
        });
        // The semaphore blocks the main thread without processing events, and tryAcquire fails
        // after 10 seconds if the worker is stuck.
        QVERIFY(remembered.tryAcquire(1, 10000));
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList {QStringLiteral("from a worker")});
    }

    // Remembers one password on each thread and sets a default compress password. It checks that
    // each is in the keyring under its option key, that filesContaining finds no file holding
    // them, and that the options read them back. Clearing the compress password then removes it
    // from the keyring.
    void acceptedPasswordLivesInTheSecretServiceOnly()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE"))
            QSKIP("needs the private keyring that run-isolated.sh starts");
        QVERIFY(SecretStore::instance().isPersistent());

        const QString password = QStringLiteral("Zq8-unguessable-secret");
        KLVConf::rememberPassword(QStringLiteral("on the main thread"));
        rememberOnAWorker(password);
        KLVConf::settings_compress_password.setValue(QStringLiteral("Default-compress-secret"));
        settle();

        QVERIFY(SecretStore::instance().isPersistent());
        QVERIFY(secretToolSearch(KLVConf::cache_entered_archive_passwords.key).contains(password));
        QVERIFY(secretToolSearch(KLVConf::settings_compress_password.key)
                    .contains(QStringLiteral("Default-compress-secret")));
        QCOMPARE(filesContaining(password), QStringList());
        QCOMPARE(filesContaining(QStringLiteral("Default-compress-secret")), QStringList());

        // What trying the saved passwords and compressing with the default one read.
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(),
                 (QStringList {password, QStringLiteral("on the main thread")}));
        QCOMPARE(KLVConf::compressOptions().password, std::optional(QStringLiteral("Default-compress-secret")));

        KLVConf::settings_compress_password.setValue(QString());
        settle();
        QVERIFY(!secretToolSearch(KLVConf::settings_compress_password.key)
                     .contains(QStringLiteral("Default-compress-secret")));
    }

    void aResetDeletesTheSecretFromTheSecretService()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE"))
            QSKIP("needs the private keyring that run-isolated.sh starts");
        KLVConf::settings_compress_password.setValue(QStringLiteral("Reset-me-secret"));
        settle();
        QVERIFY(secretToolSearch(KLVConf::settings_compress_password.key).contains(QStringLiteral("Reset-me-secret")));

        // A reset reads back as an empty string at once. After settling, the keyring search for
        // the key no longer shows "attribute.user".
        KLVConf::settings_compress_password.reset();
        QCOMPARE(KLVConf::settings_compress_password.value(), QString());
        settle();
        QVERIFY(!secretToolSearch(KLVConf::settings_compress_password.key).contains(QStringLiteral("attribute.user")));
        QCOMPARE(filesContaining(QStringLiteral("Reset-me-secret")), QStringList());
    }

    void aPasswordRememberedBeforeTheStoredListArrivesJoinsIt()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE"))
            QSKIP("needs the private keyring that run-isolated.sh starts");
        // A key this run has not touched yet, holding a list from an earlier run.
        const QString key = QStringLiteral("early_remember_test_passwords");
        // Stores a list in the keyring as a JSON object tagged "texts", under a key the store has
        // not loaded yet.
        QVERIFY(secretToolStore(key, R"({"type": "texts", "value": ["stored earlier"]})"));
        const KLVConf::TextListOption passwords {key, QStringList(), OptionStorage::secrets};

        // load does not wait, so the update below sees only the new entry. After settling, the
        // stored list is merged in behind it.
        SecretStore::instance().load({key});
        passwords.update([](QStringList list) {
            list.prepend(QStringLiteral("accepted now"));
            return list;
        });
        QCOMPARE(passwords.value(), QStringList {QStringLiteral("accepted now")});

        settle();
        const QStringList joined {QStringLiteral("accepted now"), QStringLiteral("stored earlier")};
        QCOMPARE(passwords.value(), joined);
        QVERIFY(secretToolSearch(key).contains(QStringLiteral(R"(["accepted now","stored earlier"])")));
    }

    // With no reachable session bus the store reports it is not persistent, yet the password is
    // kept in memory for the run and filesContaining finds it in no file.
    void withoutASecretServicePasswordsLastForTheRunOnly()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_NO_SECRET_SERVICE"))
            QSKIP("runs with the session bus pointing nowhere");

        const QString password = QStringLiteral("Kept-in-memory-only");
        rememberOnAWorker(password);
        settle();
        QVERIFY(!SecretStore::instance().isPersistent());
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList {password});
        QCOMPARE(filesContaining(password), QStringList());
    }
};

QTEST_GUILESS_MAIN(SavedPasswordsTest)
#include "SavedPasswordsTest.moc"
