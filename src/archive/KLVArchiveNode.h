#pragma once

#include "KLVArchiveTypes.h"
#include "KLVEncoding.h"
#include "NodePool.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QFlags>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class KLVArchiveNode;
// Nodes are shared: a search result or a selection may hold nodes of a tree.
using KLVArchiveNodeRef = QExplicitlySharedDataPointer<KLVArchiveNode>;

// One entry of an archive's tree, or a folder its entry paths imply. A folder
// owns its children; a child keeps no link to its parent.
//
// Nodes carry no lock: a tree is built by one backend on the archive's queue
// and read or changed afterwards by one thread at a time. Kept small, because
// archives hold a million entries: a node keeps only the last component of its
// path, in Latin-1 where the text allows, and shares the rest with its
// siblings; the path is put together when asked for. The texts that are only
// needed on screen are computed on first use and kept in a side record.
class KLVArchiveNode : public QSharedData
{
public:
    enum class NodeType : quint8 { folder = 0, file = 1, link = 2 };
    static std::optional<NodeType> nodeTypeFromRaw(qint64 raw);

    // The kind filter of searches: folders and other files, documents, images.
    enum FileTypeFlag { file = 1, document = 2, image = 4 };
    Q_DECLARE_FLAGS(FileType, FileTypeFlag)

    struct SearchOptions
    {
        QString pattern;
        bool caseSensitive = false;
        bool isRegex = false;
        FileType typeMask; // empty: no kind filter
    };

    explicit KLVArchiveNode(NodeType type);
    ~KLVArchiveNode();
    KLVArchiveNode(const KLVArchiveNode &) = delete;
    KLVArchiveNode &operator=(const KLVArchiveNode &) = delete;
    static KLVArchiveNodeRef create(NodeType type) { return KLVArchiveNodeRef(new KLVArchiveNode(type)); }
    // Nodes live in a pool of their own (NodePool.h).
    static void *operator new(std::size_t size);
    static void operator delete(void *node) noexcept;

