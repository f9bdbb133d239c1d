/*
 * Maps each KLVEncoding case to a table row holding its raw name, menu label, charset name and an
 * optional own decoder, and decodes bytes through that row. The table is indexed by the enum's
 * numeric value, and a compile-time check ties that value to the row order. UTF-8 goes through
 * Qt's decoder, cases with an own decoder use it, and the rest go to decodeWithIcu under the
 * charset name. Streaming and encodingFromRaw use the raw name, so stored values do not depend on
 * the enum's numbers.
 */
#include "KLVEncoding.h"

#include <QStringDecoder>

#include "encodings/TextDecoders.h"

#include <QHashFunctions>

#include <array>

namespace {

// One row per case, read by entryOf through the case's numeric value.
struct EncodingEntry
{
    KLVEncoding encoding;
    const char *rawValue;
    const char *label;
    // The ICU converter, or the name of our own decoder when ownDecoder is set.
    const char *charset;
    // When set, decodeText returns this function's result unchanged, and the charset is only a
    // name.
    std::optional<QString> (*ownDecoder)(QByteArrayView);
};

// The raw value is the case's name, spelled once.
#define ENCODING(name, label, charset, ownDecoder)                                                                     \
    {                                                                                                                  \
        KLVEncoding::name, #name, label, charset, ownDecoder                                                           \
    }

// clang-format off
constexpr std::array<EncodingEntry, 40> entries = {{
    ENCODING(utf_8, "UTF-8", "UTF-8", nullptr),
    // Byte order from a leading mark, big-endian without one.
    ENCODING(utf_16, "UTF-16", "UTF-16", nullptr),
    ENCODING(non_lossy_ascii, "Non Lossy ASCII", "x-nonlossy-ascii", decodeNonLossyAscii),
    ENCODING(gb18030, "GB18030", "gb18030", nullptr),
    ENCODING(big5, "BIG5", "Big5", nullptr),
    ENCODING(mac_roman, "Western (MacOS Roman)", "macintosh", nullptr),
    ENCODING(mac_chinese_simplified, "Simplified Chinese (MacOS)", "x-mac-chinesesimp", decodeMacChineseSimplified),
    ENCODING(mac_chinese_traditional, "Traditional Chinese (MacOS)", "x-mac-chinesetrad", decodeMacChineseTraditional),
    // Japanese names in the Shift_JIS family, through ICU's Shift_JIS converter.
    ENCODING(mac_japanese, "Japanese (MacOS)", "ibm-943_P15A-2003", nullptr),
    ENCODING(mac_korean, "Korean (MacOS)", "x-mac-korean", decodeMacKorean),
    ENCODING(mac_arabic, "Arbic (MacOS)", "x-mac-arabic", decodeMacArabic),
    ENCODING(mac_hebrew, "Hebrew (MacOS)", "x-mac-hebrew", decodeMacHebrew),
    ENCODING(mac_greek, "Greek (MacOS)", "x-mac-greek", nullptr),
    ENCODING(mac_cyrillic, "Cyrillic (MacOS)", "x-mac-cyrillic", nullptr),
    ENCODING(mac_central_european, "Central European (MacOS)", "x-mac-centraleurroman", nullptr),
    ENCODING(mac_turkish, "Turkish (MacOS)", "x-mac-turkish", nullptr),
    ENCODING(mac_icelandic, "Icelandic (MacOS)", "x-mac-icelandic", decodeMacIcelandic),
    ENCODING(iso_latin_1, "Western (ISO Latin)", "ISO-8859-1", nullptr),
    ENCODING(iso_latin_2, "Central European (ISO Latin)", "ISO-8859-2", nullptr),
    ENCODING(iso_latin_3, "Western (ISO Latin)", "ISO-8859-3", nullptr),
    ENCODING(iso_latin_4, "Central European (ISO Latin)", "ISO-8859-4", nullptr),
    ENCODING(iso_latin_cyrillic, "Cyrillic (ISO Latin)", "ISO-8859-5", nullptr),
    ENCODING(iso_latin_arabic, "Arabic (ISO Latin)", "ISO-8859-6", nullptr),
    ENCODING(iso_latin_greek, "Greek (ISO Latin)", "ISO-8859-7", nullptr),
    ENCODING(iso_latin_hebrew, "Hebrew (ISO Latin)", "ISO-8859-8", nullptr),
    ENCODING(iso_latin_5, "Turkish (ISO Latin)", "ISO-8859-9", nullptr),
    ENCODING(iso_latin_6, "Nordic (ISO Latin)", "ISO-8859-10", nullptr),
    ENCODING(iso_latin_thai, "Thai (ISO Latin)", "ISO-8859-11", nullptr),
    ENCODING(iso_latin_7, "Baltic (ISO Latin)", "ISO-8859-13", nullptr),
    ENCODING(iso_latin_9, "Lester (ISO Latin)", "ISO-8859-15", nullptr),
    ENCODING(iso_latin_10, "Romanian (ISO Latin)", "ISO-8859-16", decodeIso8859_16),
    ENCODING(dos_chinese_simplified, "Simplified Chinese (DOS)", "windows-936-2000", nullptr),
    ENCODING(dos_chinese_traditional, "Traditional Chinese (DOS)", "windows-950-2000", nullptr),
    ENCODING(dos_latin_us, "Latin US (DOS)", "ibm-437", nullptr),
    ENCODING(dos_japanese, "Japanese (DOS)", "ibm-943_P15A-2003", nullptr),
    ENCODING(dos_korean, "Korean (DOS)", "windows-949-2000", nullptr),
    ENCODING(euc_chinese_simplified, "Simplified Chinese (EUC)", "EUC-CN", nullptr),
    ENCODING(euc_chinese_traditional, "Traditional Chinese (EUC)", "EUC-TW", nullptr),
    ENCODING(euc_japanese, "Japanese (EUC)", "EUC-JP", nullptr),
    ENCODING(euc_korean, "Korean (EUC)", "EUC-KR", nullptr),
}};
// clang-format on

#undef ENCODING

// Fails compilation if any row is out of order or belongs to the wrong case, since entryOf would
// then return the wrong row.
constexpr bool entriesFollowTheCases()
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (size_t(entries[i].encoding) != i)
            return false;
    }
    return true;
}
static_assert(entriesFollowTheCases());

