// Disk work the window starts and must not wait for: a thread of its own, then the rest back
// on the window's thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>

// For tests only: each of the window's reads of the journal (the history, the undo question,
// a run's diff) and its file reads and writes call hold on their thread first, so that a
// test can hold one there and see what the window does meanwhile. Empty: nothing is held.
void setDiskHoldForTests(std::function<void()> hold);
void holdDiskForTests();

// Runs work on a thread of its own and then done on window's thread (not at all once window
// is gone). Whatever work throws (memory running out while hashing a huge run) ends work
// there, not the program: done then finds work's results as work left them.
template<typename Work, typename Done>
QThread *offThread(QObject *window, Work work, Done done)
{
    const auto guarded = [work] {
        try {
            work();
        } catch (...) {
        }
    };
    QThread *thread = QThread::create(guarded);
    QObject::connect(thread, &QThread::finished, window, done);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    if (thread->isRunning() || thread->isFinished())
        return thread;
    // No thread to be had (a process limit): the work is done here, late rather than never.
    delete thread;
    guarded();
    QMetaObject::invokeMethod(window, done, Qt::QueuedConnection);
    return nullptr;
}