    // The backend's own number for the entry.
    std::optional<qint64> tag() const;
    void setTag(std::optional<qint64> tag);
    // The last component of the entry path, without "/".
    std::optional<QString> name() const;
    void setName(const std::optional<QString> &name);
    bool hasName() const { return m_nameStorage != nameNone; }
    // The name without a copy, in Latin-1 or UTF-16 as it is kept; empty
    // when there is none. Valid while the node lives and its name is not set.
    QAnyStringView nameView() const;
    // The full entry path; a folder's ends in "/"; the root has none.
    std::optional<QString> path() const;
    // Whether the path is that text, compared without putting it together.
    bool pathIs(QStringView path) const;
    void setPath(const std::optional<QString> &path);
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }
    qint64 packedSize() const { return m_packedSize; }
    void setPackedSize(qint64 packedSize) { m_packedSize = packedSize; }
    NodeType type() const { return m_type; }
    // A listing learns that an entry is a link after placing it.
    void setType(NodeType type) { m_type = type; }
    bool isFolder() const { return m_type == NodeType::folder; }
    std::optional<QString> comment() const;
    void setComment(const std::optional<QString> &comment);
    std::optional<QDateTime> createDate() const { return dateOf(createMs()); }
    void setCreateDate(const std::optional<QDateTime> &date) { setCreateMs(millisecondsOf(date)); }
    std::optional<QDateTime> modifyDate() const { return dateOf(m_modifyMs); }
    void setModifyDate(const std::optional<QDateTime> &date) { m_modifyMs = millisecondsOf(date); }
    KLVArchiveEncryptMode encrypted() const { return KLVArchiveEncryptMode(m_encrypted); }
    void setEncrypted(KLVArchiveEncryptMode mode) { m_encrypted = quint8(mode); }
    // Changed only through setChildren(): most nodes have no children, and
    // those keep no list.
    const QList<KLVArchiveNodeRef> &children() const;
    void setChildren(const QList<KLVArchiveNodeRef> &children);
    // Child lists grow by doubling while a listing appends; a finished tree
    // keeps only the room its children take.
    void releaseSpareRoom();
    // The entry path exactly as the archive stores it, so names can be decoded
    // again with another encoding. Ignored on the root, which stands for no entry.
    std::optional<QByteArray> rawPathName() const;
    void setRawPathName(const std::optional<QByteArray> &raw);

    // True when the node or anything below it is encrypted.
    bool isEncrypted() const;
    // Re-decodes name and path of the whole subtree from the raw names; a name
    // that does not decode is escaped (EntryPaths::escapedName).
    void decodeNames(const std::optional<KLVEncoding> &encoding);
    // The dates to give an extracted file; a lone modification date stands
    // for both.
    struct FileAttributes
    {
        std::optional<QDateTime> creationDate;
        std::optional<QDateTime> modificationDate;
    };
    FileAttributes fileAttributes() const;

    // Computed on first use and kept.
    bool isFolderFile() const;
    std::optional<QString> fileExt() const;
    FileType fileType() const;
    QString fileUTI() const;
    QString fileUTINoDyn() const;
    QString typeComment() const;
    // What the type identifier and the kind text follow from: the node type
    // and the extension. Nodes with equal keys have equal kinds, so callers
    // may work a kind out once per key; made without the display caches.
    QString typeKey() const;

    // Tree look-ups by entry path, compared as text.
    KLVArchiveNodeRef find(const QString &path) const;
    // The first child of that name, or a new folder or file appended at the end.
    KLVArchiveNodeRef child(QStringView name, bool isFolder);
    // A new folder or file appended at the end, for a caller that knows no
    // child has the name (a listing that indexes every node it makes).
    KLVArchiveNodeRef appendChild(QStringView name, bool isFolder);
    // The same node, made but not appended yet: appendChildren() adds it.
    KLVArchiveNodeRef newChild(QStringView name, bool isFolder);
    // Appends children made by newChild(), in their order; a node without
    // children yet takes exactly the room they need.
    void appendChildren(const std::vector<KLVArchiveNodeRef> &children);
    bool remove(const QString &path);
    bool removeChild(const QString &name);
    // A new node with the same fields and the same child objects in a list of
    // its own; no comment, unencrypted, nothing cached.
    KLVArchiveNodeRef copy() const;
    // Takes what a listing gave `listed` from its entry (kind, sizes, dates,
    // encryption, raw name, tag; not the comment), for a node of the same path
    // in a new tree of the archive: a folder's dates that summarize() took
    // from its children are left for the new tree's summarize(). Reads only
    // what stays as the listing left it, so `listed` may be shown meanwhile.
    void takeEntryFields(const KLVArchiveNode &listed);

    // The outline's texts: "Name", "Size", "Packed", "Kind".
    QString columnText(const QString &column) const;
    // Folder totals after a listing: sizes, kinds, dates.
    void summarize();
    // The node and its descendants in pre-order, junk left out by the
    // extraction settings; the node itself is always kept.
    QList<KLVArchiveNodeRef> flatten(bool skipFolders);

    bool matches(const QString &pattern, bool caseSensitive, bool isRegex) const;
    // The node itself when it matches, a pruned copy holding the matches below
    // it, or nothing. foldersToExpand collects the deepest folders with matches.
    KLVArchiveNodeRef search(const SearchOptions &options, QList<KLVArchiveNodeRef> &foldersToExpand);

