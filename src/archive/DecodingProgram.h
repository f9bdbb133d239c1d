#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Compressions the archive library leaves to a program of their own (lzop,
// lrzip, grzip). The program runs through the reader's launcher, confined as
// 7zz is: it may read the archive and write what it decodes to a pipe,
// nothing else; the reader reads the pipe as the archive.
class DecodingProgram
{
public:
    // The program's name a file needs, by its first bytes; none for any other
    // file.
    static std::optional<QString> neededBy(const std::string &path);

    // Starts the named program on the archive, with at most `addressSpace`
    // bytes (0: as it is) and the environment's variables.
    DecodingProgram(const QString &name, const std::string &archive, uint64_t addressSpace,
                    std::vector<std::string> environment);
    // Ends the program, whatever it is doing.
    ~DecodingProgram();
    DecodingProgram(const DecodingProgram &) = delete;
    DecodingProgram &operator=(const DecodingProgram &) = delete;

    // The pipe's end to read what it decodes (owned by the caller once
    // taken); -1 when it did not start, and failure() says why.
    int takeOutput();
    const QString &failure() const { return m_failure; }
    // The library's code of the compression (ARCHIVE_FILTER_*).
    int filterCode() const { return m_filterCode; }
    // Ends the program if it still runs (the reader has what it needed):
    // whether it had ended by itself, with a failure.
    bool endedFailing();

private:
    pid_t m_pid = -1;
    int m_output = -1;
    int m_filterCode = 0;
    QString m_failure;
    bool m_failed = false;
};
