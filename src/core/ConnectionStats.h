#pragma once

#include "core/IPUtil.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <unordered_map>

// Bytes seen per TCP connection and per UDP endpoint of this computer, fed by
// the packet sources and read by the connections window.

struct TConnectionStats
{
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
    std::uint32_t TimeStamp = 0; // millisecond tick of the last change; wraps
};

// Keys are hashed and compared as raw bytes, so each is zero-filled as a
// whole (padding included) before its fields are set. Ports are in network
// byte order; "local" is always this computer's end.
struct TTcpConnectionKey
{
    TIPAddr LocalAddr;
    std::uint16_t LocalPort;
    TIPAddr RemoteAddr;
    std::uint16_t RemotePort;

    TTcpConnectionKey() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    TTcpConnectionKey(const TIPAddr& Local, std::uint16_t LPort, const TIPAddr& Remote,
                      std::uint16_t RPort) noexcept
        : TTcpConnectionKey()
    {
        LocalAddr = Local;
        LocalPort = LPort;
        RemoteAddr = Remote;
        RemotePort = RPort;
    }
    // Copies carry the padding too, or a stored key would not match its probe.
    TTcpConnectionKey(const TTcpConnectionKey& Other) noexcept
    {
        std::memcpy(static_cast<void*>(this), &Other, sizeof *this);
    }
    TTcpConnectionKey& operator=(const TTcpConnectionKey& Other) noexcept
    {
        std::memcpy(static_cast<void*>(this), &Other, sizeof *this);
        return *this;
    }
    friend bool operator==(const TTcpConnectionKey& A, const TTcpConnectionKey& B) noexcept
    {
        return std::memcmp(&A, &B, sizeof A) == 0;
    }
};

struct TUdpConnectionKey
{
    TIPAddr LocalAddr;
    std::uint16_t LocalPort;

    TUdpConnectionKey() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    TUdpConnectionKey(const TIPAddr& Local, std::uint16_t LPort) noexcept : TUdpConnectionKey()
    {
        LocalAddr = Local;
        LocalPort = LPort;
    }
    TUdpConnectionKey(const TUdpConnectionKey& Other) noexcept
    {
        std::memcpy(static_cast<void*>(this), &Other, sizeof *this);
    }
    TUdpConnectionKey& operator=(const TUdpConnectionKey& Other) noexcept
    {
        std::memcpy(static_cast<void*>(this), &Other, sizeof *this);
        return *this;
    }
    friend bool operator==(const TUdpConnectionKey& A, const TUdpConnectionKey& B) noexcept
    {
        return std::memcmp(&A, &B, sizeof A) == 0;
    }
};

// The raw bytes of a key, eight at a time: the capture hashes a key for every
// packet, and more than once per lookup where the table walks a bucket (the
// standard library keeps no hash codes for a hash it deems fast). Seeded per
// process, because the remote ports and addresses come from the network and
// a fixed hash would let a sender line its keys up in one bucket.
struct TRawKeyHash
{
    template <class K> std::size_t operator()(const K& Key) const noexcept
    {
        const auto* Bytes = reinterpret_cast<const unsigned char*>(&Key);
        std::uint64_t Hash = Seed() ^ sizeof Key;
        std::size_t I = 0;
        for (; I + 8 <= sizeof Key; I += 8) {
            std::uint64_t Word;
            std::memcpy(&Word, Bytes + I, 8);
            Hash = (Hash ^ Word) * 0xFF51AFD7ED558CCDull;
            Hash ^= Hash >> 32;
        }
        for (; I < sizeof Key; ++I)
            Hash = (Hash ^ Bytes[I]) * 1099511628211ull;
        // Every bit into the low ones the table indexes by.
        Hash ^= Hash >> 29;
        Hash *= 0xC4CEB9FE1A85EC53ull;
        Hash ^= Hash >> 32;
        return static_cast<std::size_t>(Hash);
    }