// A plain array index with no range check; encoding must be one of the declared cases.
const EncodingEntry &entryOf(KLVEncoding encoding)
{
    return entries[size_t(encoding)];
}

} // namespace

const QList<KLVEncoding> &allEncodings()
{
    // Built once, on first call, in table order.
    static const QList<KLVEncoding> all = [] {
        QList<KLVEncoding> list;
        for (const EncodingEntry &entry : entries)
            list.append(entry.encoding);
        return list;
    }();
    return all;
}

// A linear scan with an exact, case-sensitive match on the case name, so "utf_8" matches but the
// label "UTF-8" does not.
std::optional<KLVEncoding> encodingFromRaw(const QString &raw)
{
    for (const EncodingEntry &entry : entries) {
        if (raw == QLatin1String(entry.rawValue))
            return entry.encoding;
    }
    return std::nullopt;
}

QString rawValue(KLVEncoding encoding)
{
    return QString::fromLatin1(entryOf(encoding).rawValue);
}

QString label(KLVEncoding encoding)
{
    return QString::fromLatin1(entryOf(encoding).label);
}

QString stringEncoding(KLVEncoding encoding)
{
    return QString::fromLatin1(entryOf(encoding).charset);
}

std::optional<QString> decodeText(KLVEncoding encoding, QByteArrayView bytes)
{
    // Nearly every name is UTF-8: Qt's strict decoder spares opening a
    // converter per name. It keeps a leading byte-order mark, as ICU does.
    if (encoding == KLVEncoding::utf_8) {
        // Stateless means no partial sequence carries over between calls, so each name is decoded
        // on its own.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(bytes);
        // Any invalid sequence sets the error, and the whole name is rejected instead of getting
        // replacement characters.
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    const EncodingEntry &entry = entryOf(encoding);
    // An own decoder takes priority over ICU for its case.
    if (entry.ownDecoder)
        return entry.ownDecoder(bytes);
    return decodeWithIcu(entry.charset, bytes);
}

size_t qHash(KLVEncoding encoding, size_t seed)
{
    // Hashes the underlying byte value of the case.
    return ::qHash(quint8(encoding), seed);
}

QDataStream &operator<<(QDataStream &out, KLVEncoding encoding)
{
    // Writes the case name as a QString, such as "mac_roman".
    return out << rawValue(encoding);
}

QDataStream &operator>>(QDataStream &in, KLVEncoding &encoding)
{
    QString raw;
    in >> raw;
    // If reading the string failed, the stream keeps its error status and encoding is left
    // untouched.
    if (in.status() != QDataStream::Ok)
        return in;
    if (const std::optional<KLVEncoding> decoded = encodingFromRaw(raw))
        encoding = *decoded;
    else
        in.setStatus(QDataStream::ReadCorruptData);
    return in;
}
