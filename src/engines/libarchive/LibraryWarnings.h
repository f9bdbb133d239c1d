#pragma once

#include <string>

// Warnings the archive library gives with a header, in its own words. Most
// leave the entry as it should be (an ignored extended attribute, a damaged
// block skipped before a good header); these leave its name or its data in
// doubt (a name that cannot be read, data beyond the end of the medium or
// before the reader's position), so the entry is not written.
bool isStructuralHeaderWarning(const std::string &warning);
