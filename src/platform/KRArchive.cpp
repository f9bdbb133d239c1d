/*
 * Reads as many leading bytes as the longer signature holds and compares them with both RAR
 * signatures. A file that cannot be opened counts as not RAR.
 */
#include "KRArchive.h"

#include <QFile>

namespace {

const QByteArray rar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray rar5Signature("Rar!\x1A\x07\x01\x00", 8);

} // namespace

bool KRArchive::pathIsARAR(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(rar5Signature.size());
    return head.startsWith(rar4Signature) || head.startsWith(rar5Signature);
}
