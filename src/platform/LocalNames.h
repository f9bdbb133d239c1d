#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Names on disk are bytes, and not every name is UTF-8 (a folder copied from
// an old disk holds "caf\xe9.txt"); the program holds paths as text. A path
// read from the file system is held here so that its text gives back the very
// bytes: each byte that is no part of a valid UTF-8 character becomes the
// lone surrogate U+DC80..U+DCFF, which no decoded name holds. Valid names are
// the plain text of their bytes. Whatever reaches the system from such a path
// goes through encode.
namespace LocalNames {

QString decode(QByteArrayView bytes);
QByteArray encode(QStringView path);

// Whether the bytes are UTF-8 throughout (a name that needs no escaping).
bool isUtf8(QByteArrayView bytes);

} // namespace LocalNames
