/*
 * Implements archive entry nodes sized for trees of millions of entries, and a path index over
 * them. A node keeps its path as a chain of shared prefix objects plus its own last component,
 * stored in NodePool text as Latin-1 when every unit fits and as UTF-16 otherwise. Its name is
 * usually that component, and rare fields live in a lazily made Extras that also holds a display
 * cache. Parents make children through newChild, which hands each one the parent's cached
 * childPrefix, so siblings share one prefix object. KLVArchiveNodePathIndex is an open-addressing
 * table whose slots pack a node pointer with a hash tag and hold one reference per node.
 */
#include "KLVArchiveNode.h"

#include "EncodingDetection.h"
#include "EntryPaths.h"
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
#include <type_traits>

namespace {

// Fallback type identifiers, chosen by node type when the extension gives none or only a dynamic
// one that is refused.
const QString folderIdentifier = QStringLiteral("public.folder");
const QString dataIdentifier = QStringLiteral("public.data");
const QString linkIdentifier = QStringLiteral("public.symlink");

// Entries must be lower-case ASCII of at most seven characters (longestListed, the length of
// "numbers"), since listedKind compares lower-cased ASCII exactly and rejects longer extensions
// outright.
const QStringList imageExtensions {QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                   QStringLiteral("gif"),  QStringLiteral("bmp"),  QStringLiteral("tga"),
                                   QStringLiteral("tiff"), QStringLiteral("psd"),  QStringLiteral("svg"),
                                   QStringLiteral("icns")};
const QStringList documentExtensions {QStringLiteral("txt"),   QStringLiteral("pdf"),     QStringLiteral("doc"),
                                      QStringLiteral("docx"),  QStringLiteral("rtf"),     QStringLiteral("odm"),
                                      QStringLiteral("pages"), QStringLiteral("xls"),     QStringLiteral("xlsx"),
                                      QStringLiteral("ods"),   QStringLiteral("numbers"), QStringLiteral("ppt"),
                                      QStringLiteral("pptx"),  QStringLiteral("key"),     QStringLiteral("odp")};

// The kind of a listed image or document extension, compared without case;
// the extension is Latin-1 or UTF-16, as a node keeps its name.
template<typename View> std::optional<KLVArchiveNode::FileType> listedKind(View extension)
{
    // Every listed extension is short ASCII. An ASCII extension is compared
    // lower-cased and exactly, which is much faster for a tree's every file;
    // any other is compared by case folding, as a few non-ASCII letters fold
    // to ASCII ones.
    constexpr qsizetype longestListed = 7;
    // Also keeps the loop inside the fixed buffer of longestListed units.
    if (extension.size() > longestListed)
        return std::nullopt;
    char16_t lowered[longestListed];
    bool ascii = true;
    // Stops at the first non-ASCII unit. "JPG" becomes "jpg", while an extension with a non-ASCII
    // letter leaves exact empty and takes the case-folding comparison.
    for (qsizetype i = 0; i < extension.size() && ascii; ++i) {
        const char16_t unit = QChar(extension.at(i)).unicode();
        ascii = unit < 0x80;
        lowered[i] = unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit;
    }
    const QStringView exact(lowered, ascii ? extension.size() : 0);
    const auto listed = [&](const QStringList &list) {
        return std::any_of(list.cbegin(), list.cend(), [&](const QString &entry) {
            // Lengths first: most extensions are listed nowhere.
            return ascii ? exact.size() == entry.size() && exact == entry
                         : extension.compare(entry, Qt::CaseInsensitive) == 0;
        });
    };
    // No entry is on both lists, so trying images first changes no answer.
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
    // Worked through: "a/b/c" under base "a/b/" gives "c". Under the file base "a/b" the rest "/c"
    // loses its slash and also gives "c". "a/bcd" under "a/bc" leaves "d", which starts with no
    // "/", so it gives nothing. An empty base gives the whole path.
    if (!path.startsWith(base))
        return std::nullopt;
    const QStringView rest = QStringView(path).mid(base.size());
    if (base.isEmpty() || base.endsWith(u'/'))
        return rest;
    if (!rest.startsWith(u'/'))
        return std::nullopt;
    return rest.mid(1);
}

// Reused for texts put together only to be hashed or compared.
thread_local QString scratch;

// Widens through uchar so that bytes of 0x80 and above do not sign-extend, and returns the end of
// what was written so more can follow.
char16_t *widened(const char *latin1, qsizetype length, char16_t *into)
{
    return std::transform(latin1, latin1 + length, into, [](char byte) { return char16_t(uchar(byte)); });
}

} // namespace

// Nodes are counted in the millions.
static_assert(sizeof(KLVArchiveNode) <= 72);

KLVArchiveNode::KLVArchiveNode(NodeType type)
    : m_type(type)
{
}

// Leaves keep no list at all; one shared empty list answers for them, so the returned reference
// stays valid.
const QList<KLVArchiveNodeRef> &KLVArchiveNode::children() const
{
    static const QList<KLVArchiveNodeRef> none;
    return m_children ? *m_children : none;
}

// An empty list frees the storage, returning the node to the no-list state of a leaf.
void KLVArchiveNode::setChildren(const QList<KLVArchiveNodeRef> &children)
{
    if (children.isEmpty())
        m_children.reset();
    else if (m_children)
        *m_children = children;
    else
        m_children = std::make_unique<QList<KLVArchiveNodeRef>>(children);
}

