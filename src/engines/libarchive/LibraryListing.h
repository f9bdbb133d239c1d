#pragma once

class KLVArchiveContents;
class KLVArchiveDefault;
class ReadBudget;

// The listing of an archive the library reads, into the tree it hands over:
// a ZIP from its central directory here, anything else by the library in a
// reader, each entry placed in the tree as it is read unless names that are
// not UTF-8 wait to be judged all together. On the archive's task queue.
class LibraryListing
{
public:
    LibraryListing(KLVArchiveDefault &archive, KLVArchiveContents &contents, ReadBudget &budget);

    // Lists the archive into the contents; false (with the reason noted on
    // the archive) when it could not be listed to its end.
    bool run();

private:
    // One pass of the listing: the archive read and every entry placed.
    bool listEntries();
    // Detects the format (a ZIP's listing comes with it); false when the
    // archive cannot be read.
    bool detect();
    // Reads the entries the detection did not; the pass's status.
    int readEntries();
    // Places the entries the record holds, their names judged together.
    void placeRecordEntries();
    // Places the entries the reader holds; whether any is encrypted.
    bool placeListedEntries();
    // The totals and what the listing found of the archive as a whole.
    void summarize();
    // What went into the tree as it was read is dropped when it turns out
    // not to be the listing that holds.
    void dropStreamed();

    KLVArchiveDefault &m_archive;
    KLVArchiveContents &m_contents;
    ReadBudget &m_budget;
    bool m_anyEncrypted = false;
    bool m_streamed = false;
    bool m_legacyNames = false;
};
