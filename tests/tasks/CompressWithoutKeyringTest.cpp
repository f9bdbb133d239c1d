#include "KLVCompressWindowController.h"
#include "KLVCompressionSettingsView.h"
#include "KLVConf.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct IgnoringDelegate : KLVCompressionSettingsDelegate
{
    void compressionSettingsChanged(KLVArchiveFormat, bool) override { }
};

} // namespace

// Run with the session bus pointing nowhere: no Secret Service answers.
class CompressWithoutKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    // A kept default password with hidden names that the keyring cannot give:
    // the compress form says so, and whatever the person does in it, the
    // stored defaults stay as they were.
    void keptPasswordIsNeverWeakened()
    {
        KLVConf::settings_compress_format.setValue(qint64(KLVArchiveFormat::sevenz));
        KLVConf::settings_compress_encrypt_name.setValue(true);
        KLVConf::settings_compress_password_kept.setValue(true);

        IgnoringDelegate delegate;
        std::unique_ptr<KLVCompressionSettingsView> panel(KLVCompressionSettingsView::loadFromNib());
        panel->setup(false, &delegate);
        QTRY_VERIFY(panel->isLoaded());
        QVERIFY(!SecretStore::instance().isPersistent());

        auto *keep = panel->findChild<QAbstractButton *>(QStringLiteral("keepPasswordButton"));
        QVERIFY(keep->isChecked());
        QVERIFY(!keep->isEnabled());
        QCOMPARE(keep->text(), QStringLiteral("Kept password cannot be read"));
        QVERIFY(!panel->findChild<QAbstractButton *>(QStringLiteral("passwordButton"))->toolTip().isEmpty());

        // A click that reaches the box anyway, and a change of format.
        emit keep->clicked();
        auto *format = panel->findChild<QComboBox *>(QStringLiteral("formatButton"));
        format->setCurrentIndex(0);
        emit format->activated(0);

        QVERIFY(KLVConf::settings_compress_encrypt_name.value());
        QVERIFY(KLVConf::settings_compress_password_kept.value());
        QVERIFY(KLVConf::compressionPasswordUnreadable());
    }

    // The same setting in the compress window: Compress (and Return in the
    // name) writes nothing in the clear; it says why, and the form stays for
    // a password of the archive's own.
    void compressingWithoutTheKeptPasswordWritesNothing()
    {
        KLVConf::settings_compress_oneclick_mode.setValue(false);
        KLVConf::settings_compress_separately.setValue(false);
        KLVConf::settings_compress_format.setValue(qint64(KLVArchiveFormat::zip));
        KLVConf::settings_compress_password_kept.setValue(true);
        QTemporaryDir folder;
        const QString source = folder.filePath(QStringLiteral("notes.txt"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("secret notes") > 0);
        file.close();

        ScriptedPresenter presenter;
        QPointer window = new KLVCompressWindowController;
        window->files = {source};
        window->toPath = folder.path();
        window->showWindow();
        auto *compress = window->findChild<QAbstractButton *>(QStringLiteral("compressButton"));
        QTRY_VERIFY(compress->isEnabled());
        presenter.enqueue(Presenter::firstButtonResponse);
        presenter.enqueue(Presenter::firstButtonResponse);
        QTest::mouseClick(compress, Qt::LeftButton);
        QTest::keyClick(window->findChild<QLineEdit *>(QStringLiteral("nameTextField")), Qt::Key_Return);
        QTest::qWait(200);
        QCOMPARE(presenter.alerts.size(), 2);
        QCOMPARE(presenter.alerts.constFirst().message,
                 QStringLiteral("The default password could not be read from the keyring."));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"notes.txt"});
        QVERIFY(window && window->isVisible());
        window->close();
    }
};

QTEST_MAIN(CompressWithoutKeyringTest)
#include "CompressWithoutKeyringTest.moc"
