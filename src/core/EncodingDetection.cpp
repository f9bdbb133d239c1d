#include "EncodingDetection.h"

namespace KLVUtils {

std::optional<QString> detectEncoding(QByteArrayView bytes, std::optional<KLVEncoding> encoding)
{
    if (encoding)
        return decodeText(*encoding, bytes);
    if (std::optional<QString> text = decodeText(KLVEncoding::utf_8, bytes))
        return text;
    // Names written by Chinese Windows archivers.
    return decodeText(KLVEncoding::gb18030, bytes);
}

} // namespace KLVUtils
