/*
 * Exercises the about, update-prompt, licences and feedback windows while a local HTTP server
 * receives the analytics hits they send. initTestCase sets the analytics, chat group and chat
 * channel variables to test values before analytics starts, so later screen views arrive at
 * m_analytics and can be counted with screenViews. Windows are found by class among the
 * application's top-level widgets, which lets the tests confirm that a second show reuses the one
 * window. RecordingDesktop and ScriptedPresenter objects made inside a test expose openedUrls and
 * alerts for that test's checks.
 */
#include "KLVAboutWindowController.h"
#include "KLVAnalytics.h"
#include "KLVAppUpdateController.h"
#include "KLVFeedbackWindowController.h"
#include "KLVLicensesWindowController.h"
#include "KLVSysConf.h"
#include "LocalHttpServer.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"
#include "SettingsStore.h"
#include "Toast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBrowser>

class InformationWindowsTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_analytics;

    // The screen views the analytics service received for the window class.
    int screenViews(const QString &className) const
    {
        // Each hit to /collect carries its fields form-encoded in the body. A hit counts only when
        // its t is screenview and its cd names the class, so other kinds of hits and views of
        // other windows are ignored.
        int count = 0;
        for (const LocalHttpServer::Request &hit : m_analytics.requestsTo("/collect")) {
            const QUrlQuery fields(QString::fromUtf8(hit.body));
            if (fields.queryItemValue("t") == "screenview" && fields.queryItemValue("cd") == className)
                ++count;
        }
        return count;
    }

    // qobject_cast yields null for widgets of other classes, and the comparison adds 0 or 1 for
    // each widget.
    template<typename Window> static int windowsOf()
    {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += qobject_cast<Window *>(widget) != nullptr;
        return count;
    }

    // Returns the first matching top-level widget, or null when there is none; the callers use the
    // result without checking.
    template<typename Window> static Window *theWindow()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<Window *>(widget))
                return window;
        }
        return nullptr;
    }

