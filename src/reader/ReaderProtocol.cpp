/*
 * Encodes and decodes the messages exchanged over a socket. Each message is a little-endian 32-bit
 * length that counts the type byte and body, then a type byte, then the body. Fields appends
 * fixed-width little-endian integers and length-prefixed texts to a string. FieldReader reads them
 * back and latches a failure on any overrun, so each decoder checks ok() and atEnd() once after
 * reading everything. Batch messages (entries, plan, results) are built by appending items to one
 * string and then framing it, and their decoders loop until the body is used up; status decoding
 * takes the Pass to know which fields were sent, so both ends must pass the same one.
 */
#include "ReaderProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace ReaderProtocol {

namespace {

// Fields, appended one after another to a message's body.
class Fields
{
public:
    // Holds a reference to the body, so the string must outlive the Fields; every put appends to
    // its end.
    explicit Fields(std::string &body)
        : m_bytes(body)
    {
    }

    void put8(uint8_t value) { m_bytes.push_back(char(value)); }
    void put32(uint32_t value)
    {
        // Low byte first: 0x01020304 is appended as the bytes 04 03 02 01, which get32 reassembles
        // in the same order.
        for (int shift = 0; shift < 32; shift += 8)
            put8(uint8_t(value >> shift));
    }
    void put64(uint64_t value)
    {
        // The low 32 bits go first, then the high 32, matching get64.
        put32(uint32_t(value));
        put32(uint32_t(value >> 32));
    }
    void putText(std::string_view text)
    {
        // A 32-bit length prefix and then the raw bytes with no terminator; an empty text is four
        // zero bytes.
        put32(uint32_t(text.size()));
        m_bytes.append(text);
    }
    void putOptionalText(const std::optional<std::string> &text)
    {
        // A presence byte, 1 or 0, and the text only after a 1.
        put8(text ? 1 : 0);
        if (text)
            putText(*text);
    }
    void putOptionalCodes(const std::optional<std::vector<int>> &codes)
    {
        put8(codes ? 1 : 0);
        if (!codes)
            return;
        // The count and then each code as 32 bits; a negative code such as -1 travels as
        // 0xFFFFFFFF and int() turns it back into -1.
        put32(uint32_t(codes->size()));
        for (const int code : *codes)
            put32(uint32_t(code));
    }

private:
    std::string &m_bytes;
};

// The message of the type with the body: its length, its type, the body.
std::string frame(MessageType type, std::string_view body)
{
    std::string message;
    // Five extra bytes: four for the length and one for the type.
    message.reserve(body.size() + 5);
    Fields header(message);
    // The length counts the type byte with the body, so a 10-byte body is framed with 11; a zero
    // length can therefore never be valid.
    header.put32(uint32_t(body.size() + 1));
    header.put8(uint8_t(type));
    message.append(body);
    return message;
}

// Fields read one after another; any read past the end fails all that follow.
class FieldReader
{
public:
    // Only views the bytes, so the buffer behind the view must stay unchanged while the reader is
    // in use.
    explicit FieldReader(std::string_view fields)
        : m_fields(fields)
    {
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_fields.empty(); }

