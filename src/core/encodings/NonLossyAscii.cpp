/*
 * Decodes seven-bit text whose other characters are written as backslash escapes, giving nothing
 * at the first byte above 0x7F, malformed escape or unpaired surrogate.
 */
#include "TextDecoders.h"

namespace {

// The value of one hexadecimal digit of either case; -1 for any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

std::optional<QString> decodeNonLossyAscii(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (uchar(c) >= 0x80)
            return std::nullopt;
        if (c != '\\') {
            text.append(QChar(uchar(c)));
            ++i;
            continue;
        }
        // A lone trailing backslash leaves this empty, so every branch below misses and the text
        // fails.
        const QByteArrayView escape = bytes.sliced(i + 1);
        if (escape.startsWith('\\')) {
            text.append(QLatin1Char('\\'));
            i += 2;
        } else if (escape.size() >= 5 && escape[0] == 'u') {
            int unit = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = hexValue(escape[k]);
                if (digit < 0)
                    return std::nullopt;
                unit = unit * 16 + digit;
            }
            text.append(QChar(char16_t(unit)));
            i += 6;
        } else if (escape.size() >= 3 && isOctal(escape[0]) && isOctal(escape[1]) && isOctal(escape[2])) {
            // Three octal digits reach 0777 (511), so only up to 0377 (255) is taken.
            const int value = (escape[0] - '0') * 64 + (escape[1] - '0') * 8 + (escape[2] - '0');
            if (value > 0xFF)
                return std::nullopt;
            text.append(QChar(char16_t(value)));
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    // Escaped code units must still pair up into whole characters.
    if (!text.isValidUtf16())
        return std::nullopt;
    return text;
}
