#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The longest time the main thread went without a turn of its event loop
// while watched: a timer that fires at every turn notes the gaps.
class StallWatch
{
public:
    StallWatch()
    {
        m_ticker.setInterval(0);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { noteTurn(); });
    }

    void start()
    {
        m_longestNs = 0;
        m_sinceTurn.start();
        m_ticker.start();
    }
    // The longest gap in seconds; the one since the last turn counts too.
    double stop()
    {
        noteTurn();
        m_ticker.stop();
        return m_longestNs / 1e9;
    }

private:
    void noteTurn()
    {
        m_longestNs = std::max(m_longestNs, m_sinceTurn.nsecsElapsed());
        m_sinceTurn.restart();
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTurn;
    qint64 m_longestNs = 0;
};