    uint8_t get8()
    {
        const std::string_view byte = take(1);
        // After a failure every read yields 0, so decoders can read on and check ok() once at the
        // end.
        return byte.empty() ? 0 : uint8_t(byte[0]);
    }
    uint32_t get32()
    {
        uint32_t value = 0;
        // Reassembles the bytes in the order put32 wrote them, low byte first.
        for (int shift = 0; shift < 32; shift += 8)
            value |= uint32_t(get8()) << shift;
        return value;
    }
    uint64_t get64()
    {
        // The low half is read into its own variable because the two operands of | are unsequenced
        // and the reads must happen in order.
        const uint64_t low = get32();
        return low | uint64_t(get32()) << 32;
    }
    std::string getText()
    {
        std::string text;
        getText(text);
        return text;
    }
    // Into a text already there, whose room is used again.
    void getText(std::string &text)
    {
        // When the length runs past the rest of the fields, take fails and the text is set to
        // empty.
        const uint32_t length = get32();
        text.assign(take(length));
    }
    // A text that follows only when `present`.
    std::optional<std::string> getOptionalText(bool present)
    {
        if (!present)
            return std::nullopt;
        std::string text = getText();
        // Once any read has failed, the result is nullopt rather than a partial text.
        return m_ok ? std::optional<std::string>(std::move(text)) : std::nullopt;
    }
    // A text after a byte that says whether it follows.
    std::optional<std::string> getOptionalText() { return getOptionalText(get8() != 0); }
    std::optional<std::vector<int>> getOptionalCodes()
    {
        // A zero presence byte, or 0 from a failed read, means no codes.
        if (get8() == 0)
            return std::nullopt;
        std::vector<int> codes;
        // No more codes than the fields can hold.
        for (uint32_t count = get32(); m_ok && count > 0; --count)
            codes.push_back(int(get32()));
        return m_ok ? std::optional<std::vector<int>>(std::move(codes)) : std::nullopt;
    }

private:
    std::string_view take(size_t size)
    {
        // Once failed, every later take fails too, even of zero bytes; taking exactly what remains
        // succeeds and leaves the reader at its end.
        if (!m_ok || size > m_fields.size()) {
            m_ok = false;
            return {};
        }
        const std::string_view taken = m_fields.substr(0, size);
        m_fields.remove_prefix(size);
        return taken;
    }

    std::string_view m_fields;
    bool m_ok = true;
};

// Which of an entry's optional parts follow its fixed fields.
enum EntryFlag : uint8_t {
    // Bits of the entry's flag byte; each set bit means one more text follows, in this order.
    encryptedEntry = 1,
    hasHardlink = 2,
    hasSymlink = 4,
    hasComment = 8,
};

bool knownType(uint8_t type)
{
    // Accepts only type bytes from request to data inclusive; MessageReader::next treats anything
    // else as a broken stream.
    return type >= uint8_t(MessageType::request) && type <= uint8_t(MessageType::data);
}

bool knownRefusal(uint8_t refusal)
{
    // Refusal values run from 0 up to oversizedMember; decoders reject anything larger before
    // casting.
    return refusal <= uint8_t(CArchiveRefusal::oversizedMember);
}

} // namespace

// The field order here must match decodeRequest exactly, because the decoder rejects both short
// bodies and leftover bytes.
std::string encodeRequest(const Request &request)
{
    std::string body;
    Fields fields(body);
    fields.put8(uint8_t(request.pass));
    fields.put32(request.volumeCount);
    fields.putOptionalText(request.password);
    fields.put64(uint64_t(request.stallLimitMs));
    fields.put64(request.memoryLimit);
    fields.put8(request.namedAsMtree ? 1 : 0);
    fields.putText(request.target);
    fields.putText(request.linksStayIn);
    fields.putText(request.hiddenNameToken);
    fields.put32(request.planItems);
    // Two booleans share one byte: 1 for everyEntryPlanned, 2 for readsPlannedMembers, so both set
    // gives 3.
    fields.put8(uint8_t((request.everyEntryPlanned ? 1 : 0) | (request.readsPlannedMembers ? 2 : 0)));
    fields.put8(request.rarFormatsOnly ? 1 : 0);
    return frame(MessageType::request, body);
}

