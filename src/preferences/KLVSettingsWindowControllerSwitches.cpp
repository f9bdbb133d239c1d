// The General, Compression and Extraction pages: switches that write their
// setting at once, and the pages' resets.
#include "KLVSettingsWindowController.h"

#include "NotificationCenter.h"
#include "SettingsStore.h"

#include "ui_KLVSettingsWindowController.h"

#include <QButtonGroup>
#include <QLayout>

namespace {

// Decimal megabytes: 10 MB is stored as 10,000,000 bytes, not 10 × 1,048,576.
constexpr quint64 bytesPerMegabyte = 1000000;
// The sizes the preview limit offers, in megabytes; the default limit is 10.
constexpr int maxFileChoices[] {1, 5, 10, 20, 50, 100, 200, 500};
// Must be one of maxFileChoices, or findData finds no entry when the limit is switched on.
constexpr int defaultMaxFileChoice = 10;

// The analytics action of most switches: "show toolbar: no".
QString switchEvent(const QString &text, bool on)
{
    // For example, "auto update" and true give "auto update: yes".
    return text + QStringLiteral(": ") + (on ? QStringLiteral("yes") : QStringLiteral("no"));
}

// Checks the chosen button of the group and no other; none when chosen is null.
void showChoice(QButtonGroup *group, QAbstractButton *chosen)
{
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while the states are set and restored afterwards; this is what allows none to be checked.
    group->setExclusive(false);
    for (QAbstractButton *button : group->buttons())
        button->setChecked(button == chosen);
    group->setExclusive(true);
}

} // namespace

void KLVSettingsWindowController::connectSwitchPages()
{
    // The panel gets this window as its delegate and is placed into the Compression page's
    // container.
    m_compressionSettingsView = KLVCompressionSettingsView::loadFromNib()->setup(true, this);
    ui->compressionSettingsContainerView->layout()->addWidget(m_compressionSettingsView);

    // The list is local, but each lambda copies its SwitchAction, so the handlers keep working
    // after this function returns.
    const QList<SwitchAction> switchActions {
        {ui->generalAutoUpdate, &KLVConf::settings_auto_update, QStringLiteral("auto update"), {}},
        {ui->generalFileKeepRecents, &KLVConf::settings_file_keep_recents, QStringLiteral("file keep recents"), {}},
        {ui->openAfterExtracted, &KLVConf::settings_open_after_extracted, QStringLiteral("open after extracted"), {}},
        {ui->compressSelectInFinderAfterArchivedButton,
         &KLVConf::settings_select_in_finder_after_archived,
         QStringLiteral("select in finder after archived"),
         {}},
        {ui->exitAfterExtractedAll,
         &KLVConf::settings_exit_after_extracted_all,
         QStringLiteral("exit after extracted all"),
         {}},
        {ui->compressRemoveFilesAfterCompressedButton,
         &KLVConf::settings_remove_files_after_compressed,
         QStringLiteral("remove files after compressed"),
         {}},
        {ui->removeArchiveAfterDecompressed,
         &KLVConf::settings_remove_archive_after_decompressed,
         QStringLiteral("remove archive after decompressed"),
         {}},
        {ui->generalShowToolbar, &KLVConf::settings_show_toolbar, QStringLiteral("show toolbar"),
         Notifications::showToolbarChanged},
        {ui->showAutoPreviewByDefault, &KLVConf::settings_side_preview, QStringLiteral("auto preview"), {}},
        {ui->autoPreviewImageFiles, &KLVConf::settings_auto_preview_images, QStringLiteral("auto preview image files"),
         Notifications::autoPreviewFilesChanged},
        {ui->autoPreviewDocumentFiles, &KLVConf::settings_auto_preview_documents,
         QStringLiteral("auto preview document files"), Notifications::autoPreviewFilesChanged},
    };
    for (const SwitchAction &action : switchActions)
        connect(action.button, &QAbstractButton::clicked, this, [this, action] { onSwitchActionClicked(action); });
    connect(ui->autoPreviewMaxFileSize, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::onAutoPreviewMaxFileSizeClicked);

    // Each entry's data is the megabyte count, which selectMaxFileChoice and the handlers read
    // back with findData and currentData.
    for (const int megabytes : maxFileChoices)
        ui->autoPreviewMaxFileChoices->addItem(tr("%1 MB").arg(megabytes), megabytes);
    connect(ui->autoPreviewMaxFileChoices, &QComboBox::activated, this,
            &KLVSettingsWindowController::onAutoPreviewMaxFileChoiceClicked);

    // The ids are the stored appearance values 0, 1 and 2, so updateGeneral finds a button with
    // button(id) and onAppearanceClicked writes its id directly.
    ui->appearanceButtons->setId(ui->generalAppearanceSystem, 0);
    ui->appearanceButtons->setId(ui->generalAppearanceLight, 1);
    ui->appearanceButtons->setId(ui->generalAppearanceDark, 2);
    connect(ui->appearanceButtons, &QButtonGroup::buttonClicked, this,
            &KLVSettingsWindowController::onAppearanceClicked);
    // The ids are the unit values themselves, so the clicked button's id is the setting to write.
    ui->fileSizeUnitButtons->setId(ui->fileSize1K1000Button, 1000);
    ui->fileSizeUnitButtons->setId(ui->fileSize1K1024Button, 1024);
    connect(ui->fileSizeUnitButtons, &QButtonGroup::buttonClicked, this,
            &KLVSettingsWindowController::onFileSize1KClicked);
    connect(ui->generalResetButton, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::onResetGeneralClicked);

    // These report "true" or "false" after a text that ends in a space.
    m_compressionActions = {
        {ui->compressOneclickModeButton,
         &KLVConf::settings_compress_oneclick_mode,
         QStringLiteral("compression oneclick "),
         {}},
        {ui->compressSeparatelyButton,
         &KLVConf::settings_compress_separately,
         QStringLiteral("compress separately "),
         {}},
        {ui->compressTrimSingleFileExtensionButton,
         &KLVConf::settings_compress_trim_single_file_original_extension,
         QStringLiteral("compression trim single file ext "),
         {}},
        {ui->compressIgnoreRootFolderButton,
         &KLVConf::settings_compress_ignore_root_folder,
         QStringLiteral("compression ignore root folder "),
         {}},
    };
    // Kept as a member because updateCompression and onResetCompressionClicked iterate the same
    // four switches.
    for (const SwitchAction &action : std::as_const(m_compressionActions))
        connect(action.button, &QAbstractButton::clicked, this, [this, action] { onCompressionSwitchClicked(action); });
    connect(ui->compressionResetButton, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::onResetCompressionClicked);

    // The three ignore switches are kept for updateExtraction and the Extraction reset; the page's
    // other switches are in switchActions.
    m_extractIgnoreActions = {
        {ui->extractionIgnoreTempFilesButton,
         &KLVConf::settings_extract_ignore_tempfiles,
         QStringLiteral("ignore temp files"),
         {}},
        {ui->extractionIgnoreGitSvnButton,
         &KLVConf::settings_extract_ignore_git_svn_files,
         QStringLiteral("ignore git svn"),
         {}},
        {ui->extractionIgnoreHiddenFilesButton,
         &KLVConf::settings_extract_ignore_hide_files,
         QStringLiteral("ignore hidden files"),
         {}},
    };
    // These report through onSwitchActionClicked, so they send "ignore temp files: yes" rather
    // than the compression style.
    for (const SwitchAction &action : std::as_const(m_extractIgnoreActions))
        connect(action.button, &QAbstractButton::clicked, this, [this, action] { onSwitchActionClicked(action); });
    connect(ui->extractionResetButton, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::onResetExtractionClicked);
}

