// How long the window's event loop goes without running a short timer: the pause a user
// feels, shared by the benchmarks that drive the window.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// Records the longest time the window's event loop goes without running a 2 ms timer.
class PauseMeter
{
public:
    PauseMeter()
    {
        clock.start();
        last = clock.nsecsElapsed();
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
        });
        ticker.start();
    }
    // Starts counting afresh, as from a user's action.
    void restart()
    {
        last = clock.nsecsElapsed();
        longest = 0;
    }
    // Waits for the tick that ends the pause under way; returns the longest, in ms.
    double finish()
    {
        const int ticksNow = ticks;
        while (ticks == ticksNow)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return longest / 1e6;
    }

private:
    QElapsedTimer clock;
    QTimer ticker;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
};