// Trims every list in the subtree to its size, for use once nothing more is appended.
void KLVArchiveNode::releaseSpareRoom()
{
    if (!m_children)
        return;
    m_children->squeeze();
    for (const KLVArchiveNodeRef &child : std::as_const(*m_children))
        child->releaseSpareRoom();
}

// setPath took the component text from NodePool, so it goes back there.
KLVArchiveNode::~KLVArchiveNode()
{
    NodePool::releaseText(m_component);
}

// Any raw value outside the range from folder to link gives no type.
std::optional<KLVArchiveNode::NodeType> KLVArchiveNode::nodeTypeFromRaw(qint64 raw)
{
    if (raw < qint64(NodeType::folder) || raw > qint64(NodeType::link))
        return std::nullopt;
    return NodeType(raw);
}

std::optional<qint64> KLVArchiveNode::tag() const
{
    if (!m_hasTag)
        return std::nullopt;
    return m_tagIsWide ? m_extras->wideTag : qint64(m_tag);
}

// A tag that fits in 32 unsigned bits stays in the node. A negative or larger one, such as -1 or
// 2^32, sets m_tagIsWide and goes to Extras, leaving m_tag 0. An absent tag is 0 with m_hasTag
// false.
void KLVArchiveNode::setTag(std::optional<qint64> tag)
{
    m_hasTag = tag.has_value();
    const qint64 value = tag.value_or(0);
    m_tagIsWide = value < 0 || value > qint64(std::numeric_limits<quint32>::max());
    m_tag = m_tagIsWide ? 0 : quint32(value);
    if (m_tagIsWide)
        extras().wideTag = value;
}

void KLVArchiveNode::setCreateMs(qint64 milliseconds)
{
    // No Extras is made just to store noDate. When Extras already exists the value is written
    // anyway, so an earlier date is cleared.
    if (milliseconds != noDate || m_extras)
        extras().createMs = milliseconds;
}

