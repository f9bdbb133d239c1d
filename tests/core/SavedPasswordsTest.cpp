#include "Dispatch.h"
#include "KLVConf.h"
#include "NotificationCenter.h"
#include "SecretStore.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <atomic>

namespace {

// What `secret-tool search` finds for one of our keys, attributes and secret.
QString secretToolSearch(const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"), QStringLiteral("server"),
                SecretStore::serviceName, QStringLiteral("user"), key});
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

// Every file under the settings and data folders that mentions the text.
QStringList filesContaining(const QString &text)
{
    QStringList found;
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
        QDirIterator files(QStandardPaths::writableLocation(location), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
                found << file.fileName();
        }
    }
    return found;
}

} // namespace

class SavedPasswordsTest : public QObject
{
    Q_OBJECT

private:
    int m_notifications = 0;
    QObject m_receiver;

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

private slots:
    void initTestCase()
    {
        NotificationCenter::instance().observe(Notifications::enteredPasswordsChanged, &m_receiver,
                                               [this](const QVariant &) { ++m_notifications; });
    }

    void init()
    {
        KLVConf::cache_entered_archive_passwords.setValue({});
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        QCoreApplication::processEvents();
        m_notifications = 0;
    }

    void withAutosaveOffNothingIsStoredOrPosted()
    {
        KLVConf::settings_autosave_entered_archive_passwords.setValue(false);
        KLVConf::rememberPassword(QStringLiteral("secret"));
        QTest::qWait(20);
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList());
        QCOMPARE(m_notifications, 0);
    }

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

    void acceptedPasswordLivesInTheSecretServiceOnly()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE"))
            QSKIP("needs the private keyring that scripts/test.sh starts");
        QVERIFY(SecretStore::instance().isPersistent());

        const QString password = QStringLiteral("Zq8-unguessable-secret");
        rememberOnAWorker(password);
        KLVConf::settings_compress_password.setValue(QStringLiteral("Default-compress-secret"));

        QVERIFY(SecretStore::instance().isPersistent());
        QVERIFY(secretToolSearch(KLVConf::cache_entered_archive_passwords.key).contains(password));
        QVERIFY(secretToolSearch(KLVConf::settings_compress_password.key)
                    .contains(QStringLiteral("Default-compress-secret")));
        QCOMPARE(filesContaining(password), QStringList());
        QCOMPARE(filesContaining(QStringLiteral("Default-compress-secret")), QStringList());

        KLVConf::settings_compress_password.setValue(QString());
        QVERIFY(!secretToolSearch(KLVConf::settings_compress_password.key)
                     .contains(QStringLiteral("Default-compress-secret")));
    }

    void withoutASecretServicePasswordsLastForTheRunOnly()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_NO_SECRET_SERVICE"))
            QSKIP("runs with the session bus pointing nowhere");

        const QString password = QStringLiteral("Kept-in-memory-only");
        rememberOnAWorker(password);
        QVERIFY(!SecretStore::instance().isPersistent());
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList {password});
        QCOMPARE(filesContaining(password), QStringList());
    }
};

QTEST_GUILESS_MAIN(SavedPasswordsTest)
#include "SavedPasswordsTest.moc"
