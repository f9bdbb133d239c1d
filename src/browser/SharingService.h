#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One way of handing files to other programs, as the Share menus list it.
struct SharingService
{
    QString title;
    QIcon image;
    std::function<void(const QStringList &paths)> perform;

    // The services that take the files, in menu order: "Copy" (the files'
    // addresses on the clipboard), then "Email…" when the desktop has a mail
    // program. None for no files.
    static QList<SharingService> servicesForItems(const QStringList &paths);
};
