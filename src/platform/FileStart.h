#pragma once

#include <cstddef>
#include <string>

// The first `length` bytes of a regular file (fewer when it is shorter);
// empty for anything else or a file that cannot be read. Only a regular file
// is opened: opening a pipe would wait for its writer, and reading it would
// take what its reader reads.
std::string fileStart(const std::string &path, size_t length);
