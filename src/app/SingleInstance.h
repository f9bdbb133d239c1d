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
// one byte once it has taken the request. A request naming an unknown
// service is dropped.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maximumRequestSize = 1 << 20;

    enum class Role {
        primary, // this start listens and keeps running
        forwarded, // another instance took the files; this start exits
        alone // no socket could be made; this start runs on its own
    };

    // $XDG_RUNTIME_DIR, or a private folder under the temporary folder.
    static QString defaultFolder();

    explicit SingleInstance(const QString &folder = defaultFolder(), QObject *parent = nullptr);

    // Settles which start keeps running; a start race is decided under a
    // lock file, and a socket left by a killed instance is replaced.
    Role start(const QStringList &files, const QString &service = QString());

    QString socketPath() const;

signals:
    // Files a later start handed over (possibly none: it asks to be shown),
    // and the name of the service it asked for, empty for none.
    void filesReceived(const QStringList &files, const QString &service);

private:
    bool forward(const QStringList &files, const QString &service);
    bool listen();
    void readRequest(QLocalSocket *socket);

    QString m_folder;
    QLocalServer *m_server = nullptr;
};
