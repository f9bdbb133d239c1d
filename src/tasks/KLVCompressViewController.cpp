/*
 * Drives the compress window from the chosen sources to finished archives. In one-click mode the
 * form stays hidden and compression starts once the keyring has answered. Otherwise the settings
 * panel loads, the name field takes the format's extension, and Compress starts the work.
 * startCompress makes either one archive from all sources or, when separate compression is set and
 * there are two or more files, one archive per file, walking workIndex through compressCurrentFile
 * and compressNextOrFinish. Each target passes the clash checks and may ask Overwrite, Abort, Skip
 * or Keep Both. compressFiles writes to a temporary path that is placed or discarded when the job
 * ends, and jobEnded then reports, may move the sources to the trash, and goes on.
 */
#include "KLVCompressViewController.h"

#include "ui_KLVCompressViewController.h"

#include "ArchiveOutput.h"
#include "CompressedSources.h"
#include "DesktopServices.h"
#include "Dispatch.h"
#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "KLVArchive.h"
#include "KLVConf.h"
#include "KLVProgressView.h"
#include "KLVSecurityScopedCache.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "PendingWork.h"
#include "Presenter.h"
#include "SecretStore.h"
#include "Trash.h"
#include "VolumePaths.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

using Format = KLVArchiveFormat;

namespace {

// Only an existing file that is not a folder has its original extension trimmed from an archive
// name.
bool isExistingFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

} // namespace

KLVCompressViewController::KLVCompressViewController(const QStringList &sources, const QString &folder, QWidget *window)
    : KLVViewController(window)
    , files(KLVUtils::topLevelPaths([&] {
        QStringList sorted = sources;
        sorted.sort();
        return sorted;
    }()))
    , toPath(folder)
    , options(KLVConf::compressOptions())
    , ui(std::make_unique<Ui::KLVCompressViewController>())
    , m_window(window)
{
    ui->setupUi(this);
    connect(ui->locationButton, &QAbstractButton::clicked, this, &KLVCompressViewController::onLocationClicked);
    connect(ui->compressButton, &QAbstractButton::clicked, this, &KLVCompressViewController::onCompressClicked);
    connect(ui->settingsOneclickCompressButton, &QAbstractButton::clicked, this,
            &KLVCompressViewController::onOneclickCompressClicked);
    connect(ui->settingsSeparatelyButton, &QAbstractButton::clicked, this,
            &KLVCompressViewController::onCompressSeparatelyClicked);
    viewDidLoad();
}

KLVCompressViewController::~KLVCompressViewController() = default;

void KLVCompressViewController::viewDidLoad()
{
    // Separate compression is offered only with two or more files, the same limit startCompress
    // checks.
    ui->settingsSeparatelyButton->setHidden(files.size() < 2);
    oneclickMode = KLVConf::settings_compress_oneclick_mode.value();
    if (oneclickMode) {
        ui->compressView->hide();
        // The default password comes from the Secret Service: wait for it.
        KLVConf::loadSecrets();
        SecretStore::instance().whenSettled(this, [this] {
            // When the keyring answered without the default password, nothing is compressed and
            // the window closes, instead of making an archive that is not encrypted.
            if (KLVConf::compressionPasswordUnreadable()) {
                showAlert(tr("Compress failed!"),
                          tr("The default password could not be read from the keyring, so the archive would not be "
                             "encrypted. Unlock the keyring and try again."));
                closeWindow();
                return;
            }
            // Read again because the options taken in the constructor were read before
            // loadSecrets.
            options = KLVConf::compressOptions();
            startCompress();
        });
        return;
    }

    settingsView = KLVCompressionSettingsView::loadFromNib(ui->settingsContainer);
    auto *settingsLayout = new QVBoxLayout(ui->settingsContainer);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->addWidget(settingsView);
    // The name takes the format's extension once the panel shows the settings.
    ui->compressButton->setEnabled(false);
    connect(settingsView, &KLVCompressionSettingsView::loaded, this, [this] {
        ui->compressButton->setEnabled(true);
        updateNameExtension();
        // Without a name to type, the keyboard starts on Compress.
        if (!ui->nameTextField->isEnabled())
            ui->compressButton->setFocus();
    });
    settingsView->setup(false, this);

    ui->toPathLabel->setText(toPath);
    ui->settingsOneclickCompressButton->setChecked(KLVConf::settings_compress_oneclick_mode.value());
    ui->settingsSeparatelyButton->setChecked(KLVConf::settings_compress_separately.value());
    // The name is filled now and again when the panel reports loaded, which also enables Compress.
    updateNameExtension();
    fitWindowHeight();
    updateSeparateState();
}

