/*
 * Tests KLVSysConf, which derives the program name, version text, user-agent string, language tags
 * and a device identifier from a Sources record. sourcesWith fills Sources with fixed values and a
 * machine-id file path, so a case can drop one field or point at another file, while
 * KLVSysConf::shared() is checked against the real build and environment. When the machine-id file
 * holds a usable id, the device identifier is a keyed hash of it and is not stored; otherwise a
 * random value is kept under appDeviceId in SettingsStore, which init clears before every test.
 */
#include "KLVConf.h"
#include "KLVSysConf.h"
#include "SettingsStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString machineId = QStringLiteral("4f0c2a9e7d1b4c3a8e5f6a7b8c9d0e1f");

// The language list is copied into the callback; machineIdPath may name a file that does not
// exist.
KLVSysConf::Sources sourcesWith(const QString &machineIdPath, const QStringList &languages = {})
{
    KLVSysConf::Sources sources;
    sources.appName = QStringLiteral("Pelkor");
    sources.appIdentifier = QStringLiteral("com.example.pelkor");
    sources.appVersion = QStringLiteral("3.2");
    sources.appBuild = QStringLiteral("412");
    sources.preferredLanguages = [languages] { return languages; };
    sources.machineIdPath = machineIdPath;
    sources.deviceIdKey = QByteArrayLiteral("test key");
    return sources;
}

QVariant storedDeviceId()
{
    return SettingsStore::standard().value(KLVConf::Keys::appDeviceId);
}

// True only if the file opened and every byte was written; the file closes when the QFile leaves
// scope.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Lowercase only, the form of hashed identifiers; the random identifier test accepts either case.
const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));

} // namespace

