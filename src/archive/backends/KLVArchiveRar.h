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
// The engine cannot decrypt RAR, so no password is ever asked for:
// needsPassword stays false and setPassword does nothing, since any password
// would be refused and the person asked again. Instead an archive whose names
// are encrypted fails to load, and an extraction that meets encrypted entries
// writes the plain ones and fails, both with
// KRArchive::encryptionNotSupportedMessage() as the reason.
class KLVArchiveRar : public KLVArchive
{
public:
    // paths: every volume, first volume first.
    explicit KLVArchiveRar(const QStringList &paths);

    qint64 format() const override { return qint64(Format::rar); }
    bool load() override;
    void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                        const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                        KLVProgressMonitorRef monitor = {}) override;
    void extractAll(const QString &destinationFolder, KLVCompletion completion,
                    KLVProgressMonitorRef monitor = {}) override;

    // Why the last listing or extraction failed, for the person; nothing when
    // it succeeded.
    std::optional<QString> lastError() const;

    // The engine's archive; null when the first volume could not be opened.
    const std::unique_ptr<KRArchive> archive;

private:
    std::shared_ptr<KLVArchiveRar> sharedSelf();
    void setLastError(const std::optional<QString> &error);
    // The failure is written to the standard output and kept for lastError.
    void reportFailure(const QString &error, const char *prefix);

    mutable std::mutex m_errorMutex;
    std::optional<QString> m_lastError;
};