private:
    friend class KLVArchiveNodePathIndex;
    friend class EntryOrder;

    static constexpr qint64 noDate = std::numeric_limits<qint64>::min();

    // What only display needs, computed on first use.
    struct DisplayCache
    {
        std::optional<bool> isFolderFile;
        std::optional<std::optional<QString>> fileExt;
        std::optional<QString> fileUTI;
        std::optional<QString> fileUTINoDyn;
        std::optional<QString> typeComment;
    };
    // The text of a path before its last component, ending in "/": a
    // folder's children share their folder's path. It is kept in links, each
    // adding its text to the one before it, so that a folder adds only its
    // own name and a deep tree's paths take room in step with its names.
    struct PathPrefix : QSharedData
    {
        QExplicitlySharedDataPointer<PathPrefix> before;
        QString text;
        // Of the whole prefix, the links before included.
        qsizetype length = 0;
    };
    using PathPrefixRef = QExplicitlySharedDataPointer<PathPrefix>;
    static PathPrefixRef makePrefix(PathPrefixRef before, QString text);
    static qsizetype lengthOf(const PathPrefixRef &prefix) { return prefix ? prefix->length : 0; }
    // Writes the whole prefix at `into`, which has room for its length.
    static void writePrefix(const PathPrefix *prefix, char16_t *into);
    // Whether the whole prefix is the text (of its length), in UTF-16 or Latin-1.
    template<typename View> static bool prefixEquals(const PathPrefix *prefix, View text);
    // What few nodes have (folders, mostly), allocated on first use.
    struct Extras
    {
        QString comment;
        // A name that is not the last component of the path ("???").
        QString detachedName;
        // A raw name that is not the path in UTF-8.
        QByteArray rawPathName;
        std::unique_ptr<DisplayCache> display;
        // The path with its "/", for the children appended: made once.
        PathPrefixRef childPrefix;
        qint64 createMs = noDate;
        // A tag beyond what the node keeps itself.
        qint64 wideTag = 0;
    };

    // Where the name is kept: nowhere, as the path's last component, or on its own.
    enum NameStorage : quint8 { nameNone, nameInPath, nameDetached };
    // The raw name: none, as stored, or equal to the path in UTF-8 (the usual
    // case, kept without a copy until the path changes).
    enum RawStorage : quint8 { rawNone, rawStored, rawIsPathInUtf8 };

    // m_fileType before fileType() has worked it out.
    static constexpr quint8 noFileType = 0xFF;
    static std::optional<QDateTime> dateOf(qint64 milliseconds);
    static qint64 millisecondsOf(const std::optional<QDateTime> &date);

    bool nameEquals(QStringView name) const { return hasName() && nameView() == name; }
    // The name as UTF-16: the text itself, or its Latin-1 widened into
    // `buffer`. Nodes keep no UTF-8.
    QStringView nameIn(QString &buffer) const;
    // The path's last component as kept, and as UTF-16 (in `buffer` when
    // it is kept in Latin-1).
    QAnyStringView component() const;
    QStringView componentIn(QString &buffer) const;
    // The path in `buffer` (empty when there is none), without an
    // allocation once the buffer has room: for hashing and comparing.
    QStringView pathIn(QString &buffer) const;
    // The path without its ending "/", as the path index keys it, is `key`.
    bool pathKeyEquals(QStringView key) const;
    // Whether the path in UTF-8 is those bytes, compared without an allocation.
    bool pathIsUtf8(QByteArrayView utf8) const;
    bool samePath(const KLVArchiveNode &other) const;
    // A path whose text before its last component is `likely`'s takes that
    // prefix instead of one of its own.
    void assignPath(const std::optional<QStringView> &path, const PathPrefixRef &likely = {});
    void decodeNamesBelow(const std::optional<KLVEncoding> &encoding, const PathPrefixRef &folderPrefix);
    void setPath(PathPrefixRef prefix, QStringView component, bool endsInSlash);
    // What appendChild() puts before a child's name.
    const PathPrefixRef &childPrefix();
    qint64 createMs() const { return m_extras ? m_extras->createMs : noDate; }
    void setCreateMs(qint64 milliseconds);
    void keepRawNameBeforePathChange();
    Extras &extras() const;
    DisplayCache &displayCache() const;
    QString identifierFromExtension(bool allowDynamic) const;
    void setFileTypeCache(FileType type) const;

    void flattenInto(QList<KLVArchiveNodeRef> &result, bool skipFolders, const QList<KLVArchiveCleanOption> &junk);
    KLVArchiveNodeRef searchTree(const SearchOptions &options, const QRegularExpression *regex,
                                 QList<KLVArchiveNodeRef> &foldersToExpand);
    bool matchesName(const QString &pattern, bool caseSensitive, const QRegularExpression *regex) const;

    // Laid out for size: a tree holds one node per entry.
    NodeType m_type;
    quint8 m_encrypted : 2 = quint8(KLVArchiveEncryptMode::unencrypt);
    quint8 m_nameStorage : 2 = nameNone;
    quint8 m_rawStorage : 2 = rawNone;
    quint8 m_hasTag : 1 = false;
    quint8 m_tagIsWide : 1 = false;
    // Set by summarize() where it dated a folder from its children.
    quint8 m_modifyFromChildren : 1 = false;
    quint8 m_createFromModify : 1 = false;
    quint8 m_hasPath : 1 = false;
    quint8 m_pathEndsInSlash : 1 = false;
    quint8 m_componentInLatin1 : 1 = false;
    // Worked out on first use, also while a worker reads the fields above
    // to derive the next tree: so it keeps a byte of its own.
    mutable quint8 m_fileType = noFileType;
    // The path is the prefix's text, the component and the "/" when it ends
    // in one. The component lies in the node pool's texts.
    PathPrefixRef m_pathPrefix;
    const void *m_component = nullptr;
    quint32 m_componentLength = 0;
    quint32 m_tag = 0;
    std::unique_ptr<QList<KLVArchiveNodeRef>> m_children;
    mutable std::unique_ptr<Extras> m_extras;
    qint64 m_size = -1;
    qint64 m_packedSize = -1;
    qint64 m_modifyMs = noDate;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KLVArchiveNode::FileType)

