#include "KLVArchiveNode.h"

#include "EncodingDetection.h"
#include "EntryPaths.h"
#include "HugePages.h"
#include "JunkFiles.h"
#include "KLVConf.h"
#include "NodePool.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"
#include "TypeIdentifiers.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

const QString folderIdentifier = QStringLiteral("public.folder");
const QString dataIdentifier = QStringLiteral("public.data");
const QString linkIdentifier = QStringLiteral("public.symlink");

const QStringList imageExtensions {QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                   QStringLiteral("gif"),  QStringLiteral("bmp"),  QStringLiteral("tga"),
                                   QStringLiteral("tiff"), QStringLiteral("psd"),  QStringLiteral("svg"),
                                   QStringLiteral("icns")};
const QStringList documentExtensions {QStringLiteral("txt"),   QStringLiteral("pdf"),     QStringLiteral("doc"),
                                      QStringLiteral("docx"),  QStringLiteral("rtf"),     QStringLiteral("odm"),
                                      QStringLiteral("pages"), QStringLiteral("xls"),     QStringLiteral("xlsx"),
                                      QStringLiteral("ods"),   QStringLiteral("numbers"), QStringLiteral("ppt"),
                                      QStringLiteral("pptx"),  QStringLiteral("key"),     QStringLiteral("odp")};

// The kind of a listed image or document extension, compared without case.
std::optional<KLVArchiveNode::FileType> listedKind(QStringView extension)
{
    // Every listed extension is short ASCII. An ASCII extension is compared
    // lower-cased and exactly, which is much faster for a tree's every file;
    // any other is compared by case folding, as a few non-ASCII letters fold
    // to ASCII ones.
    constexpr qsizetype longestListed = 7;
    if (extension.size() > longestListed)
        return std::nullopt;
    char16_t lowered[longestListed];
    bool ascii = true;
    for (qsizetype i = 0; i < extension.size() && ascii; ++i) {
        const char16_t unit = extension.at(i).unicode();
        ascii = unit < 0x80;
        lowered[i] = unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit;
    }
    const QStringView exact(lowered, ascii ? extension.size() : 0);
    const auto listed = [&](const QStringList &list) {
        return std::any_of(list.cbegin(), list.cend(), [&](const QString &entry) {
            return ascii ? exact == entry : extension.compare(entry, Qt::CaseInsensitive) == 0;
        });
    };
    if (listed(imageExtensions))
        return KLVArchiveNode::image;
    if (listed(documentExtensions))
        return KLVArchiveNode::document;
    return std::nullopt;
}

// The rest of `path` below `base`, or nothing when it does not lie there.
// A base without its "/" is a file with entries below it.
std::optional<QStringView> relativeTo(const QString &path, const QString &base)
{
    if (!path.startsWith(base))
        return std::nullopt;
    const QStringView rest = QStringView(path).mid(base.size());
    if (base.isEmpty() || base.endsWith(u'/'))
        return rest;
    if (!rest.startsWith(u'/'))
        return std::nullopt;
    return rest.mid(1);
}

// The paths of the nodes a listing makes, written one after another into
// large blocks that the paths share by reference: one allocation for many
// paths instead of one each. A block is freed with the last path in it. Each
// thread fills its own block; sharing a filled one is safe across threads.
// Each block is twice the one before, up to a few huge pages that are
// advised as such: a million paths fill over a hundred megabytes, and
// faulting them in 4 KiB at a time took a third of a listing.
class PathPool
{
public:
    ~PathPool() { release(); }

    // head + tail, with a "/" after when `slash`.
    QString make(QStringView head, QStringView tail, bool slash)
    {
        const qsizetype length = head.size() + tail.size() + (slash ? 1 : 0);
        const qsizetype needed = length + 1; // QString keeps a terminating zero
        if (needed > longestShared) {
            QString path;
            path.reserve(length);
            path.append(head).append(tail);
            if (slash)
                path += u'/';
            return path;
        }
        if (!m_block || m_used + needed > m_length) {
            if (m_block)
                m_length = std::min(m_length * 2, longestBlock);
            release();
            std::tie(m_block, m_begin) = Block::allocate(m_length);
            adviseHugePages(m_begin, size_t(m_length) * sizeof(char16_t));
            m_used = 0;
        }
        char16_t *const start = m_begin + m_used;
        char16_t *end = std::copy(head.utf16(), head.utf16() + head.size(), start);
        end = std::copy(tail.utf16(), tail.utf16() + tail.size(), end);
        if (slash)
            *end++ = u'/';
        *end = u'\0';
        m_used += needed;
        m_block->ref();
        return QString(QString::DataPointer(m_block, start, length));
    }

private:
    using Block = QTypedArrayData<char16_t>;
    static constexpr qsizetype firstBlock = 16 * 1024;
    static constexpr qsizetype longestBlock = 4 * hugePageSize / sizeof(char16_t);
    // Longer paths get a text of their own.
    static constexpr qsizetype longestShared = 1024;