private slots:
    // The variables are set before start, and /collect is routed to answer 200, so every hit from
    // then on reaches this server.
    void initTestCase()
    {
        qputenv("PELKOR_ANALYTICS_URL", m_analytics.address().toUtf8());
        qputenv("PELKOR_ANALYTICS_TRACKING_ID", "UA-000000000-0");
        qputenv("PELKOR_CHAT_GROUP", "123456789");
        qputenv("PELKOR_CHAT_CHANNEL_URL", "https://chat.example.org/pelkor");
        m_analytics.route("/collect", {200, {}, {}, false});
        KLVAnalytics::shared().start();
    }

    // Clearing the stored settings before each test keeps one test's choices from changing
    // another's results.
    void init() { SettingsStore::standard().clear(); }

    void aboutShownTwiceIsOneWindowWithTwoScreenViews()
    {
        KLVAboutWindowController::show();
        // The hit reaches the server asynchronously, so the count is polled until it matches.
        QTRY_COMPARE(screenViews("KLVAboutWindowController"), 1);
        QCOMPARE(windowsOf<KLVAboutWindowController>(), 1);
        QWidget *window = theWindow<KLVAboutWindowController>();
        QCOMPARE(window->findChild<QLabel *>("nameLabel")->text(), KLVSysConf::shared().appName());
        QCOMPARE(window->findChild<QLabel *>("versionLabel")->text(), "V" + KLVSysConf::shared().formattedAppVersion());
        // The links sit below the version across the small fixed space only.
        const int versionBottom = window->findChild<QLabel *>("versionLabel")->geometry().bottom();
        const int linksTop = window->findChild<QAbstractButton *>("licensesButton")->geometry().top();
        // The gap between the version label's bottom and the licences button's top may be at most
        // 25 pixels; on failure the actual gap is printed.
        QVERIFY2(linksTop - versionBottom <= 12 + 2 * 6 + 1, qPrintable(QString::number(linksTop - versionBottom)));

        // Closing only hides it; the next show brings back the same window.
        window->close();
        // A second show after close is expected to make the same window visible again and to count
        // a second screen view.
        KLVAboutWindowController::show();
        QTRY_COMPARE(screenViews("KLVAboutWindowController"), 2);
        QCOMPARE(windowsOf<KLVAboutWindowController>(), 1);
        QVERIFY(window->isVisible());
        window->close();
    }

    void thePromptShownTwiceEndsWithTheSecondInfo()
    {
        // Counting from the current total lets earlier tests' views of the prompt stand.
        const int before = screenViews("KLVAppUpdateController");
        KLVUpdateInfo first;
        first.version = QStringLiteral("2.1");
        first.buildVersion = 215;
        first.message = QStringLiteral("first notes");
        KLVUpdateInfo second = first;
        second.version = QStringLiteral("2.2");
        second.buildVersion = 216;
        second.message = QStringLiteral("second notes");
        KLVAppUpdateController::show(first);
        KLVAppUpdateController::show(second);
        KLVAppUpdateController *prompt = KLVAppUpdateController::shared();
        QCOMPARE(windowsOf<KLVAppUpdateController>(), 1);
        // The version line is V, the version, then the build number in parentheses, taken from the
        // second info.
        QTRY_COMPARE(prompt->findChild<QLabel *>("versionLabel")->text(), "V2.2 (216)");
        QCOMPARE(prompt->findChild<QPlainTextEdit *>("messageTextView")->toPlainText(), "second notes");
        QTRY_COMPARE(screenViews("KLVAppUpdateController"), before + 2);
        QCOMPARE(prompt->info->version, "2.2");

        // A version that cannot be checked sends the person to the web site.
        qputenv("PELKOR_WEBSITE_URL", "https://pelkor.example.org");
        // The recorder is created before the click, and exactly one URL with the web site's host
        // is expected to be opened.
        RecordingDesktop desktop;
        prompt->findChild<QAbstractButton *>("upgradeButton")->click();
        QCOMPARE(desktop.openedUrls.size(), 1);
        QCOMPARE(desktop.openedUrls.constFirst().host(), "pelkor.example.org");
        QVERIFY(!prompt->isVisible());
        // Unsetting keeps this address from reaching later tests.
        qunsetenv("PELKOR_WEBSITE_URL");
    }

    void anUncheckableVersionWithoutAWebSiteSaysSo()
    {
        // With an empty web site address, the upgrade button is expected to show one alert,
        // Upgrade failed!, owned by the prompt, to open nothing and to hide the prompt. The
        // first-button answer for that alert is queued before the click.
        qputenv("PELKOR_WEBSITE_URL", "");
        KLVUpdateInfo info;
        info.version = QStringLiteral("2.2");
        info.buildVersion = 216;
        KLVAppUpdateController::show(info);
        KLVAppUpdateController *prompt = KLVAppUpdateController::shared();
        RecordingDesktop desktop;
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        prompt->findChild<QAbstractButton *>("upgradeButton")->click();
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, "Upgrade failed!");
        QCOMPARE(presenter.alerts.constFirst().owner.data(), prompt);
        QVERIFY(desktop.openedUrls.isEmpty());
        QVERIFY(!prompt->isVisible());
        qunsetenv("PELKOR_WEBSITE_URL");
    }

    void blankLinesOfTheLicenceTextBreakLines()
    {
        // Single newlines stay as they are and one blank line becomes <br/>. The three newlines
        // between three and four become <br/> followed by one newline.
        QCOMPARE(KLVLicensesWindowController::htmlFromLicenseText("<h3>A</h3>\none\ntwo\n\nthree\n\n\nfour"),
                 "<h3>A</h3>\none\ntwo<br/>three<br/>\nfour");

        KLVLicensesWindowController::show();
        QWidget *window = theWindow<KLVLicensesWindowController>();
        const QString text = window->findChild<QTextBrowser *>("contentTextView")->toPlainText();
        // What the program ships with, each once.
        for (const char *component : {"Qt 6", "libarchive", "7-Zip (7zz)", "QtKeychain", "ICU"})
            QCOMPARE(text.count(QString::fromLatin1(component) + QLatin1Char('\n')), 1);
        // A single line break flows; a blank line breaks.
        QVERIFY(text.contains("the GNU Lesser General Public License, version 3."));
        // The end of the licence sentence and the next package line are expected to be separated
        // by a single newline in the plain text.
        QVERIFY(text.contains("version 3.\nPackage: libqt6core6"));
        window->close();
    }

    void copyingTheChatGroupNumberSaysCopied()
    {
        // Starting the clipboard with other text means the comparison below shows that the button
        // wrote the group number.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        auto *feedback = new KLVFeedbackWindowController;
        feedback->showWindow();
        QCOMPARE(feedback->windowTitle(), "User Feedback");
        feedback->findChild<QAbstractButton *>("qqButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), "123456789");
        // The toast is expected as a child of contentView, not as a top-level window.
        auto *toast = feedback->findChild<QWidget *>("contentView")->findChild<ToastView *>();
        QVERIFY(toast);
        QCOMPARE(toast->message, "Copied");

        RecordingDesktop desktop;
        feedback->findChild<QAbstractButton *>("telegramButton")->click();
        // The channel button is expected to open exactly the channel URL set in initTestCase.
        QCOMPARE(desktop.openedUrls, QList<QUrl> {QUrl("https://chat.example.org/pelkor")});
        feedback->close();
    }
};

QTEST_MAIN(InformationWindowsTest)
#include "InformationWindowsTest.moc"