KLVArchiveNode::Extras &KLVArchiveNode::extras() const
{
    // Made on first use even from const methods, so most nodes never carry one.
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

KLVArchiveNode::DisplayCache &KLVArchiveNode::displayCache() const
{
    Extras &rare = extras();
    // Asking a node for a display value makes both Extras and the display cache inside it.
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
    // An invalid date is stored as noDate, the same as no date at all.
    return date && date->isValid() ? date->toMSecsSinceEpoch() : noDate;
}

QAnyStringView KLVArchiveNode::component() const
{
    // The view keeps the stored encoding; callers that need UTF-16 use componentIn.
    if (m_componentInLatin1)
        return QLatin1StringView(static_cast<const char *>(m_component), m_componentLength);
    return QStringView(static_cast<const char16_t *>(m_component), m_componentLength);
}

QAnyStringView KLVArchiveNode::nameView() const
{
    switch (m_nameStorage) {
    case nameInPath:
        return component();
    case nameDetached:
        return m_extras->detachedName;
    }
    return {};
}

// The result may point into buffer, so it stays valid only until buffer changes; a detached name
// is returned without touching buffer.
QStringView KLVArchiveNode::nameIn(QString &buffer) const
{
    switch (m_nameStorage) {
    case nameInPath:
        return componentIn(buffer);
    case nameDetached:
        return m_extras->detachedName;
    }
    return {};
}

QStringView KLVArchiveNode::componentIn(QString &buffer) const
{
    // UTF-16 components are viewed in place; only Latin-1 ones are widened into buffer.
    if (!m_componentInLatin1)
        return QStringView(static_cast<const char16_t *>(m_component), m_componentLength);
    buffer.resize(m_componentLength);
    widened(static_cast<const char *>(m_component), m_componentLength, reinterpret_cast<char16_t *>(buffer.data()));
    return buffer;
}

std::optional<QString> KLVArchiveNode::path() const
{
    if (!m_hasPath)
        return std::nullopt;
    QString path;
    pathIn(path);
    return path;
}

// length counts the whole prefix text up to the end of this piece: "b/" after "a/" (length 2)
// gives 4.
KLVArchiveNode::PathPrefixRef KLVArchiveNode::makePrefix(PathPrefixRef before, QString text)
{
    PathPrefixRef prefix(new PathPrefix);
    prefix->length = lengthOf(before) + text.size();
    prefix->before = std::move(before);
    prefix->text = std::move(text);
    return prefix;
}

void KLVArchiveNode::writePrefix(const PathPrefix *prefix, char16_t *into)
{
    // Walks from the innermost piece outward, writing each at its own offset: "b/" (length 4)
    // lands at 2, then "a/" at 0. into must have room for prefix->length units.
    for (; prefix; prefix = prefix->before.data()) {
        const qsizetype at = prefix->length - prefix->text.size();
        std::copy(prefix->text.utf16(), prefix->text.utf16() + prefix->text.size(), into + at);
    }
}

template<typename View> bool KLVArchiveNode::prefixEquals(const PathPrefix *prefix, View text)
{
    // Total lengths are checked first; a null prefix equals only empty text.
    if (text.size() != (prefix ? prefix->length : 0))
        return false;
    for (; prefix; prefix = prefix->before.data()) {
        const qsizetype at = prefix->length - prefix->text.size();
        if (!QAnyStringView::equal(prefix->text, text.sliced(at, prefix->text.size())))
            return false;
    }
    return true;
}

QStringView KLVArchiveNode::pathIn(QString &buffer) const
{
    const qsizetype prefixLength = lengthOf(m_pathPrefix);
    // Prefix "a/", component "b" and a trailing slash give length 4 and the text "a/b/".
    const qsizetype length = prefixLength + m_componentLength + (m_pathEndsInSlash ? 1 : 0);
    buffer.resize(length);
    writePrefix(m_pathPrefix.data(), reinterpret_cast<char16_t *>(buffer.data()));
    char16_t *end = reinterpret_cast<char16_t *>(buffer.data()) + prefixLength;
    if (m_componentInLatin1) {
        end = widened(static_cast<const char *>(m_component), m_componentLength, end);
    } else {
        const char16_t *units = static_cast<const char16_t *>(m_component);
        end = std::copy(units, units + m_componentLength, end);
    }
    if (m_pathEndsInSlash)
        *end = u'/';
    return buffer;
}

bool KLVArchiveNode::pathIs(QStringView path) const
{
    // A node without a path matches only a null view, not merely an empty one.
    if (!m_hasPath)
        return path.isNull();
    // The trailing slash must agree, so file "a/b" is not folder "a/b/".
    if (m_pathEndsInSlash != path.endsWith(u'/'))
        return false;
    return pathKeyEquals(m_pathEndsInSlash ? path.chopped(1) : path);
}

bool KLVArchiveNode::pathKeyEquals(QStringView key) const
{
    // Without its "/", a path is its prefix and its component (one that
    // ends in no "/" has its whole text there).
    const qsizetype prefixLength = lengthOf(m_pathPrefix);
    // Siblings share a prefix and differ in the component, so comparing the component first
    // rejects them without walking the chain.
    return m_hasPath && key.size() == prefixLength + qsizetype(m_componentLength)
        && QAnyStringView::equal(component(), key.sliced(prefixLength))
        && prefixEquals(m_pathPrefix.data(), key.first(prefixLength));
}

bool KLVArchiveNode::pathIsUtf8(QByteArrayView utf8) const
{
    const qsizetype prefixLength = lengthOf(m_pathPrefix);
    // Only an all-ASCII text of exactly the path's length is compared piece by piece. Any other
    // text is compared with the whole path built in scratch and decoded from UTF-8, since "é" is
    // two bytes but one unit.
    const qsizetype length = prefixLength + m_componentLength + (m_pathEndsInSlash ? 1 : 0);
    // ASCII bytes are their own characters: the usual path is compared piece
    // by piece instead of put together first.
    if (utf8.size() != length || !std::all_of(utf8.begin(), utf8.end(), [](char byte) { return uchar(byte) < 0x80; }))
        return QAnyStringView::equal(pathIn(scratch), QUtf8StringView(utf8));
    // ASCII bytes read as Latin-1 give the same characters, so each piece compares at its own
    // offset.
    const QLatin1StringView ascii(utf8);
    return QAnyStringView::equal(component(), ascii.sliced(prefixLength, m_componentLength))
        && prefixEquals(m_pathPrefix.data(), ascii.first(prefixLength)) && (!m_pathEndsInSlash || utf8.back() == '/');
}

bool KLVArchiveNode::samePath(const KLVArchiveNode &other) const
{
    // Whether a path exists, the slash and the component must all agree before the prefixes are
    // compared.
    if (m_hasPath != other.m_hasPath || m_pathEndsInSlash != other.m_pathEndsInSlash)
        return false;
    if (!QAnyStringView::equal(component(), other.component()))
        return false;
    // Siblings made by newChild share one prefix object, so a pointer comparison settles them.
    if (m_pathPrefix == other.m_pathPrefix)
        return true;
    // Of another tree, mostly: its prefix is put together in the reused text.
    scratch.resize(lengthOf(other.m_pathPrefix));
    writePrefix(other.m_pathPrefix.data(), reinterpret_cast<char16_t *>(scratch.data()));
    return prefixEquals(m_pathPrefix.data(), QStringView(scratch));
}

void KLVArchiveNode::setPath(PathPrefixRef prefix, QStringView component, bool endsInSlash)
{
    // The old component text goes back to NodePool first; an empty component keeps a null pointer.
    NodePool::releaseText(m_component);
    m_component = nullptr;
    m_hasPath = true;
    m_pathEndsInSlash = endsInSlash;
    m_pathPrefix = std::move(prefix);
    m_componentLength = quint32(component.size());
    // When every unit is below 0x100, each fits in one byte, halving the room; an empty component
    // counts as Latin-1.
    m_componentInLatin1
        = std::all_of(component.begin(), component.end(), [](QChar unit) { return unit.unicode() < 0x100; });
    if (component.isEmpty())
        return;
    if (m_componentInLatin1) {
        char *latin1 = static_cast<char *>(NodePool::allocateText(size_t(component.size())));
        std::transform(component.begin(), component.end(), latin1, [](QChar unit) { return char(unit.unicode()); });
        m_component = latin1;
    } else {
        void *units = NodePool::allocateText(size_t(component.size()) * sizeof(char16_t));
        std::memcpy(units, component.utf16(), size_t(component.size()) * sizeof(char16_t));
        m_component = units;
    }
}

void KLVArchiveNode::assignPath(const std::optional<QStringView> &path, const PathPrefixRef &likely)
{
    // The cached child prefix spells the old path and would give new children a wrong one.
    if (m_extras)
        m_extras->childPrefix.reset();
    if (!path) {
        setPath({}, {}, false);
        // setPath marks the path as present, so the flag is cleared after it.
        m_hasPath = false;
        return;
    }
    const bool endsInSlash = path->endsWith(u'/');
    const QStringView body = endsInSlash ? path->chopped(1) : *path;
    // "a/b/c.txt" splits at 4 into prefix "a/b/" and component "c.txt"; a top-level name has cut 0
    // and no prefix.
    const qsizetype cut = body.lastIndexOf(u'/') + 1;
    PathPrefixRef prefix;
    if (cut > 0)
        prefix = prefixEquals(likely.data(), body.first(cut)) ? likely : makePrefix({}, body.first(cut).toString());
    setPath(std::move(prefix), body.sliced(cut), endsInSlash);
}

const KLVArchiveNode::PathPrefixRef &KLVArchiveNode::childPrefix()
{
    static const PathPrefixRef none;
    // A root (no prefix, empty component, no slash) hands its children no prefix, so top-level
    // paths start with their own component.
    if (!m_hasPath || (!m_pathPrefix && m_componentLength == 0 && !m_pathEndsInSlash))
        return none;
    Extras &rare = extras();
    // The node's own path with its "/" (a file can have entries below it:
    // its path takes the "/" it lacks), after the prefix it shares.
    if (!rare.childPrefix)
        rare.childPrefix = makePrefix(m_pathPrefix, componentIn(scratch).toString() + u'/');
    return rare.childPrefix;
}

std::optional<QString> KLVArchiveNode::name() const
{
    if (!hasName())
        return std::nullopt;
    return nameView().toString();
}

void KLVArchiveNode::setName(const std::optional<QString> &name)
{
    // A detached name is let go first; if the new name also differs from the component, it is
    // stored again below.
    if (m_nameStorage == nameDetached)
        m_extras->detachedName = QString();
    if (!name) {
        m_nameStorage = nameNone;
        return;
    }
    // Not kept when it is the path's last component, as it nearly always is:
    // one text per node instead of two.
    m_nameStorage = nameInPath;
    // nameInPath is set first so that nameView compares against the component. An empty name, or
    // one containing "/", can never be a component.
    if (name->isEmpty() || name->contains(u'/') || nameView() != *name) {
        extras().detachedName = *name;
        m_nameStorage = nameDetached;
    }
}

void KLVArchiveNode::setPath(const std::optional<QString> &path)
{
    // The name is read first; a name kept in the path would otherwise turn into the new last
    // component.
    const std::optional<QString> currentName = name();
    // A raw name that is the path in UTF-8 is copied out now, so it keeps the old bytes.
    keepRawNameBeforePathChange();
    assignPath(path ? std::optional<QStringView>(*path) : std::nullopt);
    setName(currentName);
}

void KLVArchiveNode::keepRawNameBeforePathChange()
{
    if (m_rawStorage == rawIsPathInUtf8) {
        extras().rawPathName = pathIn(scratch).toUtf8();
        m_rawStorage = rawStored;
    }
}

std::optional<QString> KLVArchiveNode::comment() const
{
    // A null text in Extras means no comment, so an empty but non-null text is a comment.
    if (!m_extras || m_extras->comment.isNull())
        return std::nullopt;
    return m_extras->comment;
}

void KLVArchiveNode::setComment(const std::optional<QString> &comment)
{
    // Clearing never makes an Extras just to store nothing.
    if (comment || m_extras)
        extras().comment = comment.value_or(QString());
}

std::optional<QByteArray> KLVArchiveNode::rawPathName() const
{
    switch (m_rawStorage) {
    case rawStored:
        return m_extras->rawPathName;
    case rawIsPathInUtf8:
        // Rebuilt from the current path on each call.
        return pathIn(scratch).toUtf8();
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
    if (!raw || !m_hasPath)
        return;
    // Bytes that equal the path in UTF-8 are not stored; rawPathName rebuilds them from the path.
    if (pathIsUtf8(*raw)) {
        m_rawStorage = rawIsPathInUtf8;
        return;
    }
    // A copy of its own: the caller may hand over bytes it does not own.
    extras().rawPathName = QByteArray(raw->constData(), raw->size());
    m_rawStorage = rawStored;
}

bool KLVArchiveNode::isEncrypted() const
{
    // A folder counts as encrypted when any entry below it is, found by a recursive walk that
    // stops at the first one.
    if (isFolder()) {
        for (const KLVArchiveNodeRef &child : children())
            if (child->isEncrypted())
                return true;
    }
    return encrypted() != KLVArchiveEncryptMode::unencrypt;
}

void KLVArchiveNode::decodeNames(const std::optional<KLVEncoding> &encoding)
{
    decodeNamesBelow(encoding, {});
}

void KLVArchiveNode::decodeNamesBelow(const std::optional<KLVEncoding> &encoding, const PathPrefixRef &folderPrefix)
{
    // Only entries that carry raw bytes are renamed; the others keep their path and still pass a
    // prefix down.
    if (const std::optional<QByteArray> raw = rawPathName()) {
        // The raw form must stop following the path before the path is replaced by its decoding.
        keepRawNameBeforePathChange();
        // Bytes the encoding cannot decode are shown and written escaped.
        const QString decoded = KLVUtils::detectEncoding(*raw, encoding).value_or(EntryPaths::escapedName(*raw));
        // The old name is dropped, so the name set below comes only from the decoded path's last
        // component.
        m_nameStorage = nameNone;
        const QString path = EntryPaths::normalized(decoded, isFolder());
        // folderPrefix is offered as the likely prefix, so children still below their folder share
        // its prefix object.
        assignPath(path, folderPrefix);
        setName(lastComponent(QLatin1Char('/'), path));
    }
    if (!m_children)
        return;
    // Children whose paths still lie below this one share its path again.
    const PathPrefixRef below = childPrefix();
    for (const KLVArchiveNodeRef &child : children())
        child->decodeNamesBelow(encoding, below);
}

KLVArchiveNode::FileAttributes KLVArchiveNode::fileAttributes() const
{
    FileAttributes attributes;
    attributes.creationDate = createDate();
    if (const auto modified = modifyDate()) {
        attributes.modificationDate = modified;
        // An entry with only a modification date also reports it as its creation date.
        if (!attributes.creationDate)
            attributes.creationDate = modified;
    }
    return attributes;
}

bool KLVArchiveNode::isFolderFile() const
{
    DisplayCache &cache = displayCache();
    // Worked out once and cached; only folders can be package files.
    if (!cache.isFolderFile)
        cache.isFolderFile = isFolder() && KLVConf::packageExtensions().contains(fileExt().value_or(QString()));
    return *cache.isFolderFile;
}

std::optional<QString> KLVArchiveNode::fileExt() const
{
    DisplayCache &cache = displayCache();
    // A node without a name also caches its lack of an extension, so it is not worked out again.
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
    // noFileType marks a kind not yet worked out; summarize writes folders' kinds before this is
    // asked.
    if (m_fileType == noFileType) {
        FileType type = file;
        if (!isFolder()) {
            // Not through the cached extension, and from the name as it is
            // kept: summing a large tree must neither allocate the display
            // caches of every node nor widen every name.
            const std::optional<FileType> listed = nameView().visit([](auto name) -> std::optional<FileType> {
                if constexpr (std::is_same_v<decltype(name), QUtf8StringView>) {
                    return std::nullopt; // names are never kept in UTF-8
                } else {
                    const qsizetype dot = name.lastIndexOf(u'.');
                    // dot > 0 gives a name such as ".png" no extension, while "photo.JPG" gives
                    // "JPG", which listedKind reads as an image.
                    return dot > 0 ? listedKind(name.sliced(dot + 1)) : std::nullopt;
                }
            });
            type = listed.value_or(type);
        }
        setFileTypeCache(type);
    }
    return FileType::fromInt(m_fileType);
}

QString KLVArchiveNode::identifierFromExtension(bool allowDynamic) const
{
    const QString extension = fileExt().value_or(QString());
    // Only files and package folders are typed by extension, and a dynamic identifier is returned
    // only when allowed.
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
        // A type with no description reads as a translated "File".
        if (description.isEmpty())
            description = QCoreApplication::translate("KLVArchiveNode", "File");
        cache.typeComment = capitalizedWords(QLatin1Char(' '), description);
    }
    return *cache.typeComment;
}

QString KLVArchiveNode::typeKey() const
{
    // The node type's number comes first as a digit, so keys order by type and then by extension.
    QString key = lowercasedExtension(nameView().toString());
    key.prepend(QChar(u'0' + int(m_type)));
    return key;
}

KLVArchiveNodeRef KLVArchiveNode::find(const QString &path) const
{
    // A node without a path, such as the root, takes the empty base, so the whole path is walked
    // from here.
    const auto rest = relativeTo(path, this->path().value_or(QString()));
    if (!rest)
        return {};
    // Only the first component is matched at this level. For "a/b/c" from the root, "a" is matched
    // and that child goes on with the same full path, since each level strips its own path.
    const qsizetype slash = rest->indexOf(u'/');
    const QStringView head = slash < 0 ? *rest : rest->left(slash);
    for (const KLVArchiveNodeRef &child : children()) {
        if (!child->nameEquals(head))
            continue;
        // A path that ends right after this name, with or without "/", names the child itself.
        if (slash < 0 || slash == rest->size() - 1)
            return child;
        // Only the first child of that name is searched, even when a sibling has the same name.
        return child->find(path);
    }
    return {};
}

KLVArchiveNodeRef KLVArchiveNode::child(QStringView name, bool isFolder)
{
    // Walks the children one by one; a child of the other kind with the same name is returned as
    // it is.
    for (const KLVArchiveNodeRef &existing : children())
        if (existing->nameEquals(name))
            return existing;
    return appendChild(name, isFolder);
}

// Nodes live in NodePool slots, and operator delete hands them back whichever code frees them.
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
    KLVArchiveNodeRef created = newChild(name, isFolder);
    // The list is made only when the first child arrives.
    if (!m_children)
        m_children = std::make_unique<QList<KLVArchiveNodeRef>>();
    m_children->append(created);
    return created;
}

