/*
 * Tests how KLVConf turns stored settings into compression options and ignore lists, and how raw
 * integer codes convert to the archive enums. The Archive namespace aliases give the KLV types the
 * nested names the archive class uses. init() clears the standard settings store, so every test
 * starts from defaults and only the switches it sets differ. The data-driven tests pair raw codes
 * with the enum cases that compressOptions() is expected to produce, including the fallbacks for
 * codes it does not know.
 */
#include "KLVArchiveTypes.h"
#include "KLVConf.h"

#include <QTest>

// The same names the archive class nests.
namespace Archive {
using Format = KLVArchiveFormat;
using CompressLevel = KLVArchiveCompressLevel;
using EncryptMode = KLVArchiveEncryptMode;
using CleanOption = KLVArchiveCleanOption;
using CompressOptions = KLVArchiveCompressOptions;
} // namespace Archive
using CleanList = QList<Archive::CleanOption>;

// Lets these enums sit in QTest data columns and be checked with QTEST.
Q_DECLARE_METATYPE(Archive::Format)
Q_DECLARE_METATYPE(Archive::CompressLevel)
Q_DECLARE_METATYPE(Archive::EncryptMode)

class CompressOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Settings persist across tests, so the store is wiped before each one.
    void init() { SettingsStore::standard().clear(); }

    // The converters return nullopt outside their known cases: level 5 gives highest, while 6 and
    // -1 give nothing.
    void rawValuesMapOnlyToTheirCases()
    {
        QCOMPARE(archiveFormatFromRaw(0xD0001), std::optional(Archive::Format::rar5));
        QCOMPARE(archiveFormatFromRaw(0x50000), std::optional(Archive::Format::zip));
        QCOMPARE(archiveFormatFromRaw(0x100000), std::nullopt);
        QCOMPARE(archiveFormatFromRaw(0), std::nullopt);
        QCOMPARE(compressLevelFromRaw(5), std::optional(Archive::CompressLevel::highest));
        QCOMPARE(compressLevelFromRaw(6), std::nullopt);
        QCOMPARE(compressLevelFromRaw(-1), std::nullopt);
        QCOMPARE(encryptModeFromRaw(2), std::optional(Archive::EncryptMode::meta));
        QCOMPARE(encryptModeFromRaw(3), std::nullopt);
        QCOMPARE(cleanOptionFromRaw(5), std::optional(Archive::CleanOption::hidden));
        QCOMPARE(cleanOptionFromRaw(6), std::nullopt);
    }

    // A default-constructed request: zip at normal level, unencrypted, no volume splitting, and no
    // files, clean groups, password or extras.
    void freshRequestDefaults()
    {
        const Archive::CompressOptions options;
        QCOMPARE(options.format, Archive::Format::zip);
        QCOMPARE(options.level, Archive::CompressLevel::normal);
        QCOMPARE(options.encrypt, Archive::EncryptMode::unencrypt);
        QCOMPARE(options.volumeSize, 0u);
        QVERIFY(options.extra.isEmpty());
        QVERIFY(options.files.isEmpty() && options.cleanOptions.isEmpty() && !options.password);
    }

    // Cleared settings still turn on both temp-file groups, and zip carries no solid switch.
    void defaultSettingsGiveAPlainZipRequest()
    {
        const Archive::CompressOptions options = KLVConf::compressOptions();
        QCOMPARE(options.cleanOptions,
                 (CleanList {Archive::CleanOption::macos_tempfiles, Archive::CleanOption::windows_tempfiles}));
        QCOMPARE(options.format, Archive::Format::zip);
        QCOMPARE(options.level, Archive::CompressLevel::normal);
        QCOMPARE(options.encrypt, Archive::EncryptMode::unencrypt);
        QCOMPARE(options.password, std::nullopt);
        QVERIFY(!options.extra.contains(Archive::CompressOptions::solidKey));
    }

    // Groups appear in a fixed order no matter which switch was set first. The temp switch
    // controls both temp groups together, as the second check shows.
    void ignoreSwitchesSelectJunkGroupsInOrder()
    {
        KLVConf::settings_ignore_temp_files.setValue(true);
        KLVConf::settings_ignore_git_svn_files.setValue(true);
        KLVConf::settings_ignore_hidden_files.setValue(true);
        QCOMPARE(KLVConf::compressOptions().cleanOptions,
                 (CleanList {Archive::CleanOption::macos_tempfiles, Archive::CleanOption::windows_tempfiles,
                             Archive::CleanOption::git, Archive::CleanOption::svn, Archive::CleanOption::hidden}));
        KLVConf::settings_ignore_temp_files.setValue(false);
        KLVConf::settings_ignore_hidden_files.setValue(false);
        QCOMPARE(KLVConf::compressOptions().cleanOptions,
                 (CleanList {Archive::CleanOption::git, Archive::CleanOption::svn}));
    }

    // The compression hidden switch does not reach extraction, whose temp switch starts on.
    // Compression's ignored groups match compressOptions() exactly.
    void extractionHasSwitchesOfItsOwn()
    {
        KLVConf::settings_ignore_hidden_files.setValue(true);
        QCOMPARE(KLVConf::extractionIgnoredGroups(),
                 (CleanList {Archive::CleanOption::macos_tempfiles, Archive::CleanOption::windows_tempfiles}));
        KLVConf::settings_extract_ignore_tempfiles.setValue(false);
        KLVConf::settings_extract_ignore_hide_files.setValue(true);
        QCOMPARE(KLVConf::extractionIgnoredGroups(), CleanList {Archive::CleanOption::hidden});
        QCOMPARE(KLVConf::compressionIgnoredGroups(), KLVConf::compressOptions().cleanOptions);
    }

    // Unknown format codes fall back to zip, and levels outside the known range (6, 9, -1) fall
    // back to normal, while level 0 maps to none.
    void formatAndLevelFromSettings_data()
    {
        QTest::addColumn<qint64>("formatCode");
        QTest::addColumn<qint64>("levelCode");
        QTest::addColumn<Archive::Format>("format");
        QTest::addColumn<Archive::CompressLevel>("level");
        QTest::newRow("7z, lowest") << qint64(0xE0000) << qint64(1) << Archive::Format::sevenz
                                    << Archive::CompressLevel::lowest;
        QTest::newRow("unknown format 0x40000")
            << qint64(0x40000) << qint64(0) << Archive::Format::zip << Archive::CompressLevel::none;
        QTest::newRow("tar code kept") << qint64(0x30000) << qint64(5) << Archive::Format::tar
                                       << Archive::CompressLevel::highest;
        QTest::newRow("level 6") << qint64(0x50000) << qint64(6) << Archive::Format::zip
                                 << Archive::CompressLevel::normal;
        QTest::newRow("level 9") << qint64(0x50000) << qint64(9) << Archive::Format::zip
                                 << Archive::CompressLevel::normal;
        QTest::newRow("level -1") << qint64(0x50000) << qint64(-1) << Archive::Format::zip
                                  << Archive::CompressLevel::normal;
    }

    void formatAndLevelFromSettings()
    {
        QFETCH(qint64, formatCode);
        QFETCH(qint64, levelCode);
        KLVConf::settings_compress_format.setValue(formatCode);
        KLVConf::settings_compress_level.setValue(levelCode);
        const Archive::CompressOptions options = KLVConf::compressOptions();
        QTEST(options.format, "format");
        QTEST(options.level, "level");
    }

    // Name hiding (meta) applies only to 7z with the switch on; zip with the switch on still gets
    // data encryption only.
    void passwordEncryptionAndSolidMode_data()
    {
        QTest::addColumn<qint64>("formatCode");
        QTest::addColumn<bool>("encryptNames");
        QTest::addColumn<Archive::EncryptMode>("encrypt");
        QTest::newRow("7z hides names") << qint64(0xE0000) << true << Archive::EncryptMode::meta;
        QTest::newRow("7z without name switch") << qint64(0xE0000) << false << Archive::EncryptMode::data;
        QTest::newRow("zip never hides names") << qint64(0x50000) << true << Archive::EncryptMode::data;
    }

    void passwordEncryptionAndSolidMode()
    {
        QFETCH(qint64, formatCode);
        QFETCH(bool, encryptNames);
        KLVConf::settings_compress_format.setValue(formatCode);
        KLVConf::settings_compress_encrypt_name.setValue(encryptNames);
        KLVConf::settings_compress_password.setValue(QStringLiteral("pw"));
        KLVConf::settings_compress_volume_size.setValue(1000000);
        // The options are read before the password is reset, so they keep pw for the checks below.
        const Archive::CompressOptions options = KLVConf::compressOptions();
        KLVConf::settings_compress_password.setValue(QString());

        QTEST(options.encrypt, "encrypt");
        QCOMPARE(options.password, std::optional(QStringLiteral("pw")));
        // The volume size is passed through unchanged.
        QCOMPARE(options.volumeSize, 1000000u);
        // 7z always carries the solid switch, true or false; zip never does.
        const bool sevenZ = options.format == Archive::Format::sevenz;
        QCOMPARE(options.extra.contains(Archive::CompressOptions::solidKey), sevenZ);
        // With settings cleared, the solid switch 7z carries reads false.
        if (sevenZ)
            QCOMPARE(options.extra.value(Archive::CompressOptions::solidKey), QVariant(false));
    }
};

// A test with no GUI needs no widget application.
QTEST_GUILESS_MAIN(CompressOptionsTest)
#include "CompressOptionsTest.moc"
