#include "core/ConnectionStats.h"

#include <time.h>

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
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(Now.tv_nsec) / 1000000u);
}
