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
// The password is the engine's (KRArchive::setPassword), carried over to
// the archive each listing opens: an archive whose names are encrypted lists
// nothing until a right one is set, and an extraction decrypts with it.
class KLVArchiveRar : public KLVArchive
{
public:
    // paths: every volume, first volume first.
    explicit KLVArchiveRar(const QStringList &paths);

    qint64 format() const override { return qint64(Format::rar); }
    bool needsPassword() const override;
    void setPassword(const QString &password) override;
    void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                        const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                        KLVProgressMonitorRef monitor = {}) override;
    void extractAll(const QString &destinationFolder, KLVCompletion completion,
                    KLVProgressMonitorRef monitor = {}) override;

    // The engine's archive, opened by the listing; null before it or when the
    // first volume could not be opened.
    std::shared_ptr<KRArchive> archive() const;

protected:
    bool listContents(KLVArchiveContents &contents, ReadBudget &budget) override;

private:
    std::shared_ptr<KLVArchiveRar> sharedSelf();
    // The failure is written to the standard output and kept for lastError.
    void reportFailure(const QString &error, const char *prefix);

    mutable std::mutex m_archiveMutex;
    std::shared_ptr<KRArchive> m_archive;
};
