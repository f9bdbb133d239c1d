#pragma once

#include "K7ArchiveEntry.h"

#include <QString>

// What a 7z extraction or creation reports while it runs, on the thread that
// runs it. The entry may be absent when the step names none.

class K7EntryExtractDelegate
{
public:
    virtual ~K7EntryExtractDelegate() = default;
    // current of total done; answer false to stop the extraction.
    virtual bool onEntryExtractUpdate(const K7ArchiveEntry::Ref &entry, quint64 current, quint64 total) = 0;
    virtual void onEntryExtractFailed(const K7ArchiveEntry::Ref &entry, const QString &error) = 0;
    virtual void onEntryExtractFinished(const K7ArchiveEntry::Ref &entry) = 0;
};

class K7EntryCompressDelegate
{
public:
    virtual ~K7EntryCompressDelegate() = default;
    // current of total done; answer false to stop writing.
    virtual bool onEntryCompressUpdate(const K7ArchiveEntry::Ref &entry, quint64 current, quint64 total) = 0;
    // The archive was not written (also after a stop); nothing of it is left.
    virtual void onEntryCompressFailed(const K7ArchiveEntry::Ref &entry, const QString &error) = 0;
    // The archive is complete at its path.
    virtual void onEntryCompressFinished(const K7ArchiveEntry::Ref &entry) = 0;
};
