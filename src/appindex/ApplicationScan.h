#pragma once

#include "KLVAppIndexDataCache.h"

#include <QString>
#include <QStringList>

#include <optional>

// One scan of the installed applications, run on a worker. It reads only what
// the request holds and the files, and builds a new index aside: the index
// being shown is never touched.
struct ApplicationScanRequest
{
    // Folders of application entries, most important first: an entry's
    // desktop ID is its path below the folder, "/" written as "-", and the
    // first folder holding an ID decides for it, even when its entry is
    // hidden or not for this desktop.
    QStringList applicationFolders;
    // Folders of file-manager service menus, by the same rule.
    QStringList serviceMenuFolders;
    // Entry files the person picked outside those folders.
    QStringList selectedApps;
    // The person's language ("de_DE"), for local names.
    std::optional<QString> locale;
    // $XDG_CURRENT_DESKTOP's names, for OnlyShowIn and NotShowIn.
    QStringList currentDesktops;
    // The index before the scan: its order is kept for the entries still found.
    KLVAppIndexDataCache previous;
};

// The new index: every application and service menu found, in the previous
// index's order, new ones appended; version 4, the request's locale, updated now.
KLVAppIndexDataCache scanApplications(const ApplicationScanRequest &request);

// The type identifiers of a MimeType list, in order, each once; "all/all"
// and "all/allfiles" (service menus for any file) become "public.content".
QStringList typeIdentifiersOfMimeTypes(const QStringList &mimeTypes);
