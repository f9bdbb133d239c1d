// Any bytes as the end of a ZIP file: the central-directory comment reader
// and the listing made from the directory.
#include "ZipDirectory.h"
#include "ZipListing.h"

#include <QBuffer>

#include <clocale>

// The listing is made only where names are UTF-8, as in the program's locale.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    readZipComments(buffer);
    listZipDirectory(buffer);
    return 0;
}
