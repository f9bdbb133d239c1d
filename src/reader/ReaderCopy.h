#pragma once

#include "ReaderProtocol.h"

#include <functional>
#include <string>
#include <vector>

struct CArchive;

// The copy pass of pelkor-reader: reads the archive once and sends every
// header with all a writer writes of it, followed by its data, for the
// program to write into a new archive. The entries the program drops (by
// stored name and kind) get their header only. The messages go out through
// send, which waits while the program is busy writing; the pass's own
// failure (a header or data that cannot be read) is left in the record.
namespace ReaderCopy {

using Send = std::function<void(const std::string &message)>;

// 0, or -1 when the pass failed. atFirstData runs once, when the first block
// of data has been sent (the tests' fault point).
int run(CArchive &record, const std::vector<ReaderProtocol::PlanItem> &dropped, const Send &send,
        const std::function<void()> &atFirstData);

} // namespace ReaderCopy