std::optional<Request> decodeRequest(const Message &message)
{
    if (message.type != MessageType::request)
        return std::nullopt;
    FieldReader fields(message.fields);
    Request request;
    // The pass byte is checked only after all fields are read, so a bad pass and a short body fail
    // the same way.
    const uint8_t pass = fields.get8();
    request.volumeCount = fields.get32();
    request.password = fields.getOptionalText();
    request.stallLimitMs = int64_t(fields.get64());
    request.memoryLimit = fields.get64();
    request.namedAsMtree = fields.get8() != 0;
    request.target = fields.getText();
    request.linksStayIn = fields.getText();
    request.hiddenNameToken = fields.getText();
    request.planItems = fields.get32();
    const uint8_t extraction = fields.get8();
    request.everyEntryPlanned = (extraction & 1) != 0;
    request.readsPlannedMembers = (extraction & 2) != 0;
    request.rarFormatsOnly = fields.get8() != 0;
    // Trailing bytes also fail, so a body with an extra field is never half-accepted.
    if (!fields.ok() || !fields.atEnd() || pass < uint8_t(Pass::detect) || pass > uint8_t(Pass::firstFormat))
        return std::nullopt;
    request.pass = Pass(pass);
    return request;
}

std::string_view listedName(std::string_view rawName)
{
    // Cuts a name to at most longestName bytes; substr on a view clamps, so shorter names come
    // back whole.
    return rawName.substr(0, longestName);
}

void appendEntry(std::string &batch, const CArchiveEntry &entry)
{
    Fields fields(batch);
    // The name is cut the same way planKey cuts it, so names listed here and plan keys stay
    // comparable.
    fields.putText(listedName(entry.pathname));
    fields.put64(uint64_t(entry.size));
    fields.put64(uint64_t(entry.packedSize));
    fields.put64(uint64_t(entry.createTime));
    fields.put64(uint64_t(entry.modifyTime));
    fields.put32(uint32_t(entry.mode));
    fields.put8(uint8_t((entry.encrypted ? encryptedEntry : 0) | (entry.hardlink ? hasHardlink : 0)
                        | (entry.symlink ? hasSymlink : 0) | (entry.comment ? hasComment : 0)));
    if (entry.hardlink)
        fields.putText(listedName(*entry.hardlink));
    // The symlink target is sent whole, while the hardlink name above is cut like a path name.
    if (entry.symlink)
        fields.putText(*entry.symlink);
    if (entry.comment)
        fields.putText(*entry.comment);
}

std::string encodeEntries(const std::string &batch)
{
    return frame(MessageType::entries, batch);
}

// One entry object is reused, and getText(into) keeps the storage of its path name; every field is
// assigned on each round, so nothing carries over after take moves from it. Entries handed on
// before a failure stay handed on, and false reports the failure.
bool decodeEntries(const Message &message, const std::function<void(CArchiveEntry &)> &take)
{
    if (message.type != MessageType::entries)
        return false;
    FieldReader fields(message.fields);
    CArchiveEntry entry;
    while (fields.ok() && !fields.atEnd()) {
        fields.getText(entry.pathname);
        entry.size = int64_t(fields.get64());
        entry.packedSize = int64_t(fields.get64());
        entry.createTime = time_t(fields.get64());
        entry.modifyTime = time_t(fields.get64());
        entry.mode = mode_t(fields.get32());
        const uint8_t flags = fields.get8();
        entry.encrypted = (flags & encryptedEntry) ? 1 : 0;
        entry.hardlink = fields.getOptionalText(flags & hasHardlink);
        entry.symlink = fields.getOptionalText(flags & hasSymlink);
        entry.comment = fields.getOptionalText(flags & hasComment);
        // Only a fully read entry reaches take; a cut-off last entry is dropped.
        if (fields.ok())
            take(entry);
    }
    return fields.ok();
}

bool decodeEntries(const Message &message, std::vector<CArchiveEntry> &entries)
{
    // Moving the entry out is fine because the loop reassigns every field before the next take.
    return decodeEntries(message, [&entries](CArchiveEntry &entry) { entries.push_back(std::move(entry)); });
}

std::string encodeProgress(uint64_t inputRead)
{
    std::string body;
    // A temporary Fields appends the single 64-bit count to body.
    Fields(body).put64(inputRead);
    return frame(MessageType::progress, body);
}

bool decodeProgress(const Message &message, uint64_t &inputRead)
{
    if (message.type != MessageType::progress)
        return false;
    FieldReader fields(message.fields);
    inputRead = fields.get64();
    // inputRead is written even when the body is short or too long, in which case the result is
    // false.
    return fields.ok() && fields.atEnd();
}

