/*
 * Tests that analytics hits reach a local HTTP collector with the expected form fields, and that
 * nothing is sent or printed when analytics is off or misconfigured. CollectServer parses each
 * POST into a Request and answers with a settable status, and StdoutCapture redirects standard
 * output to a temporary file so printed lines can be checked. Every test counts the requests that
 * arrived, so init() clears the list and resets the status. The shared KLVAnalytics is pointed at
 * the server through environment variables in initTestCase(), before any other test uses it.
 */
#include "Dispatch.h"
#include "KLVAnalytics.h"
#include "KLVGoogleReporter.h"
#include "KLVSysConf.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using Fields = QMap<QString, QString>;

// One request as CollectServer parsed it: the start line's method and path, the Content-Type value
// and the raw body.
struct Request
{
    QByteArray method;
    QByteArray path;
    QByteArray contentType;
    QByteArray body;

    // Decodes a form-encoded body into key/value pairs by splitting on '&' and then at the first
    // '=' of each pair, so an '=' inside a value stays in the value. A later duplicate key
    // replaces an earlier one.
    Fields fields() const
    {
        Fields fields;
        for (const QByteArray &pair : body.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            fields.insert(QUrl::fromPercentEncoding(pair.left(equals)),
                          QUrl::fromPercentEncoding(pair.mid(equals + 1)));
        }
        return fields;
    }
};

