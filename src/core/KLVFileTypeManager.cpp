/*
 * Supplies the fixed list of file-name extensions and type identifiers that the program treats as
 * archives. shared() builds one instance on first use, and the private constructor fills both
 * const lists. The accessors return const references to those lists, so no caller can change them.
 */
#include "KLVFileTypeManager.h"

const KLVFileTypeManager &KLVFileTypeManager::shared()
{
    // A function-local static is initialized once, even when threads race on the first call, and
    // lives until program exit, so the returned reference stays valid for the whole run.
    static const KLVFileTypeManager manager;
    return manager;
}

// Extensions are bare lower-case names without the dot, numeric suffixes included. Adding a type
// means adding its extension to the first list and, where it has one, its identifier to the
// second; the two lists are not matched up by position.
KLVFileTypeManager::KLVFileTypeManager()
    : m_extensions {QStringLiteral("zip"), QStringLiteral("7z"),   QStringLiteral("rar"),   QStringLiteral("gz"),
                    QStringLiteral("iso"), QStringLiteral("tgz"),  QStringLiteral("lzh"),   QStringLiteral("apk"),
                    QStringLiteral("xz"),  QStringLiteral("bz2"),  QStringLiteral("lzma"),  QStringLiteral("zst"),
                    QStringLiteral("jar"), QStringLiteral("lz4"),  QStringLiteral("z"),     QStringLiteral("cab"),
                    QStringLiteral("xar"), QStringLiteral("zstd"), QStringLiteral("ustar"), QStringLiteral("gzip"),
                    QStringLiteral("uu"),  QStringLiteral("cpio"), QStringLiteral("lzop"),  QStringLiteral("lzip"),
                    QStringLiteral("ar"),  QStringLiteral("exe"),  QStringLiteral("001"),   QStringLiteral("r00"),
                    QStringLiteral("r01"), QStringLiteral("z01")}
    , m_utis {QStringLiteral("public.zip-archive"),
              QStringLiteral("com.rarlab.rar-archive"),
              QStringLiteral("org.7-zip.7-zip-archive"),
              QStringLiteral("cx.c3.lha-archive"),
              QStringLiteral("org.gnu.gnu-zip-archive"),
              QStringLiteral("org.gnu.gnu-zip-tar-archive"),
              QStringLiteral("public.bzip2-archive"),
              QStringLiteral("public.tar-bzip2-archive"),
              QStringLiteral("org.tukaani.xz-archive"),
              QStringLiteral("org.tukaani.xz-tar-archive"),
              QStringLiteral("public.tar-archive"),
              QStringLiteral("public.iso-image"),
              QStringLiteral("org.gnu.gnu-tar-archive"),
              QStringLiteral("public.z-archive"),
              QStringLiteral("cx.c3.compress-tar-archive"),
              QStringLiteral("org.tukaani.lzma-archive"),
              QStringLiteral("com.apple.xar-archive"),
              QStringLiteral("cx.c3.arc-archive"),
              QStringLiteral("com.microsoft.cab-archive"),
              QStringLiteral("public.cpio-archive"),
              QStringLiteral("com.apple.bom-compressed-cpio"),
              QStringLiteral("cx.c3.pax-archive"),
              QStringLiteral("com.microsoft.windows-executable")}
{
}
