#include "ReaderProgram.h"

#include <QDir>
#include <QFileInfo>

namespace ReaderProgram {

QString path()
{
    static const QString found = [] {
#ifdef PELKOR_TEST_READER_CHOICE
        // Only the tests' harness names a reader: the one with their fault switch.
        const QString chosenByTests = qEnvironmentVariable("PELKOR_TEST_READER");
        if (!chosenByTests.isEmpty())
            return chosenByTests;
#endif
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString installed
            = QDir::cleanPath(QFileInfo(self).absolutePath() + QStringLiteral("/../lib/pelkor/pelkor-reader"));
        return QFileInfo(installed).isExecutable() ? installed : QStringLiteral(PELKOR_READER_IN_BUILD_TREE);
    }();
    return found;
}

} // namespace ReaderProgram
