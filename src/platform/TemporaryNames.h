#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <sys/types.h>

// Every temporary file and folder the program makes (a rewrite beside its
// archive, a volume being written, a working folder for 7zz or a
// decryption, a file being extracted, the preview folder) is named
//     .pelkor-<process id>_<start time>_<pid namespace>-<16 hex digits>-<what it stands for>
// so that what a killed process leaves behind is known for ours and for
// stale: sweep removes those whose process has provably ended, and every job
// sweeps the folder it works in. The start time (from /proc/<pid>/stat) tells
// a reused process id from the owner; the namespace tells a process id that
// means another process here (a sandboxed or containerised instance sharing
// the folder), whose names are never swept from outside it. Names of older
// versions (.pelkor-<process id>-…) are judged by the process id alone.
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

// Who made a name: the process id, and, for names of this version, the
// process's start time and its pid namespace.
struct Owner
{
    pid_t pid = 0;
    std::optional<quint64> startTime;
    std::optional<quint64> pidNamespace;
};

// The owner of a name of ours; nothing for any other name.
std::optional<Owner> ownerOf(QByteArrayView name);

// The name of the same owner, for tests of what other processes leave: what
// nameFor gives for a process with this identity.
QByteArray nameOwnedBy(const Owner &owner, QByteArrayView what, quint64 random);

// Whether the owner is provably gone: no process of the id in this pid
// namespace, or one started at another time. An owner in another namespace
// is never provably gone.
bool hasEnded(const Owner &owner);

// This process's identity as it goes into names.
Owner currentOwner();

// Makes this process name what it makes as the owner's: a process that goes
// on for another and lives exactly as long (the reader in namespaces of its
// own, for the process the program started and watches).
void nameAs(const Owner &owner);

// Removes from the folder (not below it) every temporary file or folder of
// ours that this user owns and whose process has ended. A set replacement
// such a process left unfinished is settled first (SetReplacement), and what
// it still holds stays. Links are removed, never followed. Gives how many
// were removed.
int sweep(const QString &folder);

} // namespace TemporaryNames
