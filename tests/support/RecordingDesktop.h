#pragma once

#include "DesktopServices.h"

#include <QStringList>

// Stands in for the desktop while alive: records what the program asks to
// open or show, and opens nothing.
class RecordingDesktop : public DesktopServices
{
public:
    RecordingDesktop() { DesktopServices::install(this); }
    ~RecordingDesktop() override { DesktopServices::install(nullptr); }

    bool openUrl(const QUrl &url) override
    {
        opened.append(url.toLocalFile());
        return true;
    }
    bool hasApplicationFor(const QString &) override { return true; }
    void showItemsInFileManager(const QStringList &paths) override { revealed.append(paths); }
    bool startDetached(const QString &, const QStringList &, const QString &) override { return true; }

    QStringList opened;
    QStringList revealed;
};
