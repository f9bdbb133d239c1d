// The browser's actions: extracting, adding, removing and cleaning entries,
// the comment bar, the name encodings, opening the selection and the keys.
#include "EntryMenus.h"
#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveViewController.h"
#include "KLVCleanArchiveViewController.h"
#include "KLVConf.h"
#include "KLVProgressViewController.h"
#include "KLVSecurityScopedCache.h"
#include "NotificationCenter.h"
#include "PendingWork.h"
#include "KLVArchiveDefault.h"
#include "ui_KLVArchiveViewController.h"

#include <QAction>
#include <QKeyEvent>
#include <QUrl>

#include <algorithm>

namespace {

// The name encodings the menu offers, in groups.
const QList<QList<KLVEncoding>> &supportedEncodingGroups()
{
    using E = KLVEncoding;
    // Built once on the first call and kept for the program's life. buildEncodingMenu puts a
    // separator before each inner list, so each group shows as its own block of items in the order
    // written here.
    static const QList<QList<KLVEncoding>> groups {
        {E::utf_8, E::utf_16, E::non_lossy_ascii},
        {E::gb18030, E::big5},
        {E::dos_chinese_simplified, E::dos_chinese_traditional, E::dos_latin_us, E::dos_japanese, E::dos_korean},
        {E::euc_chinese_simplified, E::euc_chinese_traditional, E::euc_japanese, E::euc_korean},
        {E::mac_roman, E::mac_chinese_simplified, E::mac_chinese_traditional, E::mac_japanese, E::mac_korean,
         E::mac_arabic, E::mac_hebrew, E::mac_greek, E::mac_cyrillic, E::mac_central_european, E::mac_turkish,
         E::mac_icelandic},
        {E::iso_latin_1, E::iso_latin_2, E::iso_latin_3, E::iso_latin_4, E::iso_latin_cyrillic, E::iso_latin_arabic,
         E::iso_latin_greek, E::iso_latin_hebrew, E::iso_latin_5, E::iso_latin_6, E::iso_latin_thai, E::iso_latin_7,
         E::iso_latin_9, E::iso_latin_10},
    };
    return groups;
}

// The folder part of an entry path, without its "/": the text before the last
// "/" that is not the path's own trailing one; "/" when there is none.
QString parentOfEntry(const QString &path)
{
    // The search starts at size − 2, so a folder path's own trailing "/" is skipped. For
    // "a/b/c.txt" (size 9) the search starts at index 7 and finds "/" at 3, giving "a/b". For
    // "a/b/" (size 4) it starts at 2 and finds "/" at 1, giving "a". For "c.txt" no "/" is found,
    // giving "/". Paths shorter than two characters also give "/".
    const qsizetype slash = path.size() < 2 ? -1 : path.lastIndexOf(u'/', path.size() - 2);
    return slash < 0 ? QStringLiteral("/") : path.left(slash);
}

// One file URL per local path, in the same order, for the security-scoped cache.
QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// Warning alert under the fixed "Operation failed!" title. The reason may be empty when no archive
// is left to ask for its last error.
void alertOperationFailed(const QObject *owner, const QString &reason)
{
    KLVUtils::runAlert(owner, QObject::tr("Operation failed!"), reason, Presenter::AlertStyle::warning);
}

} // namespace

