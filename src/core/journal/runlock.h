// One run or undo at a time: an exclusive lock on a file in the journal's root, shared by
// every window and command line of the user; the kernel lets it go when its holder dies.
#pragma once

#include <QString>

#include "base/fileio.h"
#include "base/status.h"

class RunLock
{
public:
    // What the user reads when another run or undo holds the lock.
    static QString busyText();
    // What the user reads when the lock cannot be taken at all (why: what tryLock found).
    static QString cannotLockText(const Status &why);

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Takes the lock if nobody holds it. False when another holds it, and also when the
    // journal's root cannot hold a lock file: a lock that cannot be had is not assumed free.
    bool tryLock();
    bool isLocked() const { return fd >= 0; }
    // After a false tryLock: ok when another program holds the lock, else why none could be
    // taken.
    const Status &failure() const { return why; }
    // What the user reads after a false tryLock.
    QString refusalText() const;
    void unlock();

private:
    FileDescriptor fd;
    Status why;
};
