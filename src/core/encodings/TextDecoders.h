#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The strict decoders behind KLVEncoding: bytes that are not valid in the
// character set give no text, never replacement characters.

// Through the ICU converter of that name.
std::optional<QString> decodeWithIcu(const char *converterName, QByteArrayView bytes);

// Seven-bit ASCII in which every other character is written as an escape:
// "\uXXXX" (a UTF-16 code unit in hexadecimal), "\ooo" (octal, up to 0377) and
// "\\" for the backslash itself.
std::optional<QString> decodeNonLossyAscii(QByteArrayView bytes);

// Character sets that ICU does not carry, decoded from our own tables written
// from the published mapping definitions. The Mac tables leave out the
// private transcoding hints and direction marks of those definitions: they
// only serve the way back to the Mac encoding, which we never take.
std::optional<QString> decodeMacArabic(QByteArrayView bytes);
std::optional<QString> decodeMacHebrew(QByteArrayView bytes);
std::optional<QString> decodeMacIcelandic(QByteArrayView bytes);
std::optional<QString> decodeIso8859_16(QByteArrayView bytes);
std::optional<QString> decodeMacChineseSimplified(QByteArrayView bytes);
std::optional<QString> decodeMacChineseTraditional(QByteArrayView bytes);
std::optional<QString> decodeMacKorean(QByteArrayView bytes);