// A minimal HTTP server on 127.0.0.1 that records every request and answers
// each with the configured status.
class CollectServer : public QObject
{
public:
    CollectServer()
    {
        // Drains every pending connection each time the signal fires, since one signal can cover
        // several queued sockets.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                // Each socket is deleted once the peer disconnects, which follows the
                // disconnectFromHost() call in read().
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Binds loopback only, on a port the system picks; address() reports that port.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QList<Request> requests;
    int status = 200;

private:
    // Collects bytes per socket until the whole request is buffered, because readyRead can fire
    // several times for one request.
    void read(QTcpSocket *socket)
    {
        QByteArray &data = m_pending[socket];
        data += socket->readAll();
        const qsizetype headerEnd = data.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Header lines are split on '\n' and trimmed, which also strips the '\r' of each CRLF.
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.path = start.value(1);
        qsizetype length = 0;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names are lowercased so Content-Length and Content-Type match in any case.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "content-type")
                request.contentType = value;
        }
        // The body begins four bytes after headerEnd. With headers ending at 100 and a length of
        // 20, parsing waits until 124 bytes have arrived.
        if (data.size() < headerEnd + 4 + length)
            return;
        request.body = data.mid(headerEnd + 4, length);
        m_pending.remove(socket);
        requests << request;
        // Replies with the configured status and an empty body, then closes, so each connection
        // carries exactly one request.
        socket->write("HTTP/1.1 " + QByteArray::number(status)
                      + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Sends standard output to a file while it lives.
class StdoutCapture
{
public:
    // Flushes stdio before the swap so text buffered earlier still goes to the real output, then
    // keeps a duplicate of the original descriptor for the destructor.
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        // Flushes again before restoring, so captured text lands in the file and not on the
        // terminal.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QString text()
    {
        // Reopens the file by name, which reads from the start no matter where the redirected
        // writes left off.
        std::fflush(stdout);
        QFile file(m_file.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

const QString trackingId = QStringLiteral("UA-123456789-1");

// The fields the test expects on every hit from the shared reporter, taken from the same system
// facts and tracking identifier it was started with.
Fields commonFields()
{
    KLVSysConf &facts = KLVSysConf::shared();
    return {
        {QStringLiteral("tid"), trackingId},
        {QStringLiteral("cid"), facts.appDeviceID()},
        {QStringLiteral("aid"), facts.appIdentifier()},
        {QStringLiteral("an"), facts.appName()},
        {QStringLiteral("av"), facts.formattedAppVersion()},
        {QStringLiteral("ua"), facts.appUserAgent()},
        {QStringLiteral("ul"), facts.userLanguage()},
        {QStringLiteral("sr"), facts.screenResolution()},
        {QStringLiteral("v"), QStringLiteral("1")},
    };
}

} // namespace

using Report = std::function<void(KLVAnalytics &)>;
using Setup = std::function<void(KLVGoogleReporter &, KLVAnalytics &, const QString &server)>;
// Lets std::function values travel in QTest data columns.
Q_DECLARE_METATYPE(Report)
Q_DECLARE_METATYPE(Setup)

class AnalyticsTest : public QObject
{
    Q_OBJECT

private:
    // One server serves every test; init() resets what the tests read from it.
    CollectServer m_server;

    // Sends a marker hit through a working reporter and waits for it: every
    // hit sent before it either arrived already or was never sent.
    void expectOnlyTheMarker(KLVGoogleReporter &reporter)
    {
        // Configures the reporter and aims it at the server, so the marker is sent even if the
        // earlier setup had disabled sending.
        reporter.configure(trackingId);
        reporter.setBaseURL(m_server.address());
        reporter.event(QStringLiteral("marker"), QStringLiteral("marker"), QString());
        // Exactly one request means the earlier hit never arrived; the marker's category then
        // confirms which one did.
        QTRY_COMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.first().fields().value(QStringLiteral("ec")), QStringLiteral("marker"));
    }

private slots:
    void initTestCase()
    {
        // Listening first makes address() carry a real port before it is exported.
        QVERIFY(m_server.listen());
        // The shared reporter reads its address on first use, and start() the tracking identifier.
        qputenv("PELKOR_ANALYTICS_URL", m_server.address().toUtf8());
        qputenv("PELKOR_ANALYTICS_TRACKING_ID", trackingId.toUtf8());
        // start() runs after both variables are set, so the shared instance takes up this
        // identifier.
        KLVAnalytics::shared().start();
    }

    void init()
    {
        // Each test counts requests from zero and starts with a 200 answer.
        m_server.requests.clear();
        m_server.status = 200;
    }

    void hitBodies_data()
    {
        QTest::addColumn<Report>("report");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QStringList>("absent");

        // The path argument wins over a conflicting dp extra, while other extras such as c are
        // still sent.
        QTest::newRow("pageview") << Report([](KLVAnalytics &a) {
            a.ga.pageview(QStringLiteral("/start"), {{"dp", "/elsewhere"}, {"c", "2"}});
        }) << Fields {{"t", "pageview"}, {"dp", "/start"}, {"c", "2"}}
                                  << QStringList();
        // The screen name given as an argument replaces a cd passed in the extras.
        QTest::newRow("screenview keeps its name") << Report([](KLVAnalytics &a) {
            a.screenview(QStringLiteral("KLVStartViewController"), {{"cd", "Other"}});
        }) << Fields {{"t", "screenview"}, {"cd", "KLVStartViewController"}}
                                                   << QStringList();
        QTest::newRow("reporter screenview")
            << Report([](KLVAnalytics &a) { a.ga.screenview(QStringLiteral("KLVAboutWindowController")); })
            << Fields {{"t", "screenview"}, {"cd", "KLVAboutWindowController"}} << QStringList();
        // Reserved and non-ASCII characters in the label must survive percent-encoding and
        // decoding unchanged.
        QTest::newRow("event") << Report([](KLVAnalytics &a) {
            a.event(QStringLiteral("KLVArchiveViewController"), QStringLiteral("extract clicked"),
                    QStringLiteral("a+b & c=d ü"), {{"c", "3"}});
        })
                               << Fields {{"t", "event"},
                                          {"ec", "KLVArchiveViewController"},
                                          {"ea", "extract clicked"},
                                          {"el", "a+b & c=d ü"},
                                          {"c", "3"}}
                               << QStringList();
        // A missing label is still sent as an empty el field.
        QTest::newRow("event without a label") << Report([](KLVAnalytics &a) {
            a.event(QStringLiteral("KLVProgressView"), QStringLiteral("cancel clicked"));
        }) << Fields {{"t", "event"}, {"ec", "KLVProgressView"}, {"ea", "cancel clicked"}, {"el", ""}}
                                               << QStringList();
        QTest::newRow("fatal exception") << Report([](KLVAnalytics &a) {
            a.exception(QStringLiteral("open failed"), true);
        }) << Fields {{"t", "exception"}, {"exd", "open failed"}, {"exf", "true"}}
                                         << QStringList();
        // The fatal flag argument overrides an exf passed in the extras.
        QTest::newRow("non-fatal exception") << Report([](KLVAnalytics &a) {
            a.ga.exception(QStringLiteral("preview failed"), false, {{"exf", "true"}});
        }) << Fields {{"t", "exception"}, {"exd", "preview failed"}, {"exf", "false"}}
                                             << QStringList();
        // Extras override common fields such as cid and v.
        QTest::newRow("extras replace common fields") << Report([](KLVAnalytics &a) {
            a.event(QStringLiteral("c"), QStringLiteral("a"), {{"cid", "someone"}, {"v", "2"}});
        }) << Fields {{"t", "event"}, {"ec", "c"}, {"ea", "a"}, {"el", ""}, {"cid", "someone"}, {"v", "2"}}
                                                      << QStringList();
        // An empty hit type leaves out the t field entirely; absent lists that key.
        QTest::newRow("empty hit type") << Report([](KLVAnalytics &a) {
            a.ga.send(QString(), {{"k", "v"}});
        }) << Fields {{"k", "v"}} << QStringList {QStringLiteral("t")};
    }

    void hitBodies()
    {
        QFETCH(Report, report);
        QFETCH(Fields, fields);
        QFETCH(QStringList, absent);

        // Every row reports through the shared instance that initTestCase() configured.
        report(KLVAnalytics::shared());
        QTRY_COMPARE(m_server.requests.size(), 1);
        const Request request = m_server.requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/collect"));
        QCOMPARE(request.contentType, QByteArray("application/x-www-form-urlencoded"));

        // QMap::insert overwrites keys, so row fields replace common ones: the expected map is the
        // common fields overlaid by the row.
        Fields expected = commonFields();
        expected.insert(fields);
        QCOMPARE(request.fields(), expected);
        for (const QString &key : absent)
            QVERIFY(!request.fields().contains(key));

        // The body must not carry the raw machine identifier. An empty identifier is skipped,
        // since every body contains the empty byte array.
        QFile machineId(QStringLiteral("/etc/machine-id"));
        if (machineId.open(QIODevice::ReadOnly)) {
            const QByteArray id = machineId.readAll().trimmed();
            QVERIFY(id.isEmpty() || !request.body.contains(id));
        }
    }

    // Precedence is per-hit extras over custom dimensions over common fields: cd1 keeps the hit's
    // red, and the dimension's ul replaces the common language.
    void customDimensionsGoWithEveryHitBelowItsOwnFields()
    {
        KLVGoogleReporter reporter;
        reporter.configure(trackingId);
        reporter.setCustomDimensionArguments(Fields {{"cd1", "blue"}, {"ul", "xx"}});
        reporter.event(QStringLiteral("c"), QStringLiteral("a"), QString(), {{"cd1", "red"}});
        QTRY_COMPARE(m_server.requests.size(), 1);
        const Fields fields = m_server.requests.first().fields();
        QCOMPARE(fields.value(QStringLiteral("cd1")), QStringLiteral("red"));
        QCOMPARE(fields.value(QStringLiteral("ul")), QStringLiteral("xx"));
        // QMap::value returns an empty string for a missing key as well, so cid is either absent
        // or empty here.
        QCOMPARE(fields.value(QStringLiteral("cid")), QString());
    }

    void nothingIsSent_data()
    {
        QTest::addColumn<Setup>("setup");

        // An unconfigured reporter has no tracking identifier, so it sends nothing.
        QTest::newRow("before start: no tracking identifier")
            << Setup([](KLVGoogleReporter &, KLVAnalytics &, const QString &) {});
        QTest::newRow("empty tracking identifier from the build")
            << Setup([](KLVGoogleReporter &, KLVAnalytics &a, const QString &) {
                   // The identifier is restored right away, so later rows and tests still see the
                   // real one.
                   qputenv("PELKOR_ANALYTICS_TRACKING_ID", "");
                   a.start();
                   qputenv("PELKOR_ANALYTICS_TRACKING_ID", trackingId.toUtf8());
               });
        QTest::newRow("empty address") << Setup([](KLVGoogleReporter &r, KLVAnalytics &, const QString &) {
            r.configure(trackingId);
            r.setBaseURL(QString());
        });
        // Connecting to 0.0.0.0 reaches this machine on Linux, so the hit
        // would arrive if plain http to a non-loopback address were allowed.
        QTest::newRow("plain http beyond this machine")
            << Setup([](KLVGoogleReporter &r, KLVAnalytics &, const QString &server) {
                   r.configure(trackingId);
                   r.setBaseURL(QString(server).replace(QLatin1String("127.0.0.1"), QLatin1String("0.0.0.0")));
               });
        QTest::newRow("analytics off") << Setup([](KLVGoogleReporter &r, KLVAnalytics &a, const QString &) {
            r.configure(trackingId);
            a.on = false;
        });
    }

    // Each row uses a fresh reporter and KLVAnalytics, so the shared instance is left untouched.
    void nothingIsSent()
    {
        QFETCH(Setup, setup);

        KLVGoogleReporter reporter;
        KLVAnalytics analytics(reporter);
        {
            // The capture ends before the marker is sent, so standard output is restored for the
            // rest of the test.
            StdoutCapture capture;
            setup(reporter, analytics, m_server.address());
            analytics.event(QStringLiteral("c"), QStringLiteral("a"));
            // Not a line on the terminal: it would read as tracking.
            QCOMPARE(capture.text(), QString());
        }
        // The same reporter is then made to work; an earlier hit that was queued or sent would
        // push the request count above one.
        expectOnlyTheMarker(reporter);
    }

    void quietModeOffPrintsEveryHit()
    {
        KLVGoogleReporter reporter;
        reporter.configure(trackingId);
        reporter.setQuietMode(false);
        StdoutCapture capture;
        reporter.event(QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("l"));
        // The text is read right after event(), so the print must happen during the call and not
        // on delivery.
        const QString text = capture.text();
        QVERIFY2(text.startsWith(QLatin1String("Sending GA Report:  [")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("\"t\": \"event\"")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("\"tid\": \"") + trackingId + QLatin1Char('"')), qPrintable(text));
        // Printing does not replace sending: the hit still arrives.
        QTRY_COMPARE(m_server.requests.size(), 1);
    }

    void onlyTransportFailuresArePrinted()
    {
        KLVGoogleReporter reporter;
        reporter.configure(trackingId);

        // A status is an answer, not a failure.
        m_server.status = 500;
        StdoutCapture capture;
        reporter.event(QStringLiteral("c"), QStringLiteral("a"), QString());
        QTRY_COMPARE(m_server.requests.size(), 1);
        QTest::qWait(100);
        QCOMPARE(capture.text(), QString());

        // A port taken and then released gives a loopback address where the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        reporter.setBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(port));
        reporter.event(QStringLiteral("c"), QStringLiteral("a"), QString());
        QTRY_VERIFY(!capture.text().isEmpty());
        // Exactly one line: the fixed prefix, then some non-space detail, then a newline.
        QVERIFY2(QRegularExpression(QStringLiteral("^Failed to deliver GA Request\\.  \\S.*\\n$"))
                     .match(capture.text())
                     .hasMatch(),
                 qPrintable(capture.text()));
    }

    void reportsFromWorkersArePostedOnTheMainThread()
    {
        // The pattern "." matches any message, so any warning during the test fails it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        Dispatch::global([] { KLVAnalytics::shared().event(QStringLiteral("worker"), QStringLiteral("a")); });
        QTRY_COMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.first().fields().value(QStringLiteral("ec")), QStringLiteral("worker"));
    }
};

// QTEST_MAIN provides the application object and event loop that the sockets and QTRY waits need.
QTEST_MAIN(AnalyticsTest)
#include "AnalyticsTest.moc"
