#include "Trash.h"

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
