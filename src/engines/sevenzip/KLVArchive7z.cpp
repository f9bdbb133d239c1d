#include "KLVArchive7z.h"

#include "KLV7zCompressMonitorWrapper.h"
#include "KLV7zExtractMonitorWrapper.h"

#include "DesktopActions.h"
#include "Dispatch.h"
#include "EntryPaths.h"
#include "FileReplacement.h"
#include "FileWrites.h"
#include "JunkFiles.h"
#include "KLVConf.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"
#include "TemporaryNames.h"
#include "VolumePaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// An entry's path in the form the tree gives it, which the output maps use.
QString nodeFormOf(const QString &name)
{
    return EntryPaths::normalized(name, false);
}

} // namespace

KLVArchive7z::KLVArchive7z(const QStringList &paths)
    : KLVArchive(paths)
{
    setK7archive(K7Archive::initWithPaths(paths));
}

std::shared_ptr<KLVArchive7z> KLVArchive7z::self()
{
    return std::static_pointer_cast<KLVArchive7z>(shared_from_this());
}

K7Archive::Ref KLVArchive7z::k7archive() const
{
    const QMutexLocker locker(&m_mutex);
    return m_k7archive;
}

void KLVArchive7z::setK7archive(const K7Archive::Ref &archive)
{
    const QMutexLocker locker(&m_mutex);
    m_k7archive = archive;
}

std::optional<QString> KLVArchive7z::password() const
{
    const QMutexLocker locker(&m_mutex);
    return m_password;
}

bool KLVArchive7z::needsPassword() const
{
    return encrypted != EncryptMode::unencrypt && m_passwordIncorrect;
}

KLVArchive::EncryptMode KLVArchive7z::encryptMode() const
{
    const K7Archive::Ref archive = k7archive();
    if (!archive)
        return EncryptMode::unencrypt;
    if (archive->encryptedHeader())
        return EncryptMode::meta;
    if (archive->encryptedFiles())
        return EncryptMode::data;
    return EncryptMode::unencrypt;
}

void KLVArchive7z::setPassword(const QString &password)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_password = password;
    }
    const K7Archive::Ref archive = k7archive();
    // Not listed yet: a listing tells whether the names are hidden.
    if (archive && !m_listed && !archive->encryptedHeader())
        archive->reload();
    bool incorrect = !archive;
    if (archive && !archive->encryptedHeader()) {
        // The first encrypted file decides; an archive with none takes any password.
        if (const K7ArchiveEntry::Ref first = archive->entryAt(archive->firstEncryptedFile()))
            incorrect = !first->verifyPassword(password);
    } else if (archive) {
        incorrect = !archive->openWithPassword(password);
    }
    m_passwordIncorrect = incorrect;
    setLastError(incorrect ? QCoreApplication::translate("KLVArchive7z", "The password is incorrect.") : QString());
    if (!incorrect)
        KLVConf::rememberPassword(password);
}

KLVArchiveNodeRef KLVArchive7z::linkNode(KLVArchiveContents &contents, const QString &entryName)
{
    // Placed like any entry; an entry of the same path listed before as a
    // folder keeps its kind.
    KLVArchiveNodeRef node = contents.nodeForPath(entryName, false);
    if (node->type() == KLVArchiveNode::NodeType::file)
        node->setType(KLVArchiveNode::NodeType::link);
    return node;
}

