#include "MultiVolumeNames.h"

#include "LocalNames.h"
#include "PathHelpers.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace {

QRegularExpression caseless(const char *pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
}

const QRegularExpression threeDigitSuffix = caseless(R"(\.[0-9]{3}$)");
const QRegularExpression twoDigitSuffix = caseless(R"(\.([rz]?)[0-9]{2}$)");
const QRegularExpression partSuffix = caseless(R"(\.part([0-9]+)\.(zip|rar)$)");
const QRegularExpression numberSuffix = caseless(R"(\.[0-9]+$)");
const QRegularExpression oldStyleSuffix = caseless(R"(\.[rz]?[0-9]+$)");

bool isPresent(const QString &path)
{
    const std::optional<struct stat> status = LocalNames::fileStatus(path);
    return status && !S_ISDIR(status->st_mode);
}

// Finds volumes on disk. A volume is prefix + suffix as typed, or failing that
// a file in the same folder whose name differs from it only in the case of the
// suffix: sets copied from other systems often carry "NAME.R01" or ".Part2.RAR",
// and on a case-sensitive volume those must still be found.
class VolumeProbe
{
public:
    std::optional<QString> find(const QString &prefix, const QString &suffix)
    {
        const QString typed = prefix + suffix;
        if (isPresent(typed))
            return typed;
        if (suffix.toLower() == suffix.toUpper())
            return std::nullopt;
        const qsizetype slash = prefix.lastIndexOf(u'/');
        const QString folder = prefix.left(slash + 1);
        const QString stem = prefix.mid(slash + 1);
        for (const QString &name : fileNames(folder)) {
            if (name.size() == stem.size() + suffix.size() && name.startsWith(stem)
                && QStringView(name).mid(stem.size()).compare(suffix, Qt::CaseInsensitive) == 0
                && isPresent(folder + name))
                return folder + name;
        }
        return std::nullopt;
    }

private:
    const QStringList &fileNames(const QString &folder)
    {
        auto found = m_listings.find(folder);
        if (found == m_listings.end())
            found = m_listings.insert(folder, LocalNames::namesIn(folder.isEmpty() ? QStringLiteral(".") : folder));
        return *found;
    }

    QHash<QString, QStringList> m_listings;
};

// name.zip.001, name.zip.002, …
QStringList numberedVolumes(const QString &path)
{
    VolumeProbe probe;
    const QString base = path.left(stringIndexAtOffset(path, -3));
    QStringList volumes;
    for (int n = 0; n <= 999; ++n) {
        if (const auto volume = probe.find(base, QString::asprintf("%03d", n)))
            volumes.append(*volume);
        else if (n > 0)
            break;
    }
    return volumes;
}

// name.part1.rar, name.part02.rar, name.part003.rar, … and numbers padded
// to as many digits as the given volume's (name.part0001.rar).
QStringList partVolumes(const QString &path, const QRegularExpressionMatch &match)
{
    VolumeProbe probe;
    const QString base = path.left(match.capturedStart());
    const QString extension = u'.' + lowercasedExtension(path);
    const int givenWidth = int(match.capturedLength(1));
    QStringList volumes;
    for (int n = 0; n <= 999; ++n) {
        std::optional<QString> volume;
        for (const int width : {1, 2, 3, givenWidth}) {
            volume = probe.find(base, QStringLiteral(".part%1").arg(n, width, 10, QLatin1Char('0')) + extension);
            if (volume)
                break;
        }
        if (volume)
            volumes.append(*volume);
        else if (n > 0)
            break;
    }
    return volumes;
}

// name.rar, name.r00, name.r01, … and name.z01, name.z02, …, name.zip
QStringList oldStyleVolumes(const QString &path)
{
    VolumeProbe probe;
    const QString stem = path.left(stringIndexAtOffset(path, -2));
    const qsizetype letterAt = stringIndexAtOffset(stem, -1);
    const QString numberPrefix = stem.left(letterAt);
    const QString letter = stem.mid(letterAt);
    const QString firstOrLast = deletingLastComponent(u'.', true, path);
    const bool present = isPresent(path);
    QStringList volumes;
    if (letter.compare(u"r", Qt::CaseInsensitive) == 0 && present) {
        if (const auto volume = probe.find(firstOrLast, QStringLiteral("rar")))
            volumes.append(*volume);
    }
    for (int n = 0; n <= 99; ++n) {
        if (const auto volume = probe.find(numberPrefix, letter + QString::asprintf("%02d", n)))
            volumes.append(*volume);
        else if (n > 0)
            break;
    }
    if (letter.compare(u"z", Qt::CaseInsensitive) == 0 && present) {
        if (const auto volume = probe.find(firstOrLast, QStringLiteral("zip")))
            volumes.append(*volume);
    }
    return volumes;
}

// The set a volume belongs to: how its volumes are named and the set's name.
// name.zip opens a split ZIP set name.z01, … and name.rar an old-style RAR set
// name.r00, …, so each shares the key of its set; name.zip and name.rar stay
// apart from each other.
QString volumeSetKey(const QString &path)
{
    if (const auto match = threeDigitSuffix.match(LocalNames::searchable(path)); match.hasMatch())
        return QStringLiteral("#:") + path.left(match.capturedStart());
    if (const auto match = twoDigitSuffix.match(LocalNames::searchable(path)); match.hasMatch())
        return match.captured(1).toLower() + u':' + path.left(match.capturedStart());
    if (partSuffix.match(LocalNames::searchable(path)).hasMatch())
        return QStringLiteral("part:") + stripVolumeSuffix(path);
    const QString extension = lowercasedExtension(path);
    return extension.at(0) + u':' + path.left(path.size() - extension.size() - 1);
}

} // namespace

QString stripVolumeSuffix(const QString &nameOrPath)
{
    if (const auto match = threeDigitSuffix.match(LocalNames::searchable(nameOrPath)); match.hasMatch())
        return nameOrPath.left(match.capturedStart());
    if (const auto match = twoDigitSuffix.match(LocalNames::searchable(nameOrPath)); match.hasMatch())
        return nameOrPath.left(match.capturedStart());
    if (const auto match = partSuffix.match(LocalNames::searchable(nameOrPath)); match.hasMatch())
        return nameOrPath.left(match.capturedStart()) + u'.' + lowercasedExtension(nameOrPath);
    return nameOrPath;
}

QStringList multiVolumePaths(const QString &path)
{
    if (numberSuffix.match(LocalNames::searchable(path)).hasMatch()) {
        // A number that starts no set on disk belongs to a plain name
        // (backup.tar.gz.1, x.1234): the file is an archive of its own.
        const QStringList volumes = numberedVolumes(path);
        return volumes.isEmpty() && isPresent(path) ? QStringList {path} : volumes;
    }
    if (const auto match = partSuffix.match(LocalNames::searchable(path)); match.hasMatch())
        return partVolumes(path, match);
    const QString extension = lastComponent(u'.', path);
    if (extension == u"zip" || extension == u"rar" || oldStyleSuffix.match(LocalNames::searchable(path)).hasMatch())
        return oldStyleVolumes(path);
    return {path};
}

namespace KLVUtils {

QStringList groupVolumes(const QStringList &paths)
{
    QSet<QString> seen;
    QStringList result;
    for (const QString &path : paths) {
        const QString extension = lowercasedExtension(path);
        const bool volume = extension == u"zip" || extension == u"rar" || stripVolumeSuffix(path) != path;
        if (!volume) {
            result.append(path);
            continue;
        }
        const QString key = volumeSetKey(path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(path);
    }
    return result;
}

} // namespace KLVUtils
