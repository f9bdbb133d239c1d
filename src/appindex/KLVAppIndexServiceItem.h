#pragma once

#include "KLVFileOpenType.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct KLVAppIndexData;

// One service an indexed application offers on files. On this desktop a
// service is a desktop action that takes files, of an application entry or
// of a file manager's service menu:
// - id: "<entry name>/<action name>", the menu path;
// - localName: the action's name in the person's language, when the entry
//   has one;
// - portName: the entry file that holds the action; message: the action's
//   key there (see ServiceLaunch.h);
// - sendTypes: "NSFilenamesPboardType" (it takes files); sendFileTypes: the
//   type identifiers it takes, from the entry's MimeType list.
struct KLVAppIndexServiceItem
{
    // The send type of a service that takes files.
    static inline const QString filenamesType = QStringLiteral("NSFilenamesPboardType");

    KLVAppIndexServiceItem(QString id, std::optional<QString> keyEquivalent, std::optional<QString> localName,
                           std::optional<QString> message, std::optional<QString> portName);

    QString id;
    std::optional<QString> keyEquivalent;
    QMap<QString, QString> keyEquivalents;
    std::optional<QString> localName;
    std::optional<QString> message;
    std::optional<QString> portName;
    QMap<QString, QString> requiredContext;
    QStringList sendFileTypes;
    QStringList sendTypes;
    // The application that offers it, set by the Services menu on its own
    // copy of the item; never stored.
    std::weak_ptr<const KLVAppIndexData> app;

    // The last "/"-separated piece of localName, or of id when localName has
    // none.
    QString menuTitle() const;

    // Whether the service takes every file of the selection.
    bool accepts(const KLVFileOpenTypes &files) const;

    QJsonObject toJson() const;
    // Nothing when a required key is missing or a value has the wrong type.
    static std::optional<KLVAppIndexServiceItem> fromJson(const QJsonObject &object);
};