// Must run before updateActionButtons, which calls setEnabled through the four QAction pointers in
// m_archiveActions; those pointers are null until this fills them. Each button and its action are
// connected to the same slot, so a click and a shortcut run the same handler.
void KLVArchiveViewController::connectActions()
{
    connect(ui->addActionButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onAddClicked);
    connect(ui->extractActionButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onExtractClicked);
    connect(ui->extractAllActionButton, &QAbstractButton::clicked, this,
            &KLVArchiveViewController::onExtractAllClicked);
    connect(ui->removeActionButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onRemoveClicked);
    const auto action
        = [this](const QString &title, const QKeySequence &keys, void (KLVArchiveViewController::*run)()) {
              // Parented to the controller, so the action is deleted with it.
              auto *item = new QAction(title, this);
              item->setShortcut(keys);
              connect(item, &QAction::triggered, this, run);
              // Added to the view, the keys work wherever the window has the focus.
              addAction(item);
              return item;
          };
    // The initializers follow the struct's field order: add, extract, extractAll, remove.
    m_archiveActions = {
        action(tr("Add..."), QKeySequence(Qt::ALT | Qt::Key_A), &KLVArchiveViewController::onAddClicked),
        action(tr("Extract..."), QKeySequence(Qt::CTRL | Qt::Key_E), &KLVArchiveViewController::onExtractClicked),
        action(tr("Extract All"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
               &KLVArchiveViewController::onExtractAllClicked),
        action(tr("Remove"), QKeySequence(Qt::Key_Delete), &KLVArchiveViewController::onRemoveClicked),
    };
    connect(ui->cleanActionButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onCleanClicked);
    connect(ui->encryptedIconImageView, &QAbstractButton::clicked, this, &KLVArchiveViewController::onPasswordClicked);
    connect(ui->commentToggleButton, &QAbstractButton::toggled, this, &KLVArchiveViewController::onToggleComment);
    // QComboBox::activated fires only on a choice made by the person, not when the current index
    // is set in code. Filling the menu in buildEncodingMenu therefore does not trigger a
    // relisting.
    connect(ui->textEncodingButton, &QComboBox::activated, this, &KLVArchiveViewController::onEncodingClicked);
    // The outline takes arrow keys for itself; the browser's own keys come first.
    ui->outlineView->installEventFilter(this);
    // Its resize events let eventFilter keep the password overlay covering the whole container
    // when the overlay is its child.
    ui->containerView->installEventFilter(this);
}

void KLVArchiveViewController::recordEvent(const QString &action) const
{
    // The category is the runtime class name taken from the meta-object, and the label is always
    // empty.
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}

// Handles two things. A resize of the overlay's parent stretches the overlay to the parent's new
// rect. A key press in the outline goes first to handleOutlineKey (Return/Enter), then to
// handleKeyDown. Returning true consumes the key, so the outline does not also act on it. All
// other events go to the base class.
bool KLVArchiveViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_encryptMaskView && m_encryptMaskView->parentWidget() == watched)
        m_encryptMaskView->setGeometry(static_cast<QWidget *>(watched)->rect());
    if (watched == ui->outlineView && event->type() == QEvent::KeyPress) {
        auto *press = static_cast<QKeyEvent *>(event);
        if (handleOutlineKey(*press) || handleKeyDown(press))
            return true;
    }
    return KLVViewController::eventFilter(watched, event);
}

void KLVArchiveViewController::updateActionButtons(bool loaded)
{
    // Example: a loaded archive that cannot be written, with two entries selected, enables only
    // Extract and Extract All. Add, Remove and Clean stay off, because each of them needs
    // editable. The buttons and the menu actions always get the same state.
    const bool editable = loaded && m_archive && m_archive->editable();
    const bool selected = loaded && !m_selectedItems.isEmpty();
    ui->addActionButton->setEnabled(editable);
    ui->extractActionButton->setEnabled(selected);
    ui->extractAllActionButton->setEnabled(loaded);
    ui->removeActionButton->setEnabled(editable && selected);
    m_archiveActions.add->setEnabled(editable);
    m_archiveActions.extract->setEnabled(selected);
    m_archiveActions.extractAll->setEnabled(loaded);
    m_archiveActions.remove->setEnabled(editable && selected);
    ui->cleanActionButton->setEnabled(editable);
    updateEntryMenuButtons(selected);
}

KLVProgressViewController *KLVArchiveViewController::makeProgressSheet()
{
    // Parented to the controller, so a sheet never presented is still freed with it.
    return new KLVProgressViewController(this);
}

KLVProgressViewController *KLVArchiveViewController::makeRewriteSheet()
{
    // A sheet used for add, remove or clean. It stays up until the job really ends, so no other
    // action starts on the archive while the file is being replaced.
    KLVProgressViewController *sheet = makeProgressSheet();
    sheet->staysUntilJobEnds();
    return sheet;
}