namespace {

// What a status says besides the failure: the format detection or the look
// at the first header found, what else detection found, and the counts of a
// pass that lists.
bool findsFormat(Pass pass)
{
    // The three helpers below choose which fields a status carries. A detect pass carries the
    // format, the detection fields and the counts; list carries only the counts; firstFormat
    // carries only the format; any other pass carries none of them.
    return pass == Pass::detect || pass == Pass::firstFormat;
}

bool detects(Pass pass)
{
    return pass == Pass::detect;
}

bool lists(Pass pass)
{
    return pass == Pass::detect || pass == Pass::list;
}

} // namespace

std::string encodeStatus(const CArchive &record, int result, Pass pass)
{
    std::string body;
    Fields fields(body);
    // Result and errno travel as 32-bit two's complement and are turned back by int() in
    // decodeStatus.
    fields.put32(uint32_t(result));
    fields.put32(uint32_t(record._errno));
    fields.putText(record._error);
    fields.put8(uint8_t(record._refusal));
    fields.putText(record._refusalDetail);
    if (findsFormat(pass))
        fields.put32(uint32_t(record._format));
    if (detects(pass)) {
        fields.put32(uint32_t(record.encrypted));
        fields.putOptionalText(record.comment);
        fields.put8(record._listingComplete ? 1 : 0);
        fields.putOptionalCodes(record._inputFilters);
    }
    if (lists(pass)) {
        fields.put32(record.fileCount);
        fields.put32(record.folderCount);
    }
    return frame(MessageType::status, body);
}

bool decodeStatus(const Message &message, Pass pass, CArchive &record, int &result)
{
    if (message.type != MessageType::status)
        return false;
    // Everything is read into locals and a scratch CArchive first, so record and result change
    // only once the whole body has checked out.
    FieldReader fields(message.fields);
    const int decodedResult = int(fields.get32());
    const int errorNumber = int(fields.get32());
    std::string error = fields.getText();
    const uint8_t refusal = fields.get8();
    std::string refusalDetail = fields.getText();
    CArchive found;
    if (findsFormat(pass))
        found._format = int32_t(fields.get32());
    if (detects(pass)) {
        found.encrypted = int32_t(fields.get32());
        found.comment = fields.getOptionalText();
        found._listingComplete = fields.get8() != 0;
        found._inputFilters = fields.getOptionalCodes();
    }
    if (lists(pass)) {
        found.fileCount = fields.get32();
        found.folderCount = fields.get32();
    }
    // Failure also covers leftover bytes and unknown refusals; record keeps its old values in
    // every such case.
    if (!fields.ok() || !fields.atEnd() || !knownRefusal(refusal))
        return false;
    result = decodedResult;
    record._errno = errorNumber;
    record._error = std::move(error);
    record._refusal = CArchiveRefusal(refusal);
    record._refusalDetail = std::move(refusalDetail);
    if (findsFormat(pass))
        record._format = found._format;
    if (detects(pass)) {
        record.encrypted = found.encrypted;
        record.comment = std::move(found.comment);
        record._listingComplete = found._listingComplete;
        record._inputFilters = std::move(found._inputFilters);
    }
    if (lists(pass)) {
        record.fileCount = found.fileCount;
        record.folderCount = found.folderCount;
    }
    return true;
}

namespace {

enum PlanFlag : uint8_t {
    // Bits of a plan item's flag byte; plannedHardlink, plannedDataCrc and plannedPlaces each
    // announce an optional field that follows output.
    plannedFolder = 1,
    plannedOnce = 2,
    plannedHardlink = 4,
    plannedDataCrc = 8,
    plannedPlaces = 16,
};

} // namespace

std::string planKey(std::string_view rawName, bool folder)
{
    // A folder key ends in '/', a file key ends in a NUL byte, so "a" as a folder gives "a/" and
    // "a" as a file gives "a\0", and the two never collide.
    std::string key(listedName(rawName));
    key.push_back(folder ? '/' : '\0');
    return key;
}

