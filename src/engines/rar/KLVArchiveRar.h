#pragma once

#include "KLVArchive.h"
#include "KRArchive.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// A RAR archive (RAR 4 or RAR 5, one file or a set of volumes): listing and
// extraction through the RAR engine. It never rewrites an archive.
//
// The engine cannot decrypt RAR, so no password is ever asked for
// (takesPasswords is false): needsPassword stays false and setPassword does
// nothing, since any password would be refused and the person asked again.
// Instead an archive whose names are encrypted fails to load, and an
// extraction that meets encrypted entries writes the plain ones and fails,
// both with KRArchive::encryptionNotSupportedMessage() as lastError.
class KLVArchiveRar : public KLVArchive
{
public:
    // paths: every volume, first volume first.
    explicit KLVArchiveRar(const QStringList &paths);

    qint64 format() const override { return qint64(Format::rar); }
    bool takesPasswords() const override { return false; }
    void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                        const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                        KLVProgressMonitorRef monitor = {}) override;
    void extractAll(const QString &destinationFolder, KLVCompletion completion,
                    KLVProgressMonitorRef monitor = {}) override;

    // The engine's archive, opened by the listing; null before it or when the
    // first volume could not be opened.
    std::shared_ptr<const KRArchive> archive() const;

protected:
    bool listContents(KLVArchiveContents &contents, ReadBudget &budget) override;

private:
    std::shared_ptr<KLVArchiveRar> sharedSelf();
    // The failure is written to the standard output and kept for lastError.
    void reportFailure(const QString &error, const char *prefix);

    mutable std::mutex m_archiveMutex;
    std::shared_ptr<const KRArchive> m_archive;
};