KLVCompletion KLVArchiveViewController::rewriteCompletion()
{
    // The PendingWork token lives as long as this completion object, so the program waits for the
    // rewrite to end before quitting. The controller itself is captured as a raw pointer.
    return [this, pending = PendingWork::begin()](bool success) { rewriteFinished(success); };
}

void KLVArchiveViewController::rewriteFinished(bool success)
{
    // A failure alerts with the archive's last error, or with an empty reason once the archive has
    // been released.
    if (!success) {
        alertOperationFailed(this, m_archive ? m_archive->lastError() : QString());
        return;
    }
    // Cancelled before the new archive was put in place: nothing changed.
    if (!m_archive || m_archive->lastJobCancelled())
        return;
    // The rewrite succeeded but left some entries out; the person is told which ones.
    if (const QStringList skipped = m_archive->lastJobSkipped(); !skipped.isEmpty())
        KLVUtils::alertLeftOut(this, skipped);
    // The rewrite installed the archive's new tree just before it ended; the
    // old one is shown, and acted on, no more, here or in other windows.
    NotificationCenter::instance().post(archiveRewritten, QVariantList {m_path, QVariant::fromValue<QObject *>(this)});
    // The spinner is turned on before reloadTree sorts the new tree on the archive's queue.
    // reloadTree then shows the tree when it is ready.
    m_listingContent = true;
    updateViews();
    reloadTree();
}

// Adding.

std::optional<QString> KLVArchiveViewController::addTarget() const
{
    // A single selected folder is the target itself. Otherwise every selected entry must share one
    // parent. For example, "docs/a.txt" and "docs/b.txt" give the folder "docs", while
    // "docs/a.txt" and "img/b.png" give none, which means the top level.
    if (m_selectedItems.size() == 1 && m_selectedItems.constFirst()->isFolder())
        return m_selectedItems.constFirst()->path();
    if (m_selectedItems.isEmpty() || !m_root)
        return std::nullopt;
    const std::optional<QString> firstPath = m_selectedItems.constFirst()->path();
    // An entry without a path cannot name a parent, so the files go to the top level.
    if (!firstPath)
        return std::nullopt;
    const QString parent = parentOfEntry(*firstPath);
    for (const KLVArchiveNodeRef &node : m_selectedItems) {
        const std::optional<QString> path = node->path();
        if (!path || parentOfEntry(*path) != parent)
            return std::nullopt;
    }
    // The result is the path of the folder node found in the tree, not the text parentOfEntry cut
    // out. A parent missing from the tree means the top level.
    const KLVArchiveNodeRef folder = m_root->find(parent);
    if (!folder)
        return std::nullopt;
    return folder->path();
}

void KLVArchiveViewController::onAddClicked()
{
    recordEvent(QStringLiteral("add clicked"));
    // Formats that cannot be written stop here with an alert; no password is asked for.
    if (!m_archive || !m_archive->editable()) {
        KLVUtils::runAlert(this, tr("This archive format doesn't support add new files."), QString(),
                           Presenter::AlertStyle::warning);
        return;
    }
    // The file panel opens only after the gate has passed. The gate passes at once unless the
    // archive still needs its password.
    passArchiveGate([this] {
        Presenter::OpenPanelRequest panel;
        panel.owner = this;
        panel.canChooseFiles = true;
        panel.canChooseDirectories = true;
        panel.allowsMultipleSelection = true;
        panel.message = tr("Select files to add");
        panel.prompt = tr("Add");
        // The panel answers later, possibly after the controller has been deleted. The guard turns
        // that late answer into nothing.
        const QPointer<KLVArchiveViewController> guard(this);
        Presenter::current().beginOpenPanel(panel, [this, guard](const QStringList &files) {
            if (!guard || files.isEmpty() || !m_archive)
                return;
            // The chosen files are registered with the security-scoped cache before the rewrite
            // reads them.
            KLVSecurityScopedCache::shared().addURLs(fileUrls(files));
            // The target is worked out when the panel closes, from the selection at that moment.
            addFilesInto(addTarget(), files);
        });
    });
}

