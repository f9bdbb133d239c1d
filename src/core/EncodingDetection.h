#pragma once

#include "KLVEncoding.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace KLVUtils {

// Bytes of unknown encoding (an entry name stored without a declared encoding,
// an archive comment) as text. A given encoding decides alone, even when the
// bytes are not valid in it. Without one the bytes are read as UTF-8, then as
// GB 18030, strictly both times. Nothing when they cannot be decoded.
std::optional<QString> detectEncoding(QByteArrayView bytes, std::optional<KLVEncoding> encoding);

} // namespace KLVUtils
