#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

// The processes the test started that still run, by process id.
inline QStringList childProcesses()
{
    QStringList pids;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (list.open(QIODevice::ReadOnly))
            pids += QString::fromLatin1(list.readAll()).split(u' ', Qt::SkipEmptyParts);
    }
    return pids;
}

// A process the test started that runs the program (its real path): 0 when
// there is none.
inline pid_t childRunning(const QString &program)
{
    const QStringList pids = childProcesses();
    const auto found = std::find_if(pids.cbegin(), pids.cend(), [&program](const QString &pid) {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == program;
    });
    return found == pids.cend() ? 0 : pid_t(found->toInt());
}
