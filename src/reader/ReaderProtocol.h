#pragma once

// What the program and pelkor-reader say to each other: the one place where
// their messages are written and read, used by both sides.
//
// Descriptors of the reader, set up by the program that starts it:
//   requestDescriptor  a socket: the request, one message, then closed by the
//                      program; the archive's volumes, open for reading,
//                      travel with its first bytes (first first);
//   replyDescriptor    the reader's messages: any number of entry batches
//                      and progress notes (or an extraction's results, or a
//                      copy's headers and data), then one status.
// A reader may be started before the program knows what it will read: it
// waits for its request with everything loaded that it runs on.
// A message is its length (4 bytes, little-endian, counting what follows),
// its type (1 byte) and its fields: integers little-endian, texts and names
// as their raw bytes after a 4-byte length. A password travels only in the
// request, never in the reader's arguments or environment.

#include "CArchive.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ReaderProtocol {

inline constexpr int requestDescriptor = 3;
inline constexpr int replyDescriptor = 4;
// No message is longer: a reader that says otherwise breaks the protocol.
inline constexpr uint32_t longestMessage = 64u << 20;
// The reader's exit status when it ran out of the memory it was allowed.
inline constexpr int memoryExhaustedExit = 3;
// The reader's exit status when it could not confine itself, so read nothing.
inline constexpr int unconfinedExit = 4;
// The reader's exit status when the system offers neither Landlock nor user
// namespaces, one of which keeps it to its own files: it read nothing.
inline constexpr int unconfinableExit = 5;

// The reading passes a reader runs, one per run.
enum class Pass : uint8_t {
    detect = 1, // carchive_detect_with_library
    list, // carchive_list
    validatePassword, // carchive_validate_password
    extract, // writes the entries an extraction plan names (below)
    copy, // hands over every header and its data, for a rewrite (below)
    firstFormat, // carchive_read_first_format
};

struct Request
{
    Pass pass = Pass::detect;
    uint32_t volumeCount = 0;
    std::optional<std::string> password;
    int64_t stallLimitMs = 0; // the read budget's stall limit
    uint64_t memoryLimit = 0; // the reader's address space in bytes; 0: unlimited
    // The reader sees its volumes by descriptor, not by name: whether the
    // first one's name says it is an mtree listing travels with the request.
    bool namedAsMtree = false;
    // The RAR engine's passes: the reader reads with the RAR formats alone.
    bool rarFormatsOnly = false;
    // An extraction: the folder it writes in (absolute), the folder no
    // symbolic link may lead out of, how many plan items follow the request
    // (a copy's: the entries whose data it need not send),
    // whether an entry the plan does not name fails (an extraction of the
    // whole archive) rather than being passed over, and whether a ZIP's
    // planned members may be read alone from where its directory puts them.
    std::string target;
    std::string linksStayIn;
    // The token the hidden names of its unfinished files carry: the
    // program's own, so that it removes what a reader that died left.
    std::string hiddenNameToken;
    uint32_t planItems = 0;
    bool everyEntryPlanned = false;
    bool readsPlannedMembers = false;
};

enum class MessageType : uint8_t {
    request = 1,
    entries, // a batch of listed entries
    progress, // the pass moved on, and how far into its input
    status, // the pass's end: its result and what it found
    plan, // a batch of an extraction's plan items, after the request
    extracted, // a batch of what an extraction did with the entries it met
    written, // an extraction's data written so far
    header, // a copy's next header
    data, // a block of the data of a copy's current header
};

// A message's type and fields, as read from the pipe.
struct Message
{
    MessageType type;
    std::string_view fields;
};

std::string encodeRequest(const Request &request);
std::optional<Request> decodeRequest(const Message &message);

// The longest stored name a listing sends: one byte beyond the longest path
// the program writes, so that a longer name, sent cut to this length, still
// reads as too long; the program takes no longer one. An extraction meets
// entries by their names cut alike (planKey).
inline constexpr size_t longestName = (64u << 10) + 1;
std::string_view listedName(std::string_view rawName);

// Entries are sent in batches: appended to one until it is large enough,
// then framed as a message.
void appendEntry(std::string &batch, const CArchiveEntry &entry);
std::string encodeEntries(const std::string &batch);
bool decodeEntries(const Message &message, std::vector<CArchiveEntry> &entries);
// Hands each entry of the batch to `take` as it is decoded (the entry is
// reused for the next one: take what is kept); false when the batch breaks
// the protocol.
bool decodeEntries(const Message &message, const std::function<void(CArchiveEntry &)> &take);
// A batch this long is sent.
inline constexpr size_t batchBytes = 64 << 10;

