/*
 * Checks how KLVArchiveNode trees behave when run under Qt Test. It builds trees with child() and
 * appendChild(), then compares several views of each tree: find() and remove() by path,
 * KLVArchiveNodePathIndex lookups against find(), names kept apart from paths, raw byte names
 * decoded under an encoding, kinds and type identifiers, summarize() totals, flatten() under the
 * extraction settings, EntryOrder sorting, matches() and search(). The helpers treeOf(), file(),
 * names() and paths() build the inputs and turn the results into string lists for QCOMPARE. init()
 * clears the settings store before each case, so settings one case turns on never reach the next.
 */
#include "EntryOrder.h"
#include "KLVArchiveNode.h"
#include "KLVConf.h"
#include "NodePool.h"
#include "SettingsStore.h"

#include <QTest>

#include <thread>
#include <vector>

using Node = KLVArchiveNode;
using NodeType = KLVArchiveNode::NodeType;

namespace {

// A tree from entry paths, built the way a listing builds it: each path
// through its parent folders' child().
KLVArchiveNodeRef treeOf(const QStringList &paths)
{
    // The root is a folder that has no path of its own. Each entry path hangs beneath it.
    KLVArchiveNodeRef root = Node::create(NodeType::folder);
    for (const QString &path : paths) {
        KLVArchiveNodeRef current = root;
        // SkipEmptyParts drops the empty piece after a trailing slash. So "e/" yields the single
        // part "e" rather than an empty-named child.
        const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Every part but the last is a folder. The last part is a folder only when the path
            // ends in "/". For example, "a/b/c.txt" gives folders a and b and the file c.txt. A
            // repeated path reuses the nodes it already made, because child() finds before it
            // creates.
            const bool last = i == parts.size() - 1;
            current = current->child(parts.at(i), !last || path.endsWith(u'/'));
        }
    }
    return root;
}

// A size of -1 is what the cases below treat as unknown: it sorts last and counts for nothing in
// summarize(). The node has no parent, so its path is just the name.
KLVArchiveNodeRef file(const QString &name, qint64 size = -1)
{
    KLVArchiveNodeRef node = Node::create(NodeType::file);
    node->setName(name);
    node->setPath(name);
    node->setSize(size);
    return node;
}

QStringList names(const QList<KLVArchiveNodeRef> &nodes)
{
    QStringList result;
    for (const KLVArchiveNodeRef &node : nodes)
        result << node->name().value_or(QStringLiteral("<none>"));
    return result;
}

// A node with no path, such as a root folder, shows as "<root>".
QStringList paths(const QList<KLVArchiveNodeRef> &nodes)
{
    QStringList result;
    for (const KLVArchiveNodeRef &node : nodes)
        result << node->path().value_or(QStringLiteral("<root>"));
    return result;
}

} // namespace

// Each private slot is one test function. Qt Test runs init() before every one of them and runs
// the _data slots to supply rows.
class ArchiveNodeTest : public QObject
{
    Q_OBJECT

private slots:
    // Clearing the standard store resets KLVConf values, such as the extraction ignore flags the
    // flatten case turns on.
    void init() { SettingsStore::standard().clear(); }

    void childFindsOrCreates()
    {
        KLVArchiveNodeRef root = Node::create(NodeType::folder);
        // A folder made by child() gets a path ending in "/", so "docs" is kept as "docs/".
        KLVArchiveNodeRef docs = root->child(QStringLiteral("docs"), true);
        QCOMPARE(docs->path(), std::optional(QStringLiteral("docs/")));
        // Asking again returns the very node made before, not a second sibling.
        QCOMPARE(root->child(QStringLiteral("docs"), true), docs);
        QCOMPARE(docs->child(QStringLiteral("a"), true)->path(), std::optional(QStringLiteral("docs/a/")));
        // An existing folder answers for a file of the same name.
        QCOMPARE(root->child(QStringLiteral("docs"), false), docs);
        // The file request above added nothing, so root still holds one child.
        QCOMPARE(root->children().size(), 1);
        // A folder fresh from child() reports the unknown size -1 and has no tag.
        QCOMPARE(docs->size(), -1);
        QCOMPARE(docs->tag(), std::nullopt);
    }

    void findAndRemoveByPath()
    {
        KLVArchiveNodeRef root = treeOf({QStringLiteral("a/b/c.txt")});
        // find() takes a folder path either with or without the trailing slash. So "a/b" resolves
        // to the folder "a/b/".
        QCOMPARE(root->find(QStringLiteral("a/"))->path(), std::optional(QStringLiteral("a/")));
        QCOMPARE(root->find(QStringLiteral("a/b/c.txt"))->name(), std::optional(QStringLiteral("c.txt")));
        QCOMPARE(root->find(QStringLiteral("a/b"))->path(), std::optional(QStringLiteral("a/b/")));
        // Paths resolve only from the root. A tail such as "b/c.txt" does not match the deeper
        // entry.
        QVERIFY(!root->find(QStringLiteral("b/c.txt")));
        QVERIFY(!root->find(QStringLiteral("z/c.txt")));

        // remove() reports true only when something was removed. The second attempt on the same
        // path returns false.
        QVERIFY(root->remove(QStringLiteral("a/b/c.txt")));
        QVERIFY(root->find(QStringLiteral("a/b/"))->children().isEmpty());
        QVERIFY(!root->remove(QStringLiteral("a/b/c.txt")));
        // Removing a folder by its slashed path leaves its parent "a/" with no children.
        QVERIFY(root->remove(QStringLiteral("a/b/")));
        QVERIFY(root->find(QStringLiteral("a/"))->children().isEmpty());
    }