void appendPlanItem(std::string &batch, const PlanItem &item)
{
    Fields fields(batch);
    // The raw name is sent whole here, unlike entry names.
    fields.putText(item.rawName);
    fields.put8(uint8_t(item.action));
    // plannedPlaces is set only for a non-empty list, so an empty list sends neither count nor
    // places.
    fields.put8(uint8_t((item.folder ? plannedFolder : 0) | (item.once ? plannedOnce : 0)
                        | (item.hardlinkOutput ? plannedHardlink : 0) | (item.dataCrc ? plannedDataCrc : 0)
                        | (item.places.empty() ? 0 : plannedPlaces)));
    fields.putText(item.output);
    if (item.hardlinkOutput)
        fields.putText(*item.hardlinkOutput);
    if (item.dataCrc)
        fields.put32(*item.dataCrc);
    if (item.places.empty())
        return;
    fields.put32(uint32_t(item.places.size()));
    for (const uint32_t place : item.places)
        fields.put32(place);
}

std::string encodePlan(const std::string &batch)
{
    return frame(MessageType::plan, batch);
}

bool decodePlan(const Message &message, std::vector<PlanItem> &items)
{
    // Items are appended to those already in `items`, so several plan messages add up.
    if (message.type != MessageType::plan)
        return false;
    FieldReader fields(message.fields);
    while (fields.ok() && !fields.atEnd()) {
        PlanItem item;
        item.rawName = fields.getText();
        const uint8_t action = fields.get8();
        const uint8_t flags = fields.get8();
        item.output = fields.getText();
        if (flags & plannedHardlink)
            item.hardlinkOutput = fields.getText();
        if (flags & plannedDataCrc)
            item.dataCrc = fields.get32();
        if (flags & plannedPlaces) {
            // No more places than the fields can hold.
            for (uint32_t count = fields.get32(); fields.ok() && count > 0; --count)
                item.places.push_back(fields.get32());
        }
        // The action is checked after its fields are read; an unknown action fails the whole
        // message, though items appended before it stay in `items`.
        if (action > uint8_t(PlanItem::Action::writeFile))
            return false;
        item.action = PlanItem::Action(action);
        item.folder = (flags & plannedFolder) != 0;
        item.once = (flags & plannedOnce) != 0;
        // A cut-off last item is left out, and the false return reports it.
        if (fields.ok())
            items.push_back(std::move(item));
    }
    return fields.ok();
}

void appendResult(std::string &batch, const EntryResult &result)
{
    Fields fields(batch);
    fields.put32(result.item);
    // Only an unplanned item carries its raw name, because a planned item is named by its index.
    if (result.item == EntryResult::unplannedItem)
        fields.putText(result.rawName);
    fields.put8(result.done ? 1 : 0);
    // A done result ends at its done byte; the failure details follow only when it is not done.
    if (result.done)
        return;
    fields.put32(uint32_t(result.errorNumber));
    fields.putText(result.error);
    fields.put8(uint8_t(result.refusal));
    fields.putText(result.refusalDetail);
}

std::string encodeResults(const std::string &batch)
{
    return frame(MessageType::extracted, batch);
}

bool decodeResults(const Message &message, std::vector<EntryResult> &results)
{
    // Results are appended to `results`, so several messages add up; an unknown refusal fails the
    // message while earlier results stay.
    if (message.type != MessageType::extracted)
        return false;
    FieldReader fields(message.fields);
    while (fields.ok() && !fields.atEnd()) {
        EntryResult result;
        result.item = fields.get32();
        if (result.item == EntryResult::unplannedItem)
            result.rawName = fields.getText();
        result.done = fields.get8() != 0;
        if (!result.done) {
            result.errorNumber = int(fields.get32());
            result.error = fields.getText();
            const uint8_t refusal = fields.get8();
            if (!knownRefusal(refusal))
                return false;
            result.refusal = CArchiveRefusal(refusal);
            result.refusalDetail = fields.getText();
        }
        if (fields.ok())
            results.push_back(std::move(result));
    }
    return fields.ok();
}