void KLVArchiveNode::appendChildren(const std::vector<KLVArchiveNodeRef> &children)
{
    if (children.empty())
        return;
    // Only a new list is reserved to the batch size, so a folder filled from one batch of
    // placeChild gets its list made once at its final size.
    if (!m_children) {
        m_children = std::make_unique<QList<KLVArchiveNodeRef>>();
        m_children->reserve(qsizetype(children.size()));
    }
    for (const KLVArchiveNodeRef &child : children)
        m_children->append(child);
}

KLVArchiveNodeRef KLVArchiveNode::newChild(QStringView name, bool isFolder)
{
    KLVArchiveNodeRef created = create(isFolder ? NodeType::folder : NodeType::file);
    // Normal names share the parent's prefix, and the folder flag sets the trailing slash.
    const PathPrefixRef &prefix = childPrefix();
    if (!name.isEmpty() && !name.contains(u'/')) {
        created->setPath(prefix, name, isFolder);
        created->m_nameStorage = nameInPath;
    } else {
        // An odd name: the path is put together as text.
        QString path(lengthOf(prefix), Qt::Uninitialized);
        writePrefix(prefix.data(), reinterpret_cast<char16_t *>(path.data()));
        path += name;
        const bool endsInSlash = path.endsWith(u'/');
        if (isFolder && !endsInSlash)
            path += u'/';
        created->assignPath(path);
        created->setName(name.toString());
    }
    return created;
}

