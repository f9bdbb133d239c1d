// Any bytes as a settings file: reading every value type.
#include "FuzzInput.h"
#include "SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SettingsStore store(fuzzInputFile(data, size));
    for (const char *key : {"bool", "int", "uint", "double", "text", "texts", "bytes", "map"})
        store.value(QString::fromLatin1(key));
    return 0;
}
