#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

class QTcpSocket;

// An HTTP server on 127.0.0.1 for tests: it records every request and answers
// each path with the response set for it (404 for others). One request per
// connection.
class LocalHttpServer : public QObject
{
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        // Extra header lines, e.g. "Location: …".
        QList<QByteArray> headers;
        // Never answers: the client has to give up by itself.
        bool silent = false;
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QByteArray body;
    };

    LocalHttpServer();

    // "http://127.0.0.1:port".
    QString address() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_server.serverPort(); }

    void route(const QString &path, const Response &response) { m_routes.insert(path, response); }

    QList<Request> requests;
    // The requests to the path.
    QList<Request> requestsTo(const QString &path) const;

private:
    void read(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QString, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
