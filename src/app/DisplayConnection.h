#pragma once

#include <QApplication>

#include <memory>

// Makes the program's application object, which connects to the desktop's
// display. Qt aborts a process that finds no display (a core dump for a
// person who only started the program in a terminal): this says
// "pelkor: cannot open a display" on standard error instead and ends the
// process with status 2. Messages Qt gives while connecting are written to
// standard error once it succeeded. Call it once, in main().
std::unique_ptr<QApplication> connectToDisplay(int &argc, char **argv);
