#pragma once

#include <string>

// The tests' stand-in for code that took over the reader through a fault of
// the archive library (the fault switch's kind "escape"): once every limit
// holds, it tries each way out the limits are there to close, and tells
// what became of each.
namespace ReaderEscapes {

// Tries each way out and answers "name=errno" for each, separated by ';':
// 0 where the attempt succeeded. What to aim at comes from the environment
// variable PELKOR_TEST_READER_ESCAPES ("name=value" lines; see the .cpp);
// outputFolder is the folder the pass may write in, empty when none;
// archive the descriptor of the archive's first volume.
std::string attempt(const std::string &outputFolder, int archive);

} // namespace ReaderEscapes
