#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// What the start window asks of the program; it does no work of its own. In
// the program the application delegate answers; tests answer with a recorder.
// Main thread only; paths are absolute.
class KLVStartWindowRequests
{
public:
    virtual ~KLVStartWindowRequests() = default;

    // The choose panels belong to the window that asks (owner): window-modal
    // there, so that it offers one at a time.
    // The choose panel for archives to open.
    virtual void chooseArchivesToOpen(QWidget *owner) = 0;
    // The choose panel for files to compress, and the compress window for files.
    virtual void chooseFilesToCompress(QWidget *owner) = 0;
    virtual void compressFiles(const QStringList &paths) = 0;
    // The extract window for the archives.
    virtual void decompressFiles(const QStringList &paths) = 0;
    // The choose panels for files to encrypt or decrypt, and their windows.
    virtual void chooseFilesToEncrypt(QWidget *owner) = 0;
    virtual void encryptFiles(const QStringList &paths) = 0;
    virtual void chooseFilesToDecrypt(QWidget *owner) = 0;
    virtual void decryptFiles(const QStringList &paths) = 0;
    // Records the archive among the recent files and opens it in a window.
    virtual void openAndRecordRecent(const QString &path) = 0;
    // Opens a recent file, telling the person when it is gone.
    virtual void openRecentFile(const QString &path) = 0;
    virtual void clearRecents() = 0;
    // The ways to reach us.
    virtual void sendFeedback() = 0;
    virtual void showAbout() = 0;
    // A check for a newer version that the person asked for.
    virtual void checkForUpdates() = 0;
    // The settings window, on the page it last showed.
    virtual void showSettings() = 0;
};
