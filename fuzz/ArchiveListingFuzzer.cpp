// Any bytes as an archive: detection and listing through the archive
// library bridge, as opening a file does.
#include "FuzzInput.h"
#include "ProcessSetup.h"
#include "CArchive.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ProcessSetup::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray path = QFile::encodeName(fuzzInputFile(data, size));
    CArchive *record = carchive_new(path.constData());
    carchive_detect(record);
    carchive_list(record);
    // Again as a listing that takes each entry as its header is read.
    record->_expectEntries = [](size_t) {};
    record->_takeEntry = [](const CArchiveEntry &) { return true; };
    carchive_detect(record);
    carchive_free(&record);
    return 0;
}
