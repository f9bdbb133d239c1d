#pragma once

// The mode of pelkor-reader that starts 7zz: started by the program as
//     pelkor-reader PARENT-PID 7zz MEMORY [read=PATH]... [write=FOLDER] -- PROGRAM ARGUMENT...
// it sets the reader's limits for the program it runs (an address space of
// MEMORY bytes, 0: as it is; reading only the PATHs, the system's library
// folder and the program; writing only beneath FOLDER; a few threads for
// each processor but no processes, no sockets; modes and dates it sets by
// name are left as they are, for the program to set while placing), then
// becomes PROGRAM. Its standard streams are the
// program's pipes and are kept as they are: a password goes on its input.
// Each rule, PROGRAM and ARGUMENT is percent-encoded, so that a name of any
// bytes passes through the program's text.
namespace SevenZipLauncher {

// Whether the arguments ask for this mode.
bool asked(int argc, char *argv[]);

// The layers that keep PROGRAM to its files, each used where the system has
// it: it runs with at least one. The tests' reader takes the system for
// lacking one or both.
struct Layers
{
    bool namespaces = true; // ReaderNamespaces
    bool landlock = true; // ReaderLimits::restrictFiles
};

// Does not return when PROGRAM runs; 126 when it could not be confined or
// started, with the reason on standard error.
int run(int argc, char *argv[], Layers layers = {});

} // namespace SevenZipLauncher
