#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

// ZIP files written byte by byte, for tests that need fields exactly as
// given (flags, names in any encoding, sizes that lie).
namespace RawZip {

inline quint32 crc32Of(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// One stored member as a raw writer puts it: every field the cases bend is
// here.
struct Member
{
    QByteArray name {};
    QByteArray data {};
    quint16 flags = 0;
    quint8 system = 3; // who made it: 0 MS-DOS, 3 Unix
    QByteArray extra {};
    bool extraInLocal = true; // else in the directory's header only
    std::optional<quint64> declaredSize {}; // in a ZIP64 field of the directory, instead of the data's
};

// A ZIP of stored members; `patchEnd` may bend the end record (at offset 0 of
// what it is given) before it is written.
inline QByteArray rawZip(const QList<Member> &members, const std::function<void(char *end)> &patchEnd = {})
{
    QByteArray out;
    QByteArray directory;
    const auto put16
        = [](QByteArray &bytes, quint16 value) { bytes.append(char(value & 0xFF)).append(char(value >> 8)); };
    const auto put32 = [&](QByteArray &bytes, quint32 value) {
        put16(bytes, quint16(value));
        put16(bytes, quint16(value >> 16));
    };
    for (const Member &member : members) {
        const quint32 at = quint32(out.size());
        const quint32 crc = crc32Of(member.data);
        const bool folder = member.name.endsWith('/');
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, member.flags);
        put16(out, 0); // stored
        put16(out, 0x6000);
        put16(out, 0x5A21);
        put32(out, crc);
        put32(out, quint32(member.data.size()));
        put32(out, quint32(member.data.size()));
        put16(out, quint16(member.name.size()));
        const QByteArray localExtra = member.extraInLocal ? member.extra : QByteArray();
        put16(out, quint16(localExtra.size()));
        out += member.name + localExtra + member.data;

        QByteArray extra = member.extra;
        if (member.declaredSize) {
            put16(extra, 0x0001);
            put16(extra, 16);
            for (int n = 0; n < 2; ++n) {
                put32(extra, quint32(*member.declaredSize));
                put32(extra, quint32(*member.declaredSize >> 32));
            }
        }
        put32(directory, 0x02014B50);
        put16(directory, quint16(member.system << 8 | 20));
        put16(directory, 20);
        put16(directory, member.flags);
        put16(directory, 0);
        put16(directory, 0x6000);
        put16(directory, 0x5A21);
        put32(directory, crc);
        put32(directory, member.declaredSize ? 0xFFFFFFFF : quint32(member.data.size()));
        put32(directory, member.declaredSize ? 0xFFFFFFFF : quint32(member.data.size()));
        put16(directory, quint16(member.name.size()));
        put16(directory, quint16(extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, member.system == 3 ? (folder ? 040755u : 0100644u) << 16 : (folder ? 0x10u : 0x20u));
        put32(directory, at);
        directory += member.name + extra;
    }
    const quint32 directoryAt = quint32(out.size());
    out += directory;
    QByteArray end;
    put32(end, 0x06054B50);
    put32(end, 0);
    put16(end, quint16(members.size()));
    put16(end, quint16(members.size()));
    put32(end, quint32(directory.size()));
    put32(end, directoryAt);
    put16(end, 0);
    if (patchEnd)
        patchEnd(end.data());
    return out + end;
}

} // namespace RawZip
