#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A named pipe without a writer where a program expects a file: opening it to
// read waits until a writer comes.
class NamedPipe
{
public:
    explicit NamedPipe(const QString &path)
        : m_path(QFile::encodeName(path))
        , m_made(::mkfifo(m_path.constData(), 0600) == 0)
    {
    }

    bool made() const { return m_made; }

    // Runs the call on a thread of its own and tells whether it returned
    // within the limit. A call stuck on the pipe is then released (a writer
    // comes and goes), so the test ends either way.
    bool returnsWithoutWaiting(const std::function<void()> &call,
                               std::chrono::seconds limit = std::chrono::seconds(10)) const
    {
        std::promise<void> done;
        std::future<void> returned = done.get_future();
        std::thread caller([&] {
            call();
            done.set_value();
        });
        const bool inTime = returned.wait_for(limit) == std::future_status::ready;
        if (!inTime) {
            const int writer = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        caller.join();
        return inTime;
    }

private:
    QByteArray m_path;
    bool m_made;
};
