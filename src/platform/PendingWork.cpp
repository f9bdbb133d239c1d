/*
 * Keeps a global atomic count of live tokens. Dropping the last token queues the idle handler to
 * the main thread.
 */
#include "PendingWork.h"

#include "Dispatch.h"

#include <atomic>
#include <mutex>

namespace PendingWork {

namespace {

std::atomic<int> heldTokens {0};
std::mutex handlerMutex;
std::function<void()> idleHandler;

void tellIdle()
{
    // The handler is copied under the lock and called outside it, so it may itself call
    // setIdleHandler.
    std::function<void()> handler;
    {
        const std::lock_guard lock(handlerMutex);
        handler = idleHandler;
    }
    if (handler)
        handler();
}

} // namespace

Token begin()
{
    ++heldTokens;
    // The token holds no object. Its deleter runs once, when the last copy is dropped, and only a
    // decrement to zero queues tellIdle.
    return Token(nullptr, [](const void *) {
        if (--heldTokens == 0)
            Dispatch::toMain(&tellIdle);
    });
}

int count()
{
    return heldTokens.load();
}

void setIdleHandler(std::function<void()> handler)
{
    const std::lock_guard lock(handlerMutex);
    idleHandler = std::move(handler);
}

} // namespace PendingWork
