#pragma once

#include "CompressedSources.h"
#include "Dispatch.h"
#include "KLVArchiveContents.h"
#include "KLVArchiveNode.h"
#include "KLVArchiveTypes.h"
#include "KLVDropItem.h"
#include "KLVEncoding.h"
#include "KLVProgressMonitor.h"
#include "ReadBudget.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// An archive on disk, as every window sees it. The backends (archive library,
// 7z, RAR) supply listing, passwords, extraction and rewriting; this class
// keeps what they share: the entry tree, totals, the summary line, the preview
// folder and the serial queue every job of this archive runs on.
//
// Archives are shared: a job holds its archive until its completion has run,
// so a window that closes mid-job leaves no worker with a dangling archive.
//
// Threads. Every call below is made on the main thread unless it says
// otherwise; jobs run on `taskQueue` and end on the main thread.
//   - open only looks at the file (signature, name, volume set) and picks the
//     backend; it never lists. loadAsync lists on the task queue.
//   - The contents (`root`, the totals, `digest`, `encrypted`, `comment`,
//     `isDataMode`, `nodeCache`, `format()`, `canWrite()`) change only on the
//     main thread: a listing or a rewrite builds new contents aside and they
//     replace the old ones just before the job's completion runs. A window
//     may read them at any time on the main thread; a worker that needs them
//     (a search) reads a tree it was handed, which is never changed in place.
//   - Nodes have no parent link: a window keeps its own folder records.
//
// How jobs end. Every job ends on the main thread with its completion (and
// the monitor's finish, in the order KLVProgressMonitor.h lists). Just
// before that, lastError() and lastJobCancelled() describe the job that is
// ending: a job the person cancelled reports success to its completion
// (extraction keeps what it wrote, rewrites leave the archive untouched), so a
// window asks lastJobCancelled() before it counts a success. A rewrite that
// has already put the new archive in place is done: a cancel arriving then is
// ignored, and the job ends as an ordinary success with the new tree. A job
// that needs more memory than there is fails alone, lastError saying so.
class KLVArchive : public std::enable_shared_from_this<KLVArchive>, public KLVArchiveContents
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
    // preview folder made; nothing when no volume of the set exists. Fast:
    // it reads the first bytes of the first volume and nothing else, never
    // blocks on a pipe, and lists nothing: follow it with loadAsync.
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
    // Private folder for previews of this archive, ending in "/".
    std::optional<QString> previewRoot;
    // The encoding chosen for entry names; absent: detected.
    std::optional<KLVEncoding> _encoding;
    bool previewing = false;

    // Creates the preview folder, private to this user (mode 0700) from the
    // start; a failure is silent (previews then fail in the backend).
    void createPreviewFolder() const;
    // Where preview folders are made: $XDG_RUNTIME_DIR/pelkor, or the cache
    // folder where the session has no runtime folder.
    static QString previewFolderParent();

    // Before a job writes into a folder beside its output: sweeps what jobs
    // killed earlier left there, and remembers the folder for the next
    // start's sweep (KLVConf::workFolders).
    static void prepareOutputFolder(const QString &folder);

    // The detected format (a Format raw value); empty until a listing.
    virtual qint64 format() const { return formatCode; }

    // What a window may offer for this archive. canWrite: adding, removing
    // and cleaning entries (known after a listing); takesPasswords: a
    // password can open its encrypted entries; canEncryptNames: a new archive
    // of this kind can hide its entry names; canTest: its entries can be read
    // through and checked without writing them.
    bool canWrite() const { return editable(); }
    virtual bool takesPasswords() const { return true; }
    virtual bool canEncryptNames() const { return false; }
    virtual bool canTest() const { return true; }

    // Why the job that ended last failed (set just before its completion
    // runs), or why the last setPassword refused the password; empty after a
    // success. A text for the person.
    virtual QString lastError() const;
    // Whether the job that ended last was cancelled by the person (set just
    // before its completion runs).
    bool lastJobCancelled() const { return m_lastJobCancelled.load(); }
    // The paths the job that ended last left out and went on without
    // (sockets, named pipes and devices a compression cannot store); set
    // just before its completion runs.
    QStringList lastJobSkipped() const;
    // What the compression that ended last put into its archive, each item
    // as it was when listed; set just before its completion runs.
    CompressedSources::Held lastJobHeld() const;

    // Folder totals, the data-mode entry and overlappedNameLength of the
    // current tree (nodeForPath and summary work on it too).
    void finishTree();
    // The archive's name without volume and archive suffixes.
    QString displayName() const;
    // Where a whole-archive extraction into the folder goes: the single
    // top-level item's name, or a new folder named after the archive; never
    // an existing path.
    std::optional<QString> extractFolder(const QString &destinationFolder) const;
    QString outputPath(const QString &entryPath, const QString &folder, bool keepFullPath) const;
    static QString outputPathDroppingPrefix(const QString &entryPath, const QString &folder, qsizetype prefixLength);
    // How every engine says that the data of a file or of an archive failed
    // a check (the reason: what failed, as "checksum mismatch").
    static QString damagedDataText(const QString &name, const QString &reason);

    // True while the archive is encrypted and no password has been accepted.
    virtual bool needsPassword() const { return false; }
    // Tests the password against the archive and keeps an accepted one; on
    // the task queue. A refused password leaves the reason in lastError.
    virtual void setPassword(const QString &) { }

    // Lists the archive on the task queue: the backend finds the format,
    // encryption and comment and builds the tree aside; on the main thread the
    // new contents replace the old ones, then the completion runs with true.
    // It fails (false, lastError says why) when the file is no archive the
    // backend can read or is damaged (what was listed is installed all the
    // same), or when the listing makes no progress for
    // ReadBudget::stallLimit(): a reader in a loop or a source that blocks
    // (the old contents stay; the completion runs without waiting for a stuck
    // worker, which the program does not wait for when it quits, since the
    // worker pool is never torn down). With a monitor the listing can be
    // cancelled: false, lastJobCancelled() true, old contents kept.
    void loadAsync(std::function<void(bool loaded)> completion, KLVProgressMonitorRef monitor = {});
    // The same listing on the calling thread, installed there: only for a
    // caller that is the archive's sole user (a tool, a test).
    bool load(KLVProgressMonitorRef monitor = {});
    // Keeps the encoding (none: detected) for every later job and lists the
    // archive again with it, as loadAsync does: the new tree is installed on
    // the main thread, then the completion runs. The tree and the jobs read
    // each name the same way.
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
    // Makes sure every node has a copy in the preview folder, extracting only
    // the missing ones, then runs the continuation on the main thread: at
    // once when all copies exist. A cancelled preview ends with false and
    // leaves no half-written copy.
    void preview(const QList<KLVArchiveNodeRef> &nodes, std::function<void(bool success)> continuation,
                 KLVProgressMonitorRef monitor = {});
    QString previewPath(const KLVArchiveNodeRef &node) const;
    void removePreviewFile(const KLVArchiveNodeRef &node) const;

    // The jobs each backend supplies. A job a backend does not supply ends
    // like any other, as failed, with lastError saying it cannot be done.
    virtual void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                                const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                                KLVProgressMonitorRef monitor = {});
    virtual void extractAll(const QString &destinationFolder, KLVCompletion completion,
                            KLVProgressMonitorRef monitor = {});
    virtual void removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                             KLVProgressMonitorRef monitor = {});
    // targetFolder: the entry path of a folder, ending in "/"; absent for the top level.
    virtual void addFiles(const std::optional<QString> &targetFolder, const QStringList &files,
                          KLVCompletion completion, KLVProgressMonitorRef monitor = {});
    // Whether adding and removing entries is offered.
    virtual bool editable() const { return false; }
    virtual void compress(const CompressOptions &options, KLVCompletion completion, KLVProgressMonitorRef monitor = {});
    virtual void clean(const QList<CleanOption> &groups, KLVCompletion completion, KLVProgressMonitorRef monitor = {});

