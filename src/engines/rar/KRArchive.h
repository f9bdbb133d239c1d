#pragma once

#include "KRFileInfo.h"
#include "RarHeaderReader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KRArchiveProgress;
class ReadBudget;

// The RAR engine's archive: lists and extracts RAR 4 and RAR 5 archives, one
// file or a set of volumes, through the archive library's RAR readers, with
// RarHeaderReader for what those readers do not report (encryption, packed
// sizes, the comment). The library reads in a reader process of its own
// (ReaderProcess), which also writes what an extraction extracts: a RAR that
// crashes the library, makes it loop or grow without bound fails its own
// call and nothing else.
//
// Encrypted archives are read with the password set (setPassword): the
// reader decrypts them, headers and data, RAR 5 and RAR 4. Without one, an
// archive whose names are encrypted cannot be listed and encrypted entries
// are not written. An entry the password does not open fails alone with
// wrongPasswordMessage(); the others are written.
//
// Every call reads the volumes afresh with a reader of its own, so an archive
// object may be used from several threads at once.
class KRArchive
{
public:
    // Whether to extract an entry.
    using Filter = std::function<bool(const KRFileInfo &)>;
    // The full output path of an entry.
    using Naming = std::function<QString(const KRFileInfo &)>;

    // Whether the file starts with a RAR 4 or RAR 5 signature.
    static bool pathIsARAR(const QString &path);

    // What a listing or an extraction ends with when the password set does
    // not open the archive or an entry, and when none is set.
    static QString wrongPasswordMessage();
    static QString passwordNeededMessage();

    // The archive made of these volumes, first volume first; nothing, with the
    // reason in error, when the first volume is no RAR archive.
    static std::unique_ptr<KRArchive> open(const QStringList &volumes, QString *error = nullptr);

    // 2: names and data encrypted; 1: the data of some entries; 0: none.
    int encrypted() const;
    // The password later calls decrypt with (an empty one: none).
    void setPassword(const QString &password);
    std::optional<QString> password() const;
    // Whether the password set opens the archive: its headers when they are
    // encrypted, else its first encrypted file (by the file's own check, or
    // its data read through and checked). True when nothing is encrypted.
    // The answer is kept until the next setPassword: only the first call for
    // a password reads the archive.
    bool validatePassword() const;
    // Takes over the other archive's password and what was found of it (the
    // same archive read again).
    void takePasswordOf(const KRArchive &other);
    // The comment, when the archive stores one without compression.
    std::optional<QString> readComment() const;
    // Every entry in archive order; nothing, with the reason in error, when
    // the archive cannot be listed to its end, its reader fails, or the
    // budget (if any) is canceled.
    std::optional<QList<KRFileInfo>> listFileInfo(QString *error, ReadBudget *budget = nullptr) const;
    // The size of all volumes together.
    std::optional<qint64> compressedSize() const;

    // Extracts the entries the filter accepts (all without one) to the paths
    // naming gives (atPath joined with the entry path without one). Nothing
    // is written outside atPath, through a link, or over a folder: an entry
    // that cannot be placed safely fails and the others go on; a file takes
    // its name only once whole. The progress is asked of every entry before
    // the pass (false skips it) and told of each as it ends; a cancel it
    // reports ends the pass at once, the entries not yet written skipped. The
    // progress is marked finished on every way out, then finish runs once
    // when every chosen entry was written. False, with the reasons in error,
    // when any entry failed, the data was damaged or cut short (a missing or
    // truncated volume), or the archive could not be read.
    bool extractFiles(const Filter &filter, const QString &atPath, const Naming &naming,
                      const std::shared_ptr<KRArchiveProgress> &progress, const std::function<void()> &finish,
                      QString *error) const;

private:
    KRArchive(QStringList volumes, RarHeaders headers);

    const QStringList m_volumes;
    const RarHeaders m_headers;
    mutable std::mutex m_passwordMutex;
    std::optional<QString> m_password;
    mutable std::optional<bool> m_passwordValid;
};
