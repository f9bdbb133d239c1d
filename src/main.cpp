/*
 * Starts the program: parses the command line before any display is opened, then either hands the
 * files to an instance that is already running or becomes the running one itself. The running
 * instance installs the style, the presenter and the URL opener, and builds the application
 * delegate. It sends files from later launches and the termination signal to the delegate, then
 * runs the event loop. After the loop it waits a bounded time for worker tasks and then writes the
 * settings.
 */
#include "CommandLine.h"
#include "DesktopServices.h"
#include "Dispatch.h"
#include "DisplayConnection.h"
#include "IndicatorStyle.h"
#include "KLVAppDelegate.h"
#include "KLVConf.h"
#include "KLVSecurityScopedCache.h"
#include "LocalNames.h"
#include "ProcessSetup.h"
#include "SettingsStore.h"
#include "SingleInstance.h"
#include "TerminationSignal.h"
#include "WidgetPresenter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QThreadPool>

#include <cstdio>

namespace {

// The longest time, in milliseconds, that the exit waits for the shared worker pool.
constexpr int poolDrainMs = 10000;

} // namespace

int main(int argc, char *argv[])
{
    ProcessSetup::prepare();

    // Read before the application starts, so that help and errors need no
    // display; as bytes, since a file's name need not be UTF-8.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(LocalNames::decode(argv[i]));
    const CommandLine commandLine = CommandLine::parse(arguments, LocalNames::currentFolder());
    switch (commandLine.outcome) {
    case CommandLine::Outcome::help:
        std::fputs(qPrintable(CommandLine::usage()), stdout);
        return 0;
    case CommandLine::Outcome::invalid:
        std::fprintf(stderr, "pelkor: %s\n%s", qPrintable(commandLine.error), qPrintable(CommandLine::usage()));
        // Exit status 2 for a command line that cannot be used, after the error and the usage are
        // written to stderr.
        return 2;
    case CommandLine::Outcome::run:
        break;
    }

    // The application object lives until main returns, so everything below that needs a display
    // comes after this line.
    const std::unique_ptr<QApplication> application = connectToDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelkor"));
    QApplication::setDesktopFileName(QStringLiteral("pelkor"));

    SingleInstance instance;
    // The verb goes to the other instance by name, with an empty name when there is no service.
    const QString service = commandLine.service ? nameOfServiceVerb(*commandLine.service) : QString();
    // forwarded means another instance took the files and the service, so this one exits with 0;
    // refused exits with 1 after printing the reason.
    switch (instance.start(commandLine.files, service)) {
    case SingleInstance::Role::forwarded:
        return 0;
    case SingleInstance::Role::refused:
        std::fprintf(stderr, "pelkor: %s\n", qPrintable(instance.refusal()));
        return 1;
    case SingleInstance::Role::primary:
    case SingleInstance::Role::alone:
        break;
    }

    KLVConf::loadSecrets();
    QApplication::setStyle(new IndicatorStyle);
    WidgetPresenter presenter;
    Presenter::install(&presenter);
    DesktopServices::setSystemUrlOpener(&QDesktopServices::openUrl);

    KLVAppDelegate delegate(KLVSecurityScopedCache::shared());
    QObject::connect(&instance, &SingleInstance::filesReceived, &delegate,
                     [&delegate](const QStringList &files, const QString &service) {
                         // A name that maps to no verb falls back to opening the files, or to the
                         // start window when no files came.
                         if (const std::optional<ServiceVerb> verb = serviceVerbNamed(service))
                             delegate.performService(*verb, files);
                         else if (files.isEmpty())
                             delegate.showStart();
                         else
                             delegate.openFiles(files);
                     });
    QObject::connect(&delegate, &KLVAppDelegate::quitting, &instance, &SingleInstance::stopTakingRequests);
    // Declared after the delegate, so it is destroyed before the delegate and its callback cannot
    // reach a destroyed delegate.
    const TerminationSignal termination([&delegate] { delegate.terminate(); });
    delegate.finishLaunching();
    if (commandLine.service)
        delegate.performService(*commandLine.service, commandLine.files);
    else
        delegate.openFiles(commandLine.files);
    const int status = QApplication::exec();
    // What is left on the workers (an index scan, a report) ends before the
    // last settings are written and the application goes; a worker stuck on
    // an unresponsive disk is not waited for past this.
    Dispatch::pool().waitForDone(poolDrainMs);
    SettingsStore::flushAll();
    return status;
}
