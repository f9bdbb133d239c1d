#pragma once

#include <QString>

// Where pelkor-reader is: the program that reads archives from outside, and
// starts 7zz, within the limits a compromised reader or 7zz cannot leave.
namespace ReaderProgram {

// lib/pelkor/pelkor-reader beside the running program's folder when
// installed there, else the one in the build tree (in a build for testing,
// the reader that takes the tests' fault switch).
QString path();

} // namespace ReaderProgram
