#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// An archive on disk, as every window sees it.
class KLVArchive
{
public:
    // The first five values are the archive library's own format codes.
    enum class Format : qint64 {
        empty = 0x60000,
        tar = 0x30000,
        zip = 0x50000,
        sevenz = 0xE0000,
        rar = 0xD0000,
        rar5 = 0xD0001,
    };

    enum class CompressLevel : qint64 { none = 0, lowest = 1, low = 2, normal = 3, high = 4, highest = 5 };

    // meta: entry names and headers are encrypted too.
    enum class EncryptMode : qint64 { unencrypt = 0, data = 1, meta = 2 };

    // Groups of junk files left out when adding or extracting.
    enum class CleanOption : qint64 {
        none = 0,
        windows_tempfiles = 1,
        macos_tempfiles = 2,
        git = 3,
        svn = 4,
        hidden = 5
    };

    // The case with that raw value, or nothing.
    static std::optional<Format> formatFromRaw(qint64 raw);
    static std::optional<CompressLevel> compressLevelFromRaw(qint64 raw);
    static std::optional<EncryptMode> encryptModeFromRaw(qint64 raw);
    static std::optional<CleanOption> cleanOptionFromRaw(qint64 raw);

    // One compression request, from the compression window to a backend.
    struct CompressOptions
    {
        QStringList files;
        QList<CleanOption> cleanOptions;
        Format format = Format::zip; // only zip and 7z are written
        CompressLevel level = CompressLevel::normal;
        EncryptMode encrypt = EncryptMode::unencrypt;
        std::optional<QString> password;
        quint64 volumeSize = 0; // 0 writes one file
        // Format-specific switches: "7z.solid" (bool, true when absent).
        QVariantMap extra;
    };

    static inline const QString solidOptionKey = QStringLiteral("7z.solid");
};
