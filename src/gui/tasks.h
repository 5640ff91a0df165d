// The window's disk work has one owner: a pool of threads, each task cancellable, its end
// brought back to the window's thread, and one wait for all of it when the window closes.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// For tests only: each of the window's reads of the journal (the history, the undo question,
// a run's diff) and its file reads and writes call hold on their thread first, so that a
// test can hold one there and see what the window does meanwhile. Empty: nothing is held.
void setDiskHoldForTests(std::function<void()> hold);
void holdDiskForTests();

class TaskState;
using Task = std::shared_ptr<TaskState>;

namespace Tasks {

// A write is finished even when the window closes (a half-saved file is a lost one); a read
// is dropped then: its end is not awaited and nothing is done with what it found.
enum class Kind { Read, Write };

// Runs work on the pool, then done on context's thread (not at all once context is gone, or
// for a read once the window is closing). What work throws ends work, not the program:
// done's failure then says what it was ("处理时出错：…"); empty when work returned.
Task start(QObject *context, Kind kind, std::function<void()> work,
           std::function<void(const QString &failure)> done);

// True from start until work has returned (done may still be on its way).
bool running(const Task &task);

// Work that loops checks this to give up early; set by cancel and, for reads, by closing.
bool cancelled(const Task &task);
void cancel(const Task &task);

// Whether no task's work is under way.
bool idle();

// Waits for this one task's work; for the few places that must have its result now.
void wait(const Task &task);

// The window is closing: from now on every read under way is cancelled and left (its done
// never called), and tasks started later run as writes.
void startClosing();
// Then every write is waited for.
void finishWrites();

// True once startClosing was called; for tests that hold a task until then.
bool closing();
// For tests that close more than one window in a process: as if none had closed yet.
void reopenForTests();

} // namespace Tasks
