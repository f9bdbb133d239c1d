#include "KLVCompressionSettingsView.h"
#include "KLVConf.h"
#include "SecretStore.h"

#include <QAbstractButton>
#include <QComboBox>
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
};

QTEST_MAIN(CompressWithoutKeyringTest)
#include "CompressWithoutKeyringTest.moc"