// Expects m_archive to be set; both callers check it first. The sheet's job is handed to the
// archive before the sheet is presented.
void KLVArchiveViewController::addFilesInto(const std::optional<QString> &targetFolder, const QStringList &files)
{
    KLVProgressViewController *sheet = makeRewriteSheet();
    m_archive->addFiles(targetFolder, files, rewriteCompletion(), sheet->beginJob());
    sheet->presentAsSheet(this);
}

// Extracting.

void KLVArchiveViewController::onExtractClicked()
{
    recordEvent(QStringLiteral("extract clicked"));
    // Encrypted entries in the selection first need the archive's password. An unencrypted
    // selection goes straight to the panel.
    passSelectionGate([this] {
        Presenter::OpenPanelRequest panel;
        panel.owner = this;
        panel.canChooseFiles = false;
        panel.canChooseDirectories = true;
        panel.canCreateDirectories = true;
        panel.message = tr("Choose destination of files extracting");
        panel.prompt = tr("Extract");
        const QPointer<KLVArchiveViewController> guard(this);
        Presenter::current().beginOpenPanel(panel, [this, guard](const QStringList &chosen) {
            if (!guard || chosen.isEmpty() || !m_archive)
                return;
            KLVSecurityScopedCache::shared().addURLs(fileUrls(chosen));
            // The volumes and archive are captured now. A failure alert then names the archive
            // that was actually extracted, even if setArchive replaces m_archive meanwhile.
            const QStringList volumes = volumePaths();
            const KLVArchive::Ref archive = m_archive;
            KLVProgressViewController *sheet = makeProgressSheet();
            // entriesActedOn is used, so in an outline narrowed by a search, a folder extracts
            // only the entries shown.
            archive->extractNodes(
                entriesActedOn(), chosen.constFirst(), false,
                [this, archive, volumes, pending = PendingWork::begin()](bool success) {
                    if (success)
                        updateViews();
                    else
                        KLVUtils::alertExtractFailed(this, volumes, archive->lastError());
                },
                sheet->beginJob());
            sheet->presentAsSheet(this);
        });
    });
}

void KLVArchiveViewController::onExtractAllClicked()
{
    recordEvent(QStringLiteral("extract all clicked"));
    passArchiveGate([this] {
        // With no volume paths there is nothing to extract beside, and nothing happens.
        if (!m_archive || !m_archive->paths || m_archive->paths->isEmpty())
            return;
        const QString &first = m_archive->paths->constFirst();
        // The folder keeps its trailing "/": "/home/u/a.zip" gives "/home/u/". A path with no "/"
        // gives an empty string.
        const QString folder = first.left(first.lastIndexOf(u'/') + 1);
        const QPointer<KLVArchiveViewController> guard(this);
        // The callback gets the folder to extract into, or none when no writable folder was
        // chosen. isWritableFolder is passed through, so tests that replace it decide writability
        // here.
        KLVEnsureWritable(
            folder, true,
            [this, guard](const std::optional<QString> &chosen) {
                if (guard && chosen)
                    extractAllInto(*chosen, makeProgressSheet());
            },
            isWritableFolder, this)
            .run();
    });
}

void KLVArchiveViewController::extractAllInto(const QString &folder, KLVProgressViewController *sheet)
{
    // The caller hands the sheet over, so it is deleted here when no job will ever take it.
    if (!m_archive || !m_archive->paths || m_archive->paths->isEmpty()) {
        delete sheet;
        return;
    }
    const KLVArchive::Ref archive = m_archive;
    // The volume list is copied for the failure alert and for moving the archive to the Trash
    // after a whole extraction.
    const QStringList volumes = *archive->paths;
    archive->extractAll(
        folder,
        [this, archive, volumes, pending = PendingWork::begin()](bool success) {
            if (!success)
                KLVUtils::alertExtractFailed(this, volumes, archive->lastError());
            // A cancelled extraction keeps what it wrote but is no success:
            // the archive stays and so does the window.
            else if (!archive->lastJobCancelled())
                extractedAll(volumes);
        },
        sheet->beginJob());
    sheet->presentAsSheet(this);
}