bool KLVArchiveNode::remove(const QString &path)
{
    // Same walk as find. From the root, "a/b/" descends into "a", where the rest "b/" ends at its
    // first slash and removes the child "b".
    const auto rest = relativeTo(path, this->path().value_or(QString()));
    if (!rest)
        return false;
    const qsizetype slash = rest->indexOf(u'/');
    if (slash < 0)
        return removeChild(rest->toString());
    if (slash == rest->size() - 1)
        return removeChild(rest->left(slash).toString());
    const QStringView head = rest->left(slash);
    for (const KLVArchiveNodeRef &child : children())
        if (child->nameEquals(head))
            return child->remove(path);
    return false;
}

bool KLVArchiveNode::removeChild(const QString &name)
{
    // Only the first child with that name is removed; the node lives on while other references
    // hold it.
    for (qsizetype i = 0; m_children && i < m_children->size(); ++i) {
        if (m_children->at(i)->nameEquals(name)) {
            m_children->removeAt(i);
            return true;
        }
    }
    return false;
}

KLVArchiveNodeRef KLVArchiveNode::copy() const
{
    // The copy shares the prefix object, and its new list refers to the same child nodes, so only
    // this node is duplicated.
    KLVArchiveNodeRef duplicate = create(m_type);
    duplicate->m_hasTag = m_hasTag;
    duplicate->m_tag = m_tag;
    if (m_hasPath)
        duplicate->setPath(m_pathPrefix, componentIn(scratch), m_pathEndsInSlash);
    duplicate->setName(name());
    duplicate->m_size = m_size;
    duplicate->m_packedSize = m_packedSize;
    duplicate->setCreateMs(createMs());
    duplicate->m_modifyMs = m_modifyMs;
    duplicate->setChildren(children());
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
    // Dates that summarize derived are not taken, so summarize can derive them again for the tree
    // that takes them.
    m_modifyMs = listed.m_modifyFromChildren ? noDate : listed.m_modifyMs;
    setCreateMs(listed.m_createFromModify ? noDate : listed.createMs());
    // Kept without a copy where it is the path in UTF-8, as a listing keeps it.
    if (listed.m_rawStorage == rawIsPathInUtf8 && listed.samePath(*this)) {
        m_rawStorage = rawIsPathInUtf8;
    } else if (const std::optional<QByteArray> raw = listed.rawPathName()) {
        extras().rawPathName = *raw;
        m_rawStorage = rawStored;
    }
}

