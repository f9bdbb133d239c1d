#pragma once

#include "KLVAppIndexDataCache.h"
#include "KLVFileOpenType.h"
#include "XdgMimeApps.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Keeps the index of installed applications current and answers which of
// them, and which of their services, take a selection of files.
//
// Main thread only. A scan runs on a worker, one at a time, and builds a new
// index aside, with the desktop's type associations; finishing on the main
// thread, it replaces both, which readers hold as immutable snapshots, and
// posts "appindexes_update". Queries answer from the index of the moment and
// never wait for a scan or read an entry file.
class KLVAppManager : public QObject
{
    Q_OBJECT

public:
    struct Folders
    {
        // Application entry folders, most important first.
        QStringList applications;
        // File-manager service menu folders, most important first.
        QStringList serviceMenus;
    };
    // $XDG_DATA_HOME and $XDG_DATA_DIRS in order, then the flatpak and snap
    // exports that exist and are not listed there yet: their "applications"
    // folders, and their "kio/servicemenus" and "kservices5/ServiceMenus" folders.
    static Folders defaultFolders();
    // The person's language as $LANGUAGE, $LC_ALL, $LC_MESSAGES or $LANG gives
    // it ("de_DE"); nothing for C and POSIX.
    static std::optional<QString> preferredLanguage();

    // The program's one manager: its cache in the application-support folder,
    // the default folders.
    static KLVAppManager &shared();

    KLVAppManager(QString cachePath, Folders folders, QObject *parent = nullptr);

    // Once, at launch: takes the language, loads the cache file and refreshes.
    void start();
    // Starts a scan unless one runs, or the last one ended less than 10 s ago.
    void refresh();

    QString appIndexesCachePath() const { return m_cachePath; }
    const QStringList &appsFolders() const { return m_folders.applications; }
    std::optional<QString> locale() const { return m_locale; }
    bool scanning() const { return m_scanning; }
    std::optional<QDateTime> lastScanDate() const { return m_lastScanDate; }
    // The index of the moment; a later scan replaces it and leaves this one as it is.
    std::shared_ptr<const KLVAppIndexDataCache> appIndexesCache() const { return m_index; }
    // The desktop's applications for each type, as the last scan read them;
    // none before the first scan ends. Replaced, never changed, as the index.
    // The desktop's associations of the last scan, with the person's
    // defaults read again whenever a mimeapps.list changed since.
    std::shared_ptr<const XdgMimeApps::Associations> associations();

    // The applications that open every file of the selection, in index order;
    // refreshes first without waiting.
    QList<KLVAppIndexDataRef> appsThatCanOpen(const KLVFileOpenTypes &files);
    // Remembers an entry file picked outside the application folders, for the
    // next scan to index.
    void addSelectedApp(const QString &path);

    // Whether Orvane has an entry in the index.
    bool orvaneIndexed() const;
    // Hands the paths to Orvane, through its reveal service or by opening them
    // with it; true when that was started.
    bool revealInOrvane(const QStringList &paths);

    // Replaces the clock the rescan guard reads (tests).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    void finishScan(const std::shared_ptr<const KLVAppIndexDataCache> &index,
                    const std::shared_ptr<const XdgMimeApps::Associations> &associations);

    const QString m_cachePath;
    const Folders m_folders;
    std::optional<QString> m_locale;
    std::shared_ptr<const KLVAppIndexDataCache> m_index;
    std::shared_ptr<const XdgMimeApps::Associations> m_associations;
    bool m_scanning = false;
    std::optional<QDateTime> m_lastScanDate;
    std::function<QDateTime()> m_clock;
};
