#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The archive types every subsystem shares. The archive class nests them as
// KLVArchive::Format, KLVArchive::CleanOption and so on; they live here so that
// settings and file helpers can use them without the archive engine.

// The first five values are the archive library's own format codes.
enum class KLVArchiveFormat : qint64 {
    empty = 0x60000,
    tar = 0x30000,
    zip = 0x50000,
    sevenz = 0xE0000,
    rar = 0xD0000,
    rar5 = 0xD0001,
};

enum class KLVArchiveCompressLevel : qint64 { none = 0, lowest = 1, low = 2, normal = 3, high = 4, highest = 5 };

// meta: entry names and headers are encrypted too.
enum class KLVArchiveEncryptMode : qint64 { unencrypt = 0, data = 1, meta = 2 };

// Groups of junk files left out when adding or extracting.
enum class KLVArchiveCleanOption : qint64 {
    none = 0,
    windows_tempfiles = 1,
    macos_tempfiles = 2,
    git = 3,
    svn = 4,
    hidden = 5
};

// The case with that raw value, or nothing.
std::optional<KLVArchiveFormat> archiveFormatFromRaw(qint64 raw);
std::optional<KLVArchiveCompressLevel> compressLevelFromRaw(qint64 raw);
std::optional<KLVArchiveEncryptMode> encryptModeFromRaw(qint64 raw);
std::optional<KLVArchiveCleanOption> cleanOptionFromRaw(qint64 raw);

// The junk groups three switches select, in this order: temporary files
// (macos_tempfiles, windows_tempfiles), version control (git, svn), hidden files.
QList<KLVArchiveCleanOption> ignoredCleanGroups(bool temporaryFiles, bool versionControlFiles, bool hiddenFiles);

// One compression request, from the compression window to a backend.
struct KLVArchiveCompressOptions
{
    static inline const QString solidKey = QStringLiteral("7z.solid");

    QStringList files;
    QList<KLVArchiveCleanOption> cleanOptions;
    KLVArchiveFormat format = KLVArchiveFormat::zip; // only zip and 7z are written
    KLVArchiveCompressLevel level = KLVArchiveCompressLevel::normal;
    KLVArchiveEncryptMode encrypt = KLVArchiveEncryptMode::unencrypt;
    std::optional<QString> password;
    quint64 volumeSize = 0; // 0 writes one file
    // Format-specific switches: solidKey (bool, true when absent).
    QVariantMap extra;
};
