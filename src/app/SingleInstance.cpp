#include "SingleInstance.h"

#include "CommandLine.h"
#include "LocalNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 1000;
// The first instance answers from its event loop, which may still be
// starting on a busy machine.
constexpr int answerTimeoutMs = 30000;
// How long a start that found no instance waits for the lock before it looks
// at the socket again, and how long it keeps looking before it gives up.
constexpr int lockRetryMs = 100;
constexpr int instanceWaitMs = 60000;
// A client that never finishes its request is dropped.
constexpr int requestTimeoutMs = 5000;
// The answers: the request is taken, or the instance is ending.
constexpr char takenAnswer = '\x01';
constexpr char endingAnswer = '\x02';

// The folder exists, is a real folder owned by this user and only this user
// may enter it.
bool isPrivateFolder(const QString &folder)
{
    struct stat info
    {
    };
    if (::lstat(LocalNames::encode(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QByteArray encodeRequest(const QStringList &files, const QString &service)
{
    // JSON holds only text: a name that is not UTF-8 goes as a file: URL,
    // whose percent-encoding carries its bytes.
    QJsonArray items;
    for (const QString &file : files)
        items.append(LocalNames::isUtf8(LocalNames::encode(file)) ? file : LocalNames::fileUrl(file));
    QJsonObject object {{QStringLiteral("files"), items}};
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
        ::mkdir(LocalNames::encode(m_folder).constData(), 0700);
    if (!isPrivateFolder(m_folder))
        return Role::alone;

    const QByteArray request = encodeRequest(files, service);
    QLockFile lock(m_folder + QStringLiteral("/pelkor.lock"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < instanceWaitMs) {
        Forward outcome = forward(request);
        if (outcome == Forward::nobodyListens) {
            // One start becomes the first, under the lock; the others come
            // back to its socket once it listens.
            if (!lock.tryLock(lockRetryMs)) {
                if (lock.error() != QLockFile::LockFailedError)
                    return Role::alone;
                continue;
            }
            outcome = forward(request);
            if (outcome == Forward::nobodyListens)
                return listen() ? Role::primary : Role::alone;
            lock.unlock();
        }
        if (outcome == Forward::taken)
            return Role::forwarded;
        if (outcome == Forward::refused)
            return Role::refused;
        if (outcome == Forward::busy)
            QThread::msleep(lockRetryMs);
    }
    m_refusal = tr("The running Pelkor does not answer.");
    return Role::refused;
}

SingleInstance::Forward SingleInstance::forward(const QByteArray &request)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(connectTimeoutMs)) {
        const QLocalSocket::LocalSocketError error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
            ? Forward::nobodyListens
            : Forward::busy;
    }
    if (request.size() - 4 > maximumRequestSize) {
        m_refusal = tr("Too many files for the running Pelkor.");
        return Forward::refused;
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(answerTimeoutMs)) { }
    if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(answerTimeoutMs);
    char answer = 0;
    const bool answered = socket.read(&answer, 1) == 1;
    if (answered && answer == takenAnswer)
        return Forward::taken;
    // An ending instance, or one that ended before it answered: once it is
    // gone, this start takes over.
    if (answered && answer == endingAnswer)
        return Forward::busy;
    if (!answered && socket.state() != QLocalSocket::ConnectedState) {
        QLocalSocket stillThere;
        stillThere.connectToServer(socketPath());
        if (!stillThere.waitForConnected(connectTimeoutMs))
            return Forward::busy;
    }
    m_refusal = socket.state() == QLocalSocket::ConnectedState ? tr("The running Pelkor does not answer.")
                                                               : tr("The running Pelkor refused the request.");
    return Forward::refused;
}

void SingleInstance::stopTakingRequests()
{
    m_ending = true;
}

bool SingleInstance::listen()
{
    // Nobody listens on the socket: what is there was left by a killed instance.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        return false;
    ::chmod(LocalNames::encode(socketPath()).constData(), 0600);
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
    if (m_ending) {
        socket->write(&endingAnswer, 1);
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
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
    socket->write(&takenAnswer, 1);
    socket->flush();
    socket->disconnectFromServer();
    const QString service = document.object().value(QStringLiteral("service")).toString();
    if (document.isObject() && (service.isEmpty() || serviceVerbNamed(service)))
        emit filesReceived(files, service);
}
