/*
 * Turns raw stored integers back into the shared archive enums, giving nothing for any value that
 * names no case. It also maps three junk-file switches to their clean-option groups.
 */
#include "KLVArchiveTypes.h"

std::optional<KLVArchiveFormat> archiveFormatFromRaw(qint64 raw)
{
    // The format codes are not contiguous, so the value is cast first and every case is listed.
    // Exactly these six codes come back; any other raw value falls through to nullopt.
    switch (KLVArchiveFormat(raw)) {
    case KLVArchiveFormat::empty:
    case KLVArchiveFormat::tar:
    case KLVArchiveFormat::zip:
    case KLVArchiveFormat::sevenz:
    case KLVArchiveFormat::rar:
    case KLVArchiveFormat::rar5:
        return KLVArchiveFormat(raw);
    }
    return std::nullopt;
}

std::optional<KLVArchiveCompressLevel> compressLevelFromRaw(qint64 raw)
{
    // These enums are contiguous, so a range check is enough: for the level, 5 is accepted as
    // highest and 6 is rejected.
    if (raw < qint64(KLVArchiveCompressLevel::none) || raw > qint64(KLVArchiveCompressLevel::highest))
        return std::nullopt;
    return KLVArchiveCompressLevel(raw);
}

std::optional<KLVArchiveEncryptMode> encryptModeFromRaw(qint64 raw)
{
    if (raw < qint64(KLVArchiveEncryptMode::unencrypt) || raw > qint64(KLVArchiveEncryptMode::meta))
        return std::nullopt;
    return KLVArchiveEncryptMode(raw);
}

std::optional<KLVArchiveCleanOption> cleanOptionFromRaw(qint64 raw)
{
    if (raw < qint64(KLVArchiveCleanOption::none) || raw > qint64(KLVArchiveCleanOption::hidden))
        return std::nullopt;
    return KLVArchiveCleanOption(raw);
}

QList<KLVArchiveCleanOption> ignoredCleanGroups(bool temporaryFiles, bool versionControlFiles, bool hiddenFiles)
{
    QList<KLVArchiveCleanOption> groups;
    // Order is fixed by these steps: (true, false, true) yields macos_tempfiles,
    // windows_tempfiles, hidden.
    if (temporaryFiles)
        groups << KLVArchiveCleanOption::macos_tempfiles << KLVArchiveCleanOption::windows_tempfiles;
    if (versionControlFiles)
        groups << KLVArchiveCleanOption::git << KLVArchiveCleanOption::svn;
    if (hiddenFiles)
        groups << KLVArchiveCleanOption::hidden;
    return groups;
}