// Returns false while Compress is not visible or still disabled, and nothing is clicked then.
bool KLVCompressViewController::pressDefaultButton()
{
    if (!ui->compressButton->isVisible() || !ui->compressButton->isEnabled())
        return false;
    ui->compressButton->click();
    return true;
}

void KLVCompressViewController::fitWindowHeight()
{
    // Keeps the current width and sets the height to the minimum the current content needs, after
    // the panel or the progress view has changed it.
    if (m_window)
        m_window->resize(m_window->width(), m_window->minimumSizeHint().height());
}

void KLVCompressViewController::compressionSettingsChanged(Format format, bool /*expanded*/)
{
    updateNameExtension(format);
    // The panel has shown or hidden its custom part already.
    fitWindowHeight();
}

void KLVCompressViewController::updateSeparateState()
{
    // A separate archive goes beside its own source, so in that mode the name field and the
    // location button are disabled. Focus moves to the name only when it can be edited.
    const bool separate = KLVConf::settings_compress_separately.value();
    ui->nameTextField->setEnabled(!separate);
    ui->locationButton->setEnabled(!separate);
    if (!separate)
        ui->nameTextField->setFocus();
}

void KLVCompressViewController::onOneclickCompressClicked()
{
    KLVConf::settings_compress_oneclick_mode.setValue(ui->settingsOneclickCompressButton->isChecked());
}

void KLVCompressViewController::onCompressSeparatelyClicked()
{
    KLVConf::settings_compress_separately.setValue(ui->settingsSeparatelyButton->isChecked());
    updateSeparateState();
}

// Example: for /a/b/x.txt and /a/b/y the name is the last component of their common parent path. A
// single existing file loses its extension only when the trim setting is on, and a single folder
// keeps its name.
QString KLVCompressViewController::defaultArchiveName() const
{
    if (files.isEmpty())
        return tr("Archive");
    if (files.size() > 1)
        return lastComponent(u'/', KLVUtils::commonParentPath(files));
    const QString name = lastComponent(u'/', files.constFirst());
    if (KLVConf::settings_compress_trim_single_file_original_extension.value() && isExistingFile(files.constFirst()))
        return deletingLastComponent(u'.', false, name);
    return name;
}

void KLVCompressViewController::updateNameExtension(std::optional<Format> format)
{
    // While the panel is still loading, the format comes with the call.
    if (!format && settingsView)
        format = settingsView->selectedFormat();
    // An empty field takes the default name. Otherwise everything from the last dot is cut before
    // the extension is added, so a typed name.old becomes name followed by the format's extension.
    QString name = ui->nameTextField->text();
    if (name.isEmpty())
        name = defaultArchiveName();
    else if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0)
        name.truncate(dot);
    ui->nameTextField->setText(name + KLVCompressionSettingsView::archiveExtension(format.value_or(options.format)));
}

std::optional<QString> KLVCompressViewController::typedTargetPath()
{
    // The name is sanitized first. An empty result returns nothing, and startCompress then falls
    // back to the default name.
    QString name = sanitizeFileName(ui->nameTextField->text());
    if (name.isEmpty())
        return std::nullopt;
    const QString extension = KLVCompressionSettingsView::archiveExtension(settingsView->selectedFormat());
    // The name is compared lower-cased, so an extension already typed in capitals is not added a
    // second time.
    if (!name.toLower().endsWith(extension))
        name += extension;
    return joinPath(toPath, name);
}

void KLVCompressViewController::onCompressClicked()
{
    sendEvent(QStringLiteral("compress clicked"));
    // Never in the clear when the person asked for encryption: the form
    // stays, for a password of this archive's own.
    if (settingsView->lacksKeptPassword()) {
        showAlert(tr("The default password could not be read from the keyring."),
                  tr("The archive would not be encrypted. Add a password for it, or unlock the keyring and try "
                     "again."));
        return;
    }
    // Only this path takes the options from the panel; the one-click path takes them from KLVConf.
    options = settingsView->compressOptions();
    startCompress();
}

