#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running program per user. The first start listens on a local socket in
// a folder only its user can enter; a later start hands its files to it and
// exits. A request is a 4-byte big-endian length and a JSON object
// {"files": [...]} of absolute paths, with "service": a verb's name when a
// verb was given, at most maximumRequestSize bytes; the first instance answers
// one byte once it has taken the request, and closes the connection without
// it when it refuses one. A request naming an unknown service is dropped.
// An instance that is ending answers another byte: the start then waits until
// it is gone and serves its request itself, so no start is lost to a program
// that quits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Room for tens of thousands of long paths.
    static constexpr qint64 maximumRequestSize = 64 << 20;

    enum class Role {
        primary, // this start listens and keeps running
        forwarded, // another instance took the files; this start exits
        refused, // another instance runs but did not take the files (refusal() says why)
        alone // the folder cannot be used; this start runs on its own
    };

    // $XDG_RUNTIME_DIR, or a private folder under the temporary folder.
    static QString defaultFolder();

    explicit SingleInstance(const QString &folder = defaultFolder(), QObject *parent = nullptr);

    // Settles which start keeps running. A start that finds no instance
    // becomes the first under a lock file; the others wait for its socket.
    // Only a socket nobody listens on is replaced: an instance that answers
    // is never taken over, even when it refuses a request.
    Role start(const QStringList &files, const QString &service = QString());

    // Why the running instance did not take the request, for the person.
    QString refusal() const { return m_refusal; }

    QString socketPath() const;

    // The program is ending: requests are no longer taken but handed back,
    // and the starts that made them take over once this instance is gone.
    void stopTakingRequests();

signals:
    // Files a later start handed over (possibly none: it asks to be shown),
    // and the name of the service it asked for, empty for none.
    void filesReceived(const QStringList &files, const QString &service);

private:
    enum class Forward { taken, refused, nobodyListens, busy };
    Forward forward(const QByteArray &request);
    bool listen();
    void readRequest(QLocalSocket *socket);

    QString m_folder;
    QString m_refusal;
    QLocalServer *m_server = nullptr;
    bool m_ending = false;
};
