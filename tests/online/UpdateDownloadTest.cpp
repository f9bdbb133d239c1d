/*
 * Checks that the update window saves a downloaded package into the Downloads folder only after
 * its size and SHA-256 digest match what the update info declares, and that it names the file from
 * the version and format without leaving that folder. Each slot builds update info pointing at one
 * of two local servers, opens the window and waits for its download to end. It then inspects the
 * window's labels, the files on disk, the alerts a scripted presenter answered and the URLs a
 * recording desktop was asked to open. init() runs before every slot: it clears settings, empties
 * Downloads and routes the package on both servers again.
 */
#include "KLVAppUpdateWindowController.h"
#include "LocalHttpServer.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"
#include "SettingsStore.h"
#include "ShellHooks.h"
#include "VerifiedDownload.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>

// Registering the response type lets the data functions put it in a column and lets QFETCH read it
// back.
Q_DECLARE_METATYPE(LocalHttpServer::Response)

namespace {

// The package every route serves by default is the ar archive header a .deb opens with plus 70000
// filler bytes, 70008 bytes in all. infoFor declares exactly this length and digest.
const QByteArray package = QByteArray("!<arch>\n") + QByteArray(70000, 'p');

QString sha256Of(const QByteArray &data)
{
    // Hex text of the digest, in the same form infoFor stores in sha256, so a match needs the
    // exact bytes.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker instead of an empty array, so a missing file never compares equal to expected empty
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // QVERIFY inside a helper returns only from this helper. The failure is recorded, but the
    // calling slot carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

class UpdateDownloadTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_server;
    // The same machine on another port: another origin.
    LocalHttpServer m_elsewhere;
    QDir m_downloads;
    // Counts calls to the terminate hook installed in initTestCase; init resets it for each slot.
    int m_terminations = 0;

    KLVUpdateInfo infoFor(const QString &path, const QString &version = QStringLiteral("2.3"))
    {
        KLVUpdateInfo info;
        info.version = version;
        info.buildVersion = 9999;
        info.format = QStringLiteral("deb");
        // The URL is on m_server, the origin the update variable names. Slots that test another
        // origin overwrite url afterwards.
        info.url = m_server.address() + path;
        info.size = package.size();
        info.sha256 = sha256Of(package);
        return info;
    }

    // The window once its download has ended: finished, or closed (null).
    QPointer<KLVAppUpdateWindowController> download(const KLVUpdateInfo &info)
    {
        // The slots expect a window whose download fails to delete itself, and the QPointer then
        // reads null. Only a finished window comes back non-null.
        QPointer<KLVAppUpdateWindowController> window = new KLVAppUpdateWindowController(info);
        window->showWindow();
        // The caller checks the outcome; a download that hangs fails there.
        static_cast<void>(QTest::qWaitFor([&window] { return !window || window->downloadFinished; }, 10000));
        return window;
    }

    // Everything in the Downloads folder, hidden files included, with its contents.
    QMap<QString, QByteArray> downloadsContent() const
    {
        QMap<QString, QByteArray> content;
        // Folders are not listed. Hidden files are, so a dot-named partial file left behind makes
        // a content comparison fail.
        for (const QString &name : m_downloads.entryList(QDir::Files | QDir::Hidden))
            content.insert(name, readFile(m_downloads.filePath(name)));
        return content;
    }

private slots:
    void initTestCase()
    {
        // Update requests go to the local server. The website address is what "Download from
        // Website" opens, so the slots can check its host.
        qputenv("PELKOR_UPDATE_URL", m_server.address().toUtf8());
        qputenv("PELKOR_WEBSITE_URL", "https://pelkor.example.org");
        m_downloads.setPath(KLVAppUpdateWindowController::downloadsFolder());
        // Guards the removeRecursively in init, which would otherwise delete whatever folder
        // downloadsFolder() returned.
        QVERIFY(m_downloads.path().startsWith(QDir::homePath()));
        // Replaces ending the program with a counter, so the install step can be checked without
        // stopping the test process.
        ShellHooks::shared().terminate = [this] { ++m_terminations; };
    }

    void init()
    {
        SettingsStore::standard().clear();
        // Each slot starts from an empty Downloads folder, so content comparisons see only what
        // that slot wrote.
        m_downloads.removeRecursively();
        QVERIFY(QDir().mkpath(m_downloads.path()));
        m_server.requests.clear();
        m_elsewhere.requests.clear();
        m_terminations = 0;
        // As the slots use Response, its fields are status, body, extra header lines and a stall
        // flag; routes set by a slot replace these.
        m_server.route("/package.deb", {200, package, {}, false});
        m_elsewhere.route("/package.deb", {200, package, {}, false});
    }

    void aVerifiedPackageIsOpenedByTheDesktopAndTheProgramEnds()
    {
        // A file already standing under the name is kept.
        writeFile(m_downloads.filePath("Pelkor_V2.3.deb"), "mine");
        RecordingDesktop desktop;
        QPointer<KLVAppUpdateWindowController> window = download(infoFor("/package.deb"));
        QVERIFY(window);
        QCOMPARE(window->findChild<QLabel *>("messageLabel")->text(),
                 "Download complete, please install the new version.");
        auto *action = window->findChild<QAbstractButton *>("actionButton");
        QCOMPARE(action->text(), "Install Now");
        const QString saved = m_downloads.filePath("Pelkor_V2.3 2.deb");
        // value_or turns a missing path into an empty string, so the compare fails instead of
        // dereferencing an empty optional.
        QCOMPARE(window->downloadPath.value_or(QString()), saved);
        QCOMPARE(downloadsContent(),
                 (QMap<QString, QByteArray> {{"Pelkor_V2.3.deb", "mine"}, {"Pelkor_V2.3 2.deb", package}}));
        // Written as the owner's alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Masking with every group and other bit leaves nothing only if the owner alone can read,
        // write or run the file.
        QCOMPARE(QFile::permissions(saved) & others, QFileDevice::Permissions());

        // Install opens the saved file through the desktop and then calls terminate exactly once.
        action->click();
        QCOMPARE(desktop.openedUrls, QList<QUrl> {QUrl::fromLocalFile(saved)});
        QCOMPARE(m_terminations, 1);
        window->close();
    }

    void aPackageTheInstallerCannotOpenIsKept_data()
    {
        QTest::addColumn<bool>("applicationFound");
        QTest::addColumn<QString>("informativeText");
        QTest::newRow("no application for the package")
            << false << "No application on this computer can install “Pelkor_V2.3.deb”.";
        // An empty informative text is expected when an application exists but opening the file
        // fails.
        QTest::newRow("the installer does not start") << true << "";
    }

    void aPackageTheInstallerCannotOpenIsKept()
    {
        QFETCH(bool, applicationFound);
        QFETCH(QString, informativeText);
        RecordingDesktop desktop;
        QPointer<KLVAppUpdateWindowController> window = download(infoFor("/package.deb"));
        QVERIFY(window);
        const QString saved = *window->downloadPath;
        if (applicationFound)
            desktop.failingUrls.insert(QUrl::fromLocalFile(saved));
        else
            desktop.pathsWithoutApplication.insert(saved);
        ScriptedPresenter presenter;
        // The second button is Cancel. The window then closes itself, which QTRY_VERIFY(!window)
        // waits for.
        presenter.enqueue(Presenter::secondButtonResponse);
        window->findChild<QAbstractButton *>("actionButton")->click();
        QCOMPARE(presenter.alerts.size(), 1);
        const Presenter::AlertRequest &alert = presenter.alerts.constFirst();
        QCOMPARE(alert.message, "Install failed!");
        QCOMPARE(alert.informativeText, informativeText);
        QCOMPARE(alert.buttonTitles, (QStringList {"Download from Website", "Cancel"}));
        // The window's own alert, so it is never hidden under the window.
        QCOMPARE(alert.owner.data(), window.data());
        // With no application, the desktop is never asked to open the file. When it is asked and
        // fails, one open is recorded.
        QCOMPARE(desktop.openedUrls.size(), applicationFound ? 1 : 0);
        QCOMPARE(m_terminations, 0);
        QTRY_VERIFY(!window);
        // A failed install keeps the downloaded package byte for byte.
        QCOMPARE(readFile(saved), package);
    }

    void aStalledDownloadFails()
    {
        // An empty body with the stall flag set means no bytes arrive, so only the stall timeout
        // can end the download.
        m_server.route("/package.deb", {200, {}, {}, true});
        RecordingDesktop desktop;
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::secondButtonResponse);
        QPointer<KLVAppUpdateWindowController> window = new KLVAppUpdateWindowController(infoFor("/package.deb"));
        // A stall timeout of 300 ms brings the failure alert well inside the 10 s wait.
        window->stallTimeout = std::chrono::milliseconds(300);
        window->showWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!window, 10000);
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, "Download failed!");
        // Neither a partial file nor a hidden one is left behind.
        QVERIFY(downloadsContent().isEmpty());
    }

    void whatCannotBeVerifiedNeverGetsTheName_data()
    {
        QTest::addColumn<LocalHttpServer::Response>("response");
        QTest::addColumn<qint64>("declaredSize");
        QTest::addColumn<QString>("declaredSha256");
        const QString sha = sha256Of(package);
        const QByteArray elsewhere
            = "Location: http://localhost:" + QByteArray::number(m_server.port()) + "/package.deb";
        const QByteArray sameHost = "Location: " + m_server.address().toUtf8() + "/package.deb";
        QTest::newRow("404") << LocalHttpServer::Response {404, package, {}, false} << package.size() << sha;
        QTest::newRow("wrong checksum") << LocalHttpServer::Response {200, package, {}, false} << package.size()
                                        << sha256Of("other");
        QTest::newRow("short body") << LocalHttpServer::Response {200, package.left(5000), {}, false} << package.size()
                                    << sha;
        QTest::newRow("longer body") << LocalHttpServer::Response {200, package + "x", {}, false} << package.size()
                                     << sha;
        QTest::newRow("redirect to another host")
            << LocalHttpServer::Response {302, {}, {elsewhere}, false} << package.size() << sha;
        QTest::newRow("redirect to another port")
            << LocalHttpServer::Response {302,
                                          {},
                                          {"Location: " + m_elsewhere.address().toUtf8() + "/package.deb"},
                                          false}
            << package.size() << sha;
        // The same redirect to the expected host is followed.
        QTest::newRow("redirect, then 500")
            << LocalHttpServer::Response {302, {}, {sameHost + "x"}, false} << package.size() << sha;
    }

    void whatCannotBeVerifiedNeverGetsTheName()
    {
        QFETCH(LocalHttpServer::Response, response);
        QFETCH(qint64, declaredSize);
        QFETCH(QString, declaredSha256);
        writeFile(m_downloads.filePath("Pelkor_V2.3.deb"), "mine");
        m_server.route("/offered.deb", response);
        // The "redirect, then 500" row redirects to /package.debx on the same origin. This route
        // makes that followed request fail with 500.
        m_server.route("/package.debx", {500, "error", {}, false});
        KLVUpdateInfo info = infoFor("/offered.deb");
        // The row's declared size and digest replace the ones infoFor derived from the package.
        info.size = declaredSize;
        info.sha256 = declaredSha256;

        RecordingDesktop desktop;
        ScriptedPresenter presenter;
        // The first button, "Download from Website", opens the website address set in
        // initTestCase.
        presenter.enqueue(Presenter::firstButtonResponse);
        QPointer<KLVAppUpdateWindowController> window = download(info);
        QVERIFY(!window);
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, "Download failed!");
        // "Download from Website" opens the site.
        QCOMPARE(desktop.openedUrls.size(), 1);
        QCOMPARE(desktop.openedUrls.constFirst().host(), "pelkor.example.org");
        // The earlier "mine" file survives, and no failed download takes its name or leaves a file
        // of its own.
        QCOMPARE(downloadsContent(), (QMap<QString, QByteArray> {{"Pelkor_V2.3.deb", "mine"}}));
        if (QTest::currentDataTag() == QLatin1String("redirect to another host"))
            QCOMPARE(m_server.requests.size(), 1);
        QVERIFY(m_elsewhere.requests.isEmpty());
    }

    void aPackageFromAnotherOriginIsNotFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("another host") << QStringLiteral("http://localhost:%1/package.deb").arg(m_server.port());
        QTest::newRow("another port") << m_elsewhere.address() + "/package.deb";
    }

    void aPackageFromAnotherOriginIsNotFetched()
    {
        QFETCH(QString, url);
        KLVUpdateInfo info = infoFor("/package.deb");
        info.url = url;
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::secondButtonResponse);
        // The download is refused before any request: neither server logs one, yet one alert still
        // reports the failure.
        QVERIFY(!download(info));
        QCOMPARE(presenter.alerts.size(), 1);
        QVERIFY(m_server.requests.isEmpty());
        QVERIFY(m_elsewhere.requests.isEmpty());
    }

    void serverTextNeverNamesAnotherFolder_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");
        // Each slash becomes an underscore. For example, "1/../../2" gives
        // "Pelkor_V1_.._.._2.deb": the dots stay, but with no separator left they are part of a
        // single name.
        QTest::newRow("plain") << "2.3"
                               << "deb"
                               << "Pelkor_V2.3.deb";
        QTest::newRow("climbing") << "1/../../2"
                                  << "deb"
                                  << "Pelkor_V1_.._.._2.deb";
        QTest::newRow("absolute") << "/etc/x"
                                  << "deb"
                                  << "Pelkor_V_etc_x.deb";
        // A format that is not accepted gives no name at all, so value_or yields the empty string.
        QTest::newRow("other format") << "2.3"
                                      << "sh"
                                      << "";
        QTest::newRow("format with a slash") << "2.3"
                                             << "deb/../x"
                                             << "";
    }

    void serverTextNeverNamesAnotherFolder()
    {
        QFETCH(QString, version);
        QFETCH(QString, format);
        QFETCH(QString, name);
        QCOMPARE(updatePackageFileName(version, format).value_or(QString()), name);
    }

    void aClimbingVersionIsSavedInsideDownloads()
    {
        RecordingDesktop desktop;
        // The version "/../../x" becomes "Pelkor_V_.._.._x.deb", and the file lands directly in
        // Downloads.
        QPointer<KLVAppUpdateWindowController> window = download(infoFor("/package.deb", "/../../x"));
        QVERIFY(window);
        QCOMPARE(QFileInfo(*window->downloadPath).absolutePath(), m_downloads.absolutePath());
        QCOMPARE(downloadsContent().keys(), QStringList {"Pelkor_V_.._.._x.deb"});
        window->close();
    }

    void cancelClosesTheWindowSilently()
    {
        m_server.route("/package.deb", {200, {}, {}, true});
        ScriptedPresenter presenter;
        QPointer<KLVAppUpdateWindowController> window = new KLVAppUpdateWindowController(infoFor("/package.deb"));
        window->showWindow();
        // Waiting for the request means Cancel is clicked while the download is under way, not
        // before it starts.
        QTRY_COMPARE(m_server.requests.size(), 1);
        window->findChild<QAbstractButton *>("actionButton")->click();
        QTRY_VERIFY(!window);
        // Cancel shows no alert and leaves no partial file in Downloads.
        QVERIFY(presenter.alerts.isEmpty());
        QVERIFY(downloadsContent().isEmpty());
    }
};

QTEST_MAIN(UpdateDownloadTest)
#include "UpdateDownloadTest.moc"
