#include "Trash.h"

#include "Dispatch.h"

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
                             std::function<void(const QStringList &left)> done)
{
    Dispatch::global([paths, context = QPointer<const QObject>(context), done = std::move(done)] {
        const QStringList left = moveToTrash(paths);
        Dispatch::toMain(context, [done, left] { done(left); });
    });
}