class SysConfTest : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole test object, so each test and data row uses its own file names
    // in it.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void init() { SettingsStore::standard().clear(); }

    // An empty field is shown as "(not set)" wherever it appears: the name, the version text and
    // the end of the user agent.
    void applicationFacts_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("formattedVersion");
        QTest::addColumn<QString>("agentEnd");

        QTest::newRow("complete") << QString() << "Pelkor"
                                  << "3.2 (412)"
                                  << " Pelkor/3.2";
        QTest::newRow("no name") << "name"
                                 << "(not set)"
                                 << "3.2 (412)"
                                 << " (not set)/3.2";
        QTest::newRow("no build") << "build"
                                  << "Pelkor"
                                  << "3.2 ((not set))"
                                  << " Pelkor/3.2";
        QTest::newRow("no version") << "version"
                                    << "Pelkor"
                                    << "(not set) (412)"
                                    << " Pelkor/(not set)";
    }

    void applicationFacts()
    {
        QFETCH(QString, missing);
        QFETCH(QString, name);
        QFETCH(QString, formattedVersion);
        QFETCH(QString, agentEnd);

        // "absent" is never created, so these facts have no machine id.
        KLVSysConf::Sources sources = sourcesWith(path(QStringLiteral("absent")));
        if (missing == QLatin1String("name"))
            sources.appName.clear();
        else if (missing == QLatin1String("build"))
            sources.appBuild.clear();
        else if (missing == QLatin1String("version"))
            sources.appVersion.clear();
        KLVSysConf facts(sources);

        QCOMPARE(facts.appName(), name);
        QCOMPARE(facts.formattedAppVersion(), formattedVersion);
        const QString agent = facts.appUserAgent();
        // Only the fixed start and end of the agent are compared; the system version in between
        // varies with the machine.
        QVERIFY2(agent.startsWith(QLatin1String("Mozilla/5.0 (X11; Linux ")), qPrintable(agent));
        QVERIFY2(agent.endsWith(QLatin1String(" AppleWebKit/603.2.4 (KHTML, like Gecko)") + agentEnd),
                 qPrintable(agent));
        // The system's version text appears with "_" for every ".".
        const QString prefix = QStringLiteral("Mozilla/5.0 (");
        // Takes the text after the opening parenthesis up to the engine part; a system version
        // such as 10.15 must appear there as 10_15.
        const QString system = agent.mid(prefix.size()).section(QLatin1String(") AppleWebKit/"), 0, 0);
        QVERIFY2(!system.contains(QLatin1Char('.')), qPrintable(agent));
    }

    void theProgramDescribesItselfFromTheBuild()
    {
        KLVSysConf &facts = KLVSysConf::shared();
        QCOMPARE(facts.appName(), QStringLiteral("Pelkor"));
        // The shared instance takes its facts from the build: a three-number version and an
        // all-digit build.
        QVERIFY(facts.appIdentifier() != KLVSysConf::notSet);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(facts.appVersion()).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+$")).match(facts.appBuild()).hasMatch());
        QCOMPARE(facts.formattedAppVersion(), facts.appVersion() + " (" + facts.appBuild() + ")");
        QVERIFY(facts.appUserAgent().endsWith(QStringLiteral("Pelkor/") + facts.appVersion()));

        const QString system = facts.formattedSystemVersion();
        // The system version is either notSet or three numbers joined by dots.
        QVERIFY2(system == KLVSysConf::notSet
                     || QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(system).hasMatch(),
                 qPrintable(system));

        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // For a 1920 by 1080 primary screen this gives "1920.0x1080.0".
        QCOMPARE(facts.screenResolution(), QStringLiteral("%1.0x%2.0").arg(screen.width()).arg(screen.height()));
    }

    // The test runs with LANG=de_DE.UTF-8 (tests/core/CMakeLists.txt).
    void theLanguageIsThePersonsFirstPreference()
    {
        // The locale's underscore becomes a hyphen, and localizedURL adds the tag as a locale
        // query item.
        QCOMPARE(KLVSysConf::shared().userLanguage(), QStringLiteral("de-DE"));
        QCOMPARE(KLVSysConf::shared().systemLanguage(), QStringLiteral("de-DE"));
        QCOMPARE(KLVConf::localizedURL(QStringLiteral("https://example.com/about")),
                 QUrl(QStringLiteral("https://example.com/about?locale=de-DE")));
    }

    // An empty list, an empty first entry or "C" gives notSet; otherwise the first entry is used
    // as given. A later entry is never used, even when the first is empty.
    void languagePlaceholders_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("expected");

        QTest::newRow("none") << QStringList() << "(not set)";
        QTest::newRow("empty first entry") << QStringList {QString(), QStringLiteral("de")} << "(not set)";
        QTest::newRow("C locale") << QStringList {QStringLiteral("C")} << "(not set)";
        QTest::newRow("first of several") << QStringList {QStringLiteral("zh-Hans"), QStringLiteral("en")} << "zh-Hans";
    }

    void languagePlaceholders()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, expected);

        KLVSysConf facts(sourcesWith(path(QStringLiteral("absent")), languages));
        QCOMPARE(facts.userLanguage(), expected);
        QCOMPARE(facts.systemLanguage(), expected);
    }

    void theDeviceIdIsAKeyedHashOfTheMachineId()
    {
        const QString file = path(QStringLiteral("machine-id"));
        QVERIFY(writeFile(file, machineId.toLatin1() + '\n'));

        KLVSysConf facts(sourcesWith(file));
        const QString id = facts.appDeviceID();
        QVERIFY2(hex32.match(id).hasMatch(), qPrintable(id));
        // The identifier must not expose the start of the machine id.
        QVERIFY(!id.contains(machineId.left(8)));
        // A derived identifier is never written to the store.
        QVERIFY(!storedDeviceId().isValid());

        // Worked out once: a later change of the file is not seen.
        QVERIFY(writeFile(file, "0123456789abcdef0123456789abcdef\n"));
        // The identifier is worked out once per instance, so the rewritten file is not read.
        QCOMPARE(facts.appDeviceID(), id);

        // Stable for the machine, different for another machine or key.
        QVERIFY(writeFile(file, machineId.toLatin1() + '\n'));
        QCOMPARE(KLVSysConf(sourcesWith(file)).appDeviceID(), id);
        KLVSysConf::Sources otherKey = sourcesWith(file);
        otherKey.deviceIdKey = QByteArrayLiteral("another key");
        // Changing the key or the machine id must change the identifier.
        QVERIFY(KLVSysConf(otherKey).appDeviceID() != id);
        QVERIFY(writeFile(file, "0123456789abcdef0123456789abcdef\n"));
        QVERIFY(KLVSysConf(sourcesWith(file)).appDeviceID() != id);
        QVERIFY(!storedDeviceId().isValid());
    }

    void withoutAMachineIdARandomIdIsStoredOnceAndReused_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("exists");

        // Each row has no usable machine id: no file, an empty file, or the placeholder text.
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("not yet initialised") << QByteArray("uninitialized\n") << true;
    }

    void withoutAMachineIdARandomIdIsStoredOnceAndReused()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, exists);

        // The data tag is part of the name, so rows do not share a file in the shared directory.
        const QString file = path(QStringLiteral("machine-id-") + QTest::currentDataTag());
        if (exists)
            QVERIFY(writeFile(file, contents));

        const QString first = KLVSysConf(sourcesWith(file)).appDeviceID();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{32}$")).match(first).hasMatch(), qPrintable(first));
        // The random identifier is stored as soon as it is made.
        QCOMPARE(storedDeviceId(), QVariant(first));

        // A later run finds the stored identifier.
        QCOMPARE(KLVSysConf(sourcesWith(file)).appDeviceID(), first);
        QCOMPARE(storedDeviceId(), QVariant(first));
    }

    void aStoredIdIsUsedOnlyWithoutAMachineId()
    {
        SettingsStore::standard().setValue(KLVConf::Keys::appDeviceId, QStringLiteral("stored"));
        // With no machine id, the stored value is returned unchanged, whatever its form.
        QCOMPARE(KLVSysConf(sourcesWith(path(QStringLiteral("absent")))).appDeviceID(), QStringLiteral("stored"));

        const QString file = path(QStringLiteral("machine-id"));
        QVERIFY(writeFile(file, machineId.toLatin1()));
        // With a machine id, the stored value is ignored in favour of the hashed form.
        QVERIFY(hex32.match(KLVSysConf(sourcesWith(file)).appDeviceID()).hasMatch());
    }
};

// QGuiApplication is included, so a QGuiApplication is created, which primaryScreen needs.
QTEST_MAIN(SysConfTest)
#include "SysConfTest.moc"
