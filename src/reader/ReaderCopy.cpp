#include "ReaderCopy.h"

#include "CArchive.h"

#include <unordered_set>

using namespace ReaderProtocol;

int ReaderCopy::run(CArchive &record, const std::vector<PlanItem> &dropped, const Send &send,
                    const std::function<void()> &atFirstData)
{
    std::unordered_set<std::string> droppedKeys;
    droppedKeys.reserve(dropped.size());
    for (const PlanItem &item : dropped)
        droppedKeys.insert(planKey(item.rawName, item.folder));
    if (carchive_read_begin(&record) != 0)
        return -1;
    std::string block(copyBlockBytes, '\0');
    // Where a ZIP member's refusal is noted.
    CArchive refusal;
    bool dataSent = false;
    bool dataRead = true;
    int status = 0;
    while (dataRead && (status = carchive_read_next_header(&record)) == 0) {
        CopiedHeader copied;
        copied.header = carchive_current_header(&record);
        // A ZIP member that is never written out: the program decides
        // whether that fails the copy.
        if (carchive_check_current_member(&record, &refusal) != 0) {
            copied.refusal = refusal._refusal;
            copied.refusalDetail = refusal._refusalDetail;
        }
        send(encodeHeader(copied));
        if (copied.refusal != CArchiveRefusal::none
            || droppedKeys.contains(planKey(copied.header.pathname, carchive_is_dir(copied.header.mode))))
            continue;
        for (;;) {
            const int64_t read = carchive_read_data(&record, block.data(), block.size());
            dataRead = read >= 0;
            if (read <= 0)
                break;
            send(encodeData(block.data(), size_t(read)));
            if (!dataSent) {
                dataSent = true;
                atFirstData();
            }
        }
    }
    carchive_read_end(&record);
    // A header that cannot be read is a damaged archive, not its end.
    return !dataRead || status < 0 ? -1 : 0;
}