namespace {

// Which of a header's optional parts follow.
enum HeaderFlag : uint8_t {
    // Bits of the header's flag byte; each set bit means its field follows, in this order.
    hasSize = 1,
    hasUserName = 2,
    hasGroupName = 4,
    hasHeaderSymlink = 8,
    hasHeaderHardlink = 16,
    hasDevice = 32,
    hasInode = 64,
};

void putTime(Fields &fields, const CArchiveTime &time)
{
    // Seconds and nanoseconds are written even when `set` is false, so each time takes 13 bytes.
    fields.put8(time.set ? 1 : 0);
    fields.put64(uint64_t(time.seconds));
    fields.put32(uint32_t(time.nanoseconds));
}

CArchiveTime getTime(FieldReader &fields)
{
    CArchiveTime time;
    time.set = fields.get8() != 0;
    time.seconds = int64_t(fields.get64());
    time.nanoseconds = long(fields.get32());
    return time;
}

} // namespace

std::string encodeHeader(const CopiedHeader &copied)
{
    const CArchiveHeader &header = copied.header;
    std::string body;
    Fields fields(body);
    fields.putText(header.pathname);
    fields.put32(uint32_t(header.mode));
    fields.put8(uint8_t((header.size ? hasSize : 0) | (header.userName ? hasUserName : 0)
                        | (header.groupName ? hasGroupName : 0) | (header.symlink ? hasHeaderSymlink : 0)
                        | (header.hardlink ? hasHeaderHardlink : 0) | (header.device ? hasDevice : 0)
                        | (header.inode ? hasInode : 0)));
    if (header.size)
        fields.put64(uint64_t(*header.size));
    // The texts go in the order userName, groupName, symlink, hardlink, which matches
    // decodeHeader's order.
    for (const std::optional<std::string> *text :
         {&header.userName, &header.groupName, &header.symlink, &header.hardlink}) {
        if (*text)
            fields.putText(**text);
    }
    if (header.device)
        fields.put64(*header.device);
    if (header.inode)
        fields.put64(uint64_t(*header.inode));
    fields.put64(uint64_t(header.uid));
    fields.put64(uint64_t(header.gid));
    for (const CArchiveTime *time : {&header.accessed, &header.modified, &header.changed, &header.created})
        putTime(fields, *time);
    fields.put32(header.links);
    fields.put64(header.specialDevice);
    fields.put64(header.flagsSet);
    fields.put64(header.flagsCleared);
    // Each list (attributes, ACL entries, sparse ranges) is written as a 32-bit count followed by
    // its items.
    fields.put32(uint32_t(header.attributes.size()));
    for (const auto &[name, value] : header.attributes) {
        fields.putText(name);
        fields.putText(value);
    }
    fields.put32(uint32_t(header.acl.size()));
    for (const CArchiveAclEntry &acl : header.acl) {
        fields.put32(uint32_t(acl.type));
        fields.put32(uint32_t(acl.permissions));
        fields.put32(uint32_t(acl.tag));
        fields.put32(uint32_t(acl.id));
        fields.putOptionalText(acl.name);
    }
    fields.put32(uint32_t(header.sparse.size()));
    for (const auto &[offset, length] : header.sparse) {
        fields.put64(uint64_t(offset));
        fields.put64(uint64_t(length));
    }
    // Refusal and its detail come last, after the header proper.
    fields.put8(uint8_t(copied.refusal));
    fields.putText(copied.refusalDetail);
    return frame(MessageType::header, body);
}