// Example: with removing after extraction off and exiting on, the window just closes. With
// removing on, the volumes go to the Trash first. The window closes only if every volume was
// moved; any left behind are listed in an alert and the window stays.
void KLVArchiveViewController::extractedAll(const QStringList &volumes)
{
    const bool closeWindow = KLVConf::settings_exit_after_extracted_all.value();
    if (!KLVConf::settings_remove_archive_after_decompressed.value()) {
        if (closeWindow)
            window()->close();
        return;
    }
    // The replaceable trash member does the moving, on a worker; the callback runs with the paths
    // it could not move.
    moveToTrashInBackground(
        volumes, this,
        [this, closeWindow](const QStringList &left) {
            if (!left.isEmpty()) {
                KLVUtils::runAlert(this, tr("The archive could not be moved to the Trash."), left.join(u'\n'),
                                   Presenter::AlertStyle::warning);
                return;
            }
            if (closeWindow)
                window()->close();
        },
        trash);
}

// Removing and cleaning.

void KLVArchiveViewController::onRemoveClicked()
{
    recordEvent(QStringLiteral("remove click"));
    if (!m_archive || !m_archive->editable()) {
        KLVUtils::runAlert(this, tr("This archive format doesn't support remove files."), QString(),
                           Presenter::AlertStyle::warning);
        return;
    }
    // What goes is named (or counted), and Return keeps it: removing cannot be undone.
    const QList<KLVArchiveNodeRef> removed = entriesActedOn();
    // Exactly one entry is named by its path, or by empty text when it has none. Any other count
    // uses the plural form, so an empty selection reads as "0 items".
    const QString what = removed.size() == 1
        ? tr("%1 will be removed from the archive.").arg(removed.constFirst()->path().value_or(QString()))
        : tr("%n items will be removed from the archive.", nullptr, int(removed.size()));
    const int answer = KLVUtils::runAlert(this, tr("Are you sure you want to remove the selected items?"), what,
                                          Presenter::AlertStyle::warning, {tr("Remove"), tr("Cancel")}, tr("Cancel"),
                                          Presenter::secondButtonResponse);
    // Only the first button, Remove, goes on. Cancel and any other answer end here.
    if (answer != Presenter::firstButtonResponse)
        return;
    // The confirmation comes before the password gate. The entries are taken again inside, at the
    // time the gate passes.
    passArchiveGate([this] {
        if (!m_archive)
            return;
        KLVProgressViewController *sheet = makeRewriteSheet();
        m_archive->removeNodes(entriesActedOn(), rewriteCompletion(), sheet->beginJob());
        sheet->presentAsSheet(this);
    });
}

void KLVArchiveViewController::onCleanClicked()
{
    recordEvent(QStringLiteral("clean clicked"));
    passArchiveGate([this] {
        auto *clean = new KLVCleanArchiveViewController(this);
        const QPointer<KLVArchiveViewController> guard(this);
        // The clean sheet may answer after the controller is gone or the archive was released; the
        // guard and the null check stop the rewrite then.
        clean->callback = [this, guard](bool canceled, const QList<KLVArchiveCleanOption> &options) {
            if (!guard || canceled || !m_archive)
                return;
            KLVProgressViewController *sheet = makeRewriteSheet();
            m_archive->clean(options, rewriteCompletion(), sheet->beginJob());
            sheet->presentAsSheet(this);
        };
        clean->presentAsSheet(this);
    });
}

// The comment and the name encodings.

void KLVArchiveViewController::onToggleComment(bool expanded)
{
    recordEvent(QStringLiteral("comment toggled"));
    // The arrow points down while the comment is expanded and right while it is collapsed.
    ui->commentToggleButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    updateCommentView(expanded);
}

void KLVArchiveViewController::buildEncodingMenu()
{
    QComboBox *menu = ui->textEncodingButton;
    // Only archives of the KLVArchiveDefault type get encodings. For any other archive the combo
    // box is left as it is.
    if (!dynamic_cast<const KLVArchiveDefault *>(m_archive.get()))
        return;
    menu->setEnabled(true);
    for (const QList<KLVEncoding> &group : supportedEncodingGroups()) {
        // A separator goes before every group, the first one included, setting each group off from
        // what the combo box already holds.
        menu->insertSeparator(menu->count());
        for (const KLVEncoding encoding : group)
            menu->addItem(label(encoding), rawValue(encoding));
    }
}

