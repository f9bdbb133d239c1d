#pragma once

#include "KLVArchive.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

class KLVArchiveDefault;
struct CArchive;

// Compression into a new archive the library writes (a ZIP, or a tar and
// its compressed forms): the files given and everything below their
// folders, junk left out, each written under its path below their common
// folder. On the archive's task queue; a cancel deletes every output.
class LibraryCompression
{
    Q_DECLARE_TR_FUNCTIONS(KLVArchiveDefault)

public:
    // Begins the writer (its format, level and password) and queues the job.
    static void queue(KLVArchiveDefault &archive, const KLVArchive::CompressOptions &options,
                      const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);

    // The name a file gets inside the archive: its path without the base
    // folder in front. Only the leading base goes: the same text further in
    // is part of the name.
    static QString entryName(const QString &path, const QString &base, const QString &prefix = QString());

private:
    LibraryCompression(std::shared_ptr<KLVArchiveDefault> archive, const KLVCompletion &completion,
                       KLVProgressMonitorRef monitor);
    void run(const KLVArchive::CompressOptions &options);
    // Ends the job with the writer's failure; every output is deleted.
    void fail();
    // Writes the items into the archive; false when the job has ended.
    bool writeItems(const QStringList &items, qint64 total);

    std::shared_ptr<KLVArchiveDefault> m_archive;
    CArchive *m_writer;
    const KLVCompletion m_completion;
    const KLVProgressMonitorRef m_monitor;
};
