#pragma once

#include <QStringList>

// Which files the program opens as archives: their file-name extensions (lower
// case; compare them with lowercasedExtension of a name) and their type
// identifiers. One shared instance, made on first use and never changed.
class KLVFileTypeManager
{
public:
    static const KLVFileTypeManager &shared();

    const QStringList &extensions() const { return m_extensions; }
    const QStringList &utis() const { return m_utis; }

private:
    KLVFileTypeManager();

    const QStringList m_extensions;
    const QStringList m_utis;
};