bool decodeHeader(const Message &message, CopiedHeader &copied)
{
    if (message.type != MessageType::header)
        return false;
    FieldReader fields(message.fields);
    CArchiveHeader &header = copied.header;
    // The header is reset first so nothing from an earlier header survives; it is filled as the
    // body is read, so on failure it holds a partial header while copied.refusal is left
    // unchanged.
    header = CArchiveHeader();
    header.pathname = fields.getText();
    header.mode = mode_t(fields.get32());
    const uint8_t flags = fields.get8();
    if (flags & hasSize)
        header.size = int64_t(fields.get64());
    header.userName = fields.getOptionalText(flags & hasUserName);
    header.groupName = fields.getOptionalText(flags & hasGroupName);
    header.symlink = fields.getOptionalText(flags & hasHeaderSymlink);
    header.hardlink = fields.getOptionalText(flags & hasHeaderHardlink);
    if (flags & hasDevice)
        header.device = fields.get64();
    if (flags & hasInode)
        header.inode = int64_t(fields.get64());
    header.uid = int64_t(fields.get64());
    header.gid = int64_t(fields.get64());
    for (CArchiveTime *time : {&header.accessed, &header.modified, &header.changed, &header.created})
        *time = getTime(fields);
    header.links = fields.get32();
    header.specialDevice = fields.get64();
    header.flagsSet = fields.get64();
    header.flagsCleared = fields.get64();
    // Each count is bounded by the fields that hold its items.
    for (uint32_t count = fields.get32(); fields.ok() && count > 0; --count) {
        std::string name = fields.getText();
        // The name is read into its own variable because the evaluation order of function
        // arguments is unspecified, and the name must come before the value.
        header.attributes.emplace_back(std::move(name), fields.getText());
    }
    for (uint32_t count = fields.get32(); fields.ok() && count > 0; --count) {
        CArchiveAclEntry acl;
        acl.type = int(fields.get32());
        acl.permissions = int(fields.get32());
        acl.tag = int(fields.get32());
        acl.id = int(fields.get32());
        acl.name = fields.getOptionalText();
        header.acl.push_back(std::move(acl));
    }
    for (uint32_t count = fields.get32(); fields.ok() && count > 0; --count) {
        const int64_t offset = int64_t(fields.get64());
        // The offset is read first for the same reason: the two reads must happen in the order
        // they were written.
        header.sparse.emplace_back(offset, int64_t(fields.get64()));
    }
    const uint8_t refusal = fields.get8();
    copied.refusalDetail = fields.getText();
    if (!fields.ok() || !fields.atEnd() || !knownRefusal(refusal))
        return false;
    copied.refusal = CArchiveRefusal(refusal);
    return true;
}

std::string encodeData(const char *data, size_t size)
{
    // The data message's body is the raw bytes, with no field encoding.
    return frame(MessageType::data, std::string_view(data, size));
}

std::string encodeWritten(uint64_t bytes, uint32_t item)
{
    std::string body;
    Fields fields(body);
    fields.put64(bytes);
    // The byte count goes first, then the item number, matching decodeWritten.
    fields.put32(item);
    return frame(MessageType::written, body);
}

bool decodeWritten(const Message &message, uint64_t &bytes, uint32_t &item)
{
    if (message.type != MessageType::written)
        return false;
    FieldReader fields(message.fields);
    bytes = fields.get64();
    item = fields.get32();
    return fields.ok() && fields.atEnd();
}

namespace {

// The most descriptors the kernel passes with one message (SCM_MAX_FD).
constexpr size_t descriptorsPerMessage = 253;

} // namespace

