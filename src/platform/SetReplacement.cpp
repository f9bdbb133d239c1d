#include "SetReplacement.h"

#include "SystemError.h"
#include "TemporaryNames.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace SetReplacement {

namespace {

bool holdsName(const QByteArray &path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0;
}

bool isRealFolder(const QByteArray &path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString failure(const QByteArray &path)
{
    return QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemError(errno));
}

} // namespace

QString volumePath(const QString &path, int number)
{
    return path + QStringLiteral(".%1").arg(number, 3, 10, QLatin1Char('0'));
}

QString replace(const QString &target, const QList<Move> &moves, const Rename &rename)
{
    QList<QByteArray> present;
    if (!target.isEmpty()) {
        if (const QByteArray file = QFile::encodeName(target); holdsName(file))
            present << file;
        // Volumes the new ones meet, and those that follow them.
        for (int number = 1;; ++number) {
            const QByteArray volume = QFile::encodeName(volumePath(target, number));
            if (holdsName(volume))
                present << volume;
            else if (number > moves.size())
                break;
        }
    }
    // A file over a file needs no step aside: the rename replaces it at once.
    if (moves.size() == 1 && present.size() == 1 && present.constFirst() == QFile::encodeName(moves.constFirst().to)
        && !isRealFolder(present.constFirst()))
        present.clear();

    // Each item that was there and the name it waits under.
    QList<std::pair<QByteArray, QByteArray>> aside;
    // Puts back what went aside; the error then names what could not come back.
    const auto bringBack = [&](QString error) {
        for (auto it = aside.crbegin(); it != aside.crend(); ++it) {
            if (rename(it->second.constData(), it->first.constData()) != 0)
                error += QStringLiteral("\n%1 could not be put back: it waits at %2")
                             .arg(QFile::decodeName(it->first), QFile::decodeName(it->second));
        }
        return error;
    };
    for (const QByteArray &item : std::as_const(present)) {
        const QByteArray waiting = TemporaryNames::freeNameBeside(item);
        if (rename(item.constData(), waiting.constData()) != 0)
            return bringBack(failure(item));
        aside.append({item, waiting});
    }

    QList<QByteArray> placed;
    for (const Move &move : moves) {
        const QByteArray to = QFile::encodeName(move.to);
        if (rename(QFile::encodeName(move.from).constData(), to.constData()) != 0) {
            const QString error = failure(to);
            for (const QByteArray &path : std::as_const(placed))
                ::unlink(path.constData());
            return bringBack(error);
        }
        placed << to;
    }

    for (const auto &item : std::as_const(aside)) {
        if (isRealFolder(item.second))
            QDir(QFile::decodeName(item.second)).removeRecursively();
        else
            ::unlink(item.second.constData());
    }
    return {};
}

} // namespace SetReplacement
