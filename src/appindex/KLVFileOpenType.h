#pragma once

#include <QHashFunctions>
#include <QSet>
#include <QString>

#include <optional>

// The kind of one file that is to be opened or handed to a service. Equal
// kinds collapse in a set, an absent field equalling only an absent one.
struct KLVFileOpenType
{
    // The file's type identifier; absent when none could be told.
    std::optional<QString> uti;
    // The file's extension as the caller took it.
    std::optional<QString> ext;

    // The kind of a file on disk: its type identifier, and the lower-cased
    // text after the last "." of its last path component ("" without one, or
    // when the only "." starts the name).
    static KLVFileOpenType ofFile(const QString &path);

    friend bool operator==(const KLVFileOpenType &, const KLVFileOpenType &) = default;
};

size_t qHash(const KLVFileOpenType &type, size_t seed = 0);

// The kinds of a selection of files.
using KLVFileOpenTypes = QSet<KLVFileOpenType>;
KLVFileOpenTypes fileOpenTypesOf(const QStringList &paths);
