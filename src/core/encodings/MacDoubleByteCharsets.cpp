#include "TextDecoders.h"

#include <algorithm>
#include <span>

namespace {

struct ByteMapping
{
    uchar byte;
    char16_t unit;
};

struct CodeMapping
{
    quint16 code; // lead byte * 256 + trail byte
    char16_t unit;
};

struct CodeRange
{
    quint16 first;
    quint16 last;
};

// A Mac OS double-byte set: a national standard that ICU carries, cut to the
// code points the Mac set defines, with the Mac's own one-byte additions and
// the two-byte codes it maps differently or adds.
struct MacDoubleByteCharset
{
    const char *standardConverter;
    uchar leadFirst;
    uchar leadLast;
    bool lowTrailBytes; // trail bytes 0x40 to 0x7E besides 0xA1 to 0xFE
    std::span<const CodeRange> ranges; // the two-byte codes defined; empty: all
    uchar controlsFirst; // first byte of the C1 controls, which run to 0x9F
    std::span<const ByteMapping> oneByteAdditions;
    std::span<const CodeMapping> twoByteChanges; // sorted by code
};

constexpr bool isPrivateUse(char16_t unit)
{
    return unit >= 0xE000 && unit <= 0xF8FF;
}

const ByteMapping *findOneByteAddition(std::span<const ByteMapping> additions, uchar byte)
{
    const auto found = std::find_if(additions.begin(), additions.end(),
                                    [byte](const ByteMapping &addition) { return addition.byte == byte; });
    return found == additions.end() ? nullptr : &*found;
}

bool isTrailByte(const MacDoubleByteCharset &charset, uchar byte)
{
    return (byte >= 0xA1 && byte <= 0xFE) || (charset.lowTrailBytes && byte >= 0x40 && byte <= 0x7E);
}

bool isDefinedCode(const MacDoubleByteCharset &charset, quint16 code)
{
    return charset.ranges.empty() || std::any_of(charset.ranges.begin(), charset.ranges.end(), [code](CodeRange range) {
               return code >= range.first && code <= range.last;
           });
}

std::optional<QString> decodeMacDoubleByte(const MacDoubleByteCharset &charset, QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    // Consecutive standard two-byte characters go to ICU together.
    QByteArray pending;
    const auto flushPending = [&]() {
        if (pending.isEmpty())
            return true;
        const std::optional<QString> decoded = decodeWithIcu(charset.standardConverter, pending);
        // Every standard character is one unit; private-use results are the
        // standard's user-defined area, which the Mac set leaves undefined.
        if (!decoded || decoded->size() != pending.size() / 2
            || std::any_of(decoded->begin(), decoded->end(), [](QChar c) { return isPrivateUse(c.unicode()); }))
            return false;
        text.append(*decoded);
        pending.clear();
        return true;
    };

    for (qsizetype i = 0; i < bytes.size();) {
        const uchar byte = uchar(bytes[i]);
        if (byte < 0x80 || (byte >= charset.controlsFirst && byte <= 0x9F)) {
            if (!flushPending())
                return std::nullopt;
            text.append(QChar(byte));
            ++i;
            continue;
        }
        if (const ByteMapping *addition = findOneByteAddition(charset.oneByteAdditions, byte)) {
            if (!flushPending())
                return std::nullopt;
            text.append(QChar(addition->unit));
            ++i;
            continue;
        }
        if (byte < charset.leadFirst || byte > charset.leadLast || i + 1 >= bytes.size())
            return std::nullopt;
        const uchar trail = uchar(bytes[i + 1]);
        const quint16 code = quint16(byte << 8 | trail);
        if (!isTrailByte(charset, trail) || !isDefinedCode(charset, code))
            return std::nullopt;
        const auto change
            = std::lower_bound(charset.twoByteChanges.begin(), charset.twoByteChanges.end(), code,
                               [](const CodeMapping &mapping, quint16 key) { return mapping.code < key; });
        if (change != charset.twoByteChanges.end() && change->code == code) {
            if (!flushPending())
                return std::nullopt;
            text.append(QChar(change->unit));
        } else {
            pending.append(char(byte));
            pending.append(char(trail));
        }
        i += 2;
    }
    if (!flushPending())
        return std::nullopt;
    return text;
}

constexpr bool sortedByCode(std::span<const CodeMapping> mappings)
{
    return std::is_sorted(mappings.begin(), mappings.end(),
                          [](const CodeMapping &a, const CodeMapping &b) { return a.code < b.code; });
}

// clang-format off

// Mac OS Chinese Simplified: EUC-CN (GB 2312) with lead bytes up to 0xFC.
constexpr ByteMapping chineseSimplifiedOneByte[] = {
    {0x80, 0x00FC}, // u with diaeresis
    {0x81, 0xF880}, // height and width metric characters of double-byte fonts
    {0x82, 0xF881},
    {0xA0, 0x00A0}, {0xFD, 0x00A9}, {0xFE, 0x2122}, {0xFF, 0x2026},
};
constexpr CodeMapping chineseSimplifiedTwoByte[] = {
    // Punctuation mapped as in GBK, to basic rather than full-width forms, or
    // clear of the one-byte ellipsis; 0xA3A7 is the full-width apostrophe.
    {0xA1A4, 0x00B7}, {0xA1AA, 0x2014}, {0xA1AB, 0x301C}, {0xA1AC, 0x2016}, {0xA1AD, 0x22EF},
    {0xA1E9, 0x00A2}, {0xA1EA, 0x00A3}, {0xA3A4, 0x00A5}, {0xA3A7, 0xFF07}, {0xA3FE, 0x203E},
    // Forms for vertical text.
    {0xA6D9, 0xFF0C}, {0xA6DA, 0x3002}, {0xA6DB, 0x3001}, {0xA6DC, 0xFF1A}, {0xA6DD, 0xFF1B},
    {0xA6DE, 0xFF01}, {0xA6DF, 0xFF1F}, {0xA6E0, 0xFE35}, {0xA6E1, 0xFE36}, {0xA6E2, 0xFE39},
    {0xA6E3, 0xFE3A}, {0xA6E4, 0xFE3F}, {0xA6E5, 0xFE40}, {0xA6E6, 0xFE3D}, {0xA6E7, 0xFE3E},
    {0xA6E8, 0xFE41}, {0xA6E9, 0xFE42}, {0xA6EA, 0xFE43}, {0xA6EB, 0xFE44}, {0xA6EC, 0x3016},
    {0xA6ED, 0x3017}, {0xA6EE, 0xFE3B}, {0xA6EF, 0xFE3C}, {0xA6F0, 0xFE37}, {0xA6F1, 0xFE38},
    {0xA6F2, 0xFE31}, {0xA6F3, 0x22EF}, {0xA6F4, 0xFE33}, {0xA6F5, 0xFE34},
    // Pinyin letters of GB 6345.1.
    {0xA8BB, 0x0251}, {0xA8BC, 0x1E3F}, {0xA8BD, 0x0144}, {0xA8BE, 0x0148}, {0xA8BF, 0x01F9},
    {0xA8C0, 0x0261},
};
static_assert(sortedByCode(chineseSimplifiedTwoByte));

// Mac OS Chinese Traditional: Big Five without the ETEN or other extensions,
// lead bytes up to 0xFC.
constexpr CodeRange chineseTraditionalRanges[] = {{0xA140, 0xA3BF}, {0xA440, 0xC67E}, {0xC940, 0xF9D5}};
constexpr ByteMapping chineseTraditionalOneByte[] = {
    {0x80, 0x005C}, // backslash
    {0x81, 0xF880}, // height and width metric characters of double-byte fonts
    {0x82, 0xF881},
    {0xA0, 0x00A0}, {0xFD, 0x00A9}, {0xFE, 0x2122}, {0xFF, 0x2026},
};
constexpr CodeMapping chineseTraditionalTwoByte[] = {
    // Horizontal, centred and bold variants of punctuation map to their base
    // characters; symbols that ICU's Big Five maps to other forms.
    {0xA145, 0x00B7}, {0xA14B, 0x22EF}, {0xA14D, 0xFF0C}, {0xA14E, 0x3001}, {0xA14F, 0xFF0E},
    {0xA150, 0xFF0E}, {0xA151, 0xFF1B}, {0xA152, 0xFF1A}, {0xA153, 0xFF1F}, {0xA154, 0xFF01},
    {0xA15A, 0xFF3F}, {0xA17D, 0xFF08}, {0xA17E, 0xFF09}, {0xA1A1, 0xFF5B}, {0xA1A2, 0xFF5D},
    {0xA1A3, 0x3014}, {0xA1A4, 0x3015}, {0xA1C2, 0x203E}, {0xA1C3, 0x203E}, {0xA1C5, 0xFF3F},
    {0xA1CB, 0xFE4B}, {0xA1E3, 0x223C}, {0xA1F3, 0x2609}, {0xA241, 0xFF0F}, {0xA242, 0xFF3C},
    {0xA244, 0x00A5}, {0xA246, 0x00A2}, {0xA247, 0x00A3}, {0xA279, 0x2502},
};
static_assert(sortedByCode(chineseTraditionalTwoByte));

// Mac OS Korean: EUC-KR (KS X 1001). Its own two-byte symbol additions, which
// have no single Unicode characters, are not decoded.
constexpr ByteMapping koreanOneByte[] = {
    {0x80, 0x00A0}, {0x81, 0x20A9}, {0x82, 0x2013}, {0x83, 0x00A9}, {0x84, 0xFF3F}, {0xFF, 0x2026},
};
constexpr CodeMapping koreanTwoByte[] = {
    // Basic rather than full-width forms, and the wave dash.
    {0xA1AD, 0x301C}, {0xA1CB, 0x00A2}, {0xA1CC, 0x00A3}, {0xA1CD, 0x00A5}, {0xA1FE, 0x00AC},
    {0xA3FE, 0x203E},
};
static_assert(sortedByCode(koreanTwoByte));

// clang-format on

const MacDoubleByteCharset macChineseSimplified {
    "EUC-CN", 0xA1, 0xFC, false, {}, 0x83, chineseSimplifiedOneByte, chineseSimplifiedTwoByte};
const MacDoubleByteCharset macChineseTraditional {
    "Big5", 0xA1, 0xFC, true, chineseTraditionalRanges, 0x83, chineseTraditionalOneByte, chineseTraditionalTwoByte};
const MacDoubleByteCharset macKorean {"EUC-KR", 0xA1, 0xFE, false, {}, 0x85, koreanOneByte, koreanTwoByte};

} // namespace

std::optional<QString> decodeMacChineseSimplified(QByteArrayView bytes)
{
    return decodeMacDoubleByte(macChineseSimplified, bytes);
}

std::optional<QString> decodeMacChineseTraditional(QByteArrayView bytes)
{
    return decodeMacDoubleByte(macChineseTraditional, bytes);
}

std::optional<QString> decodeMacKorean(QByteArrayView bytes)
{
    return decodeMacDoubleByte(macKorean, bytes);
}
