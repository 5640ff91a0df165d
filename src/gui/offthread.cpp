// The hold a test puts on the window's disk work.
#include "offthread.h"

#include <mutex>

namespace {

std::mutex holdMutex;

std::function<void()> &readHold()
{
    static std::function<void()> hold;
    return hold;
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