bool KLVArchive7z::listContents(KLVArchiveContents &contents, ReadBudget &budget)
{
    m_listed = false;
    const K7Archive::Ref archive = k7archive();
    if (!archive) {
        noteFailure(QCoreApplication::translate("KLVArchive7z", "The archive cannot be opened."));
        return false;
    }
    // Entries go into the tree as 7zz lists them, on this thread: reading
    // and placing an entry together cost well under what 7zz spends listing
    // it, so one thread keeps up, and a second one only competes with 7zz
    // for a core on a busy machine. Files are placed without the path index;
    // in the rare archive that names a path twice, the listed entries are
    // placed again with it, so that each name is one node.
    const auto place = [&contents](const K7EntryRecord &entry, qsizetype index) {
        const bool isLink = S_ISLNK(entry.mode);
        const KLVArchiveNodeRef node
            = isLink ? linkNode(contents, entry.name) : contents.nodeForPath(entry.name, entry.isDirectory);
        if (entry.isDirectory) {
            ++contents.folderCount;
        } else {
            ++contents.fileCount;
            contents.packedSize = addSizes(contents.packedSize, entry.compressedSize);
            // Worked out while 7zz is still listing, instead of by the
            // folder totals after it, which then only read it.
            node->fileType();
        }
        node->setTag(index);
        node->setSize(entry.uncompressedSize);
        node->setPackedSize(entry.compressedSize);
        node->setModifyDate(entry.modificationDate);
        node->setEncrypted(entry.encrypted ? EncryptMode::data : EncryptMode::unencrypt);
    };
    contents.placeFilesUnindexed();
    const bool listed = archive->reload(place, [&budget] { return budget.canceled(); });
    if (!contents.endUnindexedPlacement()) {
        contents.dropTree();
        contents.fileCount = 0;
        contents.folderCount = 0;
        contents.packedSize = 0;
        archive->forEachEntry(place);
    }
    contents.formatCode = qint64(Format::sevenz);
    contents.encrypted = encryptMode();
    if (!listed) {
        // What a failed listing gave is not shown: without the password an
        // archive with encrypted names lists nothing.
        contents.dropTree();
        contents.fileCount = 0;
        contents.folderCount = 0;
        contents.packedSize = 0;
    }
    if (!listed && !archive->encryptedHeader()) {
        qWarning().noquote() << "7z listing:" << archive->lastError();
        noteFailure(archive->lastError());
        return false;
    }
    m_listed = listed;
    return true;
}

bool KLVArchive7z::failUnlisted(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    if (m_listed)
        return false;
    noteFailure(QCoreApplication::translate("KLVArchive7z", "The archive could not be listed."));
    endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
    return true;
}

void KLVArchive7z::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64,
                                  const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                                  KLVProgressMonitorRef monitor)
{
    if (failUnlisted(completion, monitor))
        return;
    const K7Archive::Ref archive = k7archive();
    QList<K7ArchiveEntry::Ref> chosen;
    // Entries are matched by their place in the listing. A folder without one
    // is only implied by the paths below it, which are chosen too; a file
    // without one is not in the archive, and fails the job.
    bool unmatched = false;
    for (const KLVArchiveNodeRef &node : nodes) {
        const std::optional<qint64> tag = node->tag();
        if (K7ArchiveEntry::Ref entry = archive && tag ? archive->entryAt(*tag) : nullptr)
            chosen.append(std::move(entry));
        else if (!node->isFolder())
            unmatched = true;
    }
    if (unmatched) {
        endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        return;
    }
    if (chosen.isEmpty()) {
        endJob(monitor, completion, true, KLVJob::EndOrder::finishThenCompletion);
        return;
    }
    extractK7Entries(
        chosen, [outputPaths](const QString &name) { return outputPaths.value(nodeFormOf(name)); }, reveal,
        std::move(completion), std::move(monitor));
}

