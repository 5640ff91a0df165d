// Disk work the window starts and must not wait for: a thread of its own, then the rest back
// on the window's thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

// Runs work on a thread of its own and then done on window's thread (not at all once window
// is gone). work must catch what it throws: nothing may leave the thread.
template<typename Work, typename Done>
QThread *offThread(QObject *window, Work work, Done done)
{
    QThread *thread = QThread::create(work);
    QObject::connect(thread, &QThread::finished, window, done);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    if (thread->isRunning() || thread->isFinished())
        return thread;
    // No thread to be had (a process limit): the work is done here, late rather than never.
    delete thread;
    work();
    QMetaObject::invokeMethod(window, done, Qt::QueuedConnection);
    return nullptr;
}
