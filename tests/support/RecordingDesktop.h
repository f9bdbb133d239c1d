#pragma once

#include "DesktopServices.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop: records what the program asked for and opens,
// shows and starts nothing.
class RecordingDesktop : public DesktopServices
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        // When it was asked for, in milliseconds since the epoch.
        qint64 atMs = 0;
    };

    RecordingDesktop() { DesktopServices::install(this); }
    ~RecordingDesktop() override { DesktopServices::install(nullptr); }

    bool openUrl(const QUrl &url) override
    {
        openedUrls << url;
        return !failingUrls.contains(url);
    }
    bool hasApplicationFor(const QString &path) override { return !pathsWithoutApplication.contains(path); }
    void showItemsInFileManager(const QStringList &paths) override { shownItems << paths; }
    bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory) override
    {
        starts << Start {program, arguments, workingDirectory, QDateTime::currentMSecsSinceEpoch()};
        return startsSucceed;
    }

    QString findProgram(const QString &name) override { return programs.value(name); }

    // Installed programs by name, with their paths; none by default.
    QHash<QString, QString> programs;
    QSet<QString> pathsWithoutApplication;
    QSet<QUrl> failingUrls;
    bool startsSucceed = true;

    QList<QUrl> openedUrls;
    QList<QStringList> shownItems;
    QList<Start> starts;
};
