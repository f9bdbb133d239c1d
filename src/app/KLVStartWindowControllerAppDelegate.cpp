/*
 * Gives the start window's argument-free constructor its requests: each one is forwarded to the
 * matching action of KLVAppDelegate::shared(), except settings, which opens the settings window
 * directly.
 */
#include "KLVStartWindowController.h"

#include "KLVAppDelegate.h"
#include "KLVSettingsWindowController.h"

namespace {

// The start window's requests, answered by the application delegate.
class AppDelegateRequests : public KLVStartWindowRequests
{
public:
    // Each call looks the delegate up through shared() at the moment it is made, so nothing is
    // held between calls.
    void chooseArchivesToOpen(QWidget *owner) override { KLVAppDelegate::shared()->chooseArchivesToOpen(owner); }
    void chooseFilesToCompress(QWidget *owner) override { KLVAppDelegate::shared()->chooseFilesToCompress(owner); }
    void compressFiles(const QStringList &paths) override { KLVAppDelegate::shared()->compressFiles(paths); }
    void decompressFiles(const QStringList &paths) override { KLVAppDelegate::shared()->decompressFiles(paths); }
    void chooseFilesToEncrypt(QWidget *owner) override { KLVAppDelegate::shared()->chooseFilesToEncrypt(owner); }
    void encryptFiles(const QStringList &paths) override { KLVAppDelegate::shared()->encryptFiles(paths); }
    void chooseFilesToDecrypt(QWidget *owner) override { KLVAppDelegate::shared()->chooseFilesToDecrypt(owner); }
    void decryptFiles(const QStringList &paths) override { KLVAppDelegate::shared()->decryptFiles(paths); }
    void openAndRecordRecent(const QString &path) override { KLVAppDelegate::shared()->openAndRecordRecent(path); }
    void openRecentFile(const QString &path) override { KLVAppDelegate::shared()->openRecentFile(path); }
    void clearRecents() override { KLVAppDelegate::shared()->clearRecents(); }
    void sendFeedback() override { KLVAppDelegate::shared()->onFeedbackClicked(); }
    void showAbout() override { KLVAppDelegate::shared()->onAboutClicked(); }
    void checkForUpdates() override { KLVAppDelegate::shared()->onCheckNewVersionClicked(); }
    void showSettings() override { KLVSettingsWindowController::show(); }
};

KLVStartWindowRequests &appDelegateRequests()
{
    // A function-local static, built on the first call and kept for the rest of the run, so the
    // reference the window stores stays valid.
    static AppDelegateRequests requests;
    return requests;
}

} // namespace

// Passes that one shared requests object to the main constructor, with no parent widget.
KLVStartWindowController::KLVStartWindowController()
    : KLVStartWindowController(appDelegateRequests())
{
}
