#include "core/ConnectionStats.h"

#include <time.h>

#include <memory>
#include <mutex>

TTcpConnectionStats& TcpConnectionStats()
{
    static TTcpConnectionStats Table;
    return Table;
}

TUdpConnectionStats& UdpConnectionStats()
{
    static TUdpConnectionStats Table;
    return Table;
}

std::uint32_t TickCount()
{
    // The coarse clock: the capture stamps every packet, and the tables need
    // milliseconds only for a time-out of a minute. It is read from memory
    // the kernel updates each tick, where the precise clock may cost a
    // hundred nanoseconds or more in a virtual machine.
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(Now.tv_nsec) / 1000000u);
}

namespace {
std::mutex FeedLock;
std::shared_ptr<const std::function<void()>> Feed;
} // namespace

void SetConnectionStatsFeed(std::function<void()> NewFeed)
{
    auto Shared = NewFeed ? std::make_shared<const std::function<void()>>(std::move(NewFeed))
                          : nullptr;
    std::lock_guard Guard(FeedLock);
    Feed = std::move(Shared);
}

void RefreshConnectionStats()
{
    std::shared_ptr<const std::function<void()>> Current;
    {
        std::lock_guard Guard(FeedLock);
        Current = Feed;
    }
    if (Current)
        (*Current)();
}