void KLVSettingsWindowController::updateGeneral()
{
    const qint64 appearance = SettingsStore::standard().value(KLVConf::Keys::appearanceId).toLongLong();
    // button(id) returns null for an id other than 0, 1 or 2, and showChoice then checks no
    // button.
    showChoice(ui->appearanceButtons, ui->appearanceButtons->button(int(appearance)));

    ui->generalAutoUpdate->setChecked(KLVConf::settings_auto_update.value());
    ui->generalFileKeepRecents->setChecked(KLVConf::settings_file_keep_recents.value());
    ui->generalShowToolbar->setChecked(KLVConf::settings_show_toolbar.value());
    ui->showAutoPreviewByDefault->setChecked(KLVConf::settings_side_preview.value());
    ui->autoPreviewImageFiles->setChecked(KLVConf::settings_auto_preview_images.value());
    ui->autoPreviewDocumentFiles->setChecked(KLVConf::settings_auto_preview_documents.value());

    const quint64 maxFileSize = KLVConf::settings_auto_preview_max_file_size.value();
    // A stored limit of 0 means no limit, which shows the switch off and the size list disabled.
    ui->autoPreviewMaxFileSize->setChecked(maxFileSize != 0);
    // 20,000,000 bytes selects "20 MB"; 0 and 15,500,000 both fail findData and select nothing.
    selectMaxFileChoice(maxFileSize);
    ui->autoPreviewMaxFileChoices->setEnabled(maxFileSize != 0);

    const qint64 unit = KLVConf::settings_file_size_1k.value();
    // A stored unit other than 1000 or 1024 checks neither button.
    showChoice(ui->fileSizeUnitButtons,
               unit == 1000 || unit == 1024 ? ui->fileSizeUnitButtons->button(int(unit)) : nullptr);
}

void KLVSettingsWindowController::selectMaxFileChoice(quint64 bytes)
{
    // A limit that is no offered size selects none.
    ui->autoPreviewMaxFileChoices->setCurrentIndex(
        ui->autoPreviewMaxFileChoices->findData(qlonglong(bytes / bytesPerMegabyte)));
}

void KLVSettingsWindowController::onAppearanceClicked(QAbstractButton *sender)
{
    KLVConf::applyAppearance(ui->appearanceButtons->id(sender));
}

void KLVSettingsWindowController::onSwitchActionClicked(const SwitchAction &action)
{
    // clicked arrives after the button has toggled, so isChecked is the new state.
    const bool on = action.button->isChecked();
    action.option->setValue(on);
    // Writing comes first, so observers of the notification read the new value; the analytics
    // report comes last.
    if (!action.notification.isEmpty())
        NotificationCenter::instance().post(action.notification);
    sendEvent(switchEvent(action.eventText, on));
}

