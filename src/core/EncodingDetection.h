#pragma once

#include "KLVEncoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace KLVUtils {

// The character set that texts of unknown encoding are written in, judged
// from all of them together: an archive's names one by one are too short for
// any detector. Only the texts that are not UTF-8 count. The charset
// detector's confident answers that decode every such text are taken, GB 18030
// first, then the most confident; DOS Cyrillic, which the detector does not
// know, is judged by its Russian letters. With `oemMaker` (names a DOS or
// Windows system wrote without saying they are UTF-8) the candidates are
// that system's OEM code pages only: a Far East page when the detector is
// sure of it and it reads each text as two characters or more, else the DOS
// page (Western European, Latin US, Central European, Cyrillic, Greek,
// Turkish, Hebrew, Arabic) that reads the texts as the most letters, taken
// even when the detector is sure of none. Otherwise nothing when every text
// is UTF-8 or no answer is confident. The answer names a character set for
// decodeName.
std::optional<QByteArray> detectCharset(const QList<QByteArrayView> &texts, bool oemMaker = false);

// An entry name (or any text of unknown encoding) as text. A chosen encoding
// decides alone, even when the bytes are not valid in it. Without one the
// bytes are read as UTF-8, then in the detected character set, then as
// GB 18030, strictly each time. Nothing when they cannot be decoded.
std::optional<QString> decodeName(QByteArrayView bytes, const std::optional<KLVEncoding> &encoding,
                                  const std::optional<QByteArray> &detectedCharset);

// As decodeName, for a text on its own: the detector judges these bytes alone.
std::optional<QString> detectEncoding(QByteArrayView bytes, std::optional<KLVEncoding> encoding);

} // namespace KLVUtils
