/*
 * Tests the update check: decoding the server's reply, comparing build numbers, building the
 * request URL, limiting which addresses may be asked, and running the full check against m_server
 * to see which alerts, prompt and callbacks follow. initTestCase points the update address at
 * m_server and empties the web site address. init clears the settings, forgets earlier requests
 * and hides the prompt, which is shared across tests. start takes the manual flag, a context
 * object, a callback that receives the kept update info, a second callback that the tests count as
 * the start window being shown, and an optional timeout.
 */
#include "KLVAppUpdateController.h"
#include "KLVConf.h"
#include "KLVUpdateCheck.h"
#include "KLVUpdateInfo.h"
#include "LocalHttpServer.h"
#include "ScriptedPresenter.h"
#include "SettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A full reply with the given rc and build, version 2.1 and cign false, enough for decode to
// accept it.
QByteArray reply(qint64 resultCode, qint64 build)
{
    const QJsonObject info {{"v", "2.1"},    {"b", build},   {"msg", "Faster."},
                            {"cign", false}, {"fmt", "deb"}, {"url", "https://example.org/p.deb"}};
    return QJsonDocument(QJsonObject {{"rc", resultCode}, {"d", info}}).toJson(QJsonDocument::Compact);
}

} // namespace

class UpdateCheckTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_server;

