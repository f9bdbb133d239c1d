#include "DisplayConnection.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Held while connecting: on failure they would only repeat the reason.
QStringList heldMessages;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The one fatal message while connecting: no platform could start.
    if (type == QtFatalMsg) {
        std::fputs("pelkor: cannot open a display\n", stderr);
        std::fflush(stderr);
        std::_Exit(2);
    }
    heldMessages.append(qFormatLogMessage(type, context, message));
}

} // namespace

std::unique_ptr<QApplication> connectToDisplay(int &argc, char **argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString &message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
    return application;
}
