#pragma once

#include "ReaderProtocol.h"

#include <functional>
#include <string>
#include <vector>

struct CArchive;

// The extraction pass of pelkor-reader: reads the archive once and applies
// the program's plan to each entry it meets, writing below the request's
// target through the bridge's extraction writer. What became of each entry
// and the bytes written go out through send as the pass goes; the pass's own
// failure (a header that cannot be read, an entry that could not take its
// place at the end) is left in the record.
namespace ReaderExtraction {

using Send = std::function<void(const std::string &message)>;

// 0, or -1 when the pass itself failed. threadsMade runs once the pass's
// own threads run, before anything is read, to close the making of more; the
// pass ends when it fails. atFirstData runs once, when the first block of
// data has been written (the tests' fault point).
int run(CArchive &record, const ReaderProtocol::Request &request, const std::vector<ReaderProtocol::PlanItem> &plan,
        const Send &send, const std::function<bool()> &threadsMade, const std::function<void()> &atFirstData);

} // namespace ReaderExtraction