private slots:
    void initTestCase()
    {
        qputenv("PELKOR_UPDATE_URL", m_server.address().toUtf8());
        qputenv("PELKOR_WEBSITE_URL", "");
    }

    void init()
    {
        SettingsStore::standard().clear();
        m_server.requests.clear();
        if (KLVAppUpdateController::shared())
            KLVAppUpdateController::shared()->hide();
    }

    // Decoding requires cign as a boolean, b as a number, v as a string, and size as a number when
    // present. Unknown keys and sha256 are ignored, and rc 1 with a complete d still decodes, so
    // decode does not judge rc. A missing d, a top-level array or text that is not JSON fails.
    void repliesDecodeOnlyWhenComplete_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        const QByteArray info = R"("v": "2.1", "b": 215, "msg": "m", "fmt": "deb", "url": "https://e.org/p")";
        QTest::newRow("complete") << R"({"rc": 0, "d": {)" + info + R"(, "cign": true}})" << true;
        QTest::newRow("unknown keys ignored")
            << R"({"rc": 0, "x": 1, "d": {)" + info + R"(, "cign": true, "y": []}})" << true;
        QTest::newRow("checksum and size")
            << R"({"rc": 0, "d": {)" + info + R"(, "cign": true, "sha256": "ab", "size": 10}})" << true;
        QTest::newRow("rc 1 with a complete d") << R"({"rc": 1, "d": {)" + info + R"(, "cign": true}})" << true;
        QTest::newRow("without cign") << R"({"rc": 0, "d": {)" + info + "}}" << false;
        QTest::newRow("cign as 1") << R"({"rc": 0, "d": {)" + info + R"(, "cign": 1}})" << false;
        QTest::newRow("b as text") << QByteArray(R"({"rc": 0, "d": {"v": "2.1", "b": "215", "msg": "m", "cign": true,
                                                    "fmt": "deb", "url": "u"}})")
                                   << false;
        QTest::newRow("null version") << QByteArray(R"({"rc": 0, "d": {"v": null, "b": 215, "msg": "m", "cign": true,
                                                      "fmt": "deb", "url": "u"}})")
                                      << false;
        QTest::newRow("size as text") << R"({"rc": 0, "d": {)" + info + R"(, "cign": true, "size": "10"}})" << false;
        QTest::newRow("without d") << QByteArray(R"({"rc": 1})") << false;
        QTest::newRow("an array") << QByteArray("[]") << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false;
    }

    void repliesDecodeOnlyWhenComplete()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        const std::optional<KLVUpdateResponse> response = KLVUpdateResponse::decode(body);
        QCOMPARE(response.has_value(), decodes);
        // Every row that decodes carries build 215, so this also checks that b is read.
        if (decodes)
            QCOMPARE(response->data.buildVersion, 215);
    }

    // Running build text that is not an in-range whole number, such as (not set), 2.1, a 20-digit
    // number or an empty string, reads as 0. An offered build counts as newer only when it is
    // strictly greater: 216 over 215 is newer, 215 over 215 is not, 1 over 0 is newer, 0 over 0 is
    // not.
    void buildsCompareAsNumbers_data()
    {
        QTest::addColumn<QString>("runningBuild");
        QTest::addColumn<qint64>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("216 over 215") << "215" << qint64(216) << true;
        QTest::newRow("215 over 215") << "215" << qint64(215) << false;
        QTest::newRow("not set counts as 0") << "(not set)" << qint64(1) << true;
        QTest::newRow("2.1 counts as 0") << "2.1" << qint64(1) << true;
        QTest::newRow("out of range counts as 0") << "99999999999999999999" << qint64(1) << true;
        QTest::newRow("0 over 0") << "" << qint64(0) << false;
    }

    void buildsCompareAsNumbers()
    {
        QFETCH(QString, runningBuild);
        QFETCH(qint64, offered);
        QFETCH(bool, newer);
        KLVUpdateInfo info;
        info.buildVersion = offered;
        QCOMPARE(info.isNewVersion(buildNumberFromText(runningBuild)), newer);
    }

    void theQueryTellsAboutTheProgram()
    {
        // Both kinds of check send the same program keys and fmt=deb; only a manual check adds
        // force=1.
        for (const bool manual : {false, true}) {
            const std::optional<QUrl> url = KLVUpdateCheck::requestUrl(manual);
            QVERIFY(url);
            QCOMPARE(url->path(), "/api/v1/version/latest");
            const QUrlQuery query(*url);
            for (const char *key : {"v", "b", "vid", "slan", "sver"})
                QVERIFY2(query.hasQueryItem(QString::fromLatin1(key)), key);
            QCOMPARE(query.queryItemValue("fmt"), "deb");
            QCOMPARE(query.hasQueryItem("force"), manual);
            if (manual)
                QCOMPARE(query.queryItemValue("force"), "1");
        }
    }

    void onlyHttpsOrThisMachineIsAsked_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("asked");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("plain http elsewhere") << "http://updates.example.org" << false;
        QTest::newRow("file") << "file:///tmp" << false;
        QTest::newRow("https") << "https://updates.example.org" << true;
        QTest::newRow("this machine") << "http://127.0.0.1:9" << true;
    }

    void onlyHttpsOrThisMachineIsAsked()
    {
        QFETCH(QString, address);
        QFETCH(bool, asked);
        qputenv("PELKOR_UPDATE_URL", address.toUtf8());
        QCOMPARE(KLVUpdateCheck::requestUrl(false).has_value(), asked);
        // Restores the server address for the tests that follow.
        qputenv("PELKOR_UPDATE_URL", m_server.address().toUtf8());
    }

    // An empty body means reply(0, running + offset). silent means the server never answers, which
    // stands for a timeout, and a lastNotifiedOffset of 0 leaves the notified build unset. kept
    // means the info callback ran, and startWindow means the second callback ran once.
    void theReplyDecidesWhatIsShown_data()
    {
        QTest::addColumn<int>("offset"); // the offered build minus the running one
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("autoUpdate");
        QTest::addColumn<int>("lastNotifiedOffset"); // above the running build
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("startWindow");

        const QString latest = QStringLiteral("You are already using the latest version!");
        const QString failure = QStringLiteral("Network failure!");
        // clang-format off
        QTest::newRow("equal build, automatic") << 0 << QByteArray() << false << false << true << 0 << false << QStringList() << true << true;
        QTest::newRow("equal build, manual") << 0 << QByteArray() << false << true << true << 0 << false << QStringList {latest} << true << true;
        QTest::newRow("newer, automatic") << 1 << QByteArray() << false << false << true << 0 << true << QStringList() << true << true;
        QTest::newRow("newer, auto-update off, automatic") << 1 << QByteArray() << false << false << false << 0 << false << QStringList() << true << true;
        QTest::newRow("newer, auto-update off, manual") << 1 << QByteArray() << false << true << false << 0 << true << QStringList() << true << true;
        QTest::newRow("newer but notified, automatic") << 1 << QByteArray() << false << false << true << 1 << false << QStringList() << true << true;
        QTest::newRow("newer but notified, manual") << 1 << QByteArray() << false << true << true << 1 << true << QStringList() << true << true;
        // For rc 1, a malformed reply or a timeout, neither callback runs; a manual check alerts
        // Network failure, while an automatic one stays silent.
        QTest::newRow("rc 1, automatic") << 1 << reply(1, 0) << false << false << true << 0 << false << QStringList() << false << false;
        QTest::newRow("rc 1, manual") << 1 << reply(1, 0) << false << true << true << 0 << false << QStringList {failure} << false << false;
        QTest::newRow("malformed, automatic") << 1 << QByteArray("{\"rc\": 0") << false << false << true << 0 << false << QStringList() << false << false;
        QTest::newRow("malformed, manual") << 1 << QByteArray("{\"rc\": 0") << false << true << true << 0 << false << QStringList {failure} << false << false;
        QTest::newRow("timeout, automatic") << 1 << QByteArray() << true << false << true << 0 << false << QStringList() << false << false;
        QTest::newRow("timeout, manual") << 1 << QByteArray() << true << true << true << 0 << false << QStringList {failure} << false << false;
        // clang-format on
    }

    void theReplyDecidesWhatIsShown()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, body);
        QFETCH(bool, silent);
        QFETCH(bool, manual);
        QFETCH(bool, autoUpdate);
        QFETCH(int, lastNotifiedOffset);
        QFETCH(bool, prompt);
        QFETCH(QStringList, alerts);
        QFETCH(bool, kept);
        QFETCH(bool, startWindow);

        const qint64 running = runningBuildNumber();
        KLVConf::settings_auto_update.setValue(autoUpdate);
        // The setting is written only for non-zero offsets; init cleared the settings, so zero
        // rows leave the notified build unset.
        if (lastNotifiedOffset)
            SettingsStore::standard().setValue(KLVConf::Keys::lastNotifiedVersionCode, running + lastNotifiedOffset);
        m_server.route("/api/v1/version/latest", {200, body.isEmpty() ? reply(0, running + offset) : body, {}, silent});
        ScriptedPresenter presenter;
        // One first-button answer is queued for each expected alert, so every alert shown gets a
        // response.
        for (int i = 0; i < alerts.size(); ++i)
            presenter.enqueue(Presenter::firstButtonResponse);

        QObject context;
        std::optional<KLVUpdateInfo> keptInfo;
        int startWindowShown = 0;
        bool ended = false;
        // The 300 ms timeout is shorter than the 600 ms wait used for silent rows, so the timeout
        // has fired before the checks below.
        KLVUpdateCheck::start(manual, &context,
                              {[&](const KLVUpdateInfo &info) { keptInfo = info; },
                               [&] {
                                   ++startWindowShown;
                                   ended = true;
                               }},
                              300ms);
        QTRY_COMPARE(m_server.requests.size(), 1);
        // Every failure is silent for an automatic check: give it the time
        // the answer or the timeout takes.
        if (!startWindow)
            QTest::qWait(silent ? 600 : 150);
        else
            QTRY_VERIFY(ended);

        // The alert messages are collected in the order they were shown, for an exact comparison
        // with the expected list.
        QStringList shown;
        for (const Presenter::AlertRequest &alert : presenter.alerts)
            shown << alert.message;
        QCOMPARE(shown, alerts);
        QCOMPARE(keptInfo.has_value(), kept);
        if (kept)
            QCOMPARE(keptInfo->buildVersion, running + offset);
        QCOMPARE(startWindowShown, startWindow ? 1 : 0);
        // The shared prompt may not exist yet when nothing has shown it, which counts as not
        // shown.
        const bool promptShown = KLVAppUpdateController::shared() && KLVAppUpdateController::shared()->isVisible();
        QCOMPARE(promptShown, prompt);
    }

    // The version line keeps build 0 as (0), and markup in the notes appears as literal text in
    // the plain text view.
    void thePromptShowsTheVersionLineAndNotes()
    {
        KLVUpdateInfo info;
        info.version = QStringLiteral("3.0.1");
        info.buildVersion = 0;
        info.message = QStringLiteral("<b>not markup</b>");
        QCOMPARE(KLVAppUpdateController::versionLine(info), "V3.0.1 (0)");
        KLVAppUpdateController::show(info);
        QTRY_COMPARE(KLVAppUpdateController::shared()->findChild<QPlainTextEdit *>("messageTextView")->toPlainText(),
                     info.message);
    }

    // A redirect to the same server is followed and finds the current build, so the manual check
    // alerts latest. A redirect to another port is not followed and ends as a network failure.
    void redirectsStayWithTheServerAsked_data()
    {
        QTest::addColumn<bool>("sameServer");
        QTest::addColumn<QString>("alert");
        QTest::newRow("the same server") << true << "You are already using the latest version!";
        QTest::newRow("another port") << false << "Network failure!";
    }

    void redirectsStayWithTheServerAsked()
    {
        QFETCH(bool, sameServer);
        QFETCH(QString, alert);
        LocalHttpServer elsewhere;
        const QByteArray current = reply(0, runningBuildNumber());
        elsewhere.route("/latest", {200, current, {}, false});
        m_server.route("/latest", {200, current, {}, false});
        const QString target = (sameServer ? m_server.address() : elsewhere.address()) + "/latest";
        // The check path answers 302, and the Location header points at /latest on either this
        // server or the second one.
        m_server.route("/api/v1/version/latest", {302, {}, {"Location: " + target.toUtf8()}, false});
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        QObject context;
        bool ended = false;
        // The info callback is left empty, and the 2000 ms timeout leaves room for the redirect to
        // be followed.
        KLVUpdateCheck::start(true, &context, {{}, [&] { ended = true; }}, 2000ms);
        QTRY_COMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, alert);
        // Only the followed redirect runs the end callback, and the other server must receive no
        // request at all.
        QCOMPARE(ended, sameServer);
        QVERIFY(elsewhere.requests.isEmpty());
    }

    void withoutAnAddressNothingIsSent()
    {
        // With an empty address, start is expected to send nothing and run neither callback, even
        // for a manual check.
        qputenv("PELKOR_UPDATE_URL", "");
        QObject context;
        bool called = false;
        KLVUpdateCheck::start(true, &context, {[&](const KLVUpdateInfo &) { called = true; }, [&] { called = true; }});
        QTest::qWait(100);
        QVERIFY(!called);
        QVERIFY(m_server.requests.isEmpty());
        // Restores the server address for the tests that follow.
        qputenv("PELKOR_UPDATE_URL", m_server.address().toUtf8());
    }
};

QTEST_MAIN(UpdateCheckTest)
#include "UpdateCheckTest.moc"
