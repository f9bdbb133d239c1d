#include "ReaderProgram.h"

#include <QDir>
#include <QFileInfo>

namespace ReaderProgram {

QString path()
{
    static const QString found = [] {
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString installed
            = QDir::cleanPath(QFileInfo(self).absolutePath() + QStringLiteral("/../lib/pelkor/pelkor-reader"));
        return QFileInfo(installed).isExecutable() ? installed : QStringLiteral(PELKOR_READER_IN_BUILD_TREE);
    }();
    return found;
}

} // namespace ReaderProgram
