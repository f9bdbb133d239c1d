#pragma once

#include "KLVArchiveTypes.h"

// An archive on disk, as every window sees it.
class KLVArchive
{
public:
    using Format = KLVArchiveFormat;
    using CompressLevel = KLVArchiveCompressLevel;
    using EncryptMode = KLVArchiveEncryptMode;
    using CleanOption = KLVArchiveCleanOption;
    using CompressOptions = KLVArchiveCompressOptions;
};
