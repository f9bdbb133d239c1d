#pragma once

#include "Dispatch.h"
#include "KLVArchiveNode.h"
#include "KLVArchiveTypes.h"
#include "KLVDropItem.h"
#include "KLVEncoding.h"
#include "KLVProgressMonitor.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// An archive on disk, as every window sees it. The backends (archive library,
// 7z, RAR) supply listing, passwords, extraction and rewriting; this class
// keeps what they share: the entry tree, totals, the summary line, the preview
// folder and the serial queue every job of this archive runs on.
//
// Archives are shared: a job holds its archive until its completion has run,
// so a window that closes mid-job leaves no worker with a dangling archive.
class KLVArchive : public std::enable_shared_from_this<KLVArchive>
{
public:
    using Format = KLVArchiveFormat;
    using CompressLevel = KLVArchiveCompressLevel;
    using EncryptMode = KLVArchiveEncryptMode;
    using CleanOption = KLVArchiveCleanOption;
    using CompressOptions = KLVArchiveCompressOptions;
    using Ref = std::shared_ptr<KLVArchive>;

    explicit KLVArchive(const QStringList &paths);
    KLVArchive(const KLVArchive &) = delete;
    KLVArchive &operator=(const KLVArchive &) = delete;
    // Removes the preview folder with everything in it.
    virtual ~KLVArchive();

    // The backend for an existing archive (its whole volume set), with its
    // preview folder made; nothing when no volume of the set exists. Not listed
    // yet: follow with loadAsync.
    static Ref open(const QString &path, const std::optional<QString> &previewFolder = std::nullopt);
    // An empty backend that will write a new archive at the path (zip and 7z);
    // nothing for a format that cannot be written.
    static Ref create(const QString &path, Format format);

    // Completions and progress of this archive's jobs are dropped once the
    // owner (the window showing the archive) is gone. Until one is set, the
    // application is the owner. Set it on the main thread before any job.
    void setOwner(const QObject *owner) { m_owner = owner; }
    QPointer<const QObject> owner() const { return m_owner; }

    // Every listing, password test, extraction and rewrite runs here.
    const std::shared_ptr<DispatchQueue> taskQueue;
    // Every volume, first volume first.
    std::optional<QStringList> paths;
    KLVArchiveNodeRef root;
    qint64 packedSize = 0; // negative: unknown
    quint32 fileCount = 0;
    quint32 folderCount = 0;
    // The summary line, written by summary().
    std::optional<QString> digest;
    // Leading characters every entry path shares when the archive holds one
    // top-level item.
    qsizetype overlappedNameLength = 0;
    EncryptMode encrypted = EncryptMode::unencrypt;
    std::optional<QString> comment;
    // A single compressed stream without a directory: the tree holds one file.
    bool isDataMode = false;
    // Private folder for previews of this archive, ending in "/".
    std::optional<QString> previewRoot;
    // The encoding chosen for entry names; absent: detected.
    std::optional<KLVEncoding> _encoding;
    // Entry path (folders with their "/") to node, filled by nodeForPath.
    QHash<QString, KLVArchiveNodeRef> nodeCache;
    bool previewing = false;

    // Creates the preview folder, private to this user; a failure is silent
    // (previews then fail in the backend).
    void createPreviewFolder() const;

    virtual qint64 format() const { return qint64(Format::empty); }

    // The node for an entry path, created with its implied folders if needed.
    KLVArchiveNodeRef nodeForPath(const QString &entryPath, bool isFolder);
    // Folder totals, the data-mode entry and overlappedNameLength, after listing.
    void finishTree();
    void summary();
    // The archive's name without volume and archive suffixes.
    QString displayName() const;
    // Where a whole-archive extraction into the folder goes: the single
    // top-level item's name, or a new folder named after the archive; never
    // an existing path.
    std::optional<QString> extractFolder(const QString &destinationFolder) const;
    QString outputPath(const QString &entryPath, const QString &folder, bool keepFullPath) const;
    static QString outputPathDroppingPrefix(const QString &entryPath, const QString &folder, qsizetype prefixLength);

    virtual bool needsPassword() const { return false; }
    virtual void setPassword(const QString &) {}
    virtual bool load() { return false; }
    // Runs load on the task queue, then the completion on the main thread.
    void loadAsync(std::function<void(bool loaded)> completion);
    // Reads the entry names again in the encoding (none: detected) and keeps
    // it for every later job, on the task queue, then runs the completion on
    // the main thread: the tree and the jobs read each name the same way.
    void setEncoding(const std::optional<KLVEncoding> &encoding, std::function<void()> completion);

    // Extracts the nodes and everything below them into the folder: with
    // keepFullPath, under their whole entry paths; otherwise into a new folder
    // named after the archive (a single folder's contents, a single file, or
    // several items below their common folder), revealed afterwards.
    void extractNodes(const QList<KLVArchiveNodeRef> &nodes, const QString &folder, bool keepFullPath,
                      KLVCompletion completion, KLVProgressMonitorRef monitor = {});
    // Extracts each dragged node to the place the file manager gave for it.
    void extractDropItems(const QList<KLVDropItem> &items, KLVCompletion completion,
                          KLVProgressMonitorRef monitor = {});
    // Makes sure every node has a copy in the preview folder, then runs the
    // continuation on the main thread: at once when all copies exist.
    void preview(const QList<KLVArchiveNodeRef> &nodes, std::function<void(bool success)> continuation);
    QString previewPath(const KLVArchiveNodeRef &node) const;
    void removePreviewFile(const KLVArchiveNodeRef &node) const;

    // The jobs each backend supplies. The bodies here do nothing and never
    // complete: only a backend that overrides a job is asked to run it.
    virtual void extractEntries(const QList<KLVArchiveNodeRef> & /*nodes*/, qint64 /*totalBytes*/,
                                const QHash<QString, QString> & /*outputPaths*/, bool /*reveal*/,
                                KLVCompletion /*completion*/, KLVProgressMonitorRef /*monitor*/ = {})
    {
    }
    virtual void extractAll(const QString & /*destinationFolder*/, KLVCompletion /*completion*/,
                            KLVProgressMonitorRef /*monitor*/ = {})
    {
    }
    virtual void removeNodes(const QList<KLVArchiveNodeRef> & /*nodes*/, KLVCompletion /*completion*/,
                             KLVProgressMonitorRef /*monitor*/ = {})
    {
    }
    // targetFolder: the entry path of a folder, ending in "/"; absent for the top level.
    virtual void addFiles(const std::optional<QString> & /*targetFolder*/, const QStringList & /*files*/,
                          KLVCompletion /*completion*/, KLVProgressMonitorRef /*monitor*/ = {})
    {
    }
    // Whether adding and removing entries is offered.
    virtual bool editable() const { return false; }
    virtual void compress(const CompressOptions & /*options*/, KLVCompletion /*completion*/,
                          KLVProgressMonitorRef /*monitor*/ = {})
    {
    }
    virtual void clean(const QList<CleanOption> & /*groups*/, KLVCompletion /*completion*/,
                       KLVProgressMonitorRef /*monitor*/ = {})
    {
    }

protected:
    // The tree's names decoded anew in _encoding; on the task queue.
    virtual void decodeNamesAgain() { root->decodeNames(_encoding); }

private:
    QPointer<const QObject> m_owner;
};
