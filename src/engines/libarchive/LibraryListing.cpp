#include "LibraryListing.h"

#include "CArchive.h"
#include "EncodingDetection.h"
#include "KLVArchiveDefault.h"
#include "LibraryFailures.h"
#include "ReadBudget.h"
#include "ReaderProcess.h"
#include "ZipListing.h"

#include <QScopeGuard>

#include <archive.h>

LibraryListing::LibraryListing(KLVArchiveDefault &archive, KLVArchiveContents &contents, ReadBudget &budget)
    : m_archive(archive)
    , m_contents(contents)
    , m_budget(budget)
{
}

bool LibraryListing::run()
{
    // Files are placed without the path index; in the rare archive that
    // names a path twice, the entries are placed again with it, so that
    // each name is one node as before.
    m_contents.placeFilesUnindexed();
    const bool listed = listEntries();
    if (m_contents.endUnindexedPlacement())
        return listed;
    m_contents.dropTree();
    // A listing read from the directory as it went is read again.
    if (m_archive.carchive->_listingStreamed)
        return listEntries();
    placeListedEntries();
    return listed;
}

bool LibraryListing::placeListedEntries()
{
    m_archive.forgetNames();
    CArchive *record = m_archive.carchive;
    m_contents.expectEntries(qsizetype(record->entries.size()));
    bool anyEncrypted = false;
    for (const CArchiveEntry &entry : record->entries) {
        m_archive.makeNode(m_contents, entry);
        anyEncrypted = anyEncrypted || entry.encrypted;
    }
    return anyEncrypted;
}

void LibraryListing::dropStreamed()
{
    m_contents.dropTree();
    m_archive.forgetNames();
    m_anyEncrypted = false;
    m_streamed = false;
}

bool LibraryListing::listEntries()
{
    CArchive *record = m_archive.carchive;
    if (!record || record->_w) {
        m_archive.noteFailure(LibraryFailures::tr("The archive cannot be opened."));
        return false;
    }
    record->_budget = &m_budget;
    // A listing goes into the tree entry by entry as it is read, without a
    // list of all its entries beside the tree; only hard links are kept
    // there too, for extraction. A name that is not UTF-8 waits for that
    // list: legacy names are judged all together.
    m_anyEncrypted = false;
    m_streamed = false;
    m_legacyNames = false;
    m_archive.m_namesCharset.reset();
    m_archive.forgetNames();
    record->_expectEntries = [this](size_t entries) { m_contents.expectEntries(qsizetype(entries)); };
    record->_takeEntry = [this, record](const CArchiveEntry &entry) {
        const QByteArrayView name(entry.pathname.data(), qsizetype(entry.pathname.size()));
        if (!m_archive._encoding && !name.isValidUtf8()) {
            m_legacyNames = true;
            return false;
        }
        m_streamed = true;
        m_archive.makeNode(m_contents, entry);
        m_anyEncrypted = m_anyEncrypted || entry.encrypted;
        if (entry.hardlink)
            record->entries.push_back(entry);
        return true;
    };
    const auto unbudgeted = qScopeGuard([record] {
        record->_budget = nullptr;
        record->_expectEntries = nullptr;
        record->_takeEntry = nullptr;
    });
    if (!detect()) {
        m_archive.noteRecordFailure();
        return false;
    }
    const int status = readEntries();
    if (!record->_listingStreamed)
        placeRecordEntries();
    summarize();
    if (status != 0) {
        m_archive.noteRecordFailure();
        return false;
    }
    m_contents.writable = m_archive.computeWritable();
    return true;
}

bool LibraryListing::detect()
{
    CArchive *record = m_archive.carchive;
    // A ZIP is listed from its central directory here; anything else by the
    // archive library, in a reader process. Whether the library takes a ZIP
    // with data before it for one is a reader's to tell too: one that cannot
    // tell leaves the file to the library's pass. A reader whose detection
    // its budget stopped is not given a second pass.
    const bool listedHere = carchive_detect_from_zip_directory(record, [this](CArchive *detected) {
        return ReaderProcess::run(ReaderProtocol::Pass::firstFormat, *detected, &m_budget);
    });
    // Its previews and extractions run in a reader: one is readied meanwhile.
    // A file the directory did not settle (another format's, with a ZIP
    // after it) is the library's to list, whatever the directory handed over.
    if (listedHere)
        ReaderProcess::startSpare();
    else if (m_streamed)
        dropStreamed();
    if ((!listedHere && ReaderProcess::run(ReaderProtocol::Pass::detect, *record, &m_budget) != 0) || m_budget.spent())
        return false;
    if (m_streamed && !record->_listingStreamed)
        dropStreamed();
    m_contents.formatCode = record->_format;
    if (record->comment)
        m_contents.comment = KLVArchiveDefault::commentText(*record->comment);
    return true;
}

int LibraryListing::readEntries()
{
    CArchive *record = m_archive.carchive;
    // The listing detection made is used once; a later load reads again.
    int status = 0;
    if (!record->_listingComplete) {
        record->entries.clear();
        record->fileCount = 0;
        record->folderCount = 0;
        if (m_legacyNames)
            record->_takeEntry = nullptr;
        status = ReaderProcess::run(ReaderProtocol::Pass::list, *record, &m_budget);
    }
    record->_listingComplete = false;
    m_contents.encrypted = encryptModeFromRaw(record->encrypted).value_or(KLVArchive::EncryptMode::unencrypt);
    return status;
}

void LibraryListing::placeRecordEntries()
{
    CArchive *record = m_archive.carchive;
    QList<QByteArrayView> names;
    names.reserve(qsizetype(record->entries.size()));
    for (const CArchiveEntry &entry : record->entries)
        names.append(QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())));
    // Legacy ZIP names from DOS and Windows are in their maker's OEM code page.
    const bool oemMaker = (record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP
        && record->filenames.size() == 1
        && std::any_of(names.cbegin(), names.cend(), [](QByteArrayView name) { return !name.isValidUtf8(); })
        && zipLegacyNamesFromDosOrWindows(record->filenames.front());
    m_archive.m_namesCharset = KLVUtils::detectCharset(names, oemMaker);
    m_anyEncrypted = placeListedEntries();
}

void LibraryListing::summarize()
{
    const CArchive *record = m_archive.carchive;
    // A listing can find encryption the first look missed.
    if (m_anyEncrypted && m_contents.encrypted == KLVArchive::EncryptMode::unencrypt)
        m_contents.encrypted = KLVArchive::EncryptMode::data;
    m_contents.packedSize = record->packedSize;
    m_contents.fileCount = record->fileCount;
    m_contents.folderCount = record->folderCount;
    // A lone compressed stream is named after its archive, whatever name its
    // header stores (as gunzip names it without -N).
    m_contents.isDataMode = (record->_format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW
        && m_contents.fileCount == 1 && m_contents.folderCount == 0 && m_contents.root->children().size() == 1;
    m_archive.m_dataMode = m_contents.isDataMode;
}
