#include "KLVArchive.h"

std::optional<KLVArchive::Format> KLVArchive::formatFromRaw(qint64 raw)
{
    switch (Format(raw)) {
    case Format::empty:
    case Format::tar:
    case Format::zip:
    case Format::sevenz:
    case Format::rar:
    case Format::rar5:
        return Format(raw);
    }
    return std::nullopt;
}

std::optional<KLVArchive::CompressLevel> KLVArchive::compressLevelFromRaw(qint64 raw)
{
    if (raw < qint64(CompressLevel::none) || raw > qint64(CompressLevel::highest))
        return std::nullopt;
    return CompressLevel(raw);
}

std::optional<KLVArchive::EncryptMode> KLVArchive::encryptModeFromRaw(qint64 raw)
{
    if (raw < qint64(EncryptMode::unencrypt) || raw > qint64(EncryptMode::meta))
        return std::nullopt;
    return EncryptMode(raw);
}

std::optional<KLVArchive::CleanOption> KLVArchive::cleanOptionFromRaw(qint64 raw)
{
    if (raw < qint64(CleanOption::none) || raw > qint64(CleanOption::hidden))
        return std::nullopt;
    return CleanOption(raw);
}
