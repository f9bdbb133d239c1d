#pragma once

#include "SecretStore.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Looks at the Secret Service and the disk from outside the program, as a
// person with the desktop's tools would.
namespace SecretToolChecks {

// What `secret-tool search` finds for one of our keys, attributes and secret.
inline QString secretToolSearch(const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"), QStringLiteral("server"),
                SecretStore::serviceName, QStringLiteral("user"), key});
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

// Stores a secret under one of our keys the way another run of the program would have.
inline bool secretToolStore(const QString &key, const QByteArray &secret)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=test"), QStringLiteral("server"),
                SecretStore::serviceName, QStringLiteral("user"), key, QStringLiteral("type"),
                QStringLiteral("plaintext")});
    tool.write(secret);
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// Every file under the settings and data folders that mentions the text.
inline QStringList filesContaining(const QString &text)
{
    QStringList found;
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
        QDirIterator files(QStandardPaths::writableLocation(location), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
                found << file.fileName();
        }
    }
    return found;
}

} // namespace SecretToolChecks