void KLVSettingsWindowController::onAutoPreviewMaxFileSizeClicked(bool on)
{
    QComboBox *choices = ui->autoPreviewMaxFileChoices;
    // A stored limit that is no offered size leaves no size chosen; turning
    // the limit on then takes the default size rather than a limit of 0.
    if (on && choices->currentIndex() < 0)
        choices->setCurrentIndex(choices->findData(defaultMaxFileChoice));
    // Off writes 0, the value updateGeneral reads as no limit.
    KLVConf::settings_auto_preview_max_file_size.setValue(
        on ? quint64(choices->currentData().toLongLong()) * bytesPerMegabyte : 0);
    choices->setEnabled(on);
    NotificationCenter::instance().post(Notifications::autoPreviewFilesChanged);
    sendEvent(switchEvent(QStringLiteral("auto preview max file size"), on));
}

void KLVSettingsWindowController::onAutoPreviewMaxFileChoiceClicked()
{
    // activated fires only on a person's choice, not on setCurrentIndex, so updateGeneral's
    // selection writes nothing.
    KLVConf::settings_auto_preview_max_file_size.setValue(
        quint64(ui->autoPreviewMaxFileChoices->currentData().toLongLong()) * bytesPerMegabyte);
    NotificationCenter::instance().post(Notifications::autoPreviewFilesChanged);
}

void KLVSettingsWindowController::onFileSize1KClicked(QAbstractButton *sender)
{
    // The id is 1000 or 1024, as set in connectSwitchPages.
    KLVConf::settings_file_size_1k.setValue(ui->fileSizeUnitButtons->id(sender));
    NotificationCenter::instance().post(Notifications::sizeUnitChanged);
}

// The appearance and the preview settings stay; the recent files stay gone
// when keeping them was off, as the reset writes no setting.
void KLVSettingsWindowController::onResetGeneralClicked()
{
    sendEvent(QStringLiteral("general reset clicked"));
    // Each notification is posted right after the reset of the setting it announces, and
    // updateGeneral then re-reads the page.
    KLVConf::settings_auto_update.reset();
    KLVConf::settings_file_keep_recents.reset();
    KLVConf::settings_show_toolbar.reset();
    NotificationCenter::instance().post(Notifications::showToolbarChanged);
    KLVConf::settings_file_size_1k.reset();
    NotificationCenter::instance().post(Notifications::sizeUnitChanged);
    updateGeneral();
}

void KLVSettingsWindowController::updateCompression()
{
    // These are the four compression switches; the two after-archiving switches are read
    // separately because they are in the General list rather than m_compressionActions.
    for (const SwitchAction &action : std::as_const(m_compressionActions))
        action.button->setChecked(action.option->value());
    ui->compressSelectInFinderAfterArchivedButton->setChecked(
        KLVConf::settings_select_in_finder_after_archived.value());
    ui->compressRemoveFilesAfterCompressedButton->setChecked(KLVConf::settings_remove_files_after_compressed.value());
}

void KLVSettingsWindowController::onCompressionSwitchClicked(const SwitchAction &action)
{
    const bool on = action.button->isChecked();
    // The report is sent before the write here, and these switches post no notification.
    sendEvent(action.eventText + (on ? QStringLiteral("true") : QStringLiteral("false")));
    action.option->setValue(on);
}

void KLVSettingsWindowController::onResetCompressionClicked()
{
    sendEvent(QStringLiteral("compression reset clicked"));
    // The embedded panel resets its own settings first, then the page's switches, then the page is
    // re-read.
    m_compressionSettingsView->resetSettings();
    for (const SwitchAction &action : std::as_const(m_compressionActions))
        action.option->reset();
    KLVConf::settings_remove_files_after_compressed.reset();
    KLVConf::settings_select_in_finder_after_archived.reset();
    updateCompression();
}

void KLVSettingsWindowController::updateExtraction()
{
    // These set only the three ignore switches; the other three Extraction switches are read one
    // by one below.
    for (const SwitchAction &action : std::as_const(m_extractIgnoreActions))
        action.button->setChecked(action.option->value());
    ui->openAfterExtracted->setChecked(KLVConf::settings_open_after_extracted.value());
    ui->exitAfterExtractedAll->setChecked(KLVConf::settings_exit_after_extracted_all.value());
    ui->removeArchiveAfterDecompressed->setChecked(KLVConf::settings_remove_archive_after_decompressed.value());
}

void KLVSettingsWindowController::onResetExtractionClicked()
{
    sendEvent(QStringLiteral("extraction reset clicked"));
    // The reset covers all six Extraction switches, and updateExtraction then shows their
    // defaults.
    for (const SwitchAction &action : std::as_const(m_extractIgnoreActions))
        action.option->reset();
    KLVConf::settings_open_after_extracted.reset();
    KLVConf::settings_exit_after_extracted_all.reset();
    KLVConf::settings_remove_archive_after_decompressed.reset();
    updateExtraction();
}