void KLVArchive7z::extractAll(const QString &destinationFolder, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    if (failUnlisted(completion, monitor))
        return;
    const QList<CleanOption> ignored = KLVConf::extractionIgnoredGroups();
    const K7Archive::Ref archive = k7archive();
    QList<K7ArchiveEntry::Ref> kept;
    for (const K7ArchiveEntry::Ref &entry : archive ? archive->entries() : QList<K7ArchiveEntry::Ref>()) {
        if (!KLVUtils::isJunkFile(entry->name(), ignored, true))
            kept.append(entry);
    }
    if (kept.isEmpty()) {
        endJob(monitor, completion, true, KLVJob::EndOrder::finishThenCompletion);
        return;
    }
    const std::optional<QString> target = extractFolder(destinationFolder);
    if (!target) {
        endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        return;
    }
    const qsizetype prefix = overlappedNameLength;
    // The leading text every entry path shares (the one top-level item's
    // path), so that dropping it needs no count of characters per entry.
    QString shared;
    if (prefix > 0 && root->children().size() == 1) {
        shared = root->children().constFirst()->path().value_or(QString());
        if (characterCount(shared) != prefix)
            shared.clear();
    }
    extractK7Entries(
        kept,
        [target = *target, prefix, shared](const QString &name) {
            const QString path = nodeFormOf(name);
            // Past the shared text a character below U+0300 starts a new
            // character: it cannot combine with what precedes it.
            if (!shared.isEmpty() && path.startsWith(shared)
                && (path.size() == shared.size() || path.at(shared.size()).unicode() < 0x300)) {
                if (path.size() == shared.size())
                    return target;
                QString output;
                output.reserve(target.size() + 1 + path.size() - shared.size());
                output.append(target).append(u'/').append(QStringView(path).mid(shared.size()));
                return output;
            }
            return outputPathDroppingPrefix(path, target, prefix);
        },
        true, std::move(completion), std::move(monitor));
}

void KLVArchive7z::extractK7Entries(const QList<K7ArchiveEntry::Ref> &entries,
                                    std::function<QString(const QString &)> naming, bool reveal,
                                    KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    auto wrapper = std::make_shared<KLV7zExtractMonitorWrapper>();
    wrapper->monitor = monitor;
    wrapper->context = owner();
    const QPointer<const QObject> context = owner();
    auto work = [self = self(), entries, naming = std::move(naming), reveal, completion, monitor, wrapper, context] {
        // Output paths by the entries' places in the archive.
        // An entry the naming has no place for is left out, and fails the job.
        QList<QString> outputs;
        QStringList allOutputs;
        QList<K7ArchiveEntry::Ref> named;
        allOutputs.reserve(entries.size());
        named.reserve(entries.size());
        for (const K7ArchiveEntry::Ref &entry : entries) {
            QString name = entry->name();
            if (entry->isDirectory() && !name.endsWith(u'/'))
                name += u'/';
            const QString output = naming(name);
            if (output.isEmpty())
                continue;
            named.append(entry);
            if (entry->index() >= outputs.size())
                outputs.resize(entry->index() + 1);
            outputs[entry->index()] = output;
            allOutputs << output;
        }

        // Everything goes below the folder all outputs share; the safe output
        // module anchors every path there.
        const QString folder = KLVUtils::commonParentPath(allOutputs);
        const std::optional<QString> target = EntryPaths::prepareTarget(folder);
        const QString given = withoutTrailingSlashes(folder);
        const auto placed = [&](const QString &path) -> std::optional<QString> {
            QString real = *target + path.mid(given.size());
            if (withoutTrailingSlashes(real) == *target)
                return *target;
            return EntryPaths::placeAbsolute(*target, real);
        };

        bool passed = target.has_value() && !folder.isEmpty();
        bool result = passed && named.size() == entries.size();
        QStringList revealed;
        QList<K7ArchiveEntry::Ref> files;
        QList<std::pair<QString, K7ArchiveEntry::Ref>> folders;
        for (qsizetype i = 0; passed && i < named.size(); ++i) {
            const K7ArchiveEntry::Ref &entry = named.at(i);
            const QString &path = allOutputs.at(i);
            // Most outputs lie plainly inside the first one: no need to ask
            // the volume whether names ignore case.
            const bool inside = !revealed.isEmpty()
                && ((path.startsWith(revealed.constFirst()) && path.size() > revealed.constFirst().size()
                     && (revealed.constFirst().endsWith(u'/') || path.at(revealed.constFirst().size()) == u'/'))
                    || pathContains(revealed.constFirst(), true, path));
            if (!inside)
                revealed << path;
            if (entry->isDirectory()) {
                const std::optional<QString> made = placed(path);
                if (!made || !FileWrites::makeFolders(*made)) {
                    qWarning().noquote() << "7z extraction: the folder" << path << "cannot be made";
                    passed = false;
                    break;
                }
                folders.append({*made, entry});
            } else {
                files.append(entry);
            }
            if (!wrapper->success || KLVJob::isCanceled(monitor))
                break;
        }
        wrapper->entries = files;

        const K7Archive::Ref archive = self->k7archive();
        result = result && passed;
        if (passed && wrapper->success && !files.isEmpty() && !KLVJob::isCanceled(monitor)) {
            result = archive
                && archive->extractEntries(
                    files, folder,
                    [&outputs](const K7ArchiveEntry::Ref &entry) { return outputs.value(entry->index()); },
                    self->password(), wrapper.get())
                && result;
        }
        // An entry that failed fails the job.
        result = result && wrapper->success;
        const bool canceled = KLVJob::isCanceled(monitor);
        if (!result && !canceled) {
            const QString error = !wrapper->firstError().isEmpty() ? wrapper->firstError()
                : archive                                          ? archive->lastError()
                                                                   : QString();
            if (!error.isEmpty())
                self->noteFailure(error);
        }

        if (result) {
            // Folder permissions and dates come last: writing into a folder
            // changes its date, and a folder stored read-only would refuse
            // the files that belong in it.
            for (const auto &[path, entry] : std::as_const(folders)) {
                entry->assignStatMode(path);
                if (entry->modificationDate())
                    FileWrites::setModificationDate(path, *entry->modificationDate());
            }
        }

        // A job the person stopped counts as done; what was written stays.
        self->endJob(monitor, completion, result || canceled, KLVJob::EndOrder::finishThenCompletion);
        if (result && reveal && !revealed.isEmpty() && !canceled) {
            const QString shown = revealed.size() == 1 ? revealed.constFirst() : KLVUtils::commonParentPath(revealed);
            Dispatch::toMain(context, [shown] { KLVUtils::revealExtracted(shown); });
        }
    };
    queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}

