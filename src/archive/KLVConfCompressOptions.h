#pragma once

#include "KLVArchive.h"

namespace KLVConf {

// A compression request built from the compression settings, for the
// compressions that start from the stored defaults. The caller adds the files.
KLVArchive::CompressOptions compressOptions();

} // namespace KLVConf
