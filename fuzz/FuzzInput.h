#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

// The fuzzer's bytes as a file, for readers that take a path. One file per
// process, rewritten for every input.
inline QString fuzzInputFile(const uint8_t *data, size_t size)
{
    static const QString path = QStringLiteral("/tmp/pelkor-fuzz-%1.input").arg(::getpid());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}