bool KLVArchive7z::finishWriting(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor)
{
    if (!KLVJob::isCanceled(monitor))
        return false;
    // Nothing has been written yet, so there is nothing to delete: a file
    // already at the target is not this job's.
    endJob(monitor, completion, true, KLVJob::EndOrder::completionThenFinish);
    return true;
}

void KLVArchive7z::compress(const CompressOptions &options, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_password = options.password;
    }
    encrypted = options.encrypt;
    const QPointer<const QObject> context = owner();
    KLVJob::report(context, monitor, QCoreApplication::translate("KLVArchive7z", "Preparing..."), QString(), 0);

    auto work = [self = self(), options, completion, monitor, context] {
        if (self->paths && !self->paths->isEmpty())
            prepareOutputFolder(QFileInfo(self->paths->constFirst()).absolutePath());
        const QStringList files = self->listSources(options);
        if (self->finishWriting(completion, monitor))
            return;
        const K7Archive::Ref archive = self->k7archive();
        // Encryption without a password would write the files in the clear.
        const bool passwordMissing
            = options.encrypt != EncryptMode::unencrypt && options.password.value_or(QString()).isEmpty();
        if (files.isEmpty() || !archive || passwordMissing) {
            if (passwordMissing)
                self->noteFailure(QCoreApplication::translate("KLVArchive7z", "A password is needed to encrypt."));
            self->endJob(monitor, completion, false, KLVJob::EndOrder::completionThenFinish);
            return;
        }

        // Names are the paths below the folder they all share.
        const QString base = KLVUtils::commonParentPath(files);
        QList<K7ArchiveEntry::Ref> entries;
        entries.reserve(files.size());
        for (const QString &file : files) {
            const QString name = file.startsWith(base) ? file.mid(base.size()) : file;
            if (K7ArchiveEntry::Ref entry = K7ArchiveEntry::archiveEntryWithFileName(name, file))
                entries.append(std::move(entry));
            if (self->finishWriting(completion, monitor))
                return;
        }

        const QVariant solid = options.extra.value(CompressOptions::solidKey);
        const auto wrapper = std::make_shared<KLV7zCompressMonitorWrapper>(
            self, entries, true, completion, monitor, context, KLVJob::EndOrder::completionThenFinish);
        archive->createWithEntries(entries, solid.typeId() == QMetaType::Bool ? solid.toBool() : true, options.password,
                                   options.encrypt == EncryptMode::meta, int(options.level), options.volumeSize,
                                   wrapper.get());
    };
    queueJob(monitor, completion, KLVJob::EndOrder::completionThenFinish, std::move(work));
}