void KLVCompressViewController::startCompress()
{
    // With a single file, the separate setting is ignored and one archive is made.
    if (KLVConf::settings_compress_separately.value() && files.size() >= 2) {
        workIndex = 0;
        compressCurrentFile();
        return;
    }
    if (!oneclickMode) {
        // A typed name is checked strictly. A clash with the sources, or anything already at the
        // target, leaves the form up for another name, and no overwrite question is asked.
        if (const std::optional<QString> typed = typedTargetPath()) {
            if (ArchiveOutput::clashesWithSources(*typed, files)) {
                showAlert(tr("File already exists!"),
                          tr("An archive cannot replace the files it is made of, nor lie inside them. Please change "
                             "the file name or the location."));
                return;
            }
            if (ArchiveOutput::isOccupied(*typed)) {
                showAlert(tr("File already exists!"),
                          tr("The target file already exists. Please change the file name."));
                return;
            }
            compressFiles(files, *typed, {});
            return;
        }
    }
    // Reached in one-click mode or when the typed name was empty. The format is the saved setting,
    // or zip when that is not a known raw value.
    const Format format = archiveFormatFromRaw(KLVConf::settings_compress_format.value()).value_or(Format::zip);
    const QString path = joinPath(toPath, defaultArchiveName() + KLVCompressionSettingsView::archiveExtension(format));
    if (!oneclickMode && ArchiveOutput::clashesWithSources(path, files)) {
        // The form stays, so another location can be chosen.
        showAlert(tr("File already exists!"),
                  tr("An archive cannot replace the files it is made of, nor lie inside them. Please change the file "
                     "name or the location."));
        return;
    }
    // In one-click mode the clash check above is skipped, so a clash here leads to the question in
    // compressWithClashCheck.
    compressWithClashCheck(files, path, false);
}

void KLVCompressViewController::compressWithClashCheck(const QStringList &sources, const QString &path, bool separate)
{
    // A target that is a source or lies inside one counts as a clash, even when nothing exists at
    // the path yet.
    const bool intoSource = ArchiveOutput::clashesWithSources(path, sources);
    if (!intoSource && !ArchiveOutput::isOccupied(path)) {
        compressFiles(sources, path, {});
        return;
    }
    // Which files are replaced depends on whether the output is split into volumes, that is,
    // whether volumeSize is above zero.
    const QStringList replaced = ArchiveOutput::replacedBy(path, options.volumeSize > 0);
    // A source or a folder is never overwritten; a free name beside the
    // target will do unless that lies inside a source folder too.
    const bool mayKeepBoth = !ArchiveOutput::clashesWithSources(ArchiveOutput::freePath(path), sources);
    const ClashAnswer answer
        = askAboutClash(path, replaced, separate, !intoSource && !ArchiveOutput::isFolder(path), mayKeepBoth);
    switch (answer) {
    case ClashAnswer::overwrite:
        compressFiles(sources, path, replaced);
        break;
    case ClashAnswer::abort:
        // Abort closes the window and ends any separate archives still to come.
        closeWindow();
        break;
    case ClashAnswer::skip:
        // Skip is offered only in separate mode, so it moves to the next source or finishes.
        compressNextOrFinish();
        break;
    case ClashAnswer::keepBoth:
        compressFiles(sources, ArchiveOutput::freePath(path), {});
        break;
    }
}