// The nodes of a tree by entry path, for callers that look up many paths and
// for a listing that places every entry: one probe of a table instead of
// find()'s walk along the siblings of every folder on the way, which makes a
// pass over a large folder quadratic. A look-up allocates nothing.
//
// The table holds the nodes themselves and compares their current paths, so
// it never points into a text that is gone; a node whose path changes after
// it was added is found by neither path for certain.
class KLVArchiveNodePathIndex
{
public:
    KLVArchiveNodePathIndex() = default;
    // Every node below the root that has a path.
    explicit KLVArchiveNodePathIndex(const KLVArchiveNodeRef &root);
    KLVArchiveNodePathIndex(const KLVArchiveNodePathIndex &other);
    KLVArchiveNodePathIndex(KLVArchiveNodePathIndex &&other) noexcept;
    KLVArchiveNodePathIndex &operator=(KLVArchiveNodePathIndex other) noexcept;
    ~KLVArchiveNodePathIndex();

    // What find() answers: a folder matches its path with or without the "/";
    // of nodes with equal paths the first added.
    KLVArchiveNodeRef find(QStringView path) const;
    bool contains(const QString &path) const { return bool(find(path)); }
    // Adds a node that has a path, unless a node of that path (with or
    // without the "/") is there already.
    void insert(const KLVArchiveNodeRef &node);
    // What find() answers for the path; when that is nothing, the node make()
    // returns, added. A listing looks up every entry before it adds it: this
    // hashes and probes once for both.
    template<typename Make> KLVArchiveNodeRef findOrAdd(QStringView path, Make &&make);
    // Adds every node below the folder that is not in yet.
    void insertTree(const KLVArchiveNode &folder);
    // Room for that many nodes without growing: a listing knows its count.
    void reserve(qsizetype nodes);
    // Whether two children of one folder, anywhere below `folder`, have one
    // path (with or without the "/"). A listing places every entry in the
    // folder its path names, so nodes of one path are siblings.
    static bool siblingsShareAPath(const KLVArchiveNode &folder);
    // The paths of the nodes held, in no order.
    QStringList paths() const;
    qsizetype size() const { return m_count; }

private:
    // A node's address with a byte of its key's hash in the top bits, which
    // user-space addresses leave clear; 0 is an empty slot. The index holds a
    // reference to every node in a slot.
    using Slot = std::uintptr_t;
    static constexpr int tagShift = 56;

    static QStringView keyOf(QStringView path);
    static size_t hashOf(QStringView key);
    static size_t hashOfBytes(const void *data, size_t size);
    // Never 0, so a held slot is never 0.
    static quint8 tagOf(size_t hash) { return quint8(hash >> 57) | 0x80; }
    static KLVArchiveNode *nodeIn(Slot slot)
    {
        return reinterpret_cast<KLVArchiveNode *>(slot & ((Slot(1) << tagShift) - 1));
    }
    static Slot slotFor(KLVArchiveNode *node, size_t hash)
    {
        return reinterpret_cast<Slot>(node) | (Slot(tagOf(hash)) << tagShift);
    }
    static void release(Slot slot);
    // The slot holding the node of that key (its hash given), or the empty
    // slot where it goes.
    size_t slotOf(QStringView key, size_t hash) const;
    // Puts the node into the empty slot, with a reference.
    void place(size_t slot, size_t hash, KLVArchiveNode *node);
    void rehash(size_t capacity);
    // Grows the table when one more node would fill it past half.
    void makeRoomForOne();

    // Open addressing with linear probing, at most half full; the capacity is
    // a power of two. A probe reads one word per slot and the node's path
    // only when the hash byte matches: in a large listing each probe is a
    // cache miss, and the byte and the node share it.
    NodePool::WordTable m_slots;
    qsizetype m_count = 0;
};

template<typename Make> KLVArchiveNodeRef KLVArchiveNodePathIndex::findOrAdd(QStringView path, Make &&make)
{
    if (path.isEmpty())
        return {};
    makeRoomForOne();
    const QStringView key = keyOf(path);
    const size_t hash = hashOf(key);
    const size_t slot = slotOf(key, hash);
    if (m_slots[slot] != 0)
        return KLVArchiveNodeRef(nodeIn(m_slots[slot]));
    const qsizetype countBefore = m_count;
    KLVArchiveNodeRef node = make();
    // The slot found still holds when make() added no node (the folders
    // above, say) and the node is the path's.
    if (!node || m_count != countBefore || !node->pathKeyEquals(key))
        insert(node);
    else
        place(slot, hash, node.data());
    return node;
}
