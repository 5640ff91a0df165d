// The hold a test puts on the window's reads of the journal.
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

void setReadHoldForTests(std::function<void()> hold)
{
    const std::lock_guard<std::mutex> locked(holdMutex);
    readHold() = std::move(hold);
}

void holdReadForTests()
{
    std::function<void()> hold;
    {
        const std::lock_guard<std::mutex> locked(holdMutex);
        hold = readHold();
    }
    if (hold)
        hold();
}
