#pragma once

#include "KLVCompressionSettingsView.h"
#include "KLVConf.h"
#include "KLVSettingsItem.h"
#include "KLVWindowController.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

class QAbstractButton;
class QActionGroup;
class QCheckBox;
class KLVSettingsViewController;

namespace Ui {
class KLVSettingsWindowController;
}

// The settings window: a toolbar of pages (General, Compression, Extraction,
// Open With, Passwords, Enhanced Finder, Permissions) whose controls change
// the settings at once. At most one exists; show() is the only way to open
// it. Every showing re-reads every page from the settings. The Compression
// page holds the compression settings panel of the compress window, so both
// show one state. The Enhanced
// Finder page has no file-manager extension to serve here, so its toolbar
// item is hidden while its switches stay in the shared suite.
//
// Main thread only.
class KLVSettingsWindowController : public KLVWindowController, public KLVCompressionSettingsDelegate
{
    Q_OBJECT

public:
    // Shows the one settings window, made on General when none is open, else
    // brought to the front on the page it shows; refreshes every page.
    static KLVSettingsWindowController *show();
    // The open window, or none.
    static KLVSettingsWindowController *shared();

    ~KLVSettingsWindowController() override;

    // The pages in toolbar order.
    const QList<KLVSettingsItem> &items() const { return m_items; }
    // The page a person picked in the toolbar: reports the choice to
    // analytics, then shows the page. Unknown identifiers change nothing.
    void tabSelected(const QString &identifier);
    // Shows the page, as the password sheets' "Manage Passwords" do, without
    // the toolbar's analytics event. Unknown identifiers change nothing.
    void selectPage(const QString &identifier);
    // The identifier of the page shown.
    QString selectedItemIdentifier() const;

    // Orvane's page on the maker's web site, asking it to credit this
    // program; not valid when this build names no page.
    static QUrl orvanePageURL();

    // Re-read from the settings.
    void updateGeneral();
    void updateCompression();
    void updateExtraction();
    // The saved passwords arrive from the Secret Service: the text follows
    // once they are there.
    void updatePasswords();
    void updateFinder();
    void updatePermissions();

    // The panel's format and size follow no window here.
    void compressionSettingsChanged(KLVArchiveFormat, bool) override { }

    // The granted folders, as the Permissions table lists them.
    const QStringList &grantedPaths() const { return m_grantedPaths; }

    // The Open With page's acknowledgements button.
    void onGratitudeClicked();

protected:
    void onWindowWillClose() override;
    // The shown page's scrolled part is limited to what the screen leaves it
    // before the window fits the screen.
    void fitToScreen() override;
    // After each layout, when the window has taken the size of its page.
    bool event(QEvent *event) override;

private:
    KLVSettingsWindowController();

    // What a switch writes when it is clicked.
    struct SwitchAction
    {
        QCheckBox *button;
        const KLVConf::BoolOption *option;
        // The analytics action, before ": yes" or ": no".
        QString eventText;
        // Posted after the write when not empty.
        QString notification;
    };

    void windowDidLoad();
    // A page taller than the screen's area scrolls its groups; its Reset
    // button stays in view below them.
    void fitPageToScreen();
    void updatePages();
    QWidget *pageView(const QString &identifier) const;
    void sendEvent(const QString &action);
    void onOrvaneClicked();

    // General, Compression and Extraction (KLVSettingsWindowControllerSwitches.cpp).
    void connectSwitchPages();
    void onAppearanceClicked(QAbstractButton *sender);
    // Writes the switch's setting, posts its notification and reports
    // "<text>: yes" or "<text>: no".
    void onSwitchActionClicked(const SwitchAction &action);
    void onAutoPreviewMaxFileSizeClicked(bool on);
    void onAutoPreviewMaxFileChoiceClicked();
    void onFileSize1KClicked(QAbstractButton *sender);
    void onResetGeneralClicked();
    void onCompressionSwitchClicked(const SwitchAction &action);
    void onResetCompressionClicked();
    void onResetExtractionClicked();
    void selectMaxFileChoice(quint64 bytes);

    // Passwords and Enhanced Finder (KLVSettingsWindowControllerPasswords.cpp).
    void connectPasswordPages();
    void fillPasswordText();
    void onSavePasswordsClicked();
    void onEnteredPasswordsChanged();

    // Permissions (KLVSettingsWindowControllerPermissions.cpp).
    void connectPermissionsPage();
    void addPermissionFolder();
    void onPermissionRemoveClicked();

    std::unique_ptr<Ui::KLVSettingsWindowController> ui;
    KLVSettingsViewController *m_content = nullptr;
    KLVCompressionSettingsView *m_compressionSettingsView = nullptr;
    const QList<KLVSettingsItem> m_items;
    QActionGroup *m_toolbarItems = nullptr;
    QList<SwitchAction> m_extractIgnoreActions;
    QList<SwitchAction> m_compressionActions;
    QStringList m_grantedPaths;
};
