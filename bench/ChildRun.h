#pragma once

#include <QStringList>

// What running a program to its end cost.
struct Measure
{
    double seconds = 0;
    long peakKilobytes = 0;
    bool ok = false;
};

// Runs a program (found on PATH) to its end, its standard output going
// nowhere, so that printing a listing never times the terminal: wall time and
// the child's peak resident memory.
Measure measure(const QStringList &command);
