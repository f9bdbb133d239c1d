#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// Names on disk are bytes, and not every name is UTF-8 (a folder copied from
// an old disk holds "caf\xe9.txt"); the program holds paths as text. A path
// read from the file system is held here so that its text gives back the very
// bytes: each byte that is no part of a valid UTF-8 character becomes the
// lone surrogate U+DC80..U+DCFF, which no decoded name holds. Valid names are
// the plain text of their bytes. Whatever reaches the system from such a path
// goes through encode, or through the helpers here and in FileWrites: Qt 6
// has no hook for how QFile, QDir and QFileInfo turn a name into bytes, and
// their own conversion makes such a name into another one.
namespace LocalNames {

QString decode(QByteArrayView bytes);
QByteArray encode(QStringView path);
// The path with each escaped byte as U+FFFD, the same length: a regular
// expression matches no text that holds a lone surrogate, and positions
// found in this one hold for the path.
QString searchable(QStringView path);

// Each path encoded, in order (a volume set for the archive library).
std::vector<std::string> encodeEach(const QStringList &paths);

// The path of a file: URL, from the bytes its percent-encoding stands for
// (QUrl::toLocalFile reads them as UTF-8 and loses the others), and a file:
// URL that gives back the path's bytes.
QString fromFileUrl(const QUrl &url);
QString fileUrl(QStringView path);

// What the system tells of the file at the path, by its bytes (QFileInfo
// asks by a lossy name): following a last link or not; nothing when there
// is no such file.
std::optional<struct stat> fileStatus(QStringView path, bool followLink = true);

// Opens the file for reading by its bytes (QFile opens a lossy name): false,
// with errno telling why, when it cannot be opened.
bool openForReading(QFile &file, QStringView path);

// The names in the folder, by their bytes, sorted as bytes (QDir lists them
// decoded lossily); none when it cannot be read.
QStringList namesIn(QStringView folder);

// The working folder, as its bytes (QDir::currentPath reads them as UTF-8).
QString currentFolder();

// Whether the bytes are UTF-8 throughout (a name that needs no escaping).
bool isUtf8(QByteArrayView bytes);

} // namespace LocalNames