bool sendWithDescriptors(int socket, std::string_view bytes, const std::vector<int> &descriptors)
{
    // Big enough for the largest group of descriptors one message can carry.
    alignas(cmsghdr) char control[CMSG_SPACE(descriptorsPerMessage * sizeof(int))];
    size_t sent = 0;
    size_t passed = 0;
    while (sent < bytes.size()) {
        // The descriptors are sent in groups of at most 253, each on a sendmsg carrying a single
        // byte, and the rest of the bytes then go without descriptors. For example, 600
        // descriptors and 1000 bytes give three one-byte sends with 253, 253 and 94 descriptors,
        // then up to 997 bytes. With fewer bytes than groups the loop ends early and the result is
        // false.
        const size_t carried = std::min(descriptors.size() - passed, descriptorsPerMessage);
        iovec part {const_cast<char *>(bytes.data() + sent), carried > 0 ? 1 : bytes.size() - sent};
        msghdr header {};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        if (carried > 0) {
            header.msg_control = control;
            header.msg_controllen = CMSG_SPACE(carried * sizeof(int));
            cmsghdr *rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(carried * sizeof(int));
            std::memcpy(CMSG_DATA(rights), descriptors.data() + passed, carried * sizeof(int));
        }
        // MSG_NOSIGNAL makes a closed peer produce an error rather than SIGPIPE.
        const ssize_t wrote = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, since the loop could not make progress.
        if (wrote <= 0)
            return false;
        sent += size_t(wrote);
        passed += carried;
    }
    // Empty bytes skip the loop, so the result is true only when there were no descriptors either.
    return passed == descriptors.size();
}

bool receiveWithDescriptors(int socket, MessageReader &reader, std::vector<int> &descriptors)
{
    // Reads in blocks of 64 KiB.
    std::string block(64 << 10, '\0');
    alignas(cmsghdr) char control[CMSG_SPACE(descriptorsPerMessage * sizeof(int))];
    for (;;) {
        iovec part {block.data(), block.size()};
        msghdr header {};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks every received descriptor close-on-exec.
        const ssize_t got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        // MSG_CTRUNC means descriptors were dropped for lack of control room; descriptors already
        // collected stay in `descriptors` for the caller.
        if (got < 0 || (header.msg_flags & MSG_CTRUNC))
            return false;
        for (cmsghdr *attached = CMSG_FIRSTHDR(&header); attached; attached = CMSG_NXTHDR(&header, attached)) {
            if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS)
                continue;
            // The count of descriptors is the control length minus its header, divided by the size
            // of an int.
            const size_t count = (attached->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t n = 0; n < count; ++n) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(attached) + n * sizeof(int), sizeof descriptor);
                descriptors.push_back(descriptor);
            }
        }
        // Zero bytes mean the peer closed its end: the stream is over and true is returned.
        if (got == 0)
            return true;
        reader.append(block.data(), size_t(got));
    }
}

std::optional<Message> MessageReader::next()
{
    if (m_broken)
        return std::nullopt;
    // What earlier messages took is dropped before more is read after it.
    if (m_consumed > 0 && m_consumed >= m_buffer.size() / 2) {
        // The consumed prefix is erased only once it is at least half the buffer, so each byte is
        // moved a bounded number of times: with 100 bytes of which 60 are consumed, the 60 are
        // erased.
        m_buffer.erase(0, m_consumed);
        m_consumed = 0;
    }
    const size_t available = m_buffer.size() - m_consumed;
    // Five bytes, the length plus the type, must be present before a frame can be judged.
    if (available < 5)
        return std::nullopt;
    const auto *start = reinterpret_cast<const unsigned char *>(m_buffer.data() + m_consumed);
    const uint32_t length
        = uint32_t(start[0]) | uint32_t(start[1]) << 8 | uint32_t(start[2]) << 16 | uint32_t(start[3]) << 24;
    // A zero length cannot hold the type byte. A zero length, an oversized one or an unknown type
    // marks the reader broken for good, and every later call returns nullopt.
    if (length == 0 || length > longestMessage || !knownType(start[4])) {
        m_broken = true;
        return std::nullopt;
    }
    // The bytes after the length field must cover the type and the whole body; until then nullopt
    // means more bytes are needed.
    if (available - 4 < length)
        return std::nullopt;
    // The fields view points into m_buffer, and the next call can erase those bytes, so a message
    // must be decoded before next is called again.
    const Message message {MessageType(start[4]), std::string_view(m_buffer).substr(m_consumed + 5, length - 1)};
    m_consumed += 4 + length;
    return message;
}

} // namespace ReaderProtocol