void KLVArchive7z::removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                               KLVProgressMonitorRef monitor)
{
    if (monitor)
        monitor->update(QCoreApplication::translate("KLVArchive7z", "Prepare removing..."), std::nullopt, 0);
    QSet<qint64> removed;
    for (const KLVArchiveNodeRef &node : nodes) {
        if (const std::optional<qint64> tag = node->tag())
            removed.insert(*tag);
    }
    const QPointer<const QObject> context = owner();
    const bool encryptNames = encrypted == EncryptMode::meta;

    auto work = [self = self(), removed, encryptNames, completion, monitor, context] {
        const K7Archive::Ref archive = self->k7archive();
        if (!archive || !self->paths || self->paths->isEmpty() || !self->m_listed) {
            self->noteFailure(QCoreApplication::translate("KLVArchive7z", "The archive could not be listed."));
            self->endJob(monitor, completion, false, KLVJob::EndOrder::completionThenFinish);
            return;
        }
        QList<K7ArchiveEntry::Ref> kept;
        const QList<K7ArchiveEntry::Ref> entries = archive->entries();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (!removed.contains(i))
                kept.append(entries.at(i));
        }

        // The rewrite goes beside the archive, so it replaces it by a rename.
        const QString original = realFilePath(self->paths->constFirst());
        const QString temporary = TemporaryNames::freePathBeside(QFileInfo(original).absoluteFilePath());
        const std::optional<FileState> read = fileStateOf(original);
        const K7Archive::Ref rewritten = K7Archive::initWithPath(temporary);
        rewritten->openWithPassword(self->password());

        // The wrapper only reports progress: the job ends here, once the
        // archive is replaced and listed anew.
        const auto wrapper = std::make_shared<KLV7zCompressMonitorWrapper>(
            self, kept, false, KLVCompletion(), monitor, context, KLVJob::EndOrder::completionThenFinish);
        rewritten->createWithEntries(kept, true, self->password(), encryptNames, 3, 0, wrapper.get());
        const bool success = wrapper->finished();
        // A stopped or failed rewrite never replaces the archive.
        if (!success || KLVJob::isCanceled(monitor) || !QFileInfo::exists(temporary)) {
            QFile::remove(temporary);
            self->endJob(monitor, completion, success, KLVJob::EndOrder::completionThenFinish);
            return;
        }
        if (const QString changed = keepBothIfChanged(original, read, temporary); !changed.isEmpty()) {
            self->noteFailure(changed);
            self->endJob(monitor, completion, false, KLVJob::EndOrder::completionThenFinish);
            return;
        }
        if (!replaceFile(original, temporary, true)) {
            qWarning().noquote() << "7z removal: the archive" << original << "could not be replaced";
            QFile::remove(temporary);
            self->noteFailure(QCoreApplication::translate("KLVArchive7z", "The archive could not be replaced."));
            self->endJob(monitor, completion, false, KLVJob::EndOrder::completionThenFinish);
            return;
        }
        // Read again at its own path, and handed over with the job's end.
        self->endJob(monitor, completion, true, KLVJob::EndOrder::completionThenFinish, self->relist());
    };
    queueJob(monitor, completion, KLVJob::EndOrder::completionThenFinish, std::move(work));
}