QString KLVArchiveNode::columnText(const QString &column) const
{
    // An unknown column gives an empty text.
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
    // Children come first, so their sizes, kinds and dates are final when the folder adds them up.
    for (const KLVArchiveNodeRef &child : children())
        child->summarize();
    if (!isFolder())
        return;

    qint64 latestMs = 0;
    if (children().isEmpty()) {
        // An empty folder has no kinds and unknown sizes (-1).
        setFileTypeCache({});
        m_size = -1;
        m_packedSize = -1;
    } else {
        qint64 sizeSum = 0;
        qint64 packedSum = 0;
        bool hasSize = false;
        bool hasPacked = false;
        FileType kinds;
        for (const KLVArchiveNodeRef &child : children()) {
            // Only positive sizes count: unknown (-1) and zero add nothing, and a folder with no
            // positive size reports -1. Children of 5 and -1 give 5.
            if (child->m_size > 0) {
                sizeSum = addSizes(sizeSum, child->m_size);
                hasSize = true;
            }
            if (child->m_packedSize > 0) {
                packedSum = addSizes(packedSum, child->m_packedSize);
                hasPacked = true;
            }
            // The folder's kind is the union of its children's kinds.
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
        // latestMs starts at 0, so children modified at 5,000 and 9,000 ms date the folder 9,000,
        // and negative dates never raise it.
        m_modifyMs = latestMs;
        m_modifyFromChildren = true;
    }
    if (createMs() == noDate) {
        // A missing creation date takes the modification date, which may itself be noDate; the
        // flag lets takeEntryFields drop it.
        setCreateMs(m_modifyMs);
        m_createFromModify = true;
    }
}

QList<KLVArchiveNodeRef> KLVArchiveNode::flatten(bool skipFolders)
{
    // The junk groups are read from the configuration once for the whole walk.
    const QList<KLVArchiveCleanOption> junk = KLVConf::extractionIgnoredGroups();
    QList<KLVArchiveNodeRef> result;
    flattenInto(result, skipFolders, junk);
    return result;
}

void KLVArchiveNode::flattenInto(QList<KLVArchiveNodeRef> &result, bool skipFolders,
                                 const QList<KLVArchiveCleanOption> &junk)
{
    // The node itself is listed first, unless it is a folder and folders are skipped. It is never
    // checked as junk; only its children are, and a junk child drops its whole subtree.
    if (!(isFolder() && skipFolders))
        result.append(KLVArchiveNodeRef(this));
    for (const KLVArchiveNodeRef &child : children()) {
        if (child->m_hasPath && KLVUtils::isJunkFile(*child->path(), junk, false))
            continue;
        child->flattenInto(result, skipFolders, junk);
    }
}

bool KLVArchiveNode::matches(const QString &pattern, bool caseSensitive, bool isRegex) const
{
    // A regex is compiled on each call here; search compiles one for a whole tree.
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
    const QStringView name = nameIn(scratch);
    // An invalid pattern matches nothing.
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
    // With a type mask, only files of a matching kind are tested; folders are never tested but are
    // still searched through.
    const bool tested = !options.typeMask || (!isFolder() && (fileType() & options.typeMask));
    // A matching node is returned whole, with its full subtree.
    if (tested && (options.pattern.isEmpty() || matchesName(options.pattern, options.caseSensitive, regex)))
        return KLVArchiveNodeRef(this);

    QList<KLVArchiveNodeRef> found;
    for (const KLVArchiveNodeRef &child : children())
        if (KLVArchiveNodeRef result = child->searchTree(options, regex, foldersToExpand))
            found.append(result);
    if (found.isEmpty())
        return {};

    // Otherwise the answer is a copy holding only the children that matched, and the searched tree
    // is left unchanged.
    KLVArchiveNodeRef pruned = copy();
    pruned->setChildren(found);
    // The root has no path and never joins foldersToExpand.
    if (!pruned->m_hasPath)
        return pruned;

    const QString prunedPath = *pruned->path();
    // Children are searched first, so deeper pruned folders arrive first. With matches in "a/b/"
    // and "a/c/", both are added, and "a/" then finds "a/b/" below it and is left out. Only the
    // first related entry is considered.
    for (qsizetype i = 0; i < foldersToExpand.size(); ++i) {
        const QString entryPath = foldersToExpand.at(i)->path().value_or(QString());
        if (entryPath.startsWith(prunedPath))
            return pruned;
        // An entry lying above this folder is replaced by it.
        if (prunedPath.startsWith(entryPath)) {
            foldersToExpand.removeAt(i);
            break;
        }
    }
    foldersToExpand.append(pruned);
    return pruned;
}

KLVArchiveNodePathIndex::KLVArchiveNodePathIndex(const KLVArchiveNodeRef &root)
{
    // A null root gives an empty index. The root itself is never indexed, only what lies below it.
    if (root)
        insertTree(*root);
}

KLVArchiveNodePathIndex::KLVArchiveNodePathIndex(const KLVArchiveNodePathIndex &other)
    : m_slots(other.m_slots)
    , m_count(other.m_count)
{
    // The slot words are copied, so each node takes one more reference for this table.
    for (const Slot slot : m_slots)
        if (slot != 0)
            nodeIn(slot)->ref.ref();
}

KLVArchiveNodePathIndex::KLVArchiveNodePathIndex(KLVArchiveNodePathIndex &&other) noexcept
    : m_slots(std::move(other.m_slots))
    , m_count(std::exchange(other.m_count, 0))
{
}

// other is taken by value, so the swapped-out slots are released when it goes.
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
    // The table's reference may be the last one, in which case the node is deleted here.
    if (!node->ref.deref())
        delete node;
}

