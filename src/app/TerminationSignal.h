#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP ask the program to end the way a person's Quit
// does (windows close, their jobs are cancelled and clean up first) instead
// of ending it mid-write. The signal becomes a call on the main thread's
// event loop. One at a time; the default actions come back when it is
// destroyed.
class TerminationSignal : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignal(std::function<void()> requested, QObject *parent = nullptr);
    ~TerminationSignal() override;

private:
    std::function<void()> m_requested;
    QSocketNotifier *m_notifier = nullptr;
};