protected:
    // The backend's listing, on the task queue: fills `contents` (fresh,
    // empty) through its nodeForPath, with the totals, format, encryption and
    // comment; finishTree and summary follow here. The budget bounds the
    // reading and carries the cancel check. False on failure, with the reason
    // given to noteFailure; what was listed until then is still shown.
    virtual bool listContents(KLVArchiveContents &contents, ReadBudget &budget);

    // Keeps why the running job failed, for lastError; any thread.
    void noteFailure(const QString &reason);
    // Keeps what the running job leaves out, for lastJobSkipped; any thread.
    void noteSkipped(const QStringList &paths);
    // The items a compression puts into its archive (KLVUtils::listFiles of
    // its options): what it leaves out is kept for lastJobSkipped, and each
    // item as it is now for lastJobHeld. On the task queue.
    QStringList listSources(const CompressOptions &options);
    // Sets lastError at once (setPassword).
    void setLastError(const QString &error);
    // Ends a job on the main thread: lastError and lastJobCancelled describe
    // it, new contents (if any) are installed, then finish and the completion
    // run in the given order. committed: the job's result is already in place,
    // so a cancel does not make it a cancelled job.
    void endJob(const KLVProgressMonitorRef &monitor, const KLVCompletion &completion, bool success,
                KLVJob::EndOrder order, std::shared_ptr<KLVArchiveContents> contents = {}, bool committed = false);
    // Runs a job's work on the task queue. Work that runs out of memory ends
    // the job as failed, saying so, unless it had ended already: the program
    // and the archive's next jobs go on.
    void queueJob(const KLVProgressMonitorRef &monitor, const KLVCompletion &completion, KLVJob::EndOrder order,
                  std::function<void()> work);
    // Lists again on the task queue, for a rewrite that just replaced the
    // archive: the contents to install when it ends, none when it cannot.
    std::shared_ptr<KLVArchiveContents> relist();
    // Replaces the current contents; on the main thread.
    void install(KLVArchiveContents &&contents);
    // What follows a listing: the tree finished and the summary written.
    void finishContents(KLVArchiveContents &contents) const;
    // The first half of it, which needs nothing the summary shows.
    void finishTree(KLVArchiveContents &contents) const;

private:
    // Ends a job this backend does not supply.
    void refuseJob(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor, KLVJob::EndOrder order);

    struct LoadState;
    static void watchLoad(const std::weak_ptr<KLVArchive> &archive, const std::shared_ptr<LoadState> &state,
                          const QPointer<const QObject> &context);
    // Lists into fresh contents with a budget and finishes the tree; the
    // failure text kept. install: whether the contents may be shown (not
    // after a cancel or a spent budget).
    bool runListing(KLVArchiveContents &contents, ReadBudget &budget, bool &install);
    QString takePendingFailure();

    QPointer<const QObject> m_owner;
    mutable std::mutex m_errorMutex;
    QString m_lastError;
    QString m_pendingFailure;
    QStringList m_lastJobSkipped;
    QStringList m_pendingSkipped;
    CompressedSources::Held m_lastJobHeld;
    CompressedSources::Held m_pendingHeld;
    std::atomic<bool> m_lastJobCancelled {false};
    // Whether the job running on the task queue has ended; read and written
    // only there.
    bool m_queuedJobEnded = false;
};
