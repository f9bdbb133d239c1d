#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The text of a file whose encoding nobody declared, for showing it (the
// preview of a text entry). A file is long enough for the content to speak,
// unlike an entry name (EncodingDetection judges those), so the order is: a
// byte-order mark decides; valid UTF-8 is UTF-8; else ICU's charset detector
// judges the content, and where it cannot tell the candidates apart (answers
// of equal confidence, or only weak ones, as for a few bytes) the person's
// locale decides. Every decoding is strict: nothing when no candidate decodes
// the bytes without a fault.
namespace KLVUtils {

// The character set legacy text is written in where the person lives: the
// codeset the locale names (LC_ALL, else LC_CTYPE, else LANG, as the
// environment gives them), or, for a UTF-8 or unnamed codeset, the usual
// legacy code page of the locale's language (Shift_JIS for Japanese,
// windows-1252 for the Western languages and the C locale).
QByteArray localeTextCharset();
// The same for one locale name ("ja_JP.UTF-8", "fr_FR@euro", "C").
QByteArray textCharsetOfLocale(QByteArrayView locale);

std::optional<QString> decodeTextContent(QByteArrayView bytes, const QByteArray &localeCharset);
inline std::optional<QString> decodeTextContent(QByteArrayView bytes)
{
    return decodeTextContent(bytes, localeTextCharset());
}

} // namespace KLVUtils
