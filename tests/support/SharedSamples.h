#pragma once

#include <QFileInfo>
#include <QString>
#include <QTest>

// Skips the calling test, naming the sample or folder it lacks, when the
// shared samples are not on this machine; with CI set it fails instead, so
// that a CI run never passes by skipping.
#define REQUIRE_SHARED_SAMPLE(samplePath)                                                                              \
    do {                                                                                                               \
        const QString requiredSample = (samplePath);                                                                   \
        if (!QFileInfo::exists(requiredSample)) {                                                                      \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                QFAIL(qPrintable(QStringLiteral("the shared sample is missing: ") + requiredSample));                  \
            QSKIP(qPrintable(QStringLiteral("the shared samples are not on this machine: ") + requiredSample));        \
        }                                                                                                              \
    } while (false)
