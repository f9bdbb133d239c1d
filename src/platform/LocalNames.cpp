/*
 * Converts between on-disk byte names and their escaped text, and wraps the system calls that must
 * see those bytes. characterLength decides, at each position, how many bytes form a valid UTF-8
 * character. decode copies valid stretches and escapes every other byte, encode reverses this, and
 * each system call here passes its path through encode first.
 */
#include "LocalNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace LocalNames {

namespace {

constexpr char16_t escapedBase = 0xDC00;

// The length of the valid UTF-8 character at i, or 0 (overlong forms,
// surrogates and values beyond U+10FFFF are not valid).
qsizetype characterLength(QByteArrayView bytes, qsizetype i)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut short by the
    // end is invalid.
    const auto at = [&](qsizetype k) { return k < bytes.size() ? uchar(bytes.at(k)) : 0u; };
    const auto follows = [&](qsizetype k) { return (at(k) & 0xC0) == 0x80; };
    const uchar lead = uchar(bytes.at(i));
    if (lead < 0x80)
        return 1;
    // Leads C0 and C1 could only form overlong two-byte characters, so the range starts at C2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uchar second = at(i + 1);
        // E0 with a second byte below A0 is overlong. ED with one above 9F would encode a
        // surrogate.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
            return 0;
        return follows(i + 1) && follows(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uchar second = at(i + 1);
        // F0 with a second byte below 90 is overlong. F4 with one above 8F lies beyond U+10FFFF.
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;
        return follows(i + 1) && follows(i + 2) && follows(i + 3) ? 4 : 0;
    }
    return 0;
}

// A lone low surrogate in the escaped range: the second half of a pair (a
// character beyond U+FFFF, such as many emoji) falls in that range too.
bool isEscapedByte(QStringView path, qsizetype i)
{
    const char16_t unit = path.at(i).unicode();
    // Only bytes 0x80 and above are ever escaped, since an ASCII byte is always a whole character.
    return unit >= escapedBase + 0x80 && unit <= escapedBase + 0xFF && !(i > 0 && path.at(i - 1).isHighSurrogate());
}

} // namespace

bool isUtf8(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = characterLength(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString decode(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype run = 0; // where the valid stretch being gathered begins
    for (qsizetype i = 0; i < bytes.size();) {
        if (const qsizetype length = characterLength(bytes, i)) {
            i += length;
            continue;
        }
        // Example "caf\xe9.txt": at index 3, E9 is followed by '.', which is no continuation byte,
        // so "caf" is appended, then U+DCE9, and ".txt" is appended after the loop.
        text += QString::fromUtf8(bytes.sliced(run, i - run));
        text += QChar(char16_t(escapedBase + uchar(bytes.at(i))));
        run = ++i;
    }
    return text += QString::fromUtf8(bytes.sliced(run));
}

QByteArray encode(QStringView path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!isEscapedByte(path, i))
            continue;
        // The stretch before the escaped unit goes out as UTF-8, then the escaped unit gives back
        // its single byte: U+DCE9 becomes 0xE9.
        bytes += path.sliced(run, i - run).toUtf8();
        bytes += char(path.at(i).unicode() - escapedBase);
        run = i + 1;
    }
    return bytes += path.sliced(run).toUtf8();
}

QString fromFileUrl(const QUrl &url)
{
    // Fully encoded, the path is ASCII with %XX escapes, so toLatin1 loses nothing and
    // fromPercentEncoding yields the raw bytes.
    const QString path = decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    // As QUrl::toLocalFile: a host makes the path a network one.
    return url.host().isEmpty() ? path : QStringLiteral("//") + url.host() + path;
}

QString fileUrl(QStringView path)
{
    // Every byte except the unreserved ones and "/" is percent-encoded, so the result is ASCII.
    return QStringLiteral("file://") + QString::fromLatin1(encode(path).toPercentEncoding("/"));
}

std::optional<struct stat> fileStatus(QStringView path, bool followLink)
{
    struct stat status
    {
    };
    const QByteArray name = encode(path);
    if ((followLink ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        return std::nullopt;
    return status;
}

bool openForReading(QFile &file, QStringView path)
{
    int fd = -1;
    do {
        // Each try encodes the path anew. An interrupted open is retried.
        fd = ::open(encode(path).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // With AutoCloseHandle the QFile owns fd and closes it. If the QFile refuses it, fd is closed
    // here instead.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

QStringList namesIn(QStringView folder)
{
    QList<QByteArray> names;
    // A folder that cannot be opened leaves names empty, so the result is empty.
    if (DIR *directory = ::opendir(encode(folder).constData())) {
        while (const dirent *item = ::readdir(directory)) {
            const QByteArrayView name(item->d_name);
            if (name != "." && name != "..")
                names.append(name.toByteArray());
        }
        ::closedir(directory);
    }
    // Names are sorted before decoding, because comparing the decoded text by UTF-16 units could
    // order some names differently from their bytes.
    std::sort(names.begin(), names.end());
    QStringList decoded;
    decoded.reserve(names.size());
    for (const QByteArray &name : names)
        decoded.append(decode(name));
    return decoded;
}

QString currentFolder()
{
    char folder[PATH_MAX];
    // When getcwd fails, for example because the path does not fit in PATH_MAX, the result is an
    // empty string.
    return ::getcwd(folder, sizeof folder) ? decode(folder) : QString();
}

QString searchable(QStringView path)
{
    QString text = path.toString();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Each unit is replaced by exactly one unit, so every index stays the same.
        if (isEscapedByte(text, i))
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

std::vector<std::string> encodeEach(const QStringList &paths)
{
    std::vector<std::string> encoded;
    encoded.reserve(size_t(paths.size()));
    for (const QString &path : paths)
        encoded.push_back(encode(path).toStdString());
    return encoded;
}

} // namespace LocalNames
