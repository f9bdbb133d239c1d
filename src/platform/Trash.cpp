/*
 * Moves paths to the Trash one at a time through QFile::moveToTrash, and can run that on a worker,
 * handing the paths left back to the main thread.
 */
#include "Trash.h"

#include "Dispatch.h"
#include "PendingWork.h"

#include <QFile>

QStringList moveToTrash(const QStringList &paths)
{
    QStringList failed;
    for (const QString &path : paths) {
        if (!QFile::moveToTrash(path))
            failed.append(path);
    }
    return failed;
}

void moveToTrashInBackground(const QStringList &paths, const QObject *context,
                             std::function<void(const QStringList &left)> done,
                             std::function<QStringList(const QStringList &)> trash)
{
    Dispatch::global([paths, context = QPointer<const QObject>(context), done = std::move(done),
                      trash = std::move(trash), pending = PendingWork::begin()] {
        const QStringList left = trash(paths);
        Dispatch::toMain(context, [done, left] { done(left); });
    });
}
