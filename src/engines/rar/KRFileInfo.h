#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One entry of a RAR archive as the RAR engine lists it.
class KRFileInfo
{
public:
    enum class Kind { file, directory, symlink, hardlink };

    // The entry's path as stored ("/"-separated); absent when it cannot be read.
    std::optional<QString> filename;
    Kind kind = Kind::file;
    // A symbolic link's target as stored; for a hard link the path of the
    // entry it shares its data with.
    std::optional<QString> linkTarget;
    // -1 when unknown.
    qint64 uncompressedSize = -1;
    qint64 compressedSize = -1;
    std::optional<QDateTime> timestamp;
    // Permission bits as stored; 0 when the archive gives none.
    quint32 permissions = 0;
    bool isEncryptedWithPassword = false;

    bool isDirectory() const { return kind == Kind::directory; }
    // The path inside the archive as the entry tree keys it: cleaned of ".",
    // ".." and leading "/", a folder's ending in "/"; "" without a filename.
    QString entryPath() const;
};