    void pathIndexAnswersAsFind()
    {
        const KLVArchiveNodeRef root = treeOf(
            {QStringLiteral("a/b/c.txt"), QStringLiteral("a/d"), QStringLiteral("e/"), QStringLiteral("a/b/c.txt")});
        // The index is built once, then must agree with find() on every probe. A probe that
        // misses, such as "c.txt", an empty string or "/", must miss in both.
        const KLVArchiveNodePathIndex index(root);
        for (const QString &path :
             {QStringLiteral("a/"), QStringLiteral("a"), QStringLiteral("a/b/c.txt"), QStringLiteral("a/b"),
              QStringLiteral("a/d"), QStringLiteral("a/d/"), QStringLiteral("e"), QStringLiteral("b/c.txt"),
              QStringLiteral("c.txt"), QString(), QStringLiteral("/")}) {
            QCOMPARE(index.find(path), root->find(path));
        }
    }

    void pathIndexOfALargeTree_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("past its first sizes") << 2000;
        // Over 131,072 nodes the table fills whole huge pages, memory of its own.
        QTest::newRow("a table mapped on its own") << 140000;
    }

    // Folders asked for with and without the "/"; copies and moves answer
    // as the index they came from.
    void pathIndexOfALargeTree()
    {
        // Files are dealt round-robin over 13 folders, so file i sits in folder i % 13. With 2000
        // files the last one is "d10/f1999", since 1999 = 13 × 153 + 10. With 140000 files it is
        // "d2/f139999".
        QFETCH(int, files);
        const int folders = 13;
        // Made child by child: treeOf() walks the siblings of each.
        const KLVArchiveNodeRef root = Node::create(NodeType::folder);
        QList<KLVArchiveNodeRef> made;
        for (int i = 0; i < folders; ++i)
            made << root->appendChild(QStringLiteral("d%1").arg(i), true);
        for (int i = 0; i < files; ++i)
            made.at(i % folders)->appendChild(QStringLiteral("f%1").arg(i), false);
        KLVArchiveNodePathIndex index(root);
        // The count covers every file and folder but not the root. So 2000 files give 2013
        // entries.
        QCOMPARE(index.size(), files + folders);
        const QString last = QStringLiteral("d%1/f%2").arg((files - 1) % folders).arg(files - 1);
        // The probes mix kinds of lookup. "d0/f0/" names a file with a folder's slash. "d1/f0"
        // names a file placed under d0, not d1. "d" names nothing. Whether each hits or misses,
        // the index must answer as find() does.
        const QStringList probes = {last,
                                    QStringLiteral("d0/"),
                                    QStringLiteral("d0"),
                                    QStringLiteral("d0/f0/"),
                                    QStringLiteral("d1/f0"),
                                    QStringLiteral("d")};
        for (const QString &path : probes)
            QCOMPARE(index.find(path), root->find(path));
        // A second node of a path already held is not added.
        index.insert(file(QStringLiteral("d3")));
        QCOMPARE(index.size(), files + folders);
        // The folder "d3/" still answers for "d3", so the file given to insert() above is not what
        // is found.
        QCOMPARE(index.find(QStringLiteral("d3")), root->find(QStringLiteral("d3/")));
        // Entries beneath d3 stay reachable after the refused insert.
        QVERIFY(index.contains(QStringLiteral("d3/f3")));

        // The copy is taken before the move, so both start from the full index.
        KLVArchiveNodePathIndex copy(index);
        const KLVArchiveNodePathIndex moved(std::move(index));
        for (const QString &path : probes) {
            QCOMPARE(copy.find(path), root->find(path));
            QCOMPARE(moved.find(path), root->find(path));
        }
        // The copy is emptied before the moved index is checked. Clearing one index must not
        // disturb the other.
        copy = KLVArchiveNodePathIndex();
        QCOMPARE(moved.size(), files + folders);
        QCOMPARE(moved.find(last), root->find(last));
    }

    void namesAndPathsKeptApart_data()
    {
        // Each row sets a path and a name independently. Several rows pair a name that is not the
        // path's last component, such as "b.txt" against "a/xb.txt", to show that the name is
        // never derived from the path.
        QTest::addColumn<QString>("path"); // "<none>": no path
        QTest::addColumn<QString>("name");
        QTest::newRow("last component") << "a/b.txt"
                                        << "b.txt";
        QTest::newRow("folder's last component") << "a/b/"
                                                 << "b";
        QTest::newRow("only component") << "b.txt"
                                        << "b.txt";
        QTest::newRow("the end of the last component") << "a/xb.txt"
                                                       << "b.txt";
        QTest::newRow("not the last component") << "a/b.txt"
                                                << "a";
        QTest::newRow("with a slash") << "a/b.txt"
                                      << "a/b.txt";
        QTest::newRow("empty") << "a/"
                               << "";
        QTest::newRow("undecodable") << "<none>"
                                     << "???";
    }

    // However the name is kept, it reads back as set and follows no later
    // change of the path; the path follows no change of the name.
    void namesAndPathsKeptApart()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        const std::optional<QString> givenPath = path == u"<none>" ? std::nullopt : std::optional(path);
        KLVArchiveNodeRef node = Node::create(NodeType::file);
        node->setPath(givenPath);
        node->setName(name);
        QCOMPARE(node->name(), std::optional(name));
        QCOMPARE(node->path(), givenPath);
        // The Name column shows the name as it was set, not anything taken from the path.
        QCOMPARE(node->columnText(QStringLiteral("Name")), name);

        node->setPath(QStringLiteral("elsewhere/other"));
        QCOMPARE(node->name(), std::optional(name));
        // Clearing the name leaves the path unchanged.
        node->setName(std::nullopt);
        QCOMPARE(node->name(), std::nullopt);
        QCOMPARE(node->path(), std::optional(QStringLiteral("elsewhere/other")));
        // A node with no name matches nothing, not even an empty pattern.
        QVERIFY(!node->matches(QString(), false, false));
    }

    void textsKeptCompactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ASCII") << "source_file_0000001.c";
        QTest::newRow("Latin-1") << QString::fromUtf8("r\u00e9sum\u00e9 \u00ff.txt");
        QTest::newRow("beyond Latin-1") << QString::fromUtf8("\u6d4b\u8bd5 \u0152uvre.txt");
        QTest::newRow("outside the BMP") << QString::fromUtf8("\U0001F600.png");
        // This row holds 3 << 20 characters, which is 3,145,728 'x's.
        QTest::newRow("longer than a chunk of texts") << QString(3 << 20, u'x');
    }

    // A name is kept in Latin-1 where it can be: whatever its characters,
    // the node answers it and its path as given, under a folder of any name.
    void textsKeptCompactly()
    {
        QFETCH(QString, name);
        const KLVArchiveNodeRef root = Node::create(NodeType::folder);
        // The folder and the file share a name, so the path is that name twice, joined by "/".
        const KLVArchiveNodeRef folder = root->appendChild(name, true);
        const KLVArchiveNodeRef entry = folder->appendChild(name, false);
        const QString path = name + u'/' + name;
        QCOMPARE(folder->path(), std::optional(name + u'/'));
        QCOMPARE(entry->path(), std::optional(path));
        QCOMPARE(entry->name(), std::optional(name));
        // nameView() must compare equal to the QString, just as name() does.
        QVERIFY(entry->nameView() == name);
        // pathIs() compares whole paths exactly. A file's path must not carry a trailing slash,
        // and the bare name alone is not the path.
        QVERIFY(entry->pathIs(path) && !entry->pathIs(path + u'/') && !entry->pathIs(name));
        // A folder's path matches only in its slashed form.
        QVERIFY(folder->pathIs(name + u'/') && !folder->pathIs(name));
        QCOMPARE(root->find(path), entry);
        // A temporary index built per row must find the same entry find() does, whatever the
        // characters in the path.
        QCOMPARE(KLVArchiveNodePathIndex(root).find(path), entry);
        QCOMPARE(entry->copy()->path(), std::optional(path));
        // The raw bytes given here are the path's UTF-8. rawPathName() must return them unchanged.
        entry->setRawPathName(path.toUtf8());
        QCOMPARE(entry->rawPathName(), std::optional(path.toUtf8()));
        // A plain substring search on the name's last three characters must match. That is "png"
        // for the emoji row and "xxx" for the long row.
        QVERIFY(entry->matches(name.right(3), false, false));
    }

    // Paths of a listing share large blocks: a path handed out stays intact
    // when it is changed, when its tree is gone and when new trees are built.
    void pathsOutliveTheirTree()
    {
        QStringList entries;
        // The 3000 files spread over folder0 to folder6 by i % 7. For example, file10 lands in
        // folder3, file11 in folder4, and file2999 in folder3, since 2999 = 7 × 428 + 3.
        for (int i = 0; i < 3000; ++i)
            entries << QStringLiteral("folder%1/file%2.txt").arg(i % 7).arg(i);
        KLVArchiveNodeRef root = treeOf(entries);
        KLVArchiveNodeRef kept = root->find(QStringLiteral("folder3/file10.txt"));
        // The copied path is changed after it is taken. The node's own path, read again below,
        // must keep its original text.
        QString copied = *root->find(QStringLiteral("folder4/file11.txt"))->path();
        copied.append(QStringLiteral("-changed"));
        QCOMPARE(kept->path(), std::optional(QStringLiteral("folder3/file10.txt")));
        QCOMPARE(*root->find(QStringLiteral("folder4/file11.txt"))->path(), QStringLiteral("folder4/file11.txt"));
        QCOMPARE(root->find(QStringLiteral("folder3/file2999.txt"))->name(),
                 std::optional(QStringLiteral("file2999.txt")));

        // With the root dropped, the node still held in kept must still answer its path.
        root.reset();
        QString alone = *kept->path();
        // Dropping the last node and then building a new tree from the same entries must leave the
        // QString already taken untouched.
        kept.reset();
        alone.append(QStringLiteral("-changed"));
        const KLVArchiveNodeRef next = treeOf(entries);
        QCOMPARE(alone, QStringLiteral("folder3/file10.txt-changed"));
        QCOMPARE(copied, QStringLiteral("folder4/file11.txt-changed"));
        QCOMPARE(next->find(QStringLiteral("folder3/file10.txt"))->path(),
                 std::optional(QStringLiteral("folder3/file10.txt")));
        // The new tree has the same seven top-level folders, so building it twice gives the same
        // shape.
        QCOMPARE(next->children().size(), 7);
    }

    // The raw name kept as the path's UTF-8 survives a change of the path and
    // decodes again with another encoding.
    void rawNamesSurvivePathChanges()
    {
        KLVArchiveNodeRef root = Node::create(NodeType::folder);
        KLVArchiveNodeRef plain = root->child(QStringLiteral("plain.txt"), false);
        plain->setRawPathName(QByteArray("plain.txt"));
        // setPath() does not clear the raw name stored before it.
        plain->setPath(QStringLiteral("renamed.txt"));
        QCOMPARE(plain->rawPathName(), std::optional(QByteArray("plain.txt")));

        KLVArchiveNodeRef han = root->child(QStringLiteral("x.txt"), false);
        han->setRawPathName(QByteArray("\xb2\xe2\xca\xd4.txt")); // GB 18030
        // Decoding under UTF-8 turns each invalid byte into a %XX escape, while ASCII bytes pass
        // through unchanged. Decoding also rebuilds the path from the raw name, so the earlier
        // rename to "renamed.txt" gives way to "plain.txt".
        root->decodeNames(KLVEncoding::utf_8);
        QCOMPARE(han->name(), std::optional(QStringLiteral("%B2%E2%CA%D4.txt")));
        QCOMPARE(han->path(), std::optional(QStringLiteral("%B2%E2%CA%D4.txt")));
        QCOMPARE(plain->path(), std::optional(QStringLiteral("plain.txt")));
        // With no encoding named, the same bytes decode to the characters compared here rather
        // than to escapes.
        root->decodeNames(std::nullopt);
        QCOMPARE(han->path(), std::optional(QString::fromUtf8("\xe6\xb5\x8b\xe8\xaf\x95.txt")));
        // The node sits directly under the root, so its decoded name and path are the same text.
        QCOMPARE(han->name(), han->path());
        // A copy carries the raw bytes along, so it can be decoded again later.
        QCOMPARE(han->copy()->rawPathName(), std::optional(QByteArray("\xb2\xe2\xca\xd4.txt")));
    }

    void kindsFromNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("fileType");
        // The extension is compared in lower case, so "photo.JPG" gives "jpg" and counts as an
        // image.
        QTest::newRow("image, upper case") << int(NodeType::file) << "photo.JPG"
                                           << "jpg" << int(Node::image);
        QTest::newRow("no extension") << int(NodeType::file) << "README"
                                      << "" << int(Node::file);
        // A leading dot does not start an extension, so ".profile" has an empty one.
        QTest::newRow("dot file") << int(NodeType::file) << ".profile"
                                  << "" << int(Node::file);
        QTest::newRow("tif is not listed") << int(NodeType::file) << "scan.tif"
                                           << "tif" << int(Node::file);
        QTest::newRow("document") << int(NodeType::file) << "notes.docx"
                                  << "docx" << int(Node::document);
        // The folder's extension is still read, but the folder's kind stays file even with an
        // image extension.
        QTest::newRow("folders are never images") << int(NodeType::folder) << "pics.png"
                                                  << "png" << int(Node::file);
        // A link takes its kind from its extension, as a file does.
        QTest::newRow("link to a document") << int(NodeType::link) << "x.pdf"
                                            << "pdf" << int(Node::document);
        QTest::newRow("longer than any listed") << int(NodeType::file) << "a.numbersx"
                                                << "numbersx" << int(Node::file);
        // The Kelvin sign folds to k.
        QTest::newRow("non-ASCII folding to a listed one")
            << int(NodeType::file) << QString::fromUtf8("a.\u212Aey") << "key" << int(Node::document);
    }

    void kindsFromNames()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        KLVArchiveNodeRef node = Node::create(NodeType(type));
        node->setName(name);
        // Every row here expects a string, so fileExt() must return a value for each, empty when
        // there is no extension.
        QTEST(node->fileExt().value_or(QStringLiteral("<none>")), "extension");
        // fileType() returns flags. Converting them to int lets QTEST compare them against the int
        // column.
        QTEST(int(node->fileType().toInt()), "fileType");
    }

    void typeIdentifiers()
    {
        KLVArchiveNodeRef link = Node::create(NodeType::link);
        link->setName(QStringLiteral("x.pdf"));
        // A link reports the symlink identifier, whatever its extension.
        QCOMPARE(link->fileUTI(), QStringLiteral("public.symlink"));

        KLVArchiveNodeRef folder = Node::create(NodeType::folder);
        folder->setName(QStringLiteral("photos"));
        QCOMPARE(folder->fileUTI(), QStringLiteral("public.folder"));
        // A plain folder is not a folder file, but a folder named with ".app" below is one.
        QVERIFY(!folder->isFolderFile());

        KLVArchiveNodeRef bundle = Node::create(NodeType::folder);
        bundle->setName(QStringLiteral("Tool.app"));
        QVERIFY(bundle->isFolderFile());

        KLVArchiveNodeRef zip = Node::create(NodeType::file);
        zip->setName(QStringLiteral("a.zip"));
        QCOMPARE(zip->fileUTI(), QStringLiteral("public.zip-archive"));
        // A known type comes with a type comment that is not empty.
        QVERIFY(!zip->typeComment().isEmpty());

        // An extension nobody knows gets a dynamic identifier, never shown to previews.
        KLVArchiveNodeRef unknown = Node::create(NodeType::file);
        unknown->setName(QStringLiteral("data.qqqzzz"));
        // An unknown extension gets an identifier starting with "dyn.". fileUTINoDyn() falls back
        // to "public.data", and the type comment is just "File".
        QVERIFY(unknown->fileUTI().startsWith(QStringLiteral("dyn.")));
        QCOMPARE(unknown->fileUTINoDyn(), QStringLiteral("public.data"));
        QCOMPARE(unknown->typeComment(), QStringLiteral("File"));
    }

    void encryptionAnywhereBelowMarksAFolder()
    {
        KLVArchiveNodeRef root = treeOf({QStringLiteral("a/b/c.txt"), QStringLiteral("a/d.txt")});
        KLVArchiveNodeRef a = root->find(QStringLiteral("a/"));
        // Nothing in the tree is marked yet, so the root reads as unencrypted.
        QVERIFY(!root->isEncrypted());
        a->setEncrypted(KLVArchiveEncryptMode::meta);
        QVERIFY(a->isEncrypted()); // its own mark counts though no child is encrypted
        // The mark on "a" is cleared, so the next check depends only on the file two levels down.
        a->setEncrypted(KLVArchiveEncryptMode::unencrypt);
        root->find(QStringLiteral("a/b/c.txt"))->setEncrypted(KLVArchiveEncryptMode::data);
        // A data mark on "a/b/c.txt" is enough to mark the root, two folders up.
        QVERIFY(root->isEncrypted());
    }

    void fileAttributesFromDates()
    {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
        KLVArchiveNodeRef node = file(QStringLiteral("a"));
        // A node with no dates set reports neither date.
        QCOMPARE(node->fileAttributes().creationDate, std::nullopt);
        QCOMPARE(node->fileAttributes().modificationDate, std::nullopt);
        // Setting only the modification date fills both creationDate and modificationDate in
        // fileAttributes().
        node->setModifyDate(when);
        QCOMPARE(node->fileAttributes().creationDate, std::optional(when));
        QCOMPARE(node->fileAttributes().modificationDate, std::optional(when));
    }

    void decodeNamesFromRawBytes()
    {
        KLVArchiveNodeRef root = Node::create(NodeType::folder);
        KLVArchiveNodeRef folder = root->child(QStringLiteral("x"), true);
        // The folder's raw path begins with "./". The decoded path below drops that prefix.
        folder->setRawPathName(QByteArray("./\xb2\xe2\xca\xd4/")); // GB 18030 for two Han characters
        KLVArchiveNodeRef entry = folder->child(QStringLiteral("y"), false);
        // The entry's raw bytes carry its whole path, folder part included. Its name is decoded
        // from the last component, "a.txt".
        entry->setRawPathName(QByteArray("\xb2\xe2\xca\xd4/a.txt"));
        // This node has no raw name, so decoding keeps the name it was made with.
        KLVArchiveNodeRef plain = root->child(QStringLiteral("keep.txt"), false);
        root->setRawPathName(QByteArray("ignored")); // the root stands for no entry

        root->decodeNames(std::nullopt);
        // The decoded folder path keeps its trailing slash, and its name leaves the slash out.
        QCOMPARE(folder->path(), std::optional(QString::fromUtf8("\xe6\xb5\x8b\xe8\xaf\x95/")));
        QCOMPARE(folder->name(), std::optional(QString::fromUtf8("\xe6\xb5\x8b\xe8\xaf\x95")));
        QCOMPARE(entry->name(), std::optional(QStringLiteral("a.txt")));
        QCOMPARE(plain->name(), std::optional(QStringLiteral("keep.txt")));
        QCOMPARE(root->path(), std::nullopt);

        // Bytes that are not valid in the chosen encoding are escaped where they stand.
        root->decodeNames(KLVEncoding::utf_8);
        QCOMPARE(entry->name(), std::optional(QStringLiteral("a.txt")));
        // Only the invalid bytes turn into escapes. The ASCII "/a.txt" after them stays as it is.
        QCOMPARE(entry->path(), std::optional(QStringLiteral("%B2%E2%CA%D4/a.txt")));
        QCOMPARE(folder->name(), std::optional(QStringLiteral("%B2%E2%CA%D4")));
        QCOMPARE(plain->name(), std::optional(QStringLiteral("keep.txt")));
    }

    void copySharesChildrenButNotTheList()
    {
        KLVArchiveNodeRef root = treeOf({QStringLiteral("a/b.txt"), QStringLiteral("a/c.txt")});
        KLVArchiveNodeRef a = root->find(QStringLiteral("a/"));
        a->setComment(QStringLiteral("note"));
        a->setEncrypted(KLVArchiveEncryptMode::data);
        KLVArchiveNodeRef duplicate = a->copy();
        // The copy holds the same child node objects as the original, compared here by reference.
        QCOMPARE(duplicate->children().constFirst(), a->children().constFirst());
        // The comment and the encryption mark of "a" are not carried over to the copy.
        QCOMPARE(duplicate->comment(), std::nullopt);
        QCOMPARE(duplicate->encrypted(), KLVArchiveEncryptMode::unencrypt);
        // Emptying the copy's child list leaves the original's list of two untouched, so the list
        // itself is not shared.
        duplicate->setChildren({});
        QCOMPARE(a->children().size(), 2);
    }

    void columnTexts()
    {
        KLVArchiveNodeRef node = file(QStringLiteral("a.txt"), 1500000);
        QCOMPARE(node->columnText(QStringLiteral("Name")), QStringLiteral("a.txt"));
        // 1500000 bytes reads as "1.5 MB", so a megabyte here is 1,000,000 bytes.
        QCOMPARE(node->columnText(QStringLiteral("Size")), QStringLiteral("1.5 MB"));
        // No packed size was set, and the Packed column shows "--" for that.
        QCOMPARE(node->columnText(QStringLiteral("Packed")), QStringLiteral("--"));
        QVERIFY(!node->columnText(QStringLiteral("Kind")).isEmpty());
        // A column name the node does not know yields an empty string.
        QCOMPARE(node->columnText(QStringLiteral("Other")), QString());
        // A folder with no name shows "-" in the Name column.
        QCOMPARE(Node::create(NodeType::folder)->columnText(QStringLiteral("Name")), QStringLiteral("-"));
    }

    void summarizeTotalsSizesKindsAndDates()
    {
        // Only a.jpg gets a size that is not zero. b.pdf and g/x get 0, and f/c and g/y keep
        // whatever size child() gave them.
        KLVArchiveNodeRef root = treeOf({QStringLiteral("f/a.jpg"), QStringLiteral("f/b.pdf"), QStringLiteral("f/c"),
                                         QStringLiteral("g/x"), QStringLiteral("g/y"), QStringLiteral("empty/")});
        root->find(QStringLiteral("f/a.jpg"))->setSize(10);
        root->find(QStringLiteral("f/b.pdf"))->setSize(0);
        root->find(QStringLiteral("g/x"))->setSize(0);
        const QDateTime early = QDateTime::fromSecsSinceEpoch(1000);
        const QDateTime late = QDateTime::fromSecsSinceEpoch(2000);
        const QDateTime created = QDateTime::fromSecsSinceEpoch(500);
        root->find(QStringLiteral("f/a.jpg"))->setModifyDate(late);
        root->find(QStringLiteral("f/b.pdf"))->setModifyDate(early);
        root->find(QStringLiteral("f/"))->setCreateDate(created);
        // A modification time at the epoch itself is set here. The check on g below shows that it
        // never dates a folder.
        root->find(QStringLiteral("g/x"))->setModifyDate(QDateTime::fromSecsSinceEpoch(0));

        root->summarize();
        KLVArchiveNodeRef f = root->find(QStringLiteral("f/"));
        // Folder f totals only the size that is known and not zero: 10 from a.jpg plus 0 from
        // b.pdf.
        QCOMPARE(f->size(), 10);
        // The folder's kind is the union of its children's kinds: jpg gives image, pdf gives
        // document, and the bare "c" gives file.
        QCOMPARE(f->fileType(), Node::image | Node::document | Node::file);
        // The folder takes the latest modification date below it. That is "late", from a.jpg.
        QCOMPARE(f->modifyDate(), std::optional(late));
        // A creation date set on the folder itself is kept through summarize().
        QCOMPARE(f->createDate(), std::optional(created));
        KLVArchiveNodeRef g = root->find(QStringLiteral("g/"));
        QCOMPARE(g->size(), -1); // only empty or unknown sizes
        QCOMPARE(g->modifyDate(), std::nullopt); // 1970 never dates a folder
        KLVArchiveNodeRef empty = root->find(QStringLiteral("empty/"));
        QCOMPARE(empty->size(), -1);
        QCOMPARE(empty->packedSize(), -1);
        // An empty folder has no kind flags at all.
        QCOMPARE(empty->fileType(), Node::FileType());
        QVERIFY(root->fileType() & Node::image);
        // The root was given no dates. After summarize() it is expected to carry "late" as its
        // creation date.
        QCOMPARE(root->createDate(), std::optional(late));
    }

    void flattenLeavesOutJunkByTheExtractionSettings()
    {
        KLVArchiveNodeRef root
            = treeOf({QStringLiteral("p/.DS_Store"), QStringLiteral("p/Thumbs.db"), QStringLiteral("p/__MACOSX/x/y"),
                      QStringLiteral("p/.git/config"), QStringLiteral("p/.hidden"), QStringLiteral("p/a.txt")});
        KLVArchiveNodeRef p = root->find(QStringLiteral("p/"));
        // By default, flatten() leaves out .DS_Store, Thumbs.db and the whole __MACOSX subtree,
        // but keeps .git and hidden files. It lists the node first, then each folder before its
        // contents, in the order the entries were added.
        QCOMPARE(paths(p->flatten(false)),
                 (QStringList {QStringLiteral("p/"), QStringLiteral("p/.git/"), QStringLiteral("p/.git/config"),
                               QStringLiteral("p/.hidden"), QStringLiteral("p/a.txt")}));
        // With true, folders drop out of the list and only the file entries remain.
        QCOMPARE(
            paths(p->flatten(true)),
            (QStringList {QStringLiteral("p/.git/config"), QStringLiteral("p/.hidden"), QStringLiteral("p/a.txt")}));
        // The node asked is kept even when its own name is junk.
        QCOMPARE(paths(root->find(QStringLiteral("p/.DS_Store"))->flatten(false)),
                 QStringList {QStringLiteral("p/.DS_Store")});

        // Both flags go back to their defaults in init() before the next case runs.
        KLVConf::settings_extract_ignore_git_svn_files.setValue(true);
        KLVConf::settings_extract_ignore_hide_files.setValue(true);
        // With both settings on, .git with its contents and .hidden drop out too.
        QCOMPARE(paths(p->flatten(false)), (QStringList {QStringLiteral("p/"), QStringLiteral("p/a.txt")}));
    }

    void ordersAreStableAndPutUnknownsLast()
    {
        KLVArchiveNodeRef root = Node::create(NodeType::folder);
        KLVArchiveNodeRef five = file(QStringLiteral("five-a"), 5);
        KLVArchiveNodeRef unknown = file(QStringLiteral("unknown"), -1);
        KLVArchiveNodeRef otherFive = file(QStringLiteral("five-b"), 5);
        root->setChildren({five, unknown, otherFive});
        // The two size-5 files keep their original relative order. The unknown size -1 goes last
        // even in this order.
        EntryOrder(EntryOrder::Key::size, false).sort(*root);
        QCOMPARE(names(root->children()),
                 (QStringList {QStringLiteral("five-a"), QStringLiteral("five-b"), QStringLiteral("unknown")}));

        KLVArchiveNodeRef tree = treeOf({QStringLiteral("b/"), QStringLiteral("a/z10.txt"), QStringLiteral("a/z9.txt"),
                                         QStringLiteral("doc.pdf"), QStringLiteral("notes.txt")});
        // The names alone decide this order: a, b, doc.pdf, notes.txt.
        EntryOrder(EntryOrder::Key::name, true).sort(*tree);
        QCOMPARE(names(tree->children()),
                 (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("doc.pdf"),
                               QStringLiteral("notes.txt")}));
        // Only the children of "a" are sorted here. Digit runs compare by value, so z9 comes
        // before z10 even though "1" sorts before "9" as a character.
        EntryOrder(EntryOrder::Key::name, true).sort(*tree->find(QStringLiteral("a/")));
        QCOMPARE(names(tree->find(QStringLiteral("a/"))->children()),
                 (QStringList {QStringLiteral("z9.txt"), QStringLiteral("z10.txt")}));

        // Sorting by kind ascending puts the two folders first.
        EntryOrder(EntryOrder::Key::kind, true).sort(*tree);
        QCOMPARE(names(tree->children()).mid(0, 2), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
        // Sorting descending moves the folders to the end, b before a.
        EntryOrder(EntryOrder::Key::kind, false).sort(*tree);
        QCOMPARE(names(tree->children()).mid(2), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));

        // Missing dates and names go last and never upset the sort.
        KLVArchiveNodeRef dated = file(QStringLiteral("dated"));
        dated->setModifyDate(QDateTime::fromSecsSinceEpoch(100));
        KLVArchiveNodeRef undated = file(QStringLiteral("undated"));
        KLVArchiveNodeRef older = file(QStringLiteral("older"));
        older->setModifyDate(QDateTime::fromSecsSinceEpoch(50));
        root->setChildren({undated, dated, older});
        // Ascending order gives 50, then 100, then the node with no date. Descending below swaps
        // the dated ones but still leaves the undated node last.
        EntryOrder(EntryOrder::Key::date, true).sort(*root);
        QCOMPARE(names(root->children()),
                 (QStringList {QStringLiteral("older"), QStringLiteral("dated"), QStringLiteral("undated")}));
        EntryOrder(EntryOrder::Key::date, false).sort(*root);
        QCOMPARE(names(root->children()),
                 (QStringList {QStringLiteral("dated"), QStringLiteral("older"), QStringLiteral("undated")}));
    }

    void matches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("isRegex");
        QTest::addColumn<bool>("expected");
        // A name shorter than the pattern can never contain it.
        QTest::newRow("shorter name") << "ab"
                                      << "abc" << false << false << false;
        QTest::newRow("ignoring case") << "xabcx"
                                       << "ABC" << false << false << true;
        QTest::newRow("case sensitive") << "xabcx"
                                        << "ABC" << true << false << false;
        // An invalid regular expression matches nothing, rather than failing.
        QTest::newRow("invalid regex") << "a(b"
                                       << "a(b" << false << true << false;
        QTest::newRow("regex longer than the name") << "a.txt"
                                                    << "^.*\\.txt$" << false << true << true;
        // The emoji is a surrogate pair, and the "x$" after it must still be found.
        QTest::newRow("regex after an emoji")
            << QString::fromUtf8("\xf0\x9f\x98\x80x") << "x$" << false << true << true;
        // An anchored regex must match at the start, so "^a" does not match "ba".
        QTest::newRow("anchored regex") << "ba"
                                        << "^a" << false << true << false;
        QTest::newRow("regex ignoring case") << "README"
                                             << "^read" << false << true << true;
    }

    void matches()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, isRegex);
        QTEST(file(name)->matches(pattern, caseSensitive, isRegex), "expected");
    }

    // Nodes made on one thread and dropped on others give their memory back
    // once every node of a chunk is gone.
    void nodesDroppedOnAnyThreadGiveTheirMemoryBack()
    {
        // The pool's byte count is taken before any nodes are made, as the baseline for the check
        // at the end.
        const std::size_t before = NodePool::bytesHeld();
        std::vector<std::vector<KLVArchiveNodeRef>> batches(4);
        for (std::vector<KLVArchiveNodeRef> &batch : batches) {
            for (int i = 0; i < 50000; ++i)
                batch.push_back(file(QStringLiteral("file %1").arg(i)));
        }
        // A build whose nodes come from the general heap reports zero held bytes, so there is
        // nothing to measure.
        if (NodePool::bytesHeld() == 0)
            QSKIP("nodes are heap blocks in this build");
        // The four batches of 50000 make 200000 nodes. The pool must hold at least that many node
        // sizes.
        QVERIFY(NodePool::bytesHeld() >= 200000 * sizeof(KLVArchiveNode));
        // Each thread drops one batch while making and dropping nodes of its own.
        std::vector<std::thread> threads;
        for (std::vector<KLVArchiveNodeRef> &batch : batches) {
            // Each thread owns exactly one batch, so no two threads touch the same vector. All
            // threads are joined before batches goes out of scope, so the captured reference stays
            // valid.
            threads.emplace_back([&batch] {
                // Each pass makes a node and drops it at the end of the pass, and pops one
                // borrowed node. The 20000 passes leave 30000 borrowed nodes for clear() to drop.
                for (int i = 0; i < 20000; ++i) {
                    const KLVArchiveNodeRef own = file(QStringLiteral("own %1").arg(i), i);
                    batch.pop_back();
                }
                batch.clear();
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // The chunk slots are carved from stays for the next nodes, and the
        // chunk this thread lays its texts in.
        QVERIFY(NodePool::bytesHeld() <= before + 2 * (2 << 20));
    }

    void searchPrunesAndCollectsTheDeepestFolders()
    {
        KLVArchiveNodeRef root = treeOf({QStringLiteral("a/x.jpg"), QStringLiteral("a/b/y.jpg"),
                                         QStringLiteral("a/b/z.txt"), QStringLiteral("c/w.txt")});
        QList<KLVArchiveNodeRef> folders;
        // An empty query returns the root itself and collects no folders.
        QCOMPARE(root->search({}, folders), root);
        QVERIFY(folders.isEmpty());

        // The braced query gives a pattern, two flags in the order matches() takes them, and a
        // mask of kinds. This one selects images only.
        KLVArchiveNodeRef found = root->search({QString(), false, false, Node::image}, folders);
        QVERIFY(found && found != root);
        // The result is a new tree pruned to the matches. "c" drops out because it holds only
        // w.txt.
        QCOMPARE(names(found->children()), QStringList {QStringLiteral("a")});
        QCOMPARE(names(found->children().constFirst()->children()),
                 (QStringList {QStringLiteral("x.jpg"), QStringLiteral("b")}));
        // Only "a/b/" is collected, not "a/", which also holds a match directly.
        QCOMPARE(paths(folders), QStringList {QStringLiteral("a/b/")});
        QCOMPARE(root->children().size(), 2); // the searched tree is untouched

        folders.clear();
        // A query that matches nothing returns a null node.
        QVERIFY(!root->search({QStringLiteral("nothing"), false, false, {}}, folders));
        // A regex that picks x.jpg and y.jpg collects the same deepest folder, "a/b/".
        found = root->search({QStringLiteral("^[xy]\\.jpg$"), false, true, {}}, folders);
        QVERIFY(found);
        QCOMPARE(paths(folders), QStringList {QStringLiteral("a/b/")});
    }
};

// The test runs with a non-GUI application object. The .moc include supplies the meta-object code
// that Q_OBJECT needs in a .cpp file.
QTEST_GUILESS_MAIN(ArchiveNodeTest)
#include "ArchiveNodeTest.moc"
