#include "KLVArchive.h"

#include "KRArchive.h"
#include "LocalNames.h"
#include "MultiVolumeNames.h"
#include "RarHeaderReader.h"
#include "KLVArchive7z.h"
#include "KLVArchiveDefault.h"
#include "KLVArchiveRar.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray sevenZipSignature("7z\xBC\xAF\x27\x1C", 6);
// A self-extractor's stub comes first; its archive starts within this many bytes.
constexpr qint64 selfExtractorSearch = 4 << 20;

// Up to `length` bytes from the start of a regular file; nothing for anything
// else, so that a pipe or a device never blocks the caller.
QByteArray head(const QString &path, qint64 length)
{
    // Not even opened otherwise: opening a pipe would join its writer.
    struct stat named {};
    if (::stat(LocalNames::encode(path).constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return {};
    int fd = -1;
    do {
        fd = ::open(LocalNames::encode(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(qsizetype(std::min<qint64>(length, info.st_size)));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    return bytes;
}

// A 7z start header at the offset: the signature, then a checksum over the
// 20 bytes that say where the archive's directory is.
bool sevenZipHeaderAt(const QByteArray &bytes, qsizetype offset)
{
    if (offset + 32 > bytes.size() || !QByteArrayView(bytes).sliced(offset).startsWith(sevenZipSignature))
        return false;
    const auto *stored = reinterpret_cast<const uchar *>(bytes.constData() + offset + 8);
    const quint32 crc
        = quint32(stored[0]) | quint32(stored[1]) << 8 | quint32(stored[2]) << 16 | quint32(stored[3]) << 24;
    return crc == RarHeaderReader::crc32(QByteArrayView(bytes).sliced(offset + 12, 20));
}

// A program (ELF or PE) that carries a 7z archive after its stub.
bool isSevenZipSelfExtractor(const QString &path, const QByteArray &start)
{
    if (!start.startsWith("\x7F"
                          "ELF")
        && !start.startsWith("MZ"))
        return false;
    const QByteArray bytes = head(path, selfExtractorSearch);
    for (qsizetype at = bytes.indexOf(sevenZipSignature, 1); at >= 0; at = bytes.indexOf(sevenZipSignature, at + 1)) {
        if (sevenZipHeaderAt(bytes, at))
            return true;
    }
    return false;
}

} // namespace

KLVArchive::Ref KLVArchive::open(const QString &path, const std::optional<QString> &previewFolder)
{
    const QStringList volumes = multiVolumePaths(path);
    if (volumes.isEmpty())
        return {};

    // Only the first bytes pick the backend; the listing finds the rest.
    const QByteArray start = head(volumes.constFirst(), 64);
    Ref archive;
    if (KRArchive::pathIsARAR(volumes.constFirst()))
        archive = std::make_shared<KLVArchiveRar>(volumes);
    else if (start.startsWith(sevenZipSignature) || isSevenZipSelfExtractor(volumes.constFirst(), start))
        archive = std::make_shared<KLVArchive7z>(volumes);
    else
        archive = std::make_shared<KLVArchiveDefault>(volumes);
    if (previewFolder)
        archive->previewRoot = *previewFolder;
    archive->createPreviewFolder();
    return archive;
}

KLVArchive::Ref KLVArchive::create(const QString &path, Format format)
{
    switch (format) {
    case Format::zip:
        return std::make_shared<KLVArchiveDefault>(QStringList {path}, KLVArchiveDefault::Role::writing);
    case Format::sevenz:
        return std::make_shared<KLVArchive7z>(QStringList {path});
    case Format::empty:
    case Format::tar:
    case Format::rar:
    case Format::rar5:
        break;
    }
    return {};
}
