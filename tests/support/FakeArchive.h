#pragma once

#include "KLVArchive.h"

#include <QList>
#include <QSemaphore>

#include <atomic>

// A backend without a file behind it, for the tests of anything that drives
// archives. Its listing comes from `entries`; its jobs run on the archive's
// queue like a real backend's, record what they were asked, report progress
// step by step (stopping when the monitor is cancelled) and end with the
// scripted success flag in the order real jobs of their kind use.
class FakeArchive : public KLVArchive
{
public:
    struct Entry
    {
        QString path;
        bool isFolder = false;
        qint64 size = -1;
        qint64 packedSize = -1;
        KLVArchiveEncryptMode encrypted = KLVArchiveEncryptMode::unencrypt;
    };

    explicit FakeArchive(QList<Entry> entries, const QStringList &paths = {QStringLiteral("/fake/archive.zip")});

    static std::shared_ptr<FakeArchive> make(QList<Entry> entries)
    {
        return std::make_shared<FakeArchive>(std::move(entries));
    }

    // Scripted behaviour.
    QList<Entry> entries;
    bool loadSucceeds = true;
    bool jobsSucceed = true;
    std::optional<QString> acceptedPassword; // set: the archive is encrypted
    int progressSteps = 4;
    // When set, every job waits for one release before its first step.
    QSemaphore *gate = nullptr;

    // What was asked, in order ("load", "extractAll /to", ...).
    QStringList calls() const;
    // Steps a job got through before it ended (or saw a cancel).
    int lastJobSteps() const { return m_lastJobSteps; }

    qint64 format() const override { return qint64(Format::zip); }
    bool needsPassword() const override;
    void setPassword(const QString &password) override;
    void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                        const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                        KLVProgressMonitorRef monitor = {}) override;
    void extractAll(const QString &destinationFolder, KLVCompletion completion,
                    KLVProgressMonitorRef monitor = {}) override;
    void removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                     KLVProgressMonitorRef monitor = {}) override;
    void addFiles(const std::optional<QString> &targetFolder, const QStringList &files, KLVCompletion completion,
                  KLVProgressMonitorRef monitor = {}) override;
    bool editable() const override { return true; }
    void compress(const CompressOptions &options, KLVCompletion completion,
                  KLVProgressMonitorRef monitor = {}) override;
    void clean(const QList<CleanOption> &groups, KLVCompletion completion, KLVProgressMonitorRef monitor = {}) override;

    // The reason a failing job or listing gives.
    QString failureText = QStringLiteral("scripted failure");

protected:
    bool listContents(KLVArchiveContents &contents, ReadBudget &budget) override;

private:
    void record(const QString &call);
    void runJob(const QString &call, KLVCompletion completion, KLVProgressMonitorRef monitor, KLVJob::EndOrder order);

    mutable QMutex m_mutex;
    QStringList m_calls;
    std::optional<QString> m_password;
    std::atomic<int> m_lastJobSteps {0};
};