// The pass moved on: how far into the input (all volumes one after the
// other) it has read.
std::string encodeProgress(uint64_t inputRead);
bool decodeProgress(const Message &message, uint64_t &inputRead);

// The end of a pass: its result, the failure's text and reason, and what
// the pass learned of the archive (detection: format, encryption, comment,
// whether the listing is complete, the compression filters; a listing: the
// counts; the first header's format).
std::string encodeStatus(const CArchive &record, int result, Pass pass);
// Gives the record what the status of the pass says; its result in `result`.
bool decodeStatus(const Message &message, Pass pass, CArchive &record, int &result);

// What an extraction does with an entry, decided by the program, which holds
// the listing: the reader meets each entry by its stored name and kind and
// applies the item, without asking back.
struct PlanItem
{
    enum class Action : uint8_t { skip, makeFolder, writeFile };
    std::string rawName;
    bool folder = false;
    Action action = Action::skip;
    // Applied to the first entry of the name only; later ones are passed over.
    bool once = false;
    // Relative to the request's target.
    std::string output;
    // A hard link: where its target's data was written, relative to the target.
    std::optional<std::string> hardlinkOutput;
    // Applied only to the entries of its name and kind at these places among
    // them, in the archive's order (0: the first); empty: to every one. A
    // ZIP name held both marked UTF-8 and not (CArchiveEntry::nameMarkedUtf8)
    // is two names, each with its item: only their places tell their entries
    // apart.
    std::vector<uint32_t> places;
    // A file whose data the library does not check: the CRC-32 they must
    // have (see carchive_read_entry_begin).
    std::optional<uint32_t> dataCrc;
};

// An item or an entry by stored name (as listed) and kind: the name followed
// by a byte for the kind, which keeps every pair apart.
std::string planKey(std::string_view rawName, bool folder);

// Plan items are sent like entries: in batches, each framed as a message.
void appendPlanItem(std::string &batch, const PlanItem &item);
std::string encodePlan(const std::string &batch);
bool decodePlan(const Message &message, std::vector<PlanItem> &items);

// What became of one entry an extraction met: the plan item it applied
// (unplannedItem and the stored name for an entry the plan does not name),
// and whether it was written, or why not (in the record's terms).
struct EntryResult
{
    static constexpr uint32_t unplannedItem = UINT32_MAX;
    uint32_t item = unplannedItem;
    std::string rawName; // for an unplanned entry only
    bool done = false;
    int errorNumber = 0;
    std::string error;
    CArchiveRefusal refusal = CArchiveRefusal::none;
    std::string refusalDetail;
};

void appendResult(std::string &batch, const EntryResult &result);
std::string encodeResults(const std::string &batch);
bool decodeResults(const Message &message, std::vector<EntryResult> &results);

// A header a copy met, and the refusal (with its detail) of a ZIP member
// that is never written out: its data does not follow.
struct CopiedHeader
{
    CArchiveHeader header;
    CArchiveRefusal refusal = CArchiveRefusal::none;
    std::string refusalDetail;
};

std::string encodeHeader(const CopiedHeader &copied);
bool decodeHeader(const Message &message, CopiedHeader &copied);
// The data of the last header, in blocks of at most copyBlockBytes, each
// framed as a message whose fields are its bytes.
std::string encodeData(const char *data, size_t size);
inline constexpr size_t copyBlockBytes = 100 << 10;

// An extraction's bytes written so far, and the plan item it writes.
std::string encodeWritten(uint64_t bytes, uint32_t item);
bool decodeWritten(const Message &message, uint64_t &bytes, uint32_t &item);

// Collects bytes read from a pipe and hands out whole messages.
class MessageReader
{
public:
    void append(const char *data, size_t size) { m_buffer.append(data, size); }
    // The next whole message, if one is there; a message that breaks the
    // protocol (too long, of no known type) sets broken() instead. The
    // message stays valid until the next call.
    std::optional<Message> next();
    bool broken() const { return m_broken; }
    // Bytes left that make no whole message.
    bool holdsPart() const { return m_consumed < m_buffer.size(); }

private:
    std::string m_buffer;
    size_t m_consumed = 0;
    bool m_broken = false;
};

// Sends the request's bytes on the socket with the descriptors, which go with
// the first of them (as many with each byte as the kernel passes in one
// message); false when the socket is closed or the request is too short to
// carry them all. Told without a signal when the reader is gone.
bool sendWithDescriptors(int socket, std::string_view bytes, const std::vector<int> &descriptors);

// Reads the socket until the program closes it, collecting the bytes and the
// descriptors that come with them (close-on-exec); false on a failure or
// when more descriptors came than one message may carry.
bool receiveWithDescriptors(int socket, MessageReader &reader, std::vector<int> &descriptors);

} // namespace ReaderProtocol
