#pragma once

#include <QString>

// The RAR engine's archive.
class KRArchive
{
public:
    // Whether the file starts with a RAR 4 or RAR 5 signature.
    static bool pathIsARAR(const QString &path);
};
