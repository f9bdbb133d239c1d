/*
 * Tells whether a header warning from the archive library contains any of three fixed phrases, by
 * plain substring search.
 */
#include "LibraryWarnings.h"

#include <algorithm>
#include <iterator>

bool isStructuralHeaderWarning(const std::string &warning)
{
    static const char *const structural[] = {" be converted", "beyond end-of-media", "out-of-order"};
    return std::any_of(std::begin(structural), std::end(structural),
                       [&](const char *text) { return warning.find(text) != std::string::npos; });
}
