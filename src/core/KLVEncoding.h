#pragma once

#include <QByteArrayView>
#include <QDataStream>
#include <QList>
#include <QString>

#include <optional>

// A text encoding a person can pick for the entry names of an open archive.
// Each case's raw value is its own name ("utf_8", "mac_japanese", …). Where an
// optional encoding is taken, none means the names are detected
// (KLVUtils::detectEncoding).
enum class KLVEncoding : quint8 {
    utf_8,
    utf_16,
    non_lossy_ascii,
    gb18030,
    big5,
    mac_roman,
    mac_chinese_simplified,
    mac_chinese_traditional,
    mac_japanese,
    mac_korean,
    mac_arabic,
    mac_hebrew,
    mac_greek,
    mac_cyrillic,
    mac_central_european,
    mac_turkish,
    mac_icelandic,
    iso_latin_1,
    iso_latin_2,
    iso_latin_3,
    iso_latin_4,
    iso_latin_cyrillic,
    iso_latin_arabic,
    iso_latin_greek,
    iso_latin_hebrew,
    iso_latin_5,
    iso_latin_6,
    iso_latin_thai,
    iso_latin_7,
    iso_latin_9,
    iso_latin_10,
    dos_chinese_simplified,
    dos_chinese_traditional,
    dos_latin_us,
    dos_japanese,
    dos_korean,
    euc_chinese_simplified,
    euc_chinese_traditional,
    euc_japanese,
    euc_korean,
};

// Every case, in the order above.
const QList<KLVEncoding> &allEncodings();

// The case whose raw value is exactly raw (case-sensitive), or nothing.
std::optional<KLVEncoding> encodingFromRaw(const QString &raw);
QString rawValue(KLVEncoding encoding);

// The menu text, shown as it stands (never translated).
QString label(KLVEncoding encoding);

// The name of the character set the case stands for: an ICU converter name, or
// the name of one of our own decoders for the sets ICU does not carry.
QString stringEncoding(KLVEncoding encoding);

// The bytes as text in that encoding, in one step; nothing when they are not
// valid in it. There is no fallback to another encoding.
std::optional<QString> decodeText(KLVEncoding encoding, QByteArrayView bytes);

size_t qHash(KLVEncoding encoding, size_t seed = 0);

// Serialised as its raw value. Reading a text that names no case sets
// QDataStream::ReadCorruptData and leaves encoding as it was.
QDataStream &operator<<(QDataStream &out, KLVEncoding encoding);
QDataStream &operator>>(QDataStream &in, KLVEncoding &encoding);
