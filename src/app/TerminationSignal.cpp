#include "TerminationSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler's end and the event loop's end of a socket pair: writing a
// byte is all a signal handler may safely do.
int signalPair[2] = {-1, -1};

void noteSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPair[0], &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The system's shutdown, Ctrl+C in a terminal, and the terminal closing.
    for (const int ending : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(ending, &action, nullptr);
}

} // namespace

TerminationSignal::TerminationSignal(std::function<void()> requested, QObject *parent)
    : QObject(parent)
    , m_requested(std::move(requested))
{
    Q_ASSERT(signalPair[0] < 0);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalPair[1], bytes, sizeof bytes) > 0) { }
        m_requested();
    });
    setHandler(&noteSignal);
}

TerminationSignal::~TerminationSignal()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(signalPair[0]);
    ::close(signalPair[1]);
    signalPair[0] = signalPair[1] = -1;
}
