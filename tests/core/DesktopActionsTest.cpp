/*
 * Checks the desktop-facing helpers in KLVUtils against two recording doubles. ScriptedPresenter
 * answers each alert with the next queued response and keeps every AlertRequest it saw.
 * RecordingDesktop stores the opened URLs, revealed items and started processes instead of acting
 * on them, and can be told to fail. In these tests the response 1000 stands for the first button
 * and 1001 for the second. Alert, opening, mail and desktop-entry command tests run entirely on
 * the doubles; the last two tests create no RecordingDesktop and wait for a file written by the
 * started program, so they start real processes and need python3.
 */
#include "DesktopActions.h"
#include "DesktopEntryExec.h"
#include "DesktopServices.h"
#include "KLVAlerts.h"
#include "KLVConf.h"
#include "KLVSysConf.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Builds the tail that every feedback mail body ends with: two newlines, then the application and
// system versions from KLVSysConf. The tests compare against this rather than fixed text, so they
// pass on any machine.
QString versionFooter()
{
    return "\n\nPelkor " + KLVSysConf::shared().formattedAppVersion() + ", Linux "
        + KLVSysConf::shared().formattedSystemVersion();
}

// Fixes the name, icon and entry path so that the %c, %i and %k codes expand to known values
// ("Viewer", "viewer-icon" and the viewer.desktop path) in the expansion rows.
DesktopEntryAction actionWithExec(const QString &exec)
{
    DesktopEntryAction action;
    action.name = QStringLiteral("Viewer");
    action.exec = exec;
    action.icon = QStringLiteral("viewer-icon");
    action.entryFilePath = QStringLiteral("/usr/share/applications/viewer.desktop");
    return action;
}

} // namespace

class DesktopActionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test slot, so each test starts from default settings;
    // revealExtractedFollowsTheSetting depends on the open-after-extract setting starting off.
    void init() { SettingsStore::standard().clear(); }

    // Alerts

    void runAlertAsksThePresenterForTheButtonsInOrder()
    {
        ScriptedPresenter presenter;
        // The queued 1001 answers as the second button, "Cancel", which is also passed as the
        // escape response, so the request must carry it through.
        presenter.enqueue(1001);
        const int response = KLVUtils::runAlert(nullptr, "Delete?", "It cannot be undone.",
                                                Presenter::AlertStyle::critical, {"Delete", "Cancel"}, "Cancel", 1001);
        QCOMPARE(response, 1001);
        const Presenter::AlertRequest &request = presenter.alerts.constFirst();
        QCOMPARE(request.message, "Delete?");
        QCOMPARE(request.informativeText, "It cannot be undone.");
        QCOMPARE(request.style, Presenter::AlertStyle::critical);
        QCOMPARE(request.buttonTitles, QStringList({"Delete", "Cancel"}));
        QCOMPARE(request.defaultTitle, "Cancel");
        QCOMPARE(request.escapeResponse, std::optional<int>(1001));

        // No default title or escape response is passed, so the first button becomes the default
        // and escapeResponse stays empty.
        presenter.enqueue(1000);
        QCOMPARE(
            KLVUtils::runAlert(nullptr, "Replace?", QString(), Presenter::AlertStyle::warning, {"Replace", "Keep"}),
            1000);
        QCOMPARE(presenter.alerts.at(1).defaultTitle, "Replace");
        QVERIFY(!presenter.alerts.at(1).escapeResponse);
    }

    // All three entry points fall back to a single "OK" button that is also the default; only
    // alertInformative fills the informative text.
    void alertsWithoutTitlesHaveOneOkButton()
    {
        ScriptedPresenter presenter;
        presenter.enqueue(1000);
        QCOMPARE(KLVUtils::runAlert(nullptr, "Done", QString(), Presenter::AlertStyle::informational), 1000);
        presenter.enqueue(1000);
        KLVUtils::alert(nullptr, "Plain");
        presenter.enqueue(1000);
        KLVUtils::alertInformative(nullptr, "With text", "More");
        for (const Presenter::AlertRequest &request : std::as_const(presenter.alerts)) {
            QCOMPARE(request.buttonTitles, QStringList {"OK"});
            QCOMPARE(request.defaultTitle, "OK");
        }
        QCOMPARE(presenter.alerts.at(2).informativeText, "More");
    }

    // The Request Help button appears only for exactly one existing file with a .7z, .zip or .rar
    // suffix in any letter case, no larger than 104857600 bytes; a .tar, a second file or a
    // missing file each remove it.
    void failureAlertsOfferRequestHelpForOneSmallArchive_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("offered");
        QTest::newRow("7z at the limit") << QStringList {"a.7z"} << qint64(104857600) << true;
        QTest::newRow("7z one byte over") << QStringList {"a.7z"} << qint64(104857601) << false;
        QTest::newRow("zip") << QStringList {"a.zip"} << qint64(10) << true;
        QTest::newRow("rar in capitals") << QStringList {"A.RAR"} << qint64(10) << true;
        QTest::newRow("tar") << QStringList {"a.tar"} << qint64(10) << false;
        QTest::newRow("two zips") << QStringList {"a.zip", "b.zip"} << qint64(10) << false;
        // A size of -1 makes the test skip creating the file, so the path names nothing on disk.
        QTest::newRow("missing file") << QStringList {"gone.zip"} << qint64(-1) << false;
    }

    void failureAlertsOfferRequestHelpForOneSmallArchive()
    {
        QFETCH(QStringList, names);
        QFETCH(qint64, size);
        QFETCH(bool, offered);
        QTemporaryDir dir;
        QStringList files;
        for (const QString &name : std::as_const(names)) {
            files << dir.filePath(name);
            if (size >= 0) {
                // Sparse: the size without the disk space.
                QFile file(files.last());
                QVERIFY(file.open(QIODevice::WriteOnly));
                QVERIFY(file.resize(size));
            }
        }
        // Both failure alerts follow the same button rule, so one expected list serves both
        // requests.
        const QStringList expectedButtons = offered ? QStringList {"OK", "Request Help"} : QStringList {"OK"};

        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        presenter.enqueue(1000);
        // Each alert consumes one queued response; 1000 picks "OK" so neither alert should start a
        // mail.
        KLVUtils::alertCannotOpen(nullptr, files);
        presenter.enqueue(1000);
        KLVUtils::alertExtractFailed(nullptr, files);

        QCOMPARE(presenter.alerts.size(), 2);
        QCOMPARE(presenter.alerts.at(0).message, "Open failed!");
        QCOMPARE(presenter.alerts.at(0).informativeText, "Can't recognize document format");
        QCOMPARE(presenter.alerts.at(1).message, "Extract failed!");
        QCOMPARE(presenter.alerts.at(1).informativeText,
                 "The file could not be extracted properly, you can feedback this file for help.");
        for (const Presenter::AlertRequest &request : std::as_const(presenter.alerts)) {
            QCOMPARE(request.style, Presenter::AlertStyle::critical);
            QCOMPARE(request.buttonTitles, expectedButtons);
            QCOMPARE(request.defaultTitle, "OK");
        }
        // "OK" sends nothing.
        QVERIFY(desktop.starts.isEmpty());
    }

    // Choosing the second button (1001) on either failure alert starts xdg-email with the version
    // footer as body, the file attached and the feedback address last.
    void requestHelpMailsTheFileWithTheAlertsSubject()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("broken.zip");
        // An empty file has size 0, well inside the limit, so Request Help is offered.
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));

        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        presenter.enqueue(1001);
        KLVUtils::alertCannotOpen(nullptr, {file});
        presenter.enqueue(1001);
        KLVUtils::alertExtractFailed(nullptr, {file});

        QCOMPARE(desktop.starts.size(), 2);
        const QString address = KLVUtils::feedbackAddress();
        QVERIFY(!address.isEmpty());
        QCOMPARE(desktop.starts.at(0).program, "xdg-email");
        // For the cannot-open alert the subject is the informative text, while for the
        // extract-failed alert it is the message, as the check on arguments.at(2) shows.
        QCOMPARE(desktop.starts.at(0).arguments,
                 QStringList({"--utf8", "--subject", "Can't recognize document format", "--body", versionFooter(),
                              "--attach", file, address}));
        QCOMPARE(desktop.starts.at(1).arguments.at(2), "Extract failed!");
    }

    // Opening, revealing, services, mail

    void openFileAlertsOncePerFileThatCannotBeOpened()
    {
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        // The double reports no handler for this path, so openFile must alert without trying to
        // open it.
        desktop.pathsWithoutApplication << "/x/unknown.type";
        // This URL is handed to the double but the open fails, which must cost one alert as well.
        desktop.failingUrls << QUrl::fromLocalFile("/x/fails.txt");

        // An empty list opens nothing and asks for no alert, so no response needs to be queued.
        KLVUtils::openFile(nullptr, {});
        QVERIFY(desktop.openedUrls.isEmpty());

        presenter.enqueue(1000);
        presenter.enqueue(1000);
        // Two responses are queued for the two bad paths; the good file opens with no alert, and
        // the opening order follows the input order.
        KLVUtils::openFile(nullptr, {"/x/unknown.type", "/x/fine.txt", "/x/fails.txt"});
        QCOMPARE(desktop.openedUrls,
                 QList<QUrl>({QUrl::fromLocalFile("/x/fine.txt"), QUrl::fromLocalFile("/x/fails.txt")}));
        QCOMPARE(presenter.alerts.size(), 2);
        for (const Presenter::AlertRequest &request : std::as_const(presenter.alerts)) {
            QCOMPARE(request.message, "Open failed!");
            QCOMPARE(request.informativeText, "Can't open this type of file.");
            QCOMPARE(request.buttonTitles, QStringList {"OK"});
        }
    }

    // With the setting off neither call reaches the desktop. Once it is on, a folder is opened as
    // a local URL, while a file is shown in its folder as a one-item list.
    void revealExtractedFollowsTheSetting()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("out.txt");
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        RecordingDesktop desktop;

        KLVUtils::revealExtracted(dir.path());
        KLVUtils::revealExtracted(file);
        QVERIFY(desktop.openedUrls.isEmpty());
        QVERIFY(desktop.shownItems.isEmpty());

        KLVConf::settings_open_after_extracted.setValue(true);
        KLVUtils::revealExtracted(dir.path());
        KLVUtils::revealExtracted(file);
        QCOMPARE(desktop.openedUrls, QList<QUrl> {QUrl::fromLocalFile(dir.path())});
        QCOMPARE(desktop.shownItems, QList<QStringList> {{file}});
    }

    // The subject and body hold '&', '=', '?' and a newline. They must be percent-encoded inside a
    // single mailto argument so that the query parses under StrictMode into exactly two items that
    // decode back to the input.
    void sendFeedbackEncodesEveryPartOfTheAddress()
    {
        RecordingDesktop desktop;
        KLVUtils::sendFeedback("Help & more?", "a=b&subject=x\nsecond line");
        QCOMPARE(desktop.starts.size(), 1);
        QCOMPARE(desktop.starts.at(0).program, "xdg-email");
        const QStringList arguments = desktop.starts.at(0).arguments;
        QCOMPARE(arguments.size(), 2);
        QCOMPARE(arguments.at(0), "--utf8");

        const QUrl url(arguments.at(1), QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), "mailto");
        QCOMPARE(url.path(), KLVUtils::feedbackAddress());
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), "Help & more?");
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded), "a=b&subject=x\nsecond line" + versionFooter());
    }

    // An empty file list returns false and starts nothing. With %f, each file gets its own
    // process, a path with a space stays one argument, and the action's working directory is
    // passed on.
    void performServiceRunsTheEntrysCommandLines()
    {
        RecordingDesktop desktop;
        DesktopEntryAction action = actionWithExec("viewer --open %f");
        action.workingDirectory = "/srv";

        QVERIFY(!KLVUtils::performServiceOnFiles(action, {}));
        QVERIFY(desktop.starts.isEmpty());

        QVERIFY(KLVUtils::performServiceOnFiles(action, {"/a b/1", "/2"}));
        QCOMPARE(desktop.starts.size(), 2);
        QCOMPARE(desktop.starts.at(0).program, "viewer");
        QCOMPARE(desktop.starts.at(0).arguments, QStringList({"--open", "/a b/1"}));
        QCOMPARE(desktop.starts.at(1).arguments, QStringList({"--open", "/2"}));
        QCOMPARE(desktop.starts.at(0).workingDirectory, "/srv");

        // An unbalanced quote fails before anything starts; with startsSucceed cleared the double
        // refuses the start, and performServiceOnFiles reports that as false.
        QVERIFY(!KLVUtils::performServiceOnFiles(actionWithExec("viewer \"unbalanced"), {"/1"}));
        desktop.startsSucceed = false;
        QVERIFY(!KLVUtils::performServiceOnFiles(actionWithExec("viewer %F"), {"/1"}));
    }

    // A program that wants a terminal runs in the desktop's terminal, and is
    // not started at all without one.
    void terminalProgramsRunInTheDesktopsTerminal_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("started");

        QTest::newRow("xdg-terminal-exec first") << QStringList {"xdg-terminal-exec", "x-terminal-emulator"}
                                                 << QStringList {"/usr/bin/xdg-terminal-exec", "vim", "/a b"};
        QTest::newRow("the system's terminal emulator")
            << QStringList {"x-terminal-emulator"} << QStringList {"/usr/bin/x-terminal-emulator", "-e", "vim", "/a b"};
        QTest::newRow("no terminal") << QStringList() << QStringList();
    }

    void terminalProgramsRunInTheDesktopsTerminal()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, started);
        RecordingDesktop desktop;
        // The double reports each name as installed at /usr/bin, and the started program is that
        // full path.
        for (const QString &name : installed)
            desktop.programs.insert(name, "/usr/bin/" + name);
        DesktopEntryAction action = actionWithExec("vim %f");
        action.terminal = true;

        QCOMPARE(KLVUtils::performServiceOnFiles(action, {"/a b"}), !started.isEmpty());
        QCOMPARE(desktop.starts.size(), started.isEmpty() ? 0 : 1);
        if (!started.isEmpty())
            QCOMPARE(QStringList {desktop.starts[0].program} + desktop.starts[0].arguments, started);
    }

    // Each row gives an Exec line, the files, and the command lines expected: the program first,
    // then its arguments.
    void execLinesExpandIntoWholeArguments_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QStringList>>("expected");
        const QStringList two {"/d/one two", "/d/ü\"$x"};
        QTest::newRow("file list") << "viewer %F" << two << QList<QStringList> {{"viewer", two[0], two[1]}};
        QTest::newRow("one run per file")
            << "viewer %f" << two << QList<QStringList> {{"viewer", two[0]}, {"viewer", two[1]}};
        QTest::newRow("file inside an argument")
            << "viewer --file=%f" << QStringList {"/x"} << QList<QStringList> {{"viewer", "--file=/x"}};
        // %U turns each file into a file URL, with the space, non-ASCII letter and quote
        // percent-encoded, while '$' stays as it is.
        QTest::newRow("address list") << "viewer %U" << two
                                      << QList<QStringList> {
                                             {"viewer", "file:///d/one%20two", "file:///d/%C3%BC%22$x"}};
        // With no files, a file code that stands alone as an argument is removed, and the rest of
        // the line still runs.
        QTest::newRow("no files drops the file code")
            << "viewer %f --new" << QStringList {} << QList<QStringList> {{"viewer", "--new"}};
        // %i expands to two arguments, "--icon" and the icon; %c gives the name even inside an
        // argument; %k gives the entry file path; %% gives one percent sign.
        QTest::newRow("icon, name, entry and percent")
            << "viewer %i --title=%c %k 100%%" << QStringList {}
            << QList<QStringList> {{"viewer", "--icon", "viewer-icon", "--title=Viewer",
                                    "/usr/share/applications/viewer.desktop", "100%"}};
        QTest::newRow("deprecated codes dropped")
            << "viewer %d %m %F" << QStringList {"/x"} << QList<QStringList> {{"viewer", "/x"}};
        // Inside double quotes, backslash escapes the quote, dollar, backquote and backslash.
        // Single quotes are plain text, and "" yields an empty argument. Four backslashes end as
        // one because the string-escape pass and the quoting pass each halve them.
        QTest::newRow("quoted program and arguments")
            << "\"/opt/my viewer/run\" \"say \\\"hi\\\" \\$HOME \\`x\\` \\\\\\\\\" '' \"\"" << QStringList {}
            << QList<QStringList> {{"/opt/my viewer/run", "say \"hi\" $HOME `x` \\", "''", ""}};
        // \s becomes a space before quotes are parsed, so it stays inside the quoted argument; the
        // tab from \t, being outside quotes, then separates arguments.
        QTest::newRow("string escapes come first")
            << "viewer \"a\\sb\" c\\tabc" << QStringList {} << QList<QStringList> {{"viewer", "a b", "c", "abc"}};
        // A file code inside quotes is left as text, and a file name full of shell characters
        // still arrives as one argument.
        QTest::newRow("codes inside quotes stay text")
            << "sh -c \"echo %f\" %F" << QStringList {"/x;rm"} << QList<QStringList> {{"sh", "-c", "echo %f", "/x;rm"}};
    }

    void execLinesExpandIntoWholeArguments()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, files);
        QFETCH(QList<QStringList>, expected);
        // expandExecLine returns no value when the line is malformed, so QVERIFY guards the
        // dereference below.
        const std::optional<QList<CommandLine>> commands = expandExecLine(actionWithExec(exec), files);
        QVERIFY(commands);
        QCOMPARE(*commands, expected);
    }

    // Each row must be rejected as a whole rather than run in part.
    void malformedExecLinesRunNothing_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::newRow("empty") << "";
        QTest::newRow("unbalanced quote") << "viewer \"a";
        QTest::newRow("trailing backslash") << "viewer a\\";
        QTest::newRow("unknown code") << "viewer %x";
        QTest::newRow("two file codes") << "viewer %f %F";
        // A list code may not sit inside a larger argument, although a single-file code may (see
        // "file inside an argument").
        QTest::newRow("list inside an argument") << "viewer --files=%F";
        // A file code cannot supply the program itself.
        QTest::newRow("program from a file name") << "%f";
    }

    void malformedExecLinesRunNothing()
    {
        QFETCH(QString, exec);
        QVERIFY(!expandExecLine(actionWithExec(exec), {"/x"}));
    }

    // execFileArity gives none, single or list from the file codes, and no value for a malformed
    // line; a code inside quotes counts as none.
    void execLinesTellHowTheyTakeFiles_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<std::optional<ExecFileArity>>("expected");
        QTest::newRow("no files") << "viewer --new" << std::optional(ExecFileArity::none);
        QTest::newRow("one file") << "viewer %f" << std::optional(ExecFileArity::single);
        QTest::newRow("one address in an argument") << "viewer --open=%u" << std::optional(ExecFileArity::single);
        QTest::newRow("file list") << "viewer %F" << std::optional(ExecFileArity::list);
        QTest::newRow("address list") << "viewer %U" << std::optional(ExecFileArity::list);
        QTest::newRow("code inside quotes") << "sh -c \"echo %f\"" << std::optional(ExecFileArity::none);
        QTest::newRow("two file codes") << "viewer %f %F" << std::optional<ExecFileArity>();
        QTest::newRow("unbalanced quote") << "viewer \"%f" << std::optional<ExecFileArity>();
    }

    void execLinesTellHowTheyTakeFiles()
    {
        QFETCH(QString, exec);
        QFETCH(std::optional<ExecFileArity>, expected);
        QCOMPARE(execFileArity(exec), expected);
    }

    // Starts a real script whose own path contains a space. The file names carry quotes, '$', ';',
    // '&&', non-ASCII letters and a leading dash, and each must reach the program byte for byte,
    // so no shell or expansion may touch them.
    void startedProgramsReceiveFilesAsExactArguments()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("stub dir"));
        QVERIFY(QDir(dir.path()).mkdir("work"));
        const QString stub = dir.filePath("stub dir/record args");
        const QString record = dir.filePath("record");
        {
            QFile script(stub);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The working folder, then each argument, NUL-terminated; written
            // aside and moved so the test never reads half a record.
            script.write("#!/usr/bin/env python3\n"
                         "import os, sys\n"
                         "out = sys.argv[1]\n"
                         "with open(out + '.part', 'wb') as f:\n"
                         "    for item in [os.getcwd()] + sys.argv[2:]:\n"
                         "        f.write(os.fsencode(item) + b'\\0')\n"
                         "os.rename(out + '.part', out)\n");
            // The script must be executable so that its shebang line runs it directly.
            QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        }
        const QStringList files {dir.filePath("with space.zip"), dir.filePath("quote\"s'.zip"),  "$HOME/x.zip",
                                 dir.filePath("a;b && c.zip"),   dir.filePath("grüße 日本.zip"), "-n`id`"};

        DesktopEntryAction action;
        action.name = "Record";
        // As written in an entry file: the program path quoted for its space.
        action.exec = "\"" + stub + "\" \"" + record + "\" %F";
        action.workingDirectory = dir.filePath("work");
        // With no RecordingDesktop, the process is really started and runs asynchronously, so the
        // record is polled for below.
        QVERIFY(KLVUtils::performServiceOnFiles(action, files));

        // Waits up to ten seconds for the renamed record, which only appears once the script has
        // finished writing.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile output(record);
        QVERIFY(output.open(QIODevice::ReadOnly));
        // NUL separates the fields because a file name can hold anything but NUL; the trailing NUL
        // leaves an empty last part, which is checked and dropped.
        QList<QByteArray> received = output.readAll().split('\0');
        QCOMPARE(received.takeLast(), QByteArray());
        // The script writes its working directory first, then each argument after the record path,
        // so the expectation mirrors that order in encodeName form.
        QList<QByteArray> expected {QFile::encodeName(action.workingDirectory)};
        for (const QString &file : files)
            expected << QFile::encodeName(file);
        QCOMPARE(received, expected);
    }

    // A started program writes nowhere this program does.
    void startedProgramsGetNoOutputOfOurs()
    {
        // Runs a real python3 one-liner that reads the targets of its stdout and stderr through
        // /proc and writes them to the file given by %f.
        QTemporaryDir dir;
        const QString record = dir.filePath("record");
        DesktopEntryAction action;
        action.name = "Record";
        action.exec
            = "python3 -c \"import os, sys; open(sys.argv[1] + '.part', 'w').write(os.readlink('/proc/self/fd/1') "
              "+ ' ' + os.readlink('/proc/self/fd/2')); os.rename(sys.argv[1] + '.part', sys.argv[1])\" %f";
        QVERIFY(KLVUtils::performServiceOnFiles(action, {record}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile output(record);
        QVERIFY(output.open(QIODevice::ReadOnly));
        // Both streams of the started program must point at /dev/null.
        QCOMPARE(output.readAll(), QByteArray("/dev/null /dev/null"));
    }
};

// Needs a full application object because the helpers under test drive alerts and the desktop.
QTEST_MAIN(DesktopActionsTest)
#include "DesktopActionsTest.moc"
