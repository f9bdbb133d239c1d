#pragma once

#include "K7Archive.h"
#include "KLVArchive.h"

#include <QMutex>

#include <atomic>
#include <functional>

// 7z archives, read and written with the 7zz program (K7Archive). Archives
// of this kind are not edited: adding and cleaning end as failed (the base
// class's jobs) and removing is not offered.
class KLVArchive7z : public KLVArchive
{
public:
    // Lists nothing: the listing runs in load.
    explicit KLVArchive7z(const QStringList &paths);

    qint64 format() const override { return qint64(Format::sevenz); }
    bool canEncryptNames() const override { return true; }
    bool needsPassword() const override;
    void setPassword(const QString &password) override;
    void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                        const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                        KLVProgressMonitorRef monitor = {}) override;
    void extractAll(const QString &destinationFolder, KLVCompletion completion,
                    KLVProgressMonitorRef monitor = {}) override;
    void removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                     KLVProgressMonitorRef monitor = {}) override;
    bool editable() const override { return false; }
    void compress(const CompressOptions &options, KLVCompletion completion,
                  KLVProgressMonitorRef monitor = {}) override;

    // How the archive is encrypted as its listing showed: meta for encrypted
    // names, data for encrypted contents.
    EncryptMode encryptMode() const;
    // The cancel check of a write job: on a cancel, ends the job as done and
    // answers true.
    bool finishWriting(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);
    // Extracts the entries (folders are made here, files by 7zz) to the paths
    // naming gives for their names (folders with a trailing "/"), on the
    // task queue; reveals the result when asked.
    void extractK7Entries(const QList<K7ArchiveEntry::Ref> &entries, std::function<QString(const QString &)> naming,
                          bool reveal, KLVCompletion completion, KLVProgressMonitorRef monitor);

    K7Archive::Ref k7archive() const;
    std::optional<QString> password() const;
    bool passwordIncorrect() const { return m_passwordIncorrect; }

protected:
    bool listContents(KLVArchiveContents &contents, ReadBudget &budget) override;

private:
    friend class KLV7zCompressMonitorWrapper;

    std::shared_ptr<KLVArchive7z> self();
    void setK7archive(const K7Archive::Ref &archive);
    // The node of a link entry, made a link when the listing creates it.
    static KLVArchiveNodeRef linkNode(KLVArchiveContents &contents, const QString &entryName);
    // Fails a job asked of an archive whose listing failed; true when it did.
    bool failUnlisted(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);

    mutable QMutex m_mutex;
    K7Archive::Ref m_k7archive;
    std::optional<QString> m_password;
    std::atomic<bool> m_passwordIncorrect {true};
    // The last listing succeeded.
    std::atomic<bool> m_listed {false};
};
