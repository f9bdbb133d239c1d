/*
 * A progress monitor for tests. Each call is appended to the public lists in call order, and any
 * call arriving off the application's thread is noted. A test sets canceled for the code under
 * test to see through isCanceled().
 */
#pragma once

#include "KLVProgressMonitor.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <atomic>

// A progress monitor that remembers what it was told and on which thread, and
// that a test can cancel.
class RecordingMonitor : public KLVProgressMonitor
{
public:
    void update(const std::optional<QString> &title, const std::optional<QString> &, double fraction) override
    {
        noteThread();
        // A missing title is stored as an empty string, so titles and fractions stay aligned by
        // index.
        titles << title.value_or(QString());
        fractions << fraction;
        events << QStringLiteral("update");
    }
    void finish() override
    {
        noteThread();
        events << QStringLiteral("finish");
    }
    bool isCanceled() const override { return canceled.load(); }

    void cancel() { canceled = true; }

    QStringList events;
    QStringList titles;
    QList<double> fractions;
    bool calledOffMainThread = false;
    // Atomic because isCanceled may be read on a thread other than the one calling cancel().
    std::atomic<bool> canceled{false};

private:
    void noteThread()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            calledOffMainThread = true;
    }
};
