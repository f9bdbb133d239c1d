#pragma once

#include "SharedSamples.h"

#include <QDir>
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
