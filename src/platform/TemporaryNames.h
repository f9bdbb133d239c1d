#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <sys/types.h>

// Every temporary file and folder the program makes (a rewrite beside its
// archive, a volume being written, a working folder for 7zz or a
// decryption, a file being extracted, the preview folder) is named
//     .pelkor-<token>-<16 hex digits>-<what it stands for>
// where the token is the run's own, kept in its private record (WorkRecord)
// with the folders it makes such names in. Only the record tells what a
// killed run left: a name that merely looks like ours (an archive's member,
// another user's file, the person's own) is never touched.
namespace TemporaryNames {

// The name for what (a file name, cut to stay within what any folder
// allows) and a random number, carrying this run's token; bytes, as the
// system takes names. For writers that create it exclusively and try again
// when it is taken, inside a folder the run made (which goes whole).
QByteArray nameFor(QByteArrayView what, quint64 random);

// A path beside the given one that nothing holds yet, named after its last
// component and the suffix; its folder is noted in the run's record.
QByteArray freeNameBeside(const QByteArray &path, QByteArrayView suffix = {});
QString freePathBeside(const QString &path, QStringView suffix = {});

// Makes a folder private to its owner (mode 0700) inside the parent, named
// after what, and notes it in the run's record; nothing when it cannot be
// made, with errno telling why.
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

// A process as a record names its owner: the process id, its start time and
// its pid namespace.
struct Owner
{
    pid_t pid = 0;
    std::optional<quint64> startTime;
    std::optional<quint64> pidNamespace;
};

// The start of every hidden name a run with this token makes.
QByteArray prefixOf(QByteArrayView token);

// Whether the owner is provably gone: no process of the id in this pid
// namespace, or one started at another time. An owner in another namespace,
// or one not known by all three, is never provably gone.
bool hasEnded(const Owner &owner);

// This process's identity as it goes into names.
Owner currentOwner();

// Makes this process name what it makes as the owner's: a process that goes
// on for another and lives exactly as long (the reader in namespaces of its
// own, for the process the program started and watches).
void nameAs(const Owner &owner);

// Makes this process's hidden names carry the token of the run it works for
// (16 hex digits): the reader's unfinished files are then known to the
// program as its own.
void nameWithToken(const QByteArray &token);

// Removes the hidden files that carry this run's token from a folder the run
// keeps private (a job's working folder), once whatever wrote them there has
// ended. Gives how many were removed.
int removeOwn(const QString &folder);

// A job's sweep of the folder it works in: settles what ended runs of the
// program left there, as their records say (WorkRecord::sweep). Gives how
// many hidden names were removed.
int sweep(const QString &folder);

} // namespace TemporaryNames
