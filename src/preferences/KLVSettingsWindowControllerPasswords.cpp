// The Passwords page, whose list is kept in the Secret Service, and the
// Enhanced Finder page's switches in the shared suite.
#include "KLVSettingsWindowController.h"

#include "KLVAlerts.h"
#include "NotificationCenter.h"
#include "SecretStore.h"

#include "ui_KLVSettingsWindowController.h"

#include <QSet>

namespace {

// The file-manager switches and the settings they show.
QList<std::pair<QCheckBox *, const KLVSharedConf::SharedSwitch *>> finderSwitches(Ui::KLVSettingsWindowController &ui)
{
    return {
        {ui.finderExtEnableOnExternalDiskButton, &KLVSharedConf::settings_finder_ex_enable_on_external_disks},
        {ui.finderExtShowMenuItemIconButton, &KLVSharedConf::settings_finder_ex_context_menu_with_icon},
        {ui.finderExtShowSelsInMenuItemButton, &KLVSharedConf::settings_finder_ex_context_menu_item_show_selections},
        {ui.finderExtExpandMenuItemsButton, &KLVSharedConf::settings_finder_ex_context_menu_expand_items},
    };
}

// One password per non-empty line, each once, in the order first typed.
// Nothing is trimmed: blanks are part of a password.
QStringList passwordsOfText(const QString &text)
{
    QStringList passwords;
    QSet<QString> seen;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!seen.contains(line)) {
            seen.insert(line);
            passwords << line;
        }
    }
    return passwords;
}

} // namespace

void KLVSettingsWindowController::connectPasswordPages()
{
    connect(ui->passwordSaveButton, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::onSavePasswordsClicked);
    connect(ui->passwordAutosaveButton, &QAbstractButton::clicked, this,
            [](bool on) { KLVConf::settings_autosave_entered_archive_passwords.setValue(on); });
    connect(ui->passwordAutoTryButton, &QAbstractButton::clicked, this,
            [](bool on) { KLVConf::settings_auto_try_archive_passwords.setValue(on); });
    NotificationCenter::instance().observe(Notifications::enteredPasswordsChanged, this,
                                           [this](const QVariant &) { onEnteredPasswordsChanged(); });

    for (const auto &[button, option] : finderSwitches(*ui))
        connect(button, &QAbstractButton::clicked, this, [option = option](bool on) { option->setValue(on); });
}

void KLVSettingsWindowController::updatePasswords()
{
    ui->passwordAutosaveButton->setChecked(KLVConf::settings_autosave_entered_archive_passwords.value());
    ui->passwordAutoTryButton->setChecked(KLVConf::settings_auto_try_archive_passwords.value());

    // Until the stored list has arrived the page would show none, and saving
    // would erase it: the text waits, read-only.
    ui->passwordTextView->setReadOnly(true);
    ui->passwordSaveButton->setEnabled(false);
    SecretStore::instance().load({KLVConf::cache_entered_archive_passwords.key});
    SecretStore::instance().whenSettled(this, [this] {
        fillPasswordText();
        ui->passwordTextView->setReadOnly(false);
        ui->passwordSaveButton->setEnabled(true);
    });
}

void KLVSettingsWindowController::fillPasswordText()
{
    ui->passwordTextView->setPlainText(KLVConf::cache_entered_archive_passwords.value().join(QLatin1Char('\n')));
    ui->passwordTextView->document()->setModified(false);
}

void KLVSettingsWindowController::onSavePasswordsClicked()
{
    KLVConf::cache_entered_archive_passwords.setValue(passwordsOfText(ui->passwordTextView->toPlainText()));
    fillPasswordText();
    // Without a Secret Service the list lasts as long as this run: the person
    // is told, not only the log.
    SecretStore::instance().whenSettled(this, [this] {
        if (!SecretStore::instance().isPersistent())
            KLVUtils::alertInformative(this, tr("The passwords are kept for this run only."),
                                       tr("No keyring (Secret Service) is available to store them."));
    });
}

// A password an archive window saved while the page is open shows at once,
// so that the next save keeps it; text the person is editing stays as it is.
void KLVSettingsWindowController::onEnteredPasswordsChanged()
{
    if (!ui->passwordTextView->isReadOnly() && !ui->passwordTextView->document()->isModified())
        fillPasswordText();
}

void KLVSettingsWindowController::updateFinder()
{
    for (const auto &[button, option] : finderSwitches(*ui))
        button->setChecked(option->value());
}
