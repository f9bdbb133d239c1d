#pragma once

#include <QByteArrayView>
#include <QtEndian>

#include <sys/types.h>

// The ZIP format's records, flags and codes, as the ZIP readers and writers
// of the bridge use them, and how they read its little-endian fields.
namespace ZipFormat {

// Record signatures.
inline constexpr quint32 localHeaderSignature = 0x04034B50;
inline constexpr quint32 directoryHeaderSignature = 0x02014B50;
inline constexpr quint32 descriptorSignature = 0x08074B50;
inline constexpr quint32 extraDataRecordSignature = 0x08064B50;
inline constexpr quint32 zip64EndSignature = 0x06064B50;
inline constexpr quint32 zip64LocatorSignature = 0x07064B50;
inline constexpr quint32 endSignature = 0x06054B50;

// Fixed record sizes, before their names, extra fields and comments.
inline constexpr qint64 localHeaderSize = 30;
inline constexpr qint64 directoryHeaderSize = 46;
inline constexpr qint64 zip64EndSize = 56;
inline constexpr qint64 zip64LocatorSize = 20;
inline constexpr qint64 endSize = 22;
inline constexpr qint64 maxEndCommentSize = 0xFFFF;
// The longest data descriptor: signature, CRC and two 64-bit sizes.
inline constexpr qint64 longestDescriptor = 24;

// Where the local header keeps its fields.
inline constexpr qsizetype flagsAt = 6;
inline constexpr qsizetype methodAt = 8;
inline constexpr qsizetype crcAt = 14;
inline constexpr qsizetype compressedSizeAt = 18;
inline constexpr qsizetype uncompressedSizeAt = 22;

// General-purpose flags.
inline constexpr quint16 encryptedFlag = 0x0001;
inline constexpr quint16 lengthAtEndFlag = 0x0008;
inline constexpr quint16 strongEncryptionFlag = 0x0040;
inline constexpr quint16 utf8NameFlag = 0x0800;
// The central directory is encrypted and its local headers masked.
inline constexpr quint16 maskedDirectoryFlag = 0x2000;

inline constexpr quint16 aesMethod = 99;
inline constexpr quint16 zip64Version = 45;
// What a 32- or 16-bit field holds when the ZIP64 extra field has its value.
inline constexpr quint32 deferred32 = 0xFFFFFFFF;
inline constexpr quint16 deferred16 = 0xFFFF;

// Extra field ids.
inline constexpr quint16 zip64ExtraId = 0x0001;
inline constexpr quint16 timestampExtraId = 0x5455;
inline constexpr quint16 oldUnixExtraId = 0x5855;
inline constexpr quint16 attributesExtraId = 0x6c78;
inline constexpr quint16 unicodePathExtraId = 0x7075;
inline constexpr quint16 aesExtraId = 0x9901;

// The system a member was made on (the high byte of "version made by").
inline constexpr int dosSystem = 0;
inline constexpr int unixSystem = 3;
inline constexpr int hpfsSystem = 6;
inline constexpr int ntfsSystem = 10;
// Info-ZIP's Windows port marks NTFS so (the number the format gives MVS).
inline constexpr int infoZipNtfsSystem = 11;
inline constexpr int vfatSystem = 14;

// Unix file types in the high half of the external attributes.
inline constexpr mode_t typeMask = 0170000;
inline constexpr mode_t folderType = 0040000;
inline constexpr mode_t fileType = 0100000;
inline constexpr mode_t linkType = 0120000;

inline quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

inline quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

inline quint64 le64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

template<typename T> T le(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

} // namespace ZipFormat
