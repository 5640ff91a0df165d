// The window's pool of disk work, and the hold a test puts on it.
#include "tasks.h"

#include "base/errors.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

class TaskState
{
public:
    Tasks::Kind kind = Tasks::Kind::Read;
    std::atomic<bool> cancelled{false};
    QString failure; // written by work's thread before its future finishes
    QFuture<void> future;
};

namespace {

std::mutex holdMutex;

std::function<void()> &readHold()
{
    static std::function<void()> hold;
    return hold;
}

// Never deleted: a read left at close may still be on it when the program ends, and
// deleting a pool waits for its threads.
QThreadPool *pool()
{
    static QThreadPool *const threads = [] {
        auto *made = new QThreadPool;
        // Long reads (hashing a run cut short) must not keep a save waiting for a thread.
        made->setMaxThreadCount(8);
        return made;
    }();
    return threads;
}

std::mutex tasksMutex;
std::vector<std::weak_ptr<TaskState>> liveTasks; // for the close: reads to cancel, writes to wait
std::atomic<bool> closingDown{false};

void remember(const Task &task)
{
    const std::lock_guard<std::mutex> locked(tasksMutex);
    liveTasks.erase(std::remove_if(liveTasks.begin(), liveTasks.end(),
                                   [](const std::weak_ptr<TaskState> &t) { return t.expired(); }),
                    liveTasks.end());
    liveTasks.push_back(task);
}

} // namespace

void setDiskHoldForTests(std::function<void()> hold)
{
    const std::lock_guard<std::mutex> locked(holdMutex);
    readHold() = std::move(hold);
}

void holdDiskForTests()
{
    std::function<void()> hold;
    {
        const std::lock_guard<std::mutex> locked(holdMutex);
        hold = readHold();
    }
    if (hold)
        hold();
}

namespace Tasks {

Task start(QObject *context, Kind kind, std::function<void()> work,
           std::function<void(const QString &failure)> done)
{
    auto task = std::make_shared<TaskState>();
    task->kind = closingDown.load() ? Kind::Write : kind;
    // The watcher is the context's child: gone with it, and with it the call to done.
    auto *watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, context,
                     [watcher, task, done = std::move(done)] {
                         watcher->deleteLater();
                         if (task->kind == Kind::Read && closingDown.load())
                             return;
                         done(task->failure);
                     });
    // Work holds its state: the window and its watcher may be gone before it ends.
    task->future = QtConcurrent::run(pool(), [state = task, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            state->failure = processingErrorText(std::current_exception());
        }
    });
    watcher->setFuture(task->future);
    remember(task);
    return task;
}

bool running(const Task &task)
{
    return task && !task->future.isFinished();
}

bool cancelled(const Task &task)
{
    return task && task->cancelled.load(std::memory_order_relaxed);
}

void cancel(const Task &task)
{
    if (task)
        task->cancelled.store(true, std::memory_order_relaxed);
}

bool idle()
{
    const std::lock_guard<std::mutex> locked(tasksMutex);
    return std::none_of(liveTasks.begin(), liveTasks.end(),
                        [](const std::weak_ptr<TaskState> &weak) { return running(weak.lock()); });
}

void wait(const Task &task)
{
    if (task)
        task->future.waitForFinished();
}

void startClosing()
{
    closingDown.store(true);
    const std::lock_guard<std::mutex> locked(tasksMutex);
    for (const std::weak_ptr<TaskState> &weak : liveTasks) {
        const Task task = weak.lock();
        if (task && task->kind == Kind::Read)
            cancel(task);
    }
}

void finishWrites()
{
    std::vector<Task> writes;
    {
        const std::lock_guard<std::mutex> locked(tasksMutex);
        for (const std::weak_ptr<TaskState> &weak : liveTasks) {
            const Task task = weak.lock();
            if (task && task->kind == Kind::Write)
                writes.push_back(task);
        }
    }
    for (const Task &write : writes)
        wait(write);
}

bool closing()
{
    return closingDown.load();
}

void reopenForTests()
{
    closingDown.store(false);
}

} // namespace Tasks
