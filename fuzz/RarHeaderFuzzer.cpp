// Any bytes as RAR 4 or RAR 5 headers.
#include "RarHeaderReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RarHeaderReader::read(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