    static std::uint64_t Seed() noexcept
    {
        static const std::uint64_t Value = []() -> std::uint64_t {
            try {
                std::random_device Source;
                return (std::uint64_t(Source()) << 32) ^ Source();
            } catch (...) {
                // No source of randomness: a fixed seed still hashes well.
                return 0x9E3779B97F4A7C15ull;
            }
        }();
        return Value;
    }
};

// A table of counts under one lock. Every access holds the lock for one
// lookup-and-update or one whole sweep, so packet threads wait as little as
// possible. The table holds at most MaxEntries keys: a packet of a new
// connection that finds it full is not counted per connection (the totals of
// the program do not depend on this table).
template <class Key> class TLockableObjectDictionary
{
public:
    static constexpr std::size_t DefaultMaxEntries = 65536;

    explicit TLockableObjectDictionary(std::size_t MaxEntries = DefaultMaxEntries)
        : FMaxEntries(MaxEntries)
    {
    }

    // Adds a packet's bytes; Now is the current millisecond tick.
    void Add(const Key& K, std::uint64_t In, std::uint64_t Out, std::uint32_t Now)
    {
        std::lock_guard Guard(FLock);
        if (TConnectionStats* Stats = Entry(K)) {
            Stats->BytesIn += In;
            Stats->BytesOut += Out;
            Stats->TimeStamp = Now;
        }
    }

    // The counts of K; false when the table does not know it.
    bool Find(const Key& K, TConnectionStats& Stats) const
    {
        std::lock_guard Guard(FLock);
        const auto It = FItems.find(K);
        if (It == FItems.end())
            return false;
        Stats = It->second;
        return true;
    }

    // Removes, in one pass, every entry last changed at least TimeOut
    // milliseconds before Now (in wrapping 32-bit arithmetic, so a tick
    // counter that wrapped in between still gives the right age). Returns how
    // many went.
    std::size_t RemoveExpired(std::uint32_t TimeOut, std::uint32_t Now)
    {
        std::lock_guard Guard(FLock);
        return std::erase_if(FItems, [TimeOut, Now](const auto& Item) {
            return static_cast<std::uint32_t>(Now - Item.second.TimeStamp) >= TimeOut;
        });
    }

    // Calls Visit(Key, Stats) for every entry, under the lock: Visit must be quick.
    template <class F> void ForEach(F&& Visit) const
    {
        std::lock_guard Guard(FLock);
        for (const auto& [K, Stats] : FItems)
            Visit(K, Stats);
    }

    // Sets the counts of K to cumulative values read elsewhere.
    void Assign(const Key& K, std::uint64_t In, std::uint64_t Out, std::uint32_t Now)
    {
        std::lock_guard Guard(FLock);
        if (TConnectionStats* Stats = Entry(K))
            *Stats = {In, Out, Now};
    }

    std::size_t Count() const
    {
        std::lock_guard Guard(FLock);
        return FItems.size();
    }
    void Clear()
    {
        std::lock_guard Guard(FLock);
        FItems.clear();
    }

private:
    // The entry of K, made when missing; null when the table is full. The
    // lock is held.
    TConnectionStats* Entry(const Key& K)
    {
        auto It = FItems.find(K);
        if (It == FItems.end()) {
            if (FItems.size() >= FMaxEntries)
                return nullptr;
            It = FItems.emplace(K, TConnectionStats()).first;
        }
        return &It->second;
    }

    mutable std::mutex FLock;
    std::unordered_map<Key, TConnectionStats, TRawKeyHash> FItems;
    std::size_t FMaxEntries;
};

using TTcpConnectionStats = TLockableObjectDictionary<TTcpConnectionKey>;
using TUdpConnectionStats = TLockableObjectDictionary<TUdpConnectionKey>;

// The two tables of the running program.
TTcpConnectionStats& TcpConnectionStats();
TUdpConnectionStats& UdpConnectionStats();

// A source whose counts are copied into the two tables before they are read
// (the capture helper, which keeps the counts in its own process); none by
// default. The feed runs on the reader's thread.
void SetConnectionStatsFeed(std::function<void()> Feed);
void RefreshConnectionStats();

// The millisecond tick the tables are stamped with (monotonic, wraps).
std::uint32_t TickCount();