KLVCompressViewController::ClashAnswer KLVCompressViewController::askAboutClash(const QString &path,
                                                                                const QStringList &replaced,
                                                                                bool separate, bool mayOverwrite,
                                                                                bool mayKeepBoth)
{
    // Buttons come in the order Overwrite, Abort, Skip, Keep Both, each only when allowed. Abort
    // is always added, so the list is never empty, and its last button is the default.
    QList<std::pair<QString, ClashAnswer>> buttons;
    if (mayOverwrite)
        buttons.append({tr("Overwrite"), ClashAnswer::overwrite});
    buttons.append({tr("Abort"), ClashAnswer::abort});
    if (separate)
        buttons.append({tr("Skip"), ClashAnswer::skip});
    if (mayKeepBoth)
        buttons.append({tr("Keep Both"), ClashAnswer::keepBoth});

    Presenter::AlertRequest alert;
    alert.owner = this;
    alert.style = Presenter::AlertStyle::critical;
    alert.message = tr("Target file already exists!");
    alert.informativeText = path;
    // Overwrite names every file it would replace beyond the one at the path.
    QStringList others;
    for (const QString &item : replaced) {
        if (item != path)
            others << lastComponent(u'/', item);
    }
    if (mayOverwrite && !others.isEmpty()) {
        // At most ten extra names are listed. With 13 others, ten are named, followed by " and 3
        // more".
        constexpr qsizetype named = 10;
        QString names = others.mid(0, named).join(QStringLiteral(", "));
        if (others.size() > named)
            names += tr(" and %1 more").arg(others.size() - named);
        alert.informativeText += u'\n' + tr("Overwrite also replaces: %1").arg(names);
    }
    for (const auto &[title, answer] : std::as_const(buttons))
        alert.buttonTitles.append(title);
    alert.defaultTitle = buttons.constLast().first;
    // Escape means Skip in separate mode and Abort otherwise. Both are buttons whenever they
    // apply, so the escape response is always set.
    const ClashAnswer onEscape = separate ? ClashAnswer::skip : ClashAnswer::abort;
    for (qsizetype index = 0; index < buttons.size(); ++index) {
        if (buttons.at(index).second == onEscape)
            alert.escapeResponse = Presenter::firstButtonResponse + int(index);
    }

    // The window is made transparent while the alert runs. It is restored for every answer except
    // Abort, when it is about to close.
    if (m_window)
        m_window->setWindowOpacity(0);
    const qsizetype index = Presenter::current().runAlert(alert) - Presenter::firstButtonResponse;
    // A response outside the buttons counts as the escape answer.
    const ClashAnswer answer = index >= 0 && index < buttons.size() ? buttons.at(index).second : onEscape;
    if (m_window && answer != ClashAnswer::abort)
        m_window->setWindowOpacity(1);
    return answer;
}

// Each separate archive goes beside its source. For a trimmed existing file, the folder is
// everything before the last slash, or the root when the path has no slash. Any other source, such
// as a folder /a/d, just gets the extension appended.
QString KLVCompressViewController::separateTargetPath(const QString &source) const
{
    const QString extension = KLVCompressionSettingsView::archiveExtension(options.format);
    if (KLVConf::settings_compress_trim_single_file_original_extension.value() && isExistingFile(source)) {
        const QString name = lastComponent(u'/', source);
        const qsizetype slash = source.lastIndexOf(u'/');
        const QString folder = slash < 0 ? QStringLiteral("/") : source.left(slash);
        return joinPath(folder, deletingLastComponent(u'.', false, name) + extension);
    }
    return source + extension;
}

void KLVCompressViewController::compressCurrentFile()
{
    // Example: the second of five files shows "Creating archives: 2/5".
    if (m_window)
        m_window->setWindowTitle(
            tr("Creating archives: %1").arg(QStringLiteral("%1/%2").arg(workIndex + 1).arg(files.size())));
    const QString source = files.at(workIndex);
    // One source at a time, with separate set, so the clash question offers Skip.
    compressWithClashCheck({source}, separateTargetPath(source), true);
}

void KLVCompressViewController::compressFiles(const QStringList &sources, const QString &path,
                                              const QStringList &replaced)
{
    // The form is swapped for the progress view before the checks below, so even this early
    // failure shows the alert over the progress view.
    showProgress();
    options.files = sources;
    const QString temporary = ArchiveOutput::temporaryPathFor(path);
    const KLVArchive::Ref archive = KLVArchive::create(temporary, options.format);
    // A null archive or an empty source list ends with a bare failure alert and closes the window.
    if (!archive || sources.isEmpty()) {
        showAlert(tr("Compress failed!"), QString());
        closeWindow();
        return;
    }
    const KLVProgressMonitorRef monitor = progressView->beginJob(lastComponent(u'/', path));
    // The output is placed or discarded even when the window has closed, and
    // the program waits for that before it quits.
    archive->compress(
        options,
        [archive, monitor, temporary, path, replaced, view = QPointer(this),
         pending = PendingWork::begin()](bool success) {
            // A cancelled job is never placed, whether it was cancelled through the monitor or by
            // the archive.
            const bool canceled = monitor->isCanceled() || archive->lastJobCancelled();
            ArchiveOutput::Placement placement;
            if (success && !canceled)
                placement = ArchiveOutput::place(temporary, path, replaced);
            // Anything not placed, whether it failed, was cancelled or could not be moved, is
            // removed from the temporary path.
            if (!placement.path)
                ArchiveOutput::discard(temporary);
            // The report goes only to a view that still exists. A placement error takes precedence
            // over the archive's own error.
            if (view)
                view->jobEnded(success, canceled, placement.path,
                               placement.error.isEmpty() ? archive->lastError() : placement.error,
                               archive->lastJobSkipped(), archive->lastJobHeld());
        },
        monitor);
}

