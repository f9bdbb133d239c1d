#pragma once

#include "SharedSamples.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

// The shared RAR samples, read in place (RAR cannot be written here).
inline const QString rarSamplesDir = QStringLiteral(PELKOR_FIXTURES_DIR "/rar");

// Skips the calling test when the samples are not on this machine (fails under CI).
#define REQUIRE_RAR_SAMPLES() REQUIRE_SHARED_SAMPLE(rarSamplesDir)

// The files of a sample or of a volume set: "name.rar", or "name.part*.rar"
// for every volume in order.
inline QStringList rarSample(const QString &pattern)
{
    const QDir dir(rarSamplesDir);
    QStringList paths;
    for (const QString &name : dir.entryList({pattern}, QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

// A copy of rar5_multiple_files.rar at target whose first entry's data
// (from byte 68 on) starts with a broken block header: the reader fails
// fatally on that data, though it could still read the three headers after
// it. Empty when it cannot be written.
inline QString rarWithBrokenFirstEntry(const QString &target)
{
    QFile sample(rarSamplesDir + QStringLiteral("/rar5_multiple_files.rar"));
    if (!sample.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = sample.readAll();
    bytes[68] = '\0';
    QFile copy(target);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
        return {};
    return target;
}
