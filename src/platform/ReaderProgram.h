#pragma once

#include <QString>

// Where pelkor-reader is: the program that reads archives from outside, and
// starts 7zz, within the limits a compromised reader or 7zz cannot leave.
namespace ReaderProgram {

// lib/pelkor/pelkor-reader beside the running program's folder when
// installed there, else the one in the build tree. Never the reader that
// takes the tests' fault switch, unless the tests' harness names it
// (PELKOR_TEST_READER, read only in a build for testing).
QString path();

} // namespace ReaderProgram
