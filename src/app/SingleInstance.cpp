#include "SingleInstance.h"

#include "CommandLine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 1000;
constexpr int answerTimeoutMs = 3000;
// A client that never finishes its request is dropped.
constexpr int requestTimeoutMs = 5000;

// The folder exists, is a real folder owned by this user and only this user
// may enter it.
bool isPrivateFolder(const QString &folder)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QByteArray encodeRequest(const QStringList &files, const QString &service)
{
    QJsonObject object {{QStringLiteral("files"), QJsonArray::fromStringList(files)}};
    if (!service.isEmpty())
        object.insert(QStringLiteral("service"), service);
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray request(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), request.data());
    return request + body;
}

} // namespace

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    return QDir::tempPath() + QStringLiteral("/pelkor-%1").arg(::getuid());
}

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/pelkor.socket");
}

SingleInstance::Role SingleInstance::start(const QStringList &files, const QString &service)
{
    if (!QFileInfo::exists(m_folder))
        ::mkdir(QFile::encodeName(m_folder).constData(), 0700);
    if (!isPrivateFolder(m_folder))
        return Role::alone;

    QLockFile lock(m_folder + QStringLiteral("/pelkor.lock"));
    if (!lock.tryLock(connectTimeoutMs + answerTimeoutMs))
        return Role::alone;
    if (forward(files, service))
        return Role::forwarded;
    return listen() ? Role::primary : Role::alone;
}

bool SingleInstance::forward(const QStringList &files, const QString &service)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(encodeRequest(files, service));
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    return socket.bytesAvailable() > 0 || socket.waitForReadyRead(answerTimeoutMs);
}

bool SingleInstance::listen()
{
    // Nobody answered on the socket: what is there was left by a killed instance.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        return false;
    ::chmod(QFile::encodeName(socketPath()).constData(), 0600);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
            readRequest(socket);
        }
    });
    return true;
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < 4)
        return;
    quint32 length = 0;
    socket->peek(reinterpret_cast<char *>(&length), 4);
    length = qFromBigEndian(length);
    if (length > maximumRequestSize) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + qint64(length))
        return;
    socket->skip(4);
    const QJsonDocument document = QJsonDocument::fromJson(socket->read(length));
    QStringList files;
    for (const QJsonValue &value : document.object().value(QStringLiteral("files")).toArray()) {
        // Only what a command line may name: absolute paths and file: URLs.
        const QString argument = value.toString();
        if (!argument.startsWith(QLatin1Char('/')) && !argument.startsWith(QLatin1String("file:")))
            continue;
        if (const std::optional<QString> path = localPathFromArgument(argument, QStringLiteral("/")))
            files.append(*path);
    }
    socket->write("\x01", 1);
    socket->flush();
    socket->disconnectFromServer();
    const QString service = document.object().value(QStringLiteral("service")).toString();
    if (document.isObject() && (service.isEmpty() || serviceVerbNamed(service)))
        emit filesReceived(files, service);
}
