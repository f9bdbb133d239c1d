#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One run of the 7z program, without a shell, in a fixed environment (UTF-8
// locale, UTC times). 7zz is started through pelkor-reader, which confines it
// as it confines itself: it reads only the files a run names, writes only in
// its output folder, and makes no process and no connection. Runs on the
// calling thread and blocks it, polling so that a run can be stopped at any
// moment; no wait is without a time limit.
class K7Process
{
public:
    // A step of 7zz's progress line: the share done and the item it names.
    struct Progress
    {
        int percent = 0;
        QString name;
    };

    struct Options
    {
        QStringList arguments;
        QString workingDirectory;
        // One line for 7zz's standard input (its password prompt), which is
        // closed afterwards; absent: closed at once, so 7zz never waits.
        std::optional<QString> input;
        // Keep standard output (listings); otherwise it is only read for progress.
        bool keepOutput = false;
        // Given standard output as it comes, in pieces of any size, instead
        // of keeping it; the run then waits for output rather than a tick.
        std::function<void(QByteArrayView)> onOutput;
        // Called on every new progress step and at least every few tenths of
        // a second with the last one; answering false stops the run.
        std::function<bool(const std::optional<Progress> &)> onTick;
        // Stops the run after this long; 0: no limit (onTick can still stop it).
        int timeoutMs = 0;
        // What 7zz may read (files, or folders with all beneath) and the
        // one folder it may write in (none when empty), besides the system's
        // libraries and itself.
        QStringList readable;
        QString writableFolder;
        // The address space 7zz may use, in bytes; 0: as it is.
        quint64 addressSpace = 0;
    };

    struct Result
    {
        bool started = false;
        bool exited = false; // ended by itself, not by a signal
        int exitCode = -1;
        bool stopped = false; // stopped on request
        bool timedOut = false;
        QByteArray output;
        // The last 64 KiB of what 7zz wrote to its error output.
        QByteArray errors;
        // Why 7zz could not be run or did not end by itself; empty otherwise.
        QString failure;

        bool succeeded() const { return exited && exitCode == 0; }
    };

    static Result run(const Options &options);

    // The 7zz to run: the one set here, else $PELKOR_7ZZ, else 7zz on PATH.
    static void setProgram(const QString &path);
    static QString program();
    static QProcessEnvironment environment();

    // The progress steps in a piece of 7zz's progress output (lines redrawn
    // with backspaces). pending carries an unfinished step to the next call.
    static QList<Progress> parseProgress(const QByteArray &chunk, QByteArray &pending);
};
