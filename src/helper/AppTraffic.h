#pragma once

#include "core/ConnectionStats.h"
#include "core/IPUtil.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The world bytes of one program of one user since the helper began counting.
struct TAppUsage
{
    std::uint32_t Uid = 0;
    std::string Path; // the executable; empty when it could not be found
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
};

struct TAppTotals
{
    std::uint64_t WorldIn = 0;
    std::uint64_t WorldOut = 0;
    std::uint64_t LocalIn = 0;
    std::uint64_t LocalOut = 0;
    std::uint64_t BlockedPackets = 0;
};

// A prefix of the local test as the kernel's trie holds it.
struct TLocalPrefix
{
    std::uint8_t Family = 4;     // 4 or 6
    std::uint8_t Bytes[16] = {}; // network order, IPv4 in the first four
    int Length = 0;              // bits of the address
    friend bool operator==(const TLocalPrefix&, const TLocalPrefix&) = default;
};

// The prefixes that cover [Lo, Hi] exactly, fewest first-to-last; Lo and Hi
// of one family, Lo not above Hi.
std::vector<TLocalPrefix> RangePrefixes(const TIPAddr& Lo, const TIPAddr& Hi);

// Every prefix of the local test: zero, the limited broadcast, 127.0.0.0/8,
// :: and ::1, the given directed broadcasts, the ranges, and the IPv6 blocks
// (the whole link-local, unique local and multicast blocks with the default
// ranges, the older narrow ones with a list of the user's own).
std::vector<TLocalPrefix> LocalPrefixes(const TIPAddrPairList& Ranges,
                                        const std::vector<std::uint32_t>& V4Broadcasts);

// The directed broadcasts of this computer's IPv4 prefixes (network order),
// from getifaddrs.
std::vector<std::uint32_t> OwnBroadcasts();

// The executable of a process and the time it started (to tell a reused
// process id from the process that had it); an empty path and a start of 0
// when the process is gone or cannot be read.
struct TProcessIdentity
{
    std::string Path;
    std::uint64_t Start = 0;
};
TProcessIdentity IdentifyProcess(pid_t Pid);

struct tbx_app;   // the generated skeleton of the eBPF programs
struct tbx_event; // a new process, as the programs announce it

// The path of an event's names (the file's name first, each ended by NUL);
// empty unless they reach the root.
std::string EventPath(const char* Names, std::size_t Length, bool Complete);

// Per-application accounting and blocking with eBPF programs on a cgroup v2
// (see bpf/AppTraffic.bpf.c). The programs count in the kernel; this object
// gathers their per-process counts into 64-bit totals per user and program,
// keeps the local test's trie, and blocks. Not thread-safe: the helper's one
// poll loop drives it.
class TAppTraffic final
{
public:
    // Loads the programs and attaches them to the cgroup at CgroupPath (empty:
    // the root of the cgroup v2 hierarchy). When that fails, Available() is
    // false and Reason() says why; nothing else then does anything.
    explicit TAppTraffic(std::string CgroupPath = std::string());
    ~TAppTraffic();
    TAppTraffic(const TAppTraffic&) = delete;
    TAppTraffic& operator=(const TAppTraffic&) = delete;

    bool Available() const noexcept { return FSkel != nullptr; }
    const std::string& Reason() const noexcept { return FReason; }
    const std::string& CgroupPath() const noexcept { return FCgroupPath; }

    // The ignore ranges; the local test is rebuilt and swapped in whole.
    void SetFilter(const TIPAddrPairList& Ranges);
    void SetBlocked(bool Blocked);
    bool Blocked() const noexcept { return FBlocked; }
    void SetTrackConnections(bool Track);

    TAppTotals Totals() const;

    // The ring buffer of socket creations, for the poll loop, and what to do
    // when it is readable.
    int EventFd() const;
    void ConsumeEvents();

    // Takes the kernel's per-process counts into the per-program totals;
    // entries of ended processes are read and removed in one step, so
    // nothing they counted is lost.
    void Collect();
    // Adds what the kernel counted per connection since the last call.
    void CollectConnections(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp);
    // Once in a while: follows the own addresses' broadcasts.
    void Housekeeping();

    // The per-program totals in the order they were first seen (the list
    // only grows); Collect first for the latest.
    const std::vector<TAppUsage>& Apps() const noexcept { return FApps; }

    static constexpr std::size_t MaxApps = 16384;     // named programs kept
    static constexpr std::size_t MaxProcesses = 8192; // processes remembered

private:
    struct TProcess
    {
        std::size_t App = 0;      // index into FApps
        std::uint64_t Start = 0;  // of the process, to tell a reused pid
        std::uint64_t SeenIn = 0; // the kernel entry's sums at the last look
        std::uint64_t SeenOut = 0;
        bool Ended = false;
        std::uint64_t EndedAt = 0; // order of ending, for eviction
    };
    using TOwnerKey = std::uint64_t; // tgid << 32 | uid

    void Fail(const std::string& What);
    void WriteConfig();
    void LoadTrie();
    TProcess& ProcessFor(TOwnerKey Key);
    // What a new process's event says: it is remembered with its path.
    void Announced(const struct tbx_event& Event);
    std::size_t AppIndex(std::uint32_t Uid, const std::string& Path);
    // Adds the entry's sums (the kernel's per-CPU values added up) to its
    // process's program.
    void Account(TOwnerKey Key, std::uint64_t In, std::uint64_t Out);
    // Reads and removes the kernel's entry of Key.
    void Drain(TOwnerKey Key);
    void Evict();
    bool SumEntry(int Fd, const void* Key, std::uint64_t& In, std::uint64_t& Out,
                  bool Delete) const;

    tbx_app* FSkel = nullptr;
    std::vector<struct bpf_link*> FLinks;
    struct ring_buffer* FRing = nullptr;
    int FCgroupFd = -1;
    int FCpus = 1;
    std::string FCgroupPath;
    std::string FReason;
    bool FBlocked = false;
    bool FTrack = false;
    int FTrie = 0;                     // the trie in force
    std::uint32_t FTrieGeneration = 0; // of the trie in force, from 1
    TIPAddrPairList FRanges;
    std::vector<std::uint32_t> FBroadcasts;

    std::vector<TAppUsage> FApps;
    std::map<std::pair<std::uint32_t, std::string>, std::size_t> FAppIndex;
    std::unordered_map<TOwnerKey, TProcess> FProcesses;
    std::uint64_t FEndings = 0;
    // Per-connection sums at the last look, by the kernel map's key bytes.
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> FConnSeen;
};