void KLVArchiveNodePathIndex::insertTree(const KLVArchiveNode &folder)
{
    // Depth first: each child is inserted before its own children.
    for (const KLVArchiveNodeRef &child : folder.children()) {
        insert(child);
        insertTree(*child);
    }
}

QStringView KLVArchiveNodePathIndex::keyOf(QStringView path)
{
    // A folder and a file with the same text share a key, so either answers a lookup for the
    // other.
    return path.endsWith(u'/') ? path.chopped(1) : path;
}

size_t KLVArchiveNodePathIndex::hashOf(QStringView key)
{
    // Keys are always hashed as UTF-16 units, whatever encoding the node keeps.
    return hashOfBytes(key.utf16(), size_t(key.size()) * sizeof(char16_t));
}

// A multiply-and-fold hash, eight bytes at a time: several times faster than
// qHash on entry paths, which a listing hashes three times per entry. Seeded
// per process, so that names cannot be chosen to collide.
size_t KLVArchiveNodePathIndex::hashOfBytes(const void *data, size_t size)
{
    constexpr quint64 multiplier = 0x9E3779B97F4A7C15ULL;
    static const quint64 seed = quint64(QHashSeed::globalSeed()) | 1;
    quint64 hash = seed ^ quint64(size);
    const auto *byte = static_cast<const uchar *>(data);
    size_t left = size;
    // Whole 8-byte words are folded in first, then the remaining 0 to 7 bytes one at a time, so a
    // 20-byte key takes two words and four single bytes.
    for (; left >= 8; left -= 8, byte += 8) {
        quint64 word;
        std::memcpy(&word, byte, sizeof word);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    for (; left > 0; --left, ++byte)
        hash = (hash ^ *byte) * multiplier;
    // The final rounds spread the high bits into the low ones, which slotOf masks to pick the
    // starting slot.
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ULL;
    hash ^= hash >> 32;
    return size_t(hash);
}

size_t KLVArchiveNodePathIndex::slotOf(QStringView key, size_t hash) const
{
    // The mask works only because every capacity is a power of two: reserve rounds up and growth
    // doubles from 64.
    const size_t mask = m_slots.size() - 1;
    const quint8 tag = tagOf(hash);
    // Linear probing stops at the first empty slot or at the node with this key; insert keeps the
    // table at most half full, so an empty slot is reached.
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot slot = m_slots[at];
        // The 8-bit tag in the slot's high bits rejects most other keys without fetching their
        // node.
        if (slot == 0 || (quint8(slot >> tagShift) == tag && nodeIn(slot)->pathKeyEquals(key)))
            return at;
    }
}

