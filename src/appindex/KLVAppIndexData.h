#pragma once

#include "KLVAppIndexServiceItem.h"
#include "KLVFileOpenType.h"

#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One indexed application, read from its desktop entry:
// - path: the entry file, as found in its applications folder; the key of
//   the record in the index. filename: its last component.
// - identifier: the desktop ID ("org.example.Viewer.desktop"); name and
//   localName: Name, and Name in the person's language; exec and icon: Exec
//   (as written) and Icon.
// - utis: the entry's MimeType list as type identifiers. Entries declare no
//   extensions, so exts stays empty for them; it is kept for the cache.
// - version: "" as entries carry no application version; versionShort absent.
// - metaModifiedTime: the entry file's modification time, in seconds.
// - terminal: whether the application runs in a terminal (Terminal=true).
// Records are shared between the index and its readers and never change once
// the index holds them.
struct KLVAppIndexData
{
    KLVAppIndexData(QString path, qint64 metaModifiedTime, QString filename, QString name, QString identifier,
                    QString version, std::optional<QString> versionShort, std::optional<QString> exec,
                    std::optional<QString> icon, QSet<QString> exts, QSet<QString> utis,
                    QList<KLVAppIndexServiceItem> services, QStringList ubiContainerIds);

    QString filename;
    QString name;
    std::optional<QString> localName;
    QString identifier;
    QString version;
    std::optional<QString> versionShort;
    std::optional<QString> exec;
    std::optional<QString> icon;
    QSet<QString> exts;
    QSet<QString> utis;
    QList<KLVAppIndexServiceItem> services;
    QStringList ubiContainerIds;
    QString path;
    qint64 metaModifiedTime;
    bool terminal = false;

    // The title menus show: localName, or name without one.
    QString displayName() const { return localName.value_or(name); }

    // The entry's icon: a file named by an absolute Icon, else the icon
    // theme's icon of that name, else the generic application icon. Main
    // thread only.
    QIcon iconImage() const;

    bool canOpen(const KLVFileOpenType &file) const;
    // False once the entry file is gone; true for an empty selection.
    bool canOpenAll(const KLVFileOpenTypes &files) const;
    // The services that take the selection, in the entry's order; none once
    // the entry file is gone.
    QList<KLVAppIndexServiceItem> applicableServices(const KLVFileOpenTypes &files) const;

    QJsonObject toJson() const;
    static std::optional<KLVAppIndexData> fromJson(const QJsonObject &object);
};

using KLVAppIndexDataRef = std::shared_ptr<const KLVAppIndexData>;
