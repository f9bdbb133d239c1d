// Any bytes as the end of a ZIP file: the central-directory comment reader.
#include "carchive/ZipDirectory.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    readZipComments(buffer);
    return 0;
}
