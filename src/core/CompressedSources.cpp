#include "CompressedSources.h"

#include "JunkFiles.h"
#include "LocalNames.h"

#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace CompressedSources {

namespace {

// A file or link as the archive holds it: the very file, unchanged since.
bool heldAsIs(const QString &path, const Held &held)
{
    const auto listed = held.constFind(path);
    return listed != held.cend() && fileStateOf(path, false) == *listed;
}

// A folder goes whole only when the archive holds it, it is the same folder,
// and what it holds can be seen.
bool heldFolder(const QString &path, const Held &held, bool given)
{
    const std::optional<FileState> now = fileStateOf(path, false);
    if (!now || ::access(LocalNames::encode(path).constData(), R_OK | X_OK) != 0)
        return false;
    // A given folder need not be an entry itself (the setting that leaves a
    // lone folder's own entry out).
    const auto listed = held.constFind(path);
    if (listed == held.cend())
        return given;
    return listed->device == now->device && listed->inode == now->inode;
}

} // namespace

Held stateOf(const QStringList &items)
{
    Held held;
    held.reserve(items.size());
    for (const QString &item : items) {
        if (const std::optional<FileState> state = fileStateOf(item, false))
            held.insert(item, *state);
    }
    return held;
}

QStringList removable(const QStringList &sources, const Held &held)
{
    QStringList removed;
    for (const QString &source : sources) {
        const std::optional<mode_t> type = KLVUtils::typeAt(source);
        if (!type)
            continue;
        if (!S_ISDIR(*type)) {
            if (heldAsIs(source, held))
                removed << source;
            continue;
        }
        // Whatever the archive lacks keeps its folders, up to the source.
        QStringList items;
        QSet<QString> kept;
        const auto keep = [&](QString path) {
            kept.insert(path);
            while (path.size() > source.size()) {
                path.truncate(path.lastIndexOf(u'/'));
                if (kept.contains(path))
                    break;
                kept.insert(path);
            }
        };
        if (!heldFolder(source, held, true))
            kept.insert(source);
        KLVUtils::walk(source, [&](const QString &path, mode_t itemType) {
            items << path;
            if (!(S_ISDIR(itemType) ? heldFolder(path, held, false) : heldAsIs(path, held)))
                keep(path);
        });
        if (!kept.contains(source)) {
            removed << source;
            continue;
        }
        for (const QString &item : std::as_const(items)) {
            if (!kept.contains(item) && kept.contains(item.left(item.lastIndexOf(u'/'))))
                removed << item;
        }
    }
    return removed;
}

} // namespace CompressedSources