void KLVArchiveNodePathIndex::place(size_t slot, size_t hash, KLVArchiveNode *node)
{
    // The node's address must leave the high bits free for the tag.
    Q_ASSERT(reinterpret_cast<Slot>(node) >> tagShift == 0);
    // Each placed node holds one reference for the table.
    node->ref.ref();
    m_slots[slot] = slotFor(node, hash);
    ++m_count;
}

KLVArchiveNodeRef KLVArchiveNodePathIndex::find(QStringView path) const
{
    // An empty path, or a table with no slots, finds nothing; slotOf needs at least one slot.
    if (m_slots.empty() || path.isEmpty())
        return {};
    const QStringView key = keyOf(path);
    const Slot slot = m_slots[slotOf(key, hashOf(key))];
    return slot != 0 ? KLVArchiveNodeRef(nodeIn(slot)) : KLVArchiveNodeRef();
}

void KLVArchiveNodePathIndex::makeRoomForOne()
{
    // Grows when one more node would pass half the slots: with 32 nodes in 64 slots, a 33rd gives
    // 66 > 64, and the table grows to 128.
    if (size_t(m_count + 1) * 2 > m_slots.size())
        rehash(std::max<size_t>(m_slots.size() * 2, 64));
}

void KLVArchiveNodePathIndex::insert(const KLVArchiveNodeRef &node)
{
    // Nodes without a path are not indexed.
    if (!node || !node->m_hasPath)
        return;
    // Before the path is put together: growing puts others together.
    makeRoomForOne();
    const QStringView path = node->pathIn(scratch);
    if (path.isEmpty())
        return;
    const QStringView key = keyOf(path);
    const size_t hash = hashOf(key);
    const size_t at = slotOf(key, hash);
    // A key already held keeps its node, and the new node stays out of the index.
    if (m_slots[at] == 0)
        place(at, hash, node.data());
}

void KLVArchiveNodePathIndex::reserve(qsizetype nodes)
{
    // Room for at least 32 nodes, doubled for the half-full rule and rounded up to a power of two,
    // so 100 nodes give 256 slots. Nothing here shrinks the table.
    const size_t capacity = std::bit_ceil(size_t(std::max<qsizetype>(nodes, 32)) * 2);
    if (capacity > m_slots.size())
        rehash(capacity);
}

void KLVArchiveNodePathIndex::rehash(size_t capacity)
{
    NodePool::WordTable old(capacity);
    // old receives the previous slots, and the fresh table of the given capacity takes their
    // place.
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
            __builtin_prefetch(nodeIn(old[from + pathsAhead])->m_component);
        const Slot slot = old[from];
        if (slot == 0)
            continue;
        const QStringView key = keyOf(nodeIn(slot)->pathIn(scratch));
        const size_t hash = hashOf(key);
        // An empty key is not probed. That node, and one whose key is already taken, drop the
        // table's reference.
        const size_t at = key.isEmpty() ? 0 : slotOf(key, hash);
        if (key.isEmpty() || m_slots[at] != 0) {
            release(slot);
            continue;
        }
        m_slots[at] = slotFor(nodeIn(slot), hash);
        ++m_count;
    }
}

bool KLVArchiveNodePathIndex::siblingsShareAPath(const KLVArchiveNode &folder)
{
    // hashes is reused for each folder in turn, and folders holds the nodes still to visit.
    std::vector<size_t> hashes;
    std::vector<const KLVArchiveNode *> folders {&folder};
    while (!folders.empty()) {
        const KLVArchiveNode *current = folders.back();
        folders.pop_back();
        hashes.clear();
        // Sized at once: a large folder's hashes would otherwise double their
        // way up through fresh memory, whose first touch is what costs.
        hashes.reserve(size_t(current->children().size()));
        // Two nodes of one path share their last component, so that is what
        // is hashed, as it is kept (in Latin-1 whenever its text allows, so
        // equal texts are kept alike): no path is put together.
        for (const KLVArchiveNodeRef &child : current->children()) {
            const QAnyStringView component = child->component();
            hashes.push_back(hashOfBytes(component.data(), size_t(component.size_bytes())));
            // Only nodes with a child list are visited.
            if (child->m_children)
                folders.push_back(child.data());
        }
        std::sort(hashes.begin(), hashes.end());
        // Equal hashes among one folder's children count as a shared path whether the names are
        // equal or only collide, so a true answer errs on the cautious side.
        if (std::adjacent_find(hashes.cbegin(), hashes.cend()) != hashes.cend())
            return true;
    }
    return false;
}

QStringList KLVArchiveNodePathIndex::paths() const
{
    QStringList paths;
    // Paths come in slot order, which follows the hash, not the tree.
    paths.reserve(m_count);
    for (const Slot slot : m_slots)
        if (slot != 0)
            paths.append(*nodeIn(slot)->path());
    return paths;
}
