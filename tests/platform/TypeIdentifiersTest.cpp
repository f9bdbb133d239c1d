/*
 * Checks the two-way mapping between type identifiers and MIME types. Table rows must map both
 * ways, and old MIME aliases must reach the same identifier. A MIME type with no entry maps to
 * itself, an unknown identifier maps to empty text, and each listed identifier must map to a MIME
 * type that maps back to it.
 */
#include "TypeIdentifiers.h"

#include <QTest>

class TypeIdentifiersTest : public QObject
{
    Q_OBJECT

private slots:
    void identifiersAndMimeTypesMapBothWays_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("folder") << "public.folder"
                                << "inode/directory";
        QTest::newRow("zip") << "public.zip-archive"
                             << "application/zip";
        QTest::newRow("text") << "public.plain-text"
                              << "text/plain";
        QTest::newRow("jpeg") << "public.jpeg"
                              << "image/jpeg";
        QTest::newRow("pdf") << "com.adobe.pdf"
                             << "application/pdf";
        QTest::newRow("7z") << "org.7-zip.7-zip-archive"
                            << "application/x-7z-compressed";
    }
    // Both directions are checked in each row, so a row whose reverse lookup lands on another
    // identifier fails.
    void identifiersAndMimeTypesMapBothWays()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, mimeType);
        QCOMPARE(TypeIdentifiers::mimeTypeForIdentifier(identifier), mimeType);
        QCOMPARE(TypeIdentifiers::identifierForMimeType(mimeType), identifier);
    }

    void aliasesAndUnmappedTypes()
    {
        // Old names of a MIME type reach the same identifier.
        QCOMPARE(TypeIdentifiers::identifierForMimeType("application/x-rar"), "com.rarlab.rar-archive");
        QCOMPARE(TypeIdentifiers::identifierForMimeType("application/x-zip-compressed"), "public.zip-archive");
        // A type the table does not know stands for itself.
        QCOMPARE(TypeIdentifiers::identifierForMimeType("text/x-csrc"), "text/x-csrc");
        // Text that is already a MIME type comes back unchanged, but an identifier with no table
        // entry gives empty text.
        QCOMPARE(TypeIdentifiers::mimeTypeForIdentifier("text/x-csrc"), "text/x-csrc");
        QCOMPARE(TypeIdentifiers::mimeTypeForIdentifier("public.no-such-type"), "");
    }

    void everyTableEntryIsKnownToTheMimeDatabase()
    {
        for (const char *identifier :
             {"public.folder", "public.plain-text", "public.html", "public.png", "public.tiff", "com.compuserve.gif",
              "public.zip-archive", "com.rarlab.rar-archive", "public.tar-archive", "org.gnu.gnu-zip-archive",
              "public.bzip2-archive", "org.tukaani.xz-archive", "public.svg-image", "public.json"}) {
            // An empty result means the identifier has no entry. A non-empty result must map back
            // to the same identifier, so two listed identifiers that share one MIME type would
            // fail here.
            const QString mime = TypeIdentifiers::mimeTypeForIdentifier(QString::fromLatin1(identifier));
            QVERIFY2(!mime.isEmpty(), identifier);
            QCOMPARE(TypeIdentifiers::identifierForMimeType(mime), QString::fromLatin1(identifier));
        }
    }
};

QTEST_GUILESS_MAIN(TypeIdentifiersTest)
#include "TypeIdentifiersTest.moc"
