#pragma once

// The mode of pelkor-reader that starts 7zz: started by the program as
//     pelkor-reader PARENT-PID 7zz MEMORY [read=PATH]... [write=FOLDER] -- PROGRAM ARGUMENT...
// it sets the reader's limits for the program it runs (an address space of
// MEMORY bytes, 0: as it is; reading only the PATHs, the system's library
// folder and the program; writing only beneath FOLDER; threads but no
// processes, no sockets), then becomes PROGRAM. Its standard streams are the
// program's pipes and are kept as they are: a password goes on its input.
// Each rule, PROGRAM and ARGUMENT is percent-encoded, so that a name of any
// bytes passes through the program's text.
namespace SevenZipLauncher {

// Whether the arguments ask for this mode.
bool asked(int argc, char *argv[]);

// Does not return when PROGRAM runs; 126 when it could not be confined or
// started, with the reason on standard error.
int run(int argc, char *argv[]);

} // namespace SevenZipLauncher