void KLVArchiveViewController::onEncodingClicked()
{
    if (!dynamic_cast<const KLVArchiveDefault *>(m_archive.get()))
        return;
    // "Autodetect Charset" carries no encoding: the names are detected again.
    const std::optional<KLVEncoding> encoding = encodingFromRaw(ui->textEncodingButton->currentData().toString());
    // The callback compares this captured archive with m_archive. If setArchive replaced the
    // archive before the new names were ready, the tree is not reloaded.
    const KLVArchive::Ref archive = m_archive;
    m_listingContent = true;
    updateViews();
    archive->setEncoding(encoding, [this, archive] {
        // The spinner runs until the new tree is shown.
        if (archive == m_archive)
            reloadTree();
    });
}

// Opening the selection.

void KLVArchiveViewController::prepareSelection(std::function<void(const QStringList &preparedPaths)> continuation)
{
    prepareEntries(m_selectedItems, std::move(continuation));
}

void KLVArchiveViewController::prepareEntries(const QList<KLVArchiveNodeRef> &nodes,
                                              std::function<void(const QStringList &preparedPaths)> continuation)
{
    // Without an archive the continuation runs at once, synchronously, with an empty list.
    if (!m_archive) {
        continuation({});
        return;
    }
    // A refused or cancelled password drops this lambda, so the continuation never runs.
    passSelectionGate([this, nodes, continuation = std::move(continuation)] {
        const KLVArchive::Ref archive = m_archive;
        ui->dataLoadingIndicator->show();
        archive->preview(
            nodes,
            [this, archive, nodes, continuation, pending = PendingWork::begin()](bool success) {
                // The spinner stays only while a listing runs.
                ui->dataLoadingIndicator->setVisible(m_listingContent);
                // The kept list is cleared on every end, so a failed extraction leaves it empty
                // rather than showing an earlier selection's paths.
                m_preparedSelections.clear();
                if (success)
                    for (const KLVArchiveNodeRef &node : nodes)
                        m_preparedSelections.append(archive->previewPath(node));
                continuation(m_preparedSelections);
            },
            m_previews);
    });
}

void KLVArchiveViewController::openSelection()
{
    // The list passed in is ignored. openPrepared is called even when preparing failed and the
    // list is empty.
    prepareSelection([this](const QStringList &) { entryMenus().openPrepared(); });
}

bool KLVArchiveViewController::handleOutlineKey(const QKeyEvent &event)
{
    // Any modifier except the keypad bit disqualifies the key: Shift+Return is left to the
    // outline, while the keypad's Enter opens.
    if (event.modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        onDoubleClicked();
        return true;
    default:
        return false;
    }
}

bool KLVArchiveViewController::handleKeyDown(QKeyEvent *event)
{
    // The keypad bit is dropped, so keys from the numeric keypad match the same combinations as
    // the main keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Escape is taken only while a search runs. Otherwise it reaches no case below and is left to
    // the window.
    if (event->key() == Qt::Key_Escape && m_searching) {
        escapePressed();
        return true;
    }
    if (event->key() == Qt::Key_F && modifiers == (Qt::ControlModifier | Qt::MetaModifier)) {
        QWidget *shown = window();
        // XOR flips only the full-screen bit and keeps other state bits, such as maximized.
        shown->setWindowState(shown->windowState() ^ Qt::WindowFullScreen);
        return true;
    }
    if (event->key() == Qt::Key_Down && modifiers == Qt::ControlModifier) {
        openSelection();
        return true;
    }
    if (event->key() == Qt::Key_Space && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        quickLookSelection();
        return true;
    }
    // With one entry selected the outline keeps its arrows for folders.
    const bool stepsPreview
        = m_selectedItems.size() > 1 && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier);
    if (stepsPreview && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        stepSidePreview(event->key() == Qt::Key_Left ? -1 : 1);
        return true;
    }
    // Unhandled keys go back to the caller, so the outline or the window can act on them.
    return false;
}
