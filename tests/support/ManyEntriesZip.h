#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>

// Writes a ZIP of `count` empty stored files, each named by its number padded
// with "x" to `nameLength` bytes, in one go: an archive of many entries made
// in a moment. Past 65,535 entries the end record's count wraps, as writers
// without ZIP64 leave it.
inline bool writeManyEntriesZip(const QString &path, int count, int nameLength)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray directory;
    QDataStream members(&file);
    QDataStream headers(&directory, QIODevice::WriteOnly);
    members.setByteOrder(QDataStream::LittleEndian);
    headers.setByteOrder(QDataStream::LittleEndian);
    // Version, flags, method (stored), time, date, CRC and both sizes: an
    // empty file's fields, the same in its local and its directory header.
    const QByteArray fields = QByteArray::fromHex("1400 0000 0000 0060 215a 00000000 00000000 00000000");
    for (int n = 0; n < count; ++n) {
        const QByteArray name = QByteArray::number(n).leftJustified(nameLength, 'x');
        const quint32 at = quint32(file.pos());
        members << quint32(0x04034B50);
        members.writeRawData(fields.constData(), int(fields.size()));
        members << quint16(name.size()) << quint16(0);
        members.writeRawData(name.constData(), int(name.size()));

        headers << quint32(0x02014B50) << quint16(3 << 8 | 20); // made on Unix
        headers.writeRawData(fields.constData(), int(fields.size()));
        // No extra field, comment or disk; a plain file's mode; its place.
        headers << quint16(name.size()) << quint16(0) << quint16(0) << quint16(0) << quint16(0)
                << quint32(0100644u << 16) << at;
        headers.writeRawData(name.constData(), int(name.size()));
    }
    const quint32 directoryAt = quint32(file.pos());
    members.writeRawData(directory.constData(), int(directory.size()));
    members << quint32(0x06054B50) << quint32(0) << quint16(count) << quint16(count) << quint32(directory.size())
            << directoryAt << quint16(0);
    return members.status() == QDataStream::Ok && file.flush();
}
