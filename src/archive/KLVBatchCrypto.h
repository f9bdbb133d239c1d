#pragma once

#include "KLVProgressMonitor.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FileOperations;

// What a batch encryption or decryption asks of the system. Tests substitute
// answers that running as root cannot give.
struct BatchCryptoEnvironment
{
    // The window the job reports to: reports are dropped once it is gone.
    // None: the application.
    const QObject *context = nullptr;
    // Whether the running user may write the file. None: the system's answer.
    std::function<bool(const QString &path)> isWritable;
    // How a converted file takes the original's place. None: the system's.
    FileOperations *fileOperations = nullptr;
};

// Protects single documents with a password: each file is turned, in place,
// into a ZIP with traditional encryption that holds the file as its only entry
// under the file's own name; decryption puts that entry back in the file's
// place. The work happens in a private folder beside each file, and a file is
// only replaced once its new form has been written, synced and checked, so a
// failure always leaves it as it was.
class KLVBatchCrypto
{
    Q_DECLARE_TR_FUNCTIONS(KLVBatchCrypto)

public:
    // Why a job failed: the message for the person, with the file's name, and
    // the same message untranslated and without the name ("%1" in its place),
    // which is all a usage report may carry.
    struct Failure
    {
        QString message;
        QString reason;
    };

    // How a job ended: nothing or the failure, and the names of the items
    // given but left out (hidden ones), which the person is told about.
    struct Result
    {
        std::optional<Failure> failure;
        QStringList leftOut;
    };

    // Called exactly once per job on the main thread.
    using ResultHandler = std::function<void(const Result &result)>;

    using Environment = BatchCryptoEnvironment;

    // Refuses the whole list before writing anything when one item is not a
    // plain file or already is an encrypted document; otherwise converts the
    // items in order on the worker pool and stops at the first failure (items
    // converted before it stay converted). Hidden items are left out; a list
    // of hidden items only is a failure. Reports to encryptFinished, then
    // finishes the monitor.
    static void encryptFiles(const QStringList &files, const QString &password, KLVProgressMonitorRef progress,
                             ResultHandler encryptFinished, const Environment &environment = {});

    // Restores every item that is an encrypted document (a ZIP holding exactly
    // one encrypted plain file) and leaves every other item alone (whether it
    // could be written is only asked of documents); stops at the first
    // failure, a wrong password included. Hidden items are left out. Reports
    // to completion, then finishes the monitor.
    static void decryptFiles(const QStringList &files, const QString &password, ResultHandler completion,
                             KLVProgressMonitorRef progress, const Environment &environment = {});
};
