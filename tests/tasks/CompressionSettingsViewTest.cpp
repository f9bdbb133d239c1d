/*
 * Drives the compression settings panel through its named child widgets and, after each action,
 * compares what the widgets show, what KLVConf stores and what compressOptions() hands on. Each
 * test loads a fresh panel with loadPanel. cleanup resets the stored settings and waits for the
 * keyring, so every test starts from the defaults. Volume sizes are written and read in powers of
 * 1024, and tests that type a size switch volumes on first unless a stored size already does.
 */
#include "KLVCompressionSettingsView.h"
#include "KLVConf.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// Records every compressionSettingsChanged call in order as a (format, expanded) pair, so a test
// can compare the whole sequence the panel sent.
struct DelegateRecorder : KLVCompressionSettingsDelegate
{
    QList<std::pair<KLVArchiveFormat, bool>> calls;
    void compressionSettingsChanged(KLVArchiveFormat format, bool expanded) override
    {
        calls.append({format, expanded});
    }
};

} // namespace

class CompressionSettingsViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<KLVCompressionSettingsView> panel;
    DelegateRecorder delegate;

    // A compress-window panel showing the stored settings.
    KLVCompressionSettingsView &loadPanel(bool onSettingsPage = false)
    {
        panel.reset(KLVCompressionSettingsView::loadFromNib());
        panel->setup(onSettingsPage, &delegate);
        // QTRY_VERIFY returns from the enclosing function on failure, which needs a void function;
        // the lambda supplies one because loadPanel returns a reference.
        [&] { QTRY_VERIFY(panel->isLoaded()); }();
        return *panel;
    }
    template<typename T> T *control(const char *name) { return panel->findChild<T *>(QLatin1String(name)); }
    void click(const char *name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    void choose(const char *name, int index)
    {
        QComboBox *box = control<QComboBox>(name);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // the signal is emitted by hand to reach the panel's handler.
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    void typeVolumeSize(const QString &text)
    {
        QLineEdit *edit = control<QComboBox>("volumeSizeBox")->lineEdit();
        edit->setText(text);
        // Emitting returnPressed acts as pressing Return after typing, without sending key events
        // to the editor.
        emit edit->returnPressed();
    }
    // Returns the object name of the first checked style button, or an empty string when none is
    // checked.
    QString checkedStyle()
    {
        for (const char *name : {"fastStyleButton", "smallStyleButton", "customStyleButton"}) {
            if (control<QAbstractButton>(name)->isChecked())
                return QLatin1String(name);
        }
        return QString();
    }

private slots:
    // Runs before every test function and every data row, so each comparison of delegate.calls
    // sees only its own run's calls.
    void init() { delegate.calls.clear(); }

    void cleanup()
    {
        panel.reset();
        // A fresh panel resets the stored settings after the test's own panel is gone, so the next
        // test loads the defaults whatever this one changed.
        std::unique_ptr<KLVCompressionSettingsView>(KLVCompressionSettingsView::loadFromNib())->resetSettings();
        // The keyring outlives this program: the reset password must be stored.
        bool settled = false;
        SecretStore::instance().whenSettled(this, [&settled] { settled = true; });
        QTRY_VERIFY(settled);
    }

    // Each row gives the typed text, the text left in the box, the chosen unit and the stored
    // bytes, e.g. 1.5g is 1.5 × 1073741824 = 1610612736. Rows that cannot be read store 0: no
    // digit, a second point, Arabic-Indic digits, and twenty nines, which exceed the largest
    // quint64.
    void typedVolumeSize_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<quint64>("bytes");
        // The unit pop-up starts at MB.
        QTest::newRow("100 mb") << "100 mb"
                                << "100"
                                << "MB" << quint64(104857600);
        QTest::newRow("1.5g") << "1.5g"
                              << "1.5"
                              << "GB" << quint64(1610612736);
        QTest::newRow("1.5 GB") << "1.5 GB"
                                << "1.5"
                                << "GB" << quint64(1610612736);
        QTest::newRow("a preset's label") << "700MB - CD700"
                                          << "700"
                                          << "MB" << quint64(734003200);
        QTest::newRow("no unit keeps MB") << "64"
                                          << "64"
                                          << "MB" << quint64(67108864);
        QTest::newRow("K reads as KB") << "512k"
                                       << "512"
                                       << "KB" << quint64(524288);
        QTest::newRow("no digit") << "abc"
                                  << ""
                                  << "MB" << quint64(0);
        QTest::newRow("inf") << "inf"
                             << ""
                             << "MB" << quint64(0);
        QTest::newRow("two points") << "1.2.3"
                                    << "1.2.3"
                                    << "MB" << quint64(0);
        QTest::newRow("twenty digits") << "99999999999999999999"
                                       << "99999999999999999999"
                                       << "MB" << quint64(0);
        QTest::newRow("other digits are no digits") << QString::fromUtf8("\u0661\u0662") << ""
                                                    << "MB" << quint64(0);
        // Half a byte switches the unit to B but stores 0.
        QTest::newRow("half a byte") << "0.5 B"
                                     << "0.5"
                                     << "B" << quint64(0);
    }

    // The switch is turned on first, since a switched-off panel gives no size; the stored value
    // and compressOptions().volumeSize must agree.
    void typedVolumeSize()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, unit);
        QFETCH(quint64, bytes);
        loadPanel();
        click("volumeSwitchButton");
        typeVolumeSize(typed);
        QCOMPARE(control<QComboBox>("volumeSizeBox")->currentText(), shown);
        QCOMPARE(control<QComboBox>("volumeUnitButton")->currentText(), unit);
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), bytes);
        QCOMPARE(panel->compressOptions().volumeSize, bytes);
    }

    void presetsGiveTheirSizes()
    {
        // The seven presets in box order: 512 KB, 2 MB, 5 MB, 100 MB, 700 MB, 4481 MB and 8151 MB,
        // each unit 1024 times the one before.
        const quint64 expected[] = {524288, 2097152, 5242880, 104857600, 734003200, 4698669056, 8546942976};
        loadPanel();
        click("volumeSwitchButton");
        for (int preset = 0; preset < 7; ++preset) {
            choose("volumeSizeBox", preset);
            QCOMPARE(KLVConf::settings_compress_volume_size.value(), expected[preset]);
        }
    }

    void switchedOffVolumesGiveNoSize()
    {
        loadPanel();
        click("volumeSwitchButton");
        typeVolumeSize(QStringLiteral("5 MB"));
        // Turning volumes off keeps the typed text in the box but drops the size from both the
        // settings and the options.
        click("volumeSwitchButton");
        QCOMPARE(control<QComboBox>("volumeSizeBox")->currentText(), QStringLiteral("5"));
        QCOMPARE(panel->compressOptions().volumeSize, quint64(0));
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(0));
    }

    // A stored size shows in the largest unit it reaches, fractions kept: 1000000 bytes is under
    // 1048576 and shows as 1000000 / 1024 = 976.5625 KB.
    void storedSizesShowInTheLargestUnit_data()
    {
        QTest::addColumn<quint64>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("unit");
        QTest::newRow("100 MB") << quint64(104857600) << "100.0"
                                << "MB";
        QTest::newRow("a million bytes") << quint64(1000000) << "976.5625"
                                         << "KB";
        QTest::newRow("1.5 GB") << quint64(1610612736) << "1.5"
                                << "GB";
    }

    void storedSizesShowInTheLargestUnit()
    {
        QFETCH(quint64, stored);
        QFETCH(QString, shown);
        QFETCH(QString, unit);
        KLVConf::settings_compress_volume_size.setValue(stored);
        loadPanel();
        // A stored non-zero size alone turns the volume switch on at load.
        QVERIFY(control<QAbstractButton>("volumeSwitchButton")->isChecked());
        QCOMPARE(control<QComboBox>("volumeSizeBox")->currentText(), shown);
        QCOMPARE(control<QComboBox>("volumeUnitButton")->currentText(), unit);
        QCOMPARE(panel->compressOptions().volumeSize, stored);
    }

    void aVolumeBelow64KiBIsRefusedAndTheSizeKept()
    {
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        presenter.enqueue(Presenter::firstButtonResponse);
        KLVConf::settings_compress_volume_size.setValue(2097152);
        loadPanel();
        // The stored 2097152 bytes show as 2.0 MB; 1 byte is below the 65536-byte floor, so one
        // alert appears and box, unit and setting keep 2 MB.
        typeVolumeSize(QStringLiteral("1 B"));
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(control<QComboBox>("volumeSizeBox")->currentText(), QStringLiteral("2.0"));
        QCOMPARE(control<QComboBox>("volumeUnitButton")->currentText(), QStringLiteral("MB"));
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(2097152));

        // A unit that makes the size too small is refused the same way.
        choose("volumeUnitButton", 0);
        // After the refusal the pop-up goes back to MB, so the unit shown still matches the stored
        // size.
        QCOMPARE(presenter.alerts.size(), 2);
        QCOMPARE(control<QComboBox>("volumeUnitButton")->currentText(), QStringLiteral("MB"));
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(2097152));

        // 64 × 1024 = 65536 bytes, the smallest size taken, so no further alert.
        typeVolumeSize(QStringLiteral("64 KB"));
        QCOMPARE(presenter.alerts.size(), 2);
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(65536));
    }

    void stylesSetFormatLevelAndSolidMode()
    {
        loadPanel();
        QCOMPARE(checkedStyle(), QStringLiteral("fastStyleButton"));
        QVERIFY(!control<QWidget>("customSettingsView")->isVisibleTo(panel.get()));

        choose("levelButton", 5);
        QCOMPARE(checkedStyle(), QStringLiteral("customStyleButton"));
        // The small style sets 7z, level Normal (stored as 3) and solid mode, and checks its own
        // button again.
        click("smallStyleButton");
        QCOMPARE(panel->selectedFormat(), KLVArchiveFormat::sevenz);
        QCOMPARE(control<QComboBox>("levelButton")->currentText(), QStringLiteral("Normal"));
        QCOMPARE(KLVConf::settings_compress_format.value(), qint64(0xE0000));
        QCOMPARE(KLVConf::settings_compress_level.value(), qint64(3));
        QVERIFY(control<QAbstractButton>("solidModeButton")->isChecked());
        QVERIFY(control<QAbstractButton>("solidModeButton")->isEnabled());
        QVERIFY(KLVConf::settings_compress_solid_mode.value());
        QCOMPARE(checkedStyle(), QStringLiteral("smallStyleButton"));

        // Under zip, solid mode is unchecked, disabled and passed on as false in the options'
        // extra values.
        click("fastStyleButton");
        QCOMPARE(panel->selectedFormat(), KLVArchiveFormat::zip);
        QVERIFY(!control<QAbstractButton>("solidModeButton")->isChecked());
        QVERIFY(!control<QAbstractButton>("solidModeButton")->isEnabled());
        QCOMPARE(panel->compressOptions().extra.value(KLVArchiveCompressOptions::solidKey), QVariant(false));

        click("customStyleButton");
        QVERIFY(control<QWidget>("customSettingsView")->isVisibleTo(panel.get()));
        QCOMPARE(checkedStyle(), QStringLiteral("customStyleButton"));
        // The record holds exactly these three, so neither loading the defaults nor choosing a
        // level told the delegate anything.
        const QList<std::pair<KLVArchiveFormat, bool>> told {
            {KLVArchiveFormat::sevenz, false}, {KLVArchiveFormat::zip, false}, {KLVArchiveFormat::zip, true}};
        QCOMPARE(delegate.calls, told);
    }

    void zipNeverHidesNames()
    {
        // A kept 7z password with hidden names, stored beside zip, loads as 7z.
        KLVConf::settings_compress_password.setValue(QStringLiteral("secret"));
        KLVConf::settings_compress_encrypt_name.setValue(true);
        loadPanel();
        // Loading stores 7z in place of the zip left by cleanup and reports it to the delegate.
        QCOMPARE(panel->selectedFormat(), KLVArchiveFormat::sevenz);
        QCOMPARE(KLVConf::settings_compress_format.value(), qint64(0xE0000));
        QCOMPARE(delegate.calls.value(0).first, KLVArchiveFormat::sevenz);
        QCOMPARE(panel->compressOptions().encrypt, KLVArchiveEncryptMode::meta);

        // With zip the options fall back to data-only encryption with the same password, while
        // encryptName stays set.
        choose("formatButton", 0);
        const KLVArchiveCompressOptions options = panel->compressOptions();
        QCOMPARE(options.format, KLVArchiveFormat::zip);
        QCOMPARE(options.encrypt, KLVArchiveEncryptMode::data);
        QCOMPARE(options.password, QStringLiteral("secret"));
        QVERIFY(panel->encryptName);
    }

    // Every setting is first moved off its default, so each check below shows that resetSettings
    // wrote it.
    void resetRestoresTheDefaults()
    {
        KLVConf::settings_compress_format.setValue(0xE0000);
        KLVConf::settings_compress_level.setValue(5);
        KLVConf::settings_compress_volume_size.setValue(2097152);
        KLVConf::settings_ignore_temp_files.setValue(false);
        KLVConf::settings_ignore_git_svn_files.setValue(true);
        KLVConf::settings_ignore_hidden_files.setValue(true);
        KLVConf::settings_compress_solid_mode.setValue(true);
        KLVConf::settings_compress_encrypt_name.setValue(true);
        KLVConf::settings_compress_password.setValue(QStringLiteral("secret"));
        loadPanel(true);
        panel->resetSettings();

        QCOMPARE(KLVConf::settings_compress_format.value(), qint64(0x50000));
        QCOMPARE(KLVConf::settings_compress_level.value(), qint64(3));
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(0));
        QVERIFY(KLVConf::settings_ignore_temp_files.value());
        QVERIFY(!KLVConf::settings_ignore_git_svn_files.value());
        QVERIFY(!KLVConf::settings_ignore_hidden_files.value());
        QVERIFY(!KLVConf::settings_compress_solid_mode.value());
        QVERIFY(!KLVConf::settings_compress_encrypt_name.value());
        QCOMPARE(KLVConf::settings_compress_password.value(), QString());

        // The options follow the reset: zip at normal level, no encryption, no volumes, and since
        // only temporary files are ignored, only the two temp-file clean options.
        const KLVArchiveCompressOptions options = panel->compressOptions();
        QCOMPARE(options.format, KLVArchiveFormat::zip);
        QCOMPARE(options.level, KLVArchiveCompressLevel::normal);
        QCOMPARE(options.encrypt, KLVArchiveEncryptMode::unencrypt);
        QCOMPARE(options.volumeSize, quint64(0));
        const QList<KLVArchiveCleanOption> temporaryFiles {KLVArchiveCleanOption::macos_tempfiles,
                                                           KLVArchiveCleanOption::windows_tempfiles};
        QCOMPARE(options.cleanOptions, temporaryFiles);
        QCOMPARE(control<QAbstractButton>("passwordButton")->text(), QStringLiteral("Add Password"));
    }
};

QTEST_MAIN(CompressionSettingsViewTest)
#include "CompressionSettingsViewTest.moc"