void KLVCompressViewController::jobEnded(bool success, bool canceled, const std::optional<QString> &placed,
                                         const QString &error, const QStringList &skipped,
                                         const CompressedSources::Held &held)
{
    // A cancel closes the window with no alert and no usage event.
    if (canceled) {
        closeWindow();
        return;
    }
    const KLVAnalytics::Parameters parameters {
        {QStringLiteral("ext"), KLVCompressionSettingsView::archiveExtension(options.format)},
        {QStringLiteral("en"), QString::number(qint64(options.encrypt))}};
    if (!success || !placed) {
        sendEvent(QStringLiteral("compress failed"), parameters);
        showAlert(tr("Compress failed!"), error);
        closeWindow();
        return;
    }
    sendEvent(QStringLiteral("compress success"), parameters);
    // Every placed archive is collected here, so compressNextOrFinish can show them all at the
    // end.
    targetUrls.append(*placed);
    if (!skipped.isEmpty())
        KLVUtils::alertLeftOut(this, skipped);
    if (!KLVConf::settings_remove_files_after_compressed.value()) {
        compressNextOrFinish();
        return;
    }
    // Only what the archive holds goes, judged on the worker that moves it.
    moveToTrashInBackground(
        options.files, this, [this](const QStringList &) { compressNextOrFinish(); },
        [held](const QStringList &sources) { return moveToTrash(CompressedSources::removable(sources, held)); });
}

void KLVCompressViewController::compressNextOrFinish()
{
    // Advances while the index is in range and not the last. With five files, indices 0 to 3 go on
    // to the next file and index 4 finishes.
    if (workIndex >= 0 && workIndex < files.size() - 1) {
        ++workIndex;
        compressCurrentFile();
        return;
    }
    // The archives are shown only when the setting is on and at least one was placed.
    if (KLVConf::settings_select_in_finder_after_archived.value() && !targetUrls.isEmpty())
        DesktopServices::current().showItemsInFileManager(targetUrls);
    closeWindow();
}

void KLVCompressViewController::showProgress()
{
    // Made once, so later separate archives reuse the same progress view.
    if (progressView)
        return;
    ui->compressView->hide();
    progressView = new KLVProgressView(this);
    layout()->addWidget(progressView);
    fitWindowHeight();
}

void KLVCompressViewController::windowWillClose()
{
    // Closing the window during a job cancels it through the progress view. The job's handler
    // still runs and discards the output.
    if (progressView && !progressView->isCanceled())
        progressView->onCancelClicked();
}

void KLVCompressViewController::onLocationClicked()
{
    sendEvent(QStringLiteral("location clicked"));
    if (!m_window)
        return;
    Presenter::OpenPanelRequest request;
    request.owner = this;
    request.directory = toPath;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    request.prompt = tr("Choose");
    // The view may be gone when the panel answers. Only the first chosen path is used, and it is
    // added to the security-scoped cache before it becomes toPath.
    Presenter::current().beginOpenPanel(request, [view = QPointer(this)](const QStringList &paths) {
        if (!view || paths.isEmpty())
            return;
        KLVSecurityScopedCache::shared().addURLs({QUrl::fromLocalFile(paths.constFirst())});
        view->toPath = paths.constFirst();
        view->ui->toPathLabel->setText(view->toPath);
    });
}

void KLVCompressViewController::showAlert(const QString &message, const QString &informativeText)
{
    Presenter::AlertRequest alert;
    alert.owner = this;
    alert.message = message;
    alert.informativeText = informativeText;
    Presenter::current().runAlert(alert);
}

void KLVCompressViewController::closeWindow()
{
    // Closes from the event loop, and does nothing when the window no longer exists by then.
    Dispatch::toMain(QPointer<const QObject>(m_window.data()), [window = m_window] { window->close(); });
}

void KLVCompressViewController::sendEvent(const QString &action, const QMap<QString, QString> &parameters) const
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString(), parameters);
}
