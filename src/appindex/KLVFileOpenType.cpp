/*
 * Derives each path's kind and hashes kinds, so a selection of paths collapses into a set of
 * distinct kinds.
 */
#include "KLVFileOpenType.h"

#include "PathHelpers.h"

KLVFileOpenType KLVFileOpenType::ofFile(const QString &path)
{
    return {typeIdentifierOfFile(path), lowercasedExtension(lastComponent(u'/', path))};
}

size_t qHash(const KLVFileOpenType &type, size_t seed)
{
    QtPrivate::QHashCombine combine;
    for (const std::optional<QString> &field : {type.uti, type.ext}) {
        // Presence is hashed before the value, so an absent field and a present one differ, as
        // equality says.
        seed = combine(seed, field.has_value());
        if (field)
            seed = combine(seed, *field);
    }
    return seed;
}

KLVFileOpenTypes fileOpenTypesOf(const QStringList &paths)
{
    KLVFileOpenTypes types;
    for (const QString &path : paths)
        types.insert(KLVFileOpenType::ofFile(path));
    return types;
}
