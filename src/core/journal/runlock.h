// One run or undo at a time: an exclusive lock on a file in the journal's root, shared by
// every window and command line of the user; the kernel lets it go when its holder dies.
#pragma once

#include <QString>

class RunLock
{
public:
    // What the user reads when another run or undo holds the lock.
    static QString busyText();

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Takes the lock if nobody holds it. True also when the journal's root cannot hold a
    // lock file at all: such a run journals nothing, so it writes nothing that could clash.
    bool tryLock();
    // Whether this holds the lock file (not so when the root cannot hold one).
    bool isLocked() const { return fd >= 0; }
    void unlock();

private:
    int fd = -1;
};
