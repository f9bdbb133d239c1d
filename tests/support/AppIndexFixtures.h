#pragma once

#include "KLVAppIndexData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>

// $XDG_DATA_DIRS as the tests were started with it, or its default: where
// the system's MIME database is found.
inline QByteArray systemDataFolders()
{
    static const QByteArray folders = qEnvironmentVariableIsEmpty("XDG_DATA_DIRS")
        ? QByteArray("/usr/local/share:/usr/share")
        : qgetenv("XDG_DATA_DIRS");
    return folders;
}

// Writes a file, making its folders; false when it cannot.
inline bool writeTextFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// A desktop entry for an application with an Exec line and MIME types; extra
// lines go at the end of its main group, groups after it.
inline QString applicationEntry(const QString &name, const QString &exec, const QString &mimeTypes,
                                const QString &extraLines = QString(), const QString &extraGroups = QString())
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nMimeType=%3\n%4\n%5")
        .arg(name, exec, mimeTypes, extraLines, extraGroups);
}

// An index record whose entry file is at path (which may or may not exist).
inline KLVAppIndexDataRef indexedApp(const QString &path, const QString &identifier, const QString &name,
                                     const QSet<QString> &utis, const QSet<QString> &exts = {},
                                     const QList<KLVAppIndexServiceItem> &services = {})
{
    return std::make_shared<const KLVAppIndexData>(path, 0, QFileInfo(path).fileName(), name, identifier, QString(),
                                                   std::nullopt, QStringLiteral("true"), std::nullopt, exts, utis,
                                                   services, QStringList());
}
