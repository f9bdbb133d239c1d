#pragma once

#include "ReaderProtocol.h"

#include <QString>

#include <functional>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct CArchive;
class ReadBudget;

// Runs a pass of the archive library over an archive from outside in a
// pelkor-reader process of its own, so that an archive that crashes the
// library, makes it loop or grow without bound fails its own job and nothing
// else. Called on the archive's task queue, which it blocks until the pass
// has ended; the main thread never waits on it.
//
// The reader is handed the request (with any password) and the record's
// volumes as open descriptors on a socket. A pass takes the idle reader kept
// started ahead of need when there is one, so that it does not wait for the
// reader to load, and another is started once the pass has ended. Its answer leaves the record as the
// bridge's pass would have in the program: entries appended, what the pass
// found, its failure and why. A reader that crashes, is killed, runs out of
// the memory it may use or says what the protocol does not allow fails the
// pass (-1) with a text for the person in the record (its _errno ECANCELED,
// so that it is told as it is, like a read budget's reasons).
//
// The reader is killed at once when the budget's cancel check says so, when
// it has said nothing for the stall limit and half of it again (stuck inside
// the library), and when the application is about to quit: no reader
// outlives the program (each also dies with the thread that started it; the
// idle one's thread lasts as long as the program).
namespace ReaderProcess {

// The pass's result, or -1 when it failed, its read budget stopped it or
// the reader failed.
int run(ReaderProtocol::Pass pass, CArchive &record, ReadBudget *budget = nullptr);

// An extraction in a reader: the request's target (the folder the plan's
// outputs are relative to), its folder for links and its flags, and the plan
// for the entries (sent after the request). Told to the caller as the reader
// goes: each entry's result and the bytes written; then, for an entry
// written whole that could not be moved to its place, why.
struct Extraction
{
    ReaderProtocol::Request request;
    std::vector<ReaderProtocol::PlanItem> plan;
    // By plan item: whether the listing holds it as a symbolic link. Only
    // these are placed as links, and only where they lead inside the folder
    // for links.
    std::vector<bool> links;
    std::function<void(const ReaderProtocol::EntryResult &)> entryDone;
    std::function<void(uint64_t bytes, uint32_t item)> written;
    std::function<bool()> canceled;
    std::function<void(uint32_t item, const QString &error)> placementFailed;
};

// Runs the extraction pass: its result as run's. The reader is granted no
// folder of the person's: it writes into a working folder of the job's
// inside the target (ExtractionStaging), and what it wrote whole moves to
// its place below the target once the pass has ended, however it ended
// (the hidden files of what it left unfinished go with the working folder).
// A link or special file found there that no plan item stands for fails the
// pass, and is not placed.
// `answered` tells whether the reader ended the pass itself (false: it
// crashed, was killed or stopped answering).
int extract(CArchive &record, const Extraction &extraction, bool &answered);

// A rewrite's copy in a reader: the entries the rewrite drops, by stored
// name and kind (their data is not sent), and what takes each header and
// each block of its data as the reader goes; either stops the copy with
// false. The reader waits while they work.
struct Copy
{
    std::vector<ReaderProtocol::PlanItem> dropped;
    std::function<bool(const ReaderProtocol::CopiedHeader &)> header;
    std::function<bool(std::string_view data)> data;
    std::function<bool()> canceled;
};

// Runs the copy pass: its result as run's (a copy that header or data
// stopped fails as a reader that broke the protocol, whose text the caller
// replaces with its own).
int copy(CArchive &record, const Copy &job);

// Kills every reader running, the idle one too; none starts after it.
// Called as the application is about to quit.
void stopAll();

// Starts the idle reader the next pass takes, when none is kept: called where
// passes are to come, so that the first one finds it ready too.
void startSpare();

// The idle reader the next pass takes, -1 while none is kept: for a look
// from outside.
pid_t spare();

} // namespace ReaderProcess
