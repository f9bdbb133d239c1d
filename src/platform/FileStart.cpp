/*
 * Refuses anything but an existing regular file, reads at most length bytes, and shrinks the
 * string to the count fread returned.
 */
#include "FileStart.h"

#include <cstdio>
#include <sys/stat.h>

std::string fileStart(const std::string &path, size_t length)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string start(length, '\0');
    start.resize(std::fread(start.data(), 1, length, file));
    std::fclose(file);
    return start;
}
