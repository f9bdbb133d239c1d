/*
 * Serves canned HTTP replies on the loopback address for tests. The constructor listens on a free
 * port and hands every accepted socket to read(). read() collects that socket's bytes in m_pending
 * until the headers and the body named by Content-Length are complete. It then appends the request
 * to `requests`, writes the routed reply and closes the connection.
 */
#include "LocalHttpServer.h"

#include <QTcpSocket>
#include <QUrl>

LocalHttpServer::LocalHttpServer()
{
    // Several connections can be waiting behind one newConnection signal, so all of them are
    // taken.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            // The socket frees itself once the peer or the server closes it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Without a port, listen picks a free one, which address() and port() then report.
    m_server.listen(QHostAddress::LocalHost);
}

QString LocalHttpServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QList<LocalHttpServer::Request> LocalHttpServer::requestsTo(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : requests) {
        if (request.path == path)
            matching << request;
    }
    return matching;
}

void LocalHttpServer::read(QTcpSocket *socket)
{
    QByteArray &data = m_pending[socket];
    data += socket->readAll();
    // Until the blank line ending the headers arrives, nothing is parsed; the next readyRead adds
    // more bytes.
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    qsizetype length = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // Example: headers ending at offset 40 with Content-Length 10 need 54 bytes buffered (40 + 4 +
    // 10).
    if (data.size() < headerEnd + 4 + length)
        return;

    Request request;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    const QUrl target(QString::fromUtf8(start.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target);
    request.body = data.mid(headerEnd + 4, length);
    m_pending.remove(socket);
    requests << request;

    // A path without a route is answered 404 with the body "not found".
    const Response response = m_routes.value(request.path, Response {404, "not found", {}, false});
    // A silent route leaves the socket open with no reply.
    if (response.silent)
        return;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status)
        + " Status\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
    for (const QByteArray &header : response.headers)
        reply += header + "\r\n";
    socket->write(reply + "\r\n" + response.body);
    socket->disconnectFromHost();
}
