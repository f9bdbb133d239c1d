#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What pelkor-reader may do, set once before it reads anything: whatever an
// archive makes the archive library do stays within these limits.
namespace ReaderLimits {

// Ends the reader with the program that started it (pid: that program's).
// False when the program has ended already.
bool endWithParent(pid_t parent);

// No core dumps, no new privileges (no set-id program or file capability
// takes effect), and an address space of at most addressSpace bytes (0: as
// it is). A build with sanitizers keeps its address space: their shadow
// memory reserves more than any limit allows.
void limitProcess(uint64_t addressSpace);
// Whether limitProcess limits the address space in this build.
bool limitsAddressSpace();

enum class FileRules {
    applied,
    unavailable, // the kernel has no Landlock (before 5.13, or turned off)
    failed,
};
// Where the kernel has Landlock (and after limitProcess), lets the process read only the input files
// and, with a target folder, create, write and remove only beneath it; the
// system's library folder stays readable for what the C library loads on
// demand (character set converters). inputs and targetFolder are open
// descriptors (-1: no target).
FileRules restrictFiles(const std::vector<int> &inputs, int targetFolder);

} // namespace ReaderLimits