    void release()
    {
        if (m_block && !m_block->deref())
            Block::deallocate(m_block);
        m_block = nullptr;
    }

    Block *m_block = nullptr;
    char16_t *m_begin = nullptr;
    qsizetype m_used = 0;
    qsizetype m_length = firstBlock;
};

thread_local PathPool pathPool;

} // namespace

// Nodes are counted in the hundreds of thousands: 104 bytes make a 112-byte
// heap block.
static_assert(sizeof(KLVArchiveNode) <= 104);

KLVArchiveNode::KLVArchiveNode(NodeType type)
    : m_type(type)
{
}

std::optional<KLVArchiveNode::NodeType> KLVArchiveNode::nodeTypeFromRaw(qint64 raw)
{
    if (raw < qint64(NodeType::folder) || raw > qint64(NodeType::link))
        return std::nullopt;
    return NodeType(raw);
}

void KLVArchiveNode::setTag(std::optional<qint64> tag)
{
    m_hasTag = tag.has_value();
    m_tag = tag.value_or(0);
}

KLVArchiveNode::Extras &KLVArchiveNode::extras() const
{
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

KLVArchiveNode::DisplayCache &KLVArchiveNode::displayCache() const
{
    Extras &rare = extras();
    if (!rare.display)
        rare.display = std::make_unique<DisplayCache>();
    return *rare.display;
}

std::optional<QDateTime> KLVArchiveNode::dateOf(qint64 milliseconds)
{
    if (milliseconds == noDate)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(milliseconds);
}

qint64 KLVArchiveNode::millisecondsOf(const std::optional<QDateTime> &date)
{
    return date && date->isValid() ? date->toMSecsSinceEpoch() : noDate;
}

QStringView KLVArchiveNode::nameView() const
{
    switch (m_nameStorage) {
    case nameInPath: {
        const QStringView path = m_path.endsWith(u'/') ? QStringView(m_path).chopped(1) : QStringView(m_path);
        return path.mid(path.lastIndexOf(u'/') + 1);
    }
    case nameDetached:
        return m_extras->detachedName;
    }
    return {};
}

std::optional<QString> KLVArchiveNode::name() const
{
    if (!hasName())
        return std::nullopt;
    return nameView().toString();
}

void KLVArchiveNode::setName(const std::optional<QString> &name)
{
    if (m_nameStorage == nameDetached)
        m_extras->detachedName = QString();
    if (!name) {
        m_nameStorage = nameNone;
        return;
    }
    // Not kept when it is the path's last component, as it nearly always is:
    // one text per node instead of two.
    m_nameStorage = nameInPath;
    if (name->isEmpty() || name->contains(u'/') || nameView() != *name) {
        extras().detachedName = *name;
        m_nameStorage = nameDetached;
    }
}

void KLVArchiveNode::setPath(const std::optional<QString> &path)
{
    const std::optional<QString> currentName = name();
    keepRawNameBeforePathChange();
    m_path = path.value_or(QString());
    setName(currentName);
}

void KLVArchiveNode::keepRawNameBeforePathChange()
{
    if (m_rawStorage == rawIsPathInUtf8) {
        extras().rawPathName = m_path.toUtf8();
        m_rawStorage = rawStored;
    }
}

std::optional<QString> KLVArchiveNode::comment() const
{
    if (!m_extras || m_extras->comment.isNull())
        return std::nullopt;
    return m_extras->comment;
}

void KLVArchiveNode::setComment(const std::optional<QString> &comment)
{
    if (comment || m_extras)
        extras().comment = comment.value_or(QString());
}

std::optional<QByteArray> KLVArchiveNode::rawPathName() const
{
    switch (m_rawStorage) {
    case rawStored:
        return m_extras->rawPathName;
    case rawIsPathInUtf8:
        return m_path.toUtf8();
    }
    return std::nullopt;
}

void KLVArchiveNode::setRawPathName(const std::optional<QByteArray> &raw)
{
    if (m_rawStorage == rawStored)
        m_extras->rawPathName = QByteArray();
    m_rawStorage = rawNone;
    // The root stands for no entry: an entry whose name normalises to nothing
    // ("./") must not rename it.
    if (!raw || m_path.isNull())
        return;
    if (QAnyStringView::compare(QStringView(m_path), QUtf8StringView(*raw)) == 0) {
        m_rawStorage = rawIsPathInUtf8;
        return;
    }
    // A copy of its own: the caller may hand over bytes it does not own.
    extras().rawPathName = QByteArray(raw->constData(), raw->size());
    m_rawStorage = rawStored;
}

bool KLVArchiveNode::isEncrypted() const
{
    if (isFolder()) {
        for (const KLVArchiveNodeRef &child : m_children)
            if (child->isEncrypted())
                return true;
    }
    return encrypted() != KLVArchiveEncryptMode::unencrypt;
}

void KLVArchiveNode::decodeNames(const std::optional<KLVEncoding> &encoding)
{
    if (const std::optional<QByteArray> raw = rawPathName()) {
        keepRawNameBeforePathChange();
        const std::optional<QString> decoded = KLVUtils::detectEncoding(*raw, encoding);
        m_nameStorage = nameNone;
        if (decoded) {
            m_path = EntryPaths::normalized(*decoded, isFolder());
            setName(lastComponent(QLatin1Char('/'), m_path));
        } else {
            m_path = QString();
            setName(QStringLiteral("???"));
        }
    }
    for (const KLVArchiveNodeRef &child : std::as_const(m_children))
        child->decodeNames(encoding);
}

KLVArchiveNode::FileAttributes KLVArchiveNode::fileAttributes() const
{
    FileAttributes attributes;
    attributes.creationDate = createDate();
    if (const auto modified = modifyDate()) {
        attributes.modificationDate = modified;
        if (!attributes.creationDate)
            attributes.creationDate = modified;
    }
    return attributes;
}

bool KLVArchiveNode::isFolderFile() const
{
    DisplayCache &cache = displayCache();
    if (!cache.isFolderFile)
        cache.isFolderFile = isFolder() && KLVConf::packageExtensions().contains(fileExt().value_or(QString()));
    return *cache.isFolderFile;
}

std::optional<QString> KLVArchiveNode::fileExt() const
{
    DisplayCache &cache = displayCache();
    if (!cache.fileExt)
        cache.fileExt = hasName() ? std::optional<QString>(lowercasedExtension(nameView().toString())) : std::nullopt;
    return *cache.fileExt;
}

void KLVArchiveNode::setFileTypeCache(FileType type) const
{
    m_fileType = quint8(type.toInt());
}

KLVArchiveNode::FileType KLVArchiveNode::fileType() const
{
    if (m_fileType == noFileType) {
        FileType type = file;
        if (!isFolder()) {
            // Not through the cached extension: summing a large tree must not
            // allocate the display caches of every node.
            const QStringView name = nameView();
            const qsizetype dot = name.lastIndexOf(u'.');
            if (dot > 0) {
                if (const std::optional<FileType> listed = listedKind(name.mid(dot + 1)))
                    type = *listed;
            }
        }
        setFileTypeCache(type);
    }
    return FileType::fromInt(m_fileType);
}

QString KLVArchiveNode::identifierFromExtension(bool allowDynamic) const
{
    const QString extension = fileExt().value_or(QString());
    if (!extension.isEmpty() && (m_type == NodeType::file || isFolderFile())) {
        const QString identifier = TypeIdentifiers::identifierForExtension(extension);
        if (allowDynamic || !TypeIdentifiers::isDynamic(identifier))
            return identifier;
    }
    switch (m_type) {
    case NodeType::folder:
        return folderIdentifier;
    case NodeType::link:
        return linkIdentifier;
    case NodeType::file:
        break;
    }
    return dataIdentifier;
}

QString KLVArchiveNode::fileUTI() const
{
    DisplayCache &cache = displayCache();
    if (!cache.fileUTI)
        cache.fileUTI = identifierFromExtension(true);
    return *cache.fileUTI;
}

QString KLVArchiveNode::fileUTINoDyn() const
{
    DisplayCache &cache = displayCache();
    if (!cache.fileUTINoDyn)
        cache.fileUTINoDyn = identifierFromExtension(false);
    return *cache.fileUTINoDyn;
}

QString KLVArchiveNode::typeComment() const
{
    DisplayCache &cache = displayCache();
    if (!cache.typeComment) {
        QString description = TypeIdentifiers::localizedDescription(fileUTI());
        if (description.isEmpty())
            description = QCoreApplication::translate("KLVArchiveNode", "File");
        cache.typeComment = capitalizedWords(QLatin1Char(' '), description);
    }
    return *cache.typeComment;
}

QString KLVArchiveNode::typeKey() const
{
    QString key = lowercasedExtension(nameView().toString());
    key.prepend(QChar(u'0' + int(m_type)));
    return key;
}

KLVArchiveNodeRef KLVArchiveNode::find(const QString &path) const
{
    const auto rest = relativeTo(path, m_path);
    if (!rest)
        return {};
    const qsizetype slash = rest->indexOf(u'/');
    const QStringView head = slash < 0 ? *rest : rest->left(slash);
    for (const KLVArchiveNodeRef &child : m_children) {
        if (!child->nameEquals(head))
            continue;
        if (slash < 0 || slash == rest->size() - 1)
            return child;
        return child->find(path);
    }
    return {};
}

KLVArchiveNodeRef KLVArchiveNode::child(QStringView name, bool isFolder)
{
    for (const KLVArchiveNodeRef &existing : std::as_const(m_children))
        if (existing->nameEquals(name))
            return existing;
    return appendChild(name, isFolder);
}

void *KLVArchiveNode::operator new(std::size_t size)
{
    static_assert(alignof(KLVArchiveNode) <= 8, "the node pool aligns its slots to 8 bytes");
    return NodePool::allocate(size);
}

void KLVArchiveNode::operator delete(void *node) noexcept
{
    NodePool::release(node);
}

KLVArchiveNodeRef KLVArchiveNode::appendChild(QStringView name, bool isFolder)
{
    KLVArchiveNodeRef created = create(isFolder ? NodeType::folder : NodeType::file);
    const bool endsInSlash = name.endsWith(u'/') || (name.isEmpty() && m_path.endsWith(u'/'));
    const bool slashAfter = isFolder && !endsInSlash;
    // A file can have entries below it: its path takes the "/" it lacks.
    if (m_path.isEmpty() || m_path.endsWith(u'/'))
        created->m_path = pathPool.make(m_path, name, slashAfter);
    else
        created->m_path = pathPool.make(m_path + u'/', name, slashAfter);
    if (!name.isEmpty() && !name.contains(u'/'))
        created->m_nameStorage = nameInPath;
    else
        created->setName(name.toString());
    m_children.append(created);
    return created;
}

bool KLVArchiveNode::remove(const QString &path)
{
    const auto rest = relativeTo(path, m_path);
    if (!rest)
        return false;
    const qsizetype slash = rest->indexOf(u'/');
    if (slash < 0)
        return removeChild(rest->toString());
    if (slash == rest->size() - 1)
        return removeChild(rest->left(slash).toString());
    const QStringView head = rest->left(slash);
    for (const KLVArchiveNodeRef &child : std::as_const(m_children))
        if (child->nameEquals(head))
            return child->remove(path);
    return false;
}

bool KLVArchiveNode::removeChild(const QString &name)
{
    for (qsizetype i = 0; i < m_children.size(); ++i) {
        if (m_children.at(i)->nameEquals(name)) {
            m_children.removeAt(i);
            return true;
        }
    }
    return false;
}

KLVArchiveNodeRef KLVArchiveNode::copy() const
{
    KLVArchiveNodeRef duplicate = create(m_type);
    duplicate->m_hasTag = m_hasTag;
    duplicate->m_tag = m_tag;
    duplicate->m_path = m_path;
    duplicate->setName(name());
    duplicate->m_size = m_size;
    duplicate->m_packedSize = m_packedSize;
    duplicate->m_createMs = m_createMs;
    duplicate->m_modifyMs = m_modifyMs;
    duplicate->m_children = m_children;
    duplicate->m_rawStorage = m_rawStorage;
    if (m_rawStorage == rawStored)
        duplicate->extras().rawPathName = m_extras->rawPathName;
    return duplicate;
}

void KLVArchiveNode::takeEntryFields(const KLVArchiveNode &listed)
{
    m_type = listed.m_type;
    m_encrypted = listed.m_encrypted;
    m_hasTag = listed.m_hasTag;
    m_tag = listed.m_tag;
    m_size = listed.m_size;
    m_packedSize = listed.m_packedSize;
    m_modifyMs = listed.m_modifyFromChildren ? noDate : listed.m_modifyMs;
    m_createMs = listed.m_createFromModify ? noDate : listed.m_createMs;
    // Kept without a copy where it is the path in UTF-8, as a listing keeps it.
    if (listed.m_rawStorage == rawIsPathInUtf8 && listed.m_path == m_path) {
        m_rawStorage = rawIsPathInUtf8;
    } else if (const std::optional<QByteArray> raw = listed.rawPathName()) {
        extras().rawPathName = *raw;
        m_rawStorage = rawStored;
    }
}

QString KLVArchiveNode::columnText(const QString &column) const
{
    if (column == QLatin1String("Name"))
        return name().value_or(QStringLiteral("-"));
    if (column == QLatin1String("Size"))
        return formatKnownFileSize(m_size);
    if (column == QLatin1String("Packed"))
        return formatKnownFileSize(m_packedSize);
    if (column == QLatin1String("Kind"))
        return typeComment();
    return {};
}

void KLVArchiveNode::summarize()
{
    for (const KLVArchiveNodeRef &child : std::as_const(m_children))
        child->summarize();
    if (!isFolder())
        return;

    qint64 latestMs = 0;
    if (m_children.isEmpty()) {
        setFileTypeCache({});
        m_size = -1;
        m_packedSize = -1;
    } else {
        qint64 sizeSum = 0;
        qint64 packedSum = 0;
        bool hasSize = false;
        bool hasPacked = false;
        FileType kinds;
        for (const KLVArchiveNodeRef &child : std::as_const(m_children)) {
            if (child->m_size > 0) {
                sizeSum = addSizes(sizeSum, child->m_size);
                hasSize = true;
            }
            if (child->m_packedSize > 0) {
                packedSum = addSizes(packedSum, child->m_packedSize);
                hasPacked = true;
            }
            kinds |= child->fileType();
            if (child->m_modifyMs != noDate)
                latestMs = std::max(latestMs, child->m_modifyMs);
        }
        setFileTypeCache(kinds);
        m_size = hasSize ? sizeSum : -1;
        m_packedSize = hasPacked ? packedSum : -1;
    }
    // Children dated at or before 1970 never date their folder.
    if (m_modifyMs == noDate && latestMs >= 1000) {
        m_modifyMs = latestMs;
        m_modifyFromChildren = true;
    }
    if (m_createMs == noDate) {
        m_createMs = m_modifyMs;
        m_createFromModify = true;
    }
}

QList<KLVArchiveNodeRef> KLVArchiveNode::flatten(bool skipFolders)
{
    const QList<KLVArchiveCleanOption> junk = KLVConf::extractionIgnoredGroups();
    QList<KLVArchiveNodeRef> result;
    flattenInto(result, skipFolders, junk);
    return result;
}

void KLVArchiveNode::flattenInto(QList<KLVArchiveNodeRef> &result, bool skipFolders,
                                 const QList<KLVArchiveCleanOption> &junk)
{
    if (!(isFolder() && skipFolders))
        result.append(KLVArchiveNodeRef(this));
    for (const KLVArchiveNodeRef &child : m_children) {
        if (!child->m_path.isNull() && KLVUtils::isJunkFile(child->m_path, junk, false))
            continue;
        child->flattenInto(result, skipFolders, junk);
    }
}

bool KLVArchiveNode::matches(const QString &pattern, bool caseSensitive, bool isRegex) const
{
    if (!isRegex)
        return matchesName(pattern, caseSensitive, nullptr);
    const QRegularExpression regex(
        pattern, caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
    return matchesName(pattern, caseSensitive, &regex);
}

bool KLVArchiveNode::matchesName(const QString &pattern, bool caseSensitive, const QRegularExpression *regex) const
{
    if (!hasName())
        return false;
    const QStringView name = nameView();
    if (regex)
        return regex->isValid() && regex->match(name).hasMatch();
    // A name shorter than the text cannot contain it (only true of plain text:
    // a pattern such as "^.*\.txt$" is longer than the names it matches).
    if (name.size() < pattern.size())
        return false;
    return name.contains(pattern, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

KLVArchiveNodeRef KLVArchiveNode::search(const SearchOptions &options, QList<KLVArchiveNodeRef> &foldersToExpand)
{
    if (!options.isRegex)
        return searchTree(options, nullptr, foldersToExpand);
    // Compiled once for the whole search.
    const QRegularExpression regex(options.pattern,
                                   options.caseSensitive ? QRegularExpression::NoPatternOption
                                                         : QRegularExpression::CaseInsensitiveOption);
    return searchTree(options, &regex, foldersToExpand);
}

KLVArchiveNodeRef KLVArchiveNode::searchTree(const SearchOptions &options, const QRegularExpression *regex,
                                             QList<KLVArchiveNodeRef> &foldersToExpand)
{
    const bool tested = !options.typeMask || (!isFolder() && (fileType() & options.typeMask));
    if (tested && (options.pattern.isEmpty() || matchesName(options.pattern, options.caseSensitive, regex)))
        return KLVArchiveNodeRef(this);

    QList<KLVArchiveNodeRef> found;
    for (const KLVArchiveNodeRef &child : std::as_const(m_children))
        if (KLVArchiveNodeRef result = child->searchTree(options, regex, foldersToExpand))
            found.append(result);
    if (found.isEmpty())
        return {};

    KLVArchiveNodeRef pruned = copy();
    pruned->m_children = found;
    if (pruned->m_path.isNull())
        return pruned;

    for (qsizetype i = 0; i < foldersToExpand.size(); ++i) {
        const QString entryPath = foldersToExpand.at(i)->m_path;
        if (entryPath.startsWith(pruned->m_path))
            return pruned;
        if (pruned->m_path.startsWith(entryPath)) {
            foldersToExpand.removeAt(i);
            break;
        }
    }
    foldersToExpand.append(pruned);
    return pruned;
}

KLVArchiveNodePathIndex::KLVArchiveNodePathIndex(const KLVArchiveNodeRef &root)
{
    if (root)
        insertTree(*root);
}

KLVArchiveNodePathIndex::KLVArchiveNodePathIndex(const KLVArchiveNodePathIndex &other)
    : m_slots(other.m_slots)
    , m_count(other.m_count)
{
    for (const Slot slot : m_slots)
        if (slot != 0)
            nodeIn(slot)->ref.ref();
}

KLVArchiveNodePathIndex::KLVArchiveNodePathIndex(KLVArchiveNodePathIndex &&other) noexcept
    : m_slots(std::move(other.m_slots))
    , m_count(std::exchange(other.m_count, 0))
{
}

KLVArchiveNodePathIndex &KLVArchiveNodePathIndex::operator=(KLVArchiveNodePathIndex other) noexcept
{
    std::swap(m_slots, other.m_slots);
    std::swap(m_count, other.m_count);
    return *this;
}

KLVArchiveNodePathIndex::~KLVArchiveNodePathIndex()
{
    for (const Slot slot : m_slots)
        if (slot != 0)
            release(slot);
}

void KLVArchiveNodePathIndex::release(Slot slot)
{
    KLVArchiveNode *node = nodeIn(slot);
    if (!node->ref.deref())
        delete node;
}

void KLVArchiveNodePathIndex::insertTree(const KLVArchiveNode &folder)
{
    for (const KLVArchiveNodeRef &child : folder.children()) {
        insert(child);
        insertTree(*child);
    }
}

QStringView KLVArchiveNodePathIndex::keyOf(QStringView path)
{
    return path.endsWith(u'/') ? path.chopped(1) : path;
}

// A multiply-and-fold hash over the UTF-16 units, four at a time: several
// times faster than qHash on entry paths, which a listing hashes three times
// per entry. Seeded per process, so that names cannot be chosen to collide.
size_t KLVArchiveNodePathIndex::hashOf(QStringView key)
{
    constexpr quint64 multiplier = 0x9E3779B97F4A7C15ULL;
    static const quint64 seed = quint64(QHashSeed::globalSeed()) | 1;
    quint64 hash = seed ^ quint64(key.size());
    const char16_t *unit = key.utf16();
    qsizetype left = key.size();
    for (; left >= 4; left -= 4, unit += 4) {
        quint64 word;
        std::memcpy(&word, unit, sizeof word);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    for (; left > 0; --left, ++unit)
        hash = (hash ^ *unit) * multiplier;
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ULL;
    hash ^= hash >> 32;
    return size_t(hash);
}

size_t KLVArchiveNodePathIndex::slotOf(QStringView key, size_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    const quint8 tag = tagOf(hash);
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot slot = m_slots[at];
        if (slot == 0 || (quint8(slot >> tagShift) == tag && keyOf(nodeIn(slot)->m_path) == key))
            return at;
    }
}

void KLVArchiveNodePathIndex::place(size_t slot, size_t hash, KLVArchiveNode *node)
{
    Q_ASSERT(reinterpret_cast<Slot>(node) >> tagShift == 0);
    node->ref.ref();
    m_slots[slot] = slotFor(node, hash);
    ++m_count;
}

KLVArchiveNodeRef KLVArchiveNodePathIndex::find(QStringView path) const
{
    if (m_slots.empty() || path.isEmpty())
        return {};
    const QStringView key = keyOf(path);
    const Slot slot = m_slots[slotOf(key, hashOf(key))];
    return slot != 0 ? KLVArchiveNodeRef(nodeIn(slot)) : KLVArchiveNodeRef();
}

void KLVArchiveNodePathIndex::makeRoomForOne()
{
    if (size_t(m_count + 1) * 2 > m_slots.size())
        rehash(std::max<size_t>(m_slots.size() * 2, 64));
}

void KLVArchiveNodePathIndex::insert(const KLVArchiveNodeRef &node)
{
    if (!node || node->m_path.isEmpty())
        return;
    makeRoomForOne();
    const QStringView key = keyOf(node->m_path);
    const size_t hash = hashOf(key);
    const size_t at = slotOf(key, hash);
    if (m_slots[at] == 0)
        place(at, hash, node.data());
}

void KLVArchiveNodePathIndex::reserve(qsizetype nodes)
{
    const size_t capacity = std::bit_ceil(size_t(std::max<qsizetype>(nodes, 32)) * 2);
    if (capacity > m_slots.size())
        rehash(capacity);
}

void KLVArchiveNodePathIndex::rehash(size_t capacity)
{
    NodePool::WordTable old(capacity);
    std::swap(old, m_slots);
    m_count = 0;
    // The references move with the nodes. A node whose path is gone or taken
    // by another since it was added cannot be placed, and is let go.
    // The slots lie in hash order, their nodes anywhere: each node, and then
    // its path, is fetched some slots ahead, or each would wait on memory.
    constexpr size_t nodesAhead = 16;
    constexpr size_t pathsAhead = 8;
    for (size_t from = 0; from < old.size(); ++from) {
        if (from + nodesAhead < old.size() && old[from + nodesAhead] != 0)
            __builtin_prefetch(nodeIn(old[from + nodesAhead]));
        if (from + pathsAhead < old.size() && old[from + pathsAhead] != 0)
            __builtin_prefetch(nodeIn(old[from + pathsAhead])->m_path.constData());
        const Slot slot = old[from];
        if (slot == 0)
            continue;
        const QStringView key = keyOf(nodeIn(slot)->m_path);
        const size_t hash = hashOf(key);
        const size_t at = key.isEmpty() ? 0 : slotOf(key, hash);
        if (key.isEmpty() || m_slots[at] != 0) {
            release(slot);
            continue;
        }
        m_slots[at] = slotFor(nodeIn(slot), hash);
        ++m_count;
    }
}

QStringList KLVArchiveNodePathIndex::paths() const
{
    QStringList paths;
    paths.reserve(m_count);
    for (const Slot slot : m_slots)
        if (slot != 0)
            paths.append(nodeIn(slot)->m_path);
    return paths;
}
