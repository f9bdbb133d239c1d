#pragma once

#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The processes the process started that still run, and theirs: the reader
// and 7zz in namespaces of their own go on in a child of the process
// started.
inline QList<pid_t> descendantsOf(const QString &process)
{
    QList<pid_t> found;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(process), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile list(tasks.next() + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : list.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            found << pid_t(pid.trimmed().toInt());
            found << descendantsOf(QString::number(found.last()));
        }
    }
    return found;
}

// The processes the test started that still run, and theirs, by process id.
inline QStringList childProcesses()
{
    QStringList pids;
    for (const pid_t pid : descendantsOf(QStringLiteral("self")))
        pids << QString::number(pid);
    return pids;
}

// Whether the process runs the program: the file itself, whatever path the
// process's own root shows it at.
inline bool runs(const QString &pid, const QString &program)
{
    struct stat running
    {
    };
    struct stat wanted
    {
    };
    return ::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid)).constData(), &running) == 0
        && ::stat(QFile::encodeName(program).constData(), &wanted) == 0 && running.st_dev == wanted.st_dev
        && running.st_ino == wanted.st_ino;
}

// A process the test started (or one of theirs) that runs the program: 0
// when there is none.
inline pid_t childRunning(const QString &program)
{
    const QStringList pids = childProcesses();
    const auto found
        = std::find_if(pids.cbegin(), pids.cend(), [&program](const QString &pid) { return runs(pid, program); });
    return found == pids.cend() ? 0 : pid_t(found->toInt());
}

// Whether this system lets an ordinary process make user namespaces (as the
// reader and 7zz's launcher try to): tried in a child.
inline bool userNamespacesAllowed()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
