#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <sys/types.h>

// Every temporary file and folder the program makes (a rewrite beside its
// archive, a volume being written, a working folder for 7zz or a
// decryption, a file being extracted, the preview folder) is named
//     .pelkor-<process id>-<16 hex digits>-<what it stands for>
// so that what a killed process leaves behind is known for ours and for
// stale: sweep removes those whose process has ended, and every job sweeps
// the folder it works in.
namespace TemporaryNames {

// The name for what (a file name, cut to stay within what any folder
// allows) and a random number, owned by this process; bytes, as the system
// takes names. For writers that create it exclusively and try again when it
// is taken.
QByteArray nameFor(QByteArrayView what, quint64 random);

// A path beside the given one that nothing holds yet, named after its last
// component and the suffix.
QByteArray freeNameBeside(const QByteArray &path, QByteArrayView suffix = {});
QString freePathBeside(const QString &path, QStringView suffix = {});

// Makes a folder private to its owner (mode 0700) inside the parent, named
// after what; nothing when it cannot be made, with errno telling why.
std::optional<QString> makeFolder(const QString &parent, QStringView what);

// A folder made by makeFolder, removed with everything in it when this goes.
class Folder
{
public:
    Folder(const QString &parent, QStringView what);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool isValid() const { return m_path.has_value(); }
    // The path of the name inside; empty when the folder could not be made.
    QString filePath(const QString &name) const { return m_path ? *m_path + u'/' + name : QString(); }

private:
    std::optional<QString> m_path;
};

// The process that owns a name of ours; nothing for any other name.
std::optional<pid_t> ownerOf(QByteArrayView name);

// Removes from the folder (not below it) every temporary file or folder of
// ours that this user owns and whose process has ended. Links are removed,
// never followed. Gives how many were removed.
int sweep(const QString &folder);

} // namespace TemporaryNames
