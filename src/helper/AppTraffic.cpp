/*
 * Counts network bytes per program through eBPF programs attached to a cgroup, splits traffic into
 * local and outside by address prefixes, and can block it. The constructor loads the programs,
 * fills their tables and attaches them last; on failure it leaves a reason and no skeleton, which
 * the other methods take as nothing to do. Announcements from the event ring and reads of /proc
 * tie a process and user to a row of FApps. Collect turns the kernel's running sums into additions
 * to those rows, so the sums seen last must be kept in step with the kernel's entries.
 */
#include "helper/AppTraffic.h"

#include "AppTraffic.skel.h"
#include "helper/bpf/AppTrafficShared.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// Wide enough for an IPv6 address, so the range arithmetic below is the same for both families.
// The __extension__ keeps pedantic builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 U128;

// Takes either sign: errno is positive, while libbpf calls such as the skeleton's load return the
// negated code.
std::string ErrnoText(int Error)
{
    return std::strerror(Error < 0 ? -Error : Error);
}

// libbpf's own messages: warnings and errors reach the journal, its chatter
// does not.
int PrintLibbpf(enum libbpf_print_level Level, const char* Format, va_list Args)
{
    if (Level == LIBBPF_DEBUG || Level == LIBBPF_INFO)
        return 0;
    // The prefix and the message are two writes; the format brings its own line end, so none is
    // added here.
    std::fputs("tallbex-helper: libbpf: ", stderr);
    return std::vfprintf(stderr, Format, Args);
}

U128 ToNumber(const std::uint8_t* Bytes, int Size)
{
    U128 N = 0;
    for (int I = 0; I < Size; ++I)
        N = (N << 8) | Bytes[I];
    return N;
}

// The inverse of ToNumber: the lowest byte goes to the last place, and an IPv4 address takes up
// the first four of the sixteen bytes.
TLocalPrefix FromNumber(std::uint8_t Family, U128 N, int Length)
{
    TLocalPrefix P;
    P.Family = Family;
    P.Length = Length;
    const int Size = Family == 4 ? 4 : 16;
    for (int I = Size - 1; I >= 0; --I) {
        P.Bytes[I] = static_cast<std::uint8_t>(N & 0xFF);
        N >>= 8;
    }
    return P;
}

// The address is in host order; one in network order must pass through ntohl first, as the
// broadcasts in LocalPrefixes do.
TLocalPrefix V4Prefix(std::uint32_t HostOrder, int Length)
{
    return FromNumber(4, HostOrder, Length);
}

TLocalPrefix V6Prefix(std::uint8_t First, std::uint8_t Second, int Length)
{
    TLocalPrefix P;
    P.Family = 6;
    P.Bytes[0] = First;
    P.Bytes[1] = Second;
    P.Length = Length;
    return P;
}

// The sum of a per-CPU value's counters, Fields 64-bit counters each.
template <class T> T SumPerCpu(const std::vector<T>& Values)
{
    // T may hold nothing but 64-bit counters, since the loop walks it as an array of them: a field
    // of another width would be added up as part of its neighbour.
    T Sum{};
    for (const T& V : Values) {
        const auto* From = reinterpret_cast<const std::uint64_t*>(&V);
        auto* To = reinterpret_cast<std::uint64_t*>(&Sum);
        for (std::size_t I = 0; I < sizeof(T) / 8; ++I)
            To[I] += From[I];
    }
    return Sum;
}

// The mount point of the cgroup v2 hierarchy: /sys/fs/cgroup on a unified
// system, /sys/fs/cgroup/unified on a hybrid one.
std::string CgroupV2Root()
{
    std::ifstream Mounts("/proc/self/mountinfo");
    std::string Line;
    std::string Found;
    while (std::getline(Mounts, Line)) {
        // ... mount-point ... - fstype source options
        const auto Dash = Line.find(" - ");
        // The dash is searched for because the number of optional fields before it varies from
        // line to line, so the type has no fixed position from the start.
        if (Dash == std::string::npos)
            continue;
        std::istringstream Tail(Line.substr(Dash + 3));
        std::string Type;
        Tail >> Type;
        if (Type != "cgroup2")
            continue;
        // The mount point is the fifth field: in "35 24 0:30 / /sys/fs/cgroup rw" the loop reads
        // 35, 24, 0:30 and / and keeps /sys/fs/cgroup at I == 4.
        std::istringstream Head(Line.substr(0, Dash));
        std::string Field, MountPoint;
        for (int I = 0; I < 5 && Head >> Field; ++I)
            if (I == 4)
                MountPoint = Field;
        // The usual place wins at once, wherever it stands in the list. Any other cgroup2 mount is
        // just remembered, the first one met, and the result is empty when there is none.
        if (MountPoint == "/sys/fs/cgroup")
            return MountPoint;
        if (Found.empty())
            Found = MountPoint;
    }
    return Found;
}

} // namespace

std::vector<TLocalPrefix> RangePrefixes(const TIPAddr& Lo, const TIPAddr& Hi)
{
    std::vector<TLocalPrefix> Out;
    if (Lo.Ver != Hi.Ver)
        return Out;
    const bool V4 = Lo.Ver == atIPv4;
    const int Bits = V4 ? 32 : 128;
    const std::uint8_t Family = V4 ? 4 : 6;
    U128 From = ToNumber(static_cast<const std::uint8_t*>(Lo.Data()), V4 ? 4 : 16);
    const U128 To = ToNumber(static_cast<const std::uint8_t*>(Hi.Data()), V4 ? 4 : 16);
    if (From > To)
        return Out;
    const U128 Max = V4 ? U128(0xFFFFFFFFu) : ~U128(0);
    // The whole space needs its own case: the loop below stops at blocks of half the space, which
    // keeps the shift under the 128 bits of the type, and would return two prefixes of length 1.
    if (From == 0 && To == Max) {
        Out.push_back(FromNumber(Family, 0, 0));
        return Out;
    }
    for (;;) {
        // The largest block of 2^Size addresses that starts at From (aligned
        // to its size) and ends at or before To; never the whole space here.
        int Size = 0;
        while (Size + 1 < Bits) {
            const U128 Block = U128(1) << (Size + 1);
            if ((From & (Block - 1)) != 0 || From + (Block - 1) > To)
                break;
            ++Size;
        }
        Out.push_back(FromNumber(Family, From, Bits - Size));
        const U128 Last = From + ((U128(1) << Size) - 1);
        // Tested before stepping on: when To is the highest IPv6 address, Last + 1 would wrap to
        // zero and the loop would start over.
        if (Last >= To)
            break;
        From = Last + 1;
    }
    return Out;
}

std::vector<TLocalPrefix> LocalPrefixes(const TIPAddrPairList& Ranges,
                                        const std::vector<std::uint32_t>& V4Broadcasts)
{
    std::vector<TLocalPrefix> Out;
    Out.push_back(V4Prefix(0, 32));
    Out.push_back(V4Prefix(0xFFFFFFFFu, 32));
    Out.push_back(V4Prefix(0x7F000000u, 8));
    for (const std::uint32_t Broadcast : V4Broadcasts)
        Out.push_back(V4Prefix(ntohl(Broadcast), 32));
    Out.push_back(V6Prefix(0, 0, 128));
    TLocalPrefix One = V6Prefix(0, 0, 128);
    One.Bytes[15] = 1;
    Out.push_back(One);
    for (const TIPAddrPair& Pair : Ranges) {
        const auto Prefixes = RangePrefixes(Pair.FLo, Pair.FHi);
        Out.insert(Out.end(), Prefixes.begin(), Prefixes.end());
    }
    // The default list gets the full blocks: fe80::/10 reaches from fe80 to febf, fc00::/7 takes
    // in fd00 as well, and ff00::/8 is the whole of multicast.
    if (Ranges == DefaultIgnoreRanges()) {
        Out.push_back(V6Prefix(0xFE, 0x80, 10));
        Out.push_back(V6Prefix(0xFC, 0x00, 7));
        Out.push_back(V6Prefix(0xFF, 0x00, 8));
    } else {
        // The older narrow test a list of the user's own may be written
        // around: fe80 and fc00 as the first two bytes, and multicast of a
        // scope with the bit of value 2 set.
        Out.push_back(V6Prefix(0xFE, 0x80, 16));
        Out.push_back(V6Prefix(0xFC, 0x00, 16));
        // Half of the 256 second bytes pass, which adds 128 prefixes: ff02 has the bit set and is
        // taken, ff05 has not and is left out. These count towards the limit LoadTrie checks.
        for (unsigned Second = 0; Second < 256; ++Second)
            if ((Second & 0x02) != 0)
                Out.push_back(V6Prefix(0xFF, static_cast<std::uint8_t>(Second), 16));
    }
    return Out;
}

// The directed broadcast address of each IPv4 interface, in network order, without duplicates. The
// list is empty when the interfaces cannot be read.
std::vector<std::uint32_t> OwnBroadcasts()
{
    std::vector<std::uint32_t> Out;
    ifaddrs* List = nullptr;
    if (getifaddrs(&List) != 0)
        return Out;
    for (const ifaddrs* A = List; A; A = A->ifa_next) {
        // An interface may come without an address or netmask, and the list has entries of other
        // families, whose sockaddr must not be read as an IPv4 one.
        if (!A->ifa_addr || !A->ifa_netmask || A->ifa_addr->sa_family != AF_INET)
            continue;
        const std::uint32_t Addr =
            ntohl(reinterpret_cast<const sockaddr_in*>(A->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t Mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(A->ifa_netmask)->sin_addr.s_addr);
        const int Length = __builtin_popcount(Mask);
        // A /31 or /32 has no broadcast address; a prefix of 0 would make
        // every address one.
        if (Length < 1 || Length > 30)
            continue;
        const std::uint32_t Broadcast = htonl(Addr | ~Mask);
        if (std::find(Out.begin(), Out.end(), Broadcast) == Out.end())
            Out.push_back(Broadcast);
    }
    freeifaddrs(List);
    // Sorted so that Housekeeping can compare two lists directly: the same networks listed in
    // another order do not count as a change.
    std::sort(Out.begin(), Out.end());
    return Out;
}

// Looks a process up in /proc. A Start of 0 tells callers there is no such process; an empty Path
// with a Start means it is there but its program could not be read. Start is in clock ticks since
// boot and tells two processes apart that had the same id in turn.
TProcessIdentity IdentifyProcess(pid_t Pid)
{
    TProcessIdentity Id;
    const std::string Dir = "/proc/" + std::to_string(Pid);
    std::ifstream Stat(Dir + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line))
        return Id;
    // The name in parentheses may hold anything: the fields follow its last ')'.
    const auto Close = Line.rfind(')');
    if (Close == std::string::npos)
        return Id;
    std::istringstream Fields(Line.substr(Close + 1));
    std::string Field;
    // The state is field 3; the start time field 22.
    for (int I = 3; I <= 22 && Fields >> Field; ++I)
        if (I == 22)
            Id.Start = std::strtoull(Field.c_str(), nullptr, 10);
    char Buffer[PATH_MAX];
    // readlink writes no terminating zero, so the length it returns is what bounds the path.
    const ssize_t N = readlink((Dir + "/exe").c_str(), Buffer, sizeof Buffer - 1);
    if (N > 0) {
        Id.Path.assign(Buffer, static_cast<std::size_t>(N));
        // The kernel adds this suffix once the program's file has been unlinked, as an update
        // does. Without cutting it, the same program would get a second row.
        const std::string Deleted = " (deleted)";
        if (Id.Path.size() > Deleted.size() &&
            Id.Path.compare(Id.Path.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
            Id.Path.resize(Id.Path.size() - Deleted.size());
    }
    // The stat read first: a process that went meanwhile has no start time.
    if (Id.Path.empty() && access(Dir.c_str(), F_OK) != 0)
        Id.Start = 0;
    return Id;
}

// --- TAppTraffic -------------------------------------------------------------

TAppTraffic::TAppTraffic(std::string CgroupPath) : FCgroupPath(std::move(CgroupPath))
{
    // The printer is set for the whole process, and before the skeleton is opened so that messages
    // from opening and loading pass through it too.
    libbpf_set_print(PrintLibbpf);
    FRanges = DefaultIgnoreRanges();
    if (FCgroupPath.empty())
        FCgroupPath = CgroupV2Root();
    if (FCgroupPath.empty()) {
        FReason = "no cgroup v2 hierarchy is mounted";
        return;
    }
    FCgroupFd = open(FCgroupPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FCgroupFd < 0) {
        FReason = "the cgroup " + FCgroupPath + " cannot be opened: " + ErrnoText(errno);
        return;
    }
    // Per-CPU maps are read and written with one value for each possible CPU, not just those
    // online; FCpus sizes every such buffer in this class.
    const int Cpus = libbpf_num_possible_cpus();
    FCpus = Cpus > 0 ? Cpus : 1;

    FSkel = tbx_app__open();
    if (!FSkel) {
        Fail("the eBPF programs cannot be opened: " + ErrnoText(errno));
        return;
    }
    if (const int Error = tbx_app__load(FSkel); Error != 0) {
        Fail("the kernel refused the eBPF programs: " + ErrnoText(Error));
        return;
    }

    // The entry a full table falls back on.
    const tbx_owner_key Spare{};
    const std::vector<tbx_bytes> Zero(static_cast<std::size_t>(FCpus));
    if (bpf_map_update_elem(bpf_map__fd(FSkel->maps.app_bytes), &Spare, Zero.data(), BPF_ANY) !=
        0) {
        Fail("the eBPF counters cannot be set up: " + ErrnoText(errno));
        return;
    }
    // The local test is loaded and the configuration written before anything is attached, so the
    // first packet already meets them.
    FBroadcasts = OwnBroadcasts();
    LoadTrie();
    if (!FSkel)
        return;

    FRing = ring_buffer__new(
        bpf_map__fd(FSkel->maps.events),
        [](void* Self, void* Data, std::size_t Size) {
            // A record too short for the structure is skipped; returning 0 lets the ring go on to
            // the next one.
            if (Size >= sizeof(tbx_event))
                static_cast<TAppTraffic*>(Self)->Announced(*static_cast<const tbx_event*>(Data));
            return 0;
        },
        this, nullptr);
    if (!FRing) {
        Fail("the eBPF event ring cannot be read: " + ErrnoText(errno));
        return;
    }

    struct bpf_program* Programs[] = {FSkel->progs.tbx_sock_create, FSkel->progs.tbx_ingress,
                                      FSkel->progs.tbx_egress};
    for (struct bpf_program* Program : Programs) {
        // A link held by this process, never pinned: when the helper ends,
        // however it ends, the programs go and blocking ends with them.
        struct bpf_link* Link = bpf_program__attach_cgroup(Program, FCgroupFd);
        if (!Link) {
            Fail("the eBPF programs cannot be attached to " + FCgroupPath + ": " +
                 ErrnoText(errno));
            return;
        }
        FLinks.push_back(Link);
    }
}

TAppTraffic::~TAppTraffic()
{
    // With an empty text Fail just releases what is held and leaves the reason as it is.
    Fail(std::string());
    if (FCgroupFd >= 0)
        close(FCgroupFd);
}

// Releases everything in the kernel and records why. The links go first, which detaches the
// programs, then the ring, then the skeleton that owns the maps both use. The pointers are
// cleared, so a second call does no harm and the other methods see that counting is off.
void TAppTraffic::Fail(const std::string& What)
{
    for (struct bpf_link* Link : FLinks)
        bpf_link__destroy(Link);
    FLinks.clear();
    if (FRing)
        ring_buffer__free(FRing);
    FRing = nullptr;
    if (FSkel)
        tbx_app__destroy(FSkel);
    FSkel = nullptr;
    if (!What.empty())
        FReason = What;
}

// Writes the four settings together as one value under key 0, so each caller passes on the current
// state of the others too. Without a skeleton the setters still keep their fields, but nothing
// reaches the kernel.
void TAppTraffic::WriteConfig()
{
    if (!FSkel)
        return;
    tbx_config Config{};
    Config.trie = static_cast<tbx_u32>(FTrie);
    Config.blocked = FBlocked;
    Config.track = FTrack;
    Config.generation = FTrieGeneration;
    const std::uint32_t Zero = 0;
    bpf_map_update_elem(bpf_map__fd(FSkel->maps.config), &Zero, &Config, BPF_ANY);
}

// Rebuilds the local test from the ranges and broadcasts now held. When it fails, FTrie is left
// alone: the table in force goes on working and the reason says what went wrong.
void TAppTraffic::LoadTrie()
{
    if (!FSkel)
        return;
    const std::vector<TLocalPrefix> Prefixes = LocalPrefixes(FRanges, FBroadcasts);
    if (Prefixes.size() > TBX_MAX_PREFIXES) {
        FReason = "the ignore ranges make " + std::to_string(Prefixes.size()) +
                  " prefixes, more than " + std::to_string(TBX_MAX_PREFIXES) +
                  "; the earlier ranges stay in force";
        return;
    }
    // The trie not in force is filled, then swapped in whole: a packet sees
    // either the old test or the new one, never a half-written one.
    const int Next = 1 - FTrie;
    const int Fd = bpf_map__fd(Next ? FSkel->maps.local1 : FSkel->maps.local0);
    tbx_lpm_key Key{};
    // Asks for the first key again after each deletion until the table is empty, which also clears
    // what a failed attempt left behind. A key that cannot be deleted would come back forever,
    // hence the break.
    while (bpf_map_get_next_key(Fd, nullptr, &Key) == 0)
        if (bpf_map_delete_elem(Fd, &Key) != 0)
            break;
    const std::uint8_t One = 1;
    for (const TLocalPrefix& P : Prefixes) {
        tbx_lpm_key K{};
        K.prefixlen = static_cast<tbx_u32>(8 + P.Length);
        K.data[0] = P.Family;
        std::memcpy(&K.data[1], P.Bytes, 16);
        if (bpf_map_update_elem(Fd, &K, &One, BPF_ANY) != 0) {
            FReason = "the local test cannot be loaded: " + ErrnoText(errno);
            return;
        }
    }
    FTrie = Next;
    ++FTrieGeneration; // what sockets found with the old trie is found again
    // Clears just the two messages this method sets itself, now that a load has succeeded.
    if (FReason.rfind("the ignore ranges make", 0) == 0 || FReason.rfind("the local test", 0) == 0)
        FReason.clear();
    WriteConfig();
}

void TAppTraffic::SetFilter(const TIPAddrPairList& Ranges)
{
    FRanges = Ranges;
    LoadTrie();
}

void TAppTraffic::SetBlocked(bool Blocked)
{
    FBlocked = Blocked;
    WriteConfig();
}

void TAppTraffic::SetTrackConnections(bool Track)
{
    if (Track == FTrack)
        return;
    FTrack = Track;
    if (!Track)
        FConnSeen.clear();
    WriteConfig();
}

// The running sums since the programs were loaded, not the traffic since the last call. All are
// zero when the programs are not loaded or the lookup fails.
TAppTotals TAppTraffic::Totals() const
{
    TAppTotals T;
    if (!FSkel)
        return T;
    std::vector<tbx_totals> Values(static_cast<std::size_t>(FCpus));
    const std::uint32_t Zero = 0;
    if (bpf_map_lookup_elem(bpf_map__fd(FSkel->maps.totals), &Zero, Values.data()) != 0)
        return T;
    const tbx_totals Sum = SumPerCpu(Values);
    T.WorldIn = Sum.world_in;
    T.WorldOut = Sum.world_out;
    T.LocalIn = Sum.local_in;
    T.LocalOut = Sum.local_out;
    T.BlockedPackets = Sum.blocked_packets;
    return T;
}

// For the caller's poll loop: when the descriptor is readable, ConsumeEvents has records to
// handle. It is -1 without a ring.
int TAppTraffic::EventFd() const
{
    return FRing ? ring_buffer__epoll_fd(FRing) : -1;
}

void TAppTraffic::ConsumeEvents()
{
    if (FRing)
        ring_buffer__consume(FRing);
}

// Finds or makes the row of a user and program. Processes keep the returned index, so rows of
// FApps must not be removed or reordered.
std::size_t TAppTraffic::AppIndex(std::uint32_t Uid, const std::string& Path)
{
    const auto Found = FAppIndex.find({Uid, Path});
    if (Found != FAppIndex.end())
        return Found->second;
    // A full list takes no new program: its bytes go to the user's nameless row.
    if (!Path.empty() && FApps.size() >= MaxApps)
        return AppIndex(Uid, std::string());
    FApps.push_back({Uid, Path, 0, 0});
    FAppIndex.emplace(std::make_pair(Uid, Path), FApps.size() - 1);
    return FApps.size() - 1;
}

// Joins zero-separated names that run from the file up to the root: "curl", "bin", "usr" gives
// /usr/bin/curl. One bad or missing part makes the whole result empty rather than a wrong path,
// and Announced then asks /proc instead.
std::string EventPath(const char* Names, std::size_t Length, bool Complete)
{
    if (!Complete || Length == 0)
        return std::string();
    std::vector<std::string_view> Parts;
    std::size_t At = 0;
    while (At < Length) {
        const std::size_t End = std::string_view(Names + At, Length - At).find('\0');
        // The last name may lack its zero; it then takes the rest of the buffer.
        const std::size_t Size = End == std::string_view::npos ? Length - At : End;
        Parts.emplace_back(Names + At, Size);
        At += Size + 1;
    }
    std::string Path;
    for (auto Part = Parts.rbegin(); Part != Parts.rend(); ++Part) {
        // A name is one component: never empty, never with a slash.
        if (Part->empty() || Part->find('/') != std::string_view::npos)
            return std::string();
        Path += '/';
        Path += *Part;
    }
    return Path;
}

// Takes in a process the kernel side reports. The same id, user and start time as a live known
// process is a repeat and changes nothing.
void TAppTraffic::Announced(const tbx_event& Event)
{
    const TOwnerKey Key = (TOwnerKey(Event.tgid) << 32) | Event.uid;
    // /proc's start times are in clock ticks; the kernel's in nanoseconds.
    static const long Ticks = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second one tick is 10,000,000 ns, so a start of 12,345,678,901 ns becomes
    // 1234. The division must round down as /proc does, or Collect would take the process for
    // another one and mark it ended.
    const std::uint64_t Start =
        Event.start / (1000000000ull / static_cast<std::uint64_t>(Ticks > 0 ? Ticks : 100));
    const auto Known = FProcesses.find(Key);
    if (Known != FProcesses.end()) {
        if (!Known->second.Ended && Known->second.Start == Start)
            return;
        // The process id was given to another program: what the old one
        // counted so far stays with the old one.
        Drain(Key);
        FProcesses.erase(Known);
    }
    std::string Path = EventPath(
        Event.names, std::min<std::size_t>(Event.length, sizeof Event.names), Event.complete != 0);
    if (Path.empty())
        Path = IdentifyProcess(static_cast<pid_t>(Event.tgid)).Path;
    TProcess P;
    P.Start = Start;
    P.App = AppIndex(Event.uid, Path);
    FProcesses.emplace(Key, P);
    Evict();
}

// The record of an owner, made from /proc when no announcement brought it. A process already gone
// is entered as ended, and without a path its bytes go to the user's nameless row. Process id 0
// stands for an unknown maker and is neither looked up nor marked as ended.
TAppTraffic::TProcess& TAppTraffic::ProcessFor(TOwnerKey Key)
{
    const auto Found = FProcesses.find(Key);
    if (Found != FProcesses.end())
        return Found->second;
    const auto Tgid = static_cast<pid_t>(Key >> 32);
    const auto Uid = static_cast<std::uint32_t>(Key);
    TProcess P;
    TProcessIdentity Id;
    if (Tgid != 0) {
        Id = IdentifyProcess(Tgid);
        if (Id.Start == 0) {
            P.Ended = true;
            P.EndedAt = ++FEndings;
        }
    }
    P.Start = Id.Start;
    P.App = AppIndex(Uid, Id.Path);
    return FProcesses.emplace(Key, P).first->second;
}

// Adds what is new since the last look to the program's row. With 1000 seen before, a sum of 1500
// adds 500, while a sum of 300 means a fresh entry and adds 300.
void TAppTraffic::Account(TOwnerKey Key, std::uint64_t In, std::uint64_t Out)
{
    TProcess& P = ProcessFor(Key);
    // Sums below the last look: the entry was removed and made anew.
    const std::uint64_t AddIn = In >= P.SeenIn ? In - P.SeenIn : In;
    const std::uint64_t AddOut = Out >= P.SeenOut ? Out - P.SeenOut : Out;
    P.SeenIn = In;
    P.SeenOut = Out;
    FApps[P.App].BytesIn += AddIn;
    FApps[P.App].BytesOut += AddOut;
}

// Reads one entry, summed over the CPUs. With Delete, reading and removing are a single call, so
// no bytes can be counted in between and lost. In and Out are left untouched when there is no
// entry.
bool TAppTraffic::SumEntry(int Fd, const void* Key, std::uint64_t& In, std::uint64_t& Out,
                           bool Delete) const
{
    std::vector<tbx_bytes> Values(static_cast<std::size_t>(FCpus));
    const int Result = Delete ? bpf_map_lookup_and_delete_elem(Fd, Key, Values.data())
                              : bpf_map_lookup_elem(Fd, Key, Values.data());
    if (Result != 0)
        return false;
    const tbx_bytes Sum = SumPerCpu(Values);
    In = Sum.in;
    Out = Sum.out;
    return true;
}

// Credits the last bytes of an owner and removes its kernel entry. The seen sums return to zero
// because an entry made later under the same key starts from zero; the old sums would hide its
// first bytes.
void TAppTraffic::Drain(TOwnerKey Key)
{
    if (!FSkel)
        return;
    const tbx_owner_key K{static_cast<tbx_u32>(Key >> 32), static_cast<tbx_u32>(Key)};
    std::uint64_t In = 0, Out = 0;
    if (SumEntry(bpf_map__fd(FSkel->maps.app_bytes), &K, In, Out, true))
        Account(Key, In, Out);
    TProcess& P = ProcessFor(Key);
    P.SeenIn = 0;
    P.SeenOut = 0;
}

// One round of counting: take in announcements, list the keys, then credit each entry and retire
// those whose process has ended.
void TAppTraffic::Collect()
{
    if (!FSkel)
        return;
    ConsumeEvents(); // processes made before this look are known by now
    const int Fd = bpf_map__fd(FSkel->maps.app_bytes);
    std::vector<tbx_owner_key> Keys;
    tbx_owner_key Key{};
    const tbx_owner_key* Previous = nullptr;
    // The kernel starts again from the first key when the previous one has vanished, so the walk
    // is bounded in case entries keep changing. A key met twice does no harm, since Account adds
    // just the difference.
    while (Keys.size() < TBX_MAX_OWNERS + 16 && bpf_map_get_next_key(Fd, Previous, &Key) == 0) {
        Keys.push_back(Key);
        // Taken anew after each push_back, which may move the vector's storage.
        Previous = &Keys.back();
    }
    for (const tbx_owner_key& K : Keys) {
        const TOwnerKey Owner = (TOwnerKey(K.tgid) << 32) | K.uid;
        std::uint64_t In = 0, Out = 0;
        if (!SumEntry(Fd, &K, In, Out, false))
            continue;
        Account(Owner, In, Out);
        if (K.tgid == 0)
            continue; // sockets of unknown makers, and the spare: kept
        TProcess& P = ProcessFor(Owner);
        // A start time of 0 means the process is gone, a different one that its id was given to
        // another process. FEndings numbers the endings in order, which Evict sorts by.
        if (!P.Ended && IdentifyProcess(static_cast<pid_t>(K.tgid)).Start != P.Start) {
            P.Ended = true;
            P.EndedAt = ++FEndings;
        }
        // An ended process's entry is read and removed in one step; sockets
        // it left to others make it anew, counted from zero.
        if (P.Ended)
            Drain(Owner);
    }
    Evict();
}

// Bounds the list of known processes. Just the ended ones can go, so it stays above the bound
// while enough processes are alive. With a bound of 1000, reaching 1001 would remove ended ones
// until 750 are left.
void TAppTraffic::Evict()
{
    if (FProcesses.size() <= MaxProcesses)
        return;
    std::vector<std::pair<std::uint64_t, TOwnerKey>> Ended;
    // The candidates are copied out first, because erasing while walking the map would invalidate
    // the walk.
    for (const auto& [Key, P] : FProcesses)
        if (P.Ended)
            Ended.emplace_back(P.EndedAt, Key);
    std::sort(Ended.begin(), Ended.end());
    // The oldest ended go first, down to three quarters of the bound, so
    // eviction is seldom.
    const std::size_t Target = MaxProcesses * 3 / 4;
    for (const auto& [At, Key] : Ended) {
        if (FProcesses.size() <= Target)
            break;
        Drain(Key);
        FProcesses.erase(Key);
    }
}

// Adds each connection's new bytes since the last call to the two statistics. Nothing happens
// unless tracking is on.
void TAppTraffic::CollectConnections(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp)
{
    if (!FSkel || !FTrack)
        return;
    const int Fd = bpf_map__fd(FSkel->maps.connections);
    std::vector<tbx_conn_key> Keys;
    tbx_conn_key Key{};
    const tbx_conn_key* Previous = nullptr;
    while (Keys.size() < TBX_MAX_CONNECTIONS + 16 &&
           bpf_map_get_next_key(Fd, Previous, &Key) == 0) {
        Keys.push_back(Key);
        Previous = &Keys.back();
    }
    const auto Address = [](std::uint8_t Family, const std::uint8_t* Bytes) {
        if (Family == 6) {
            std::array<std::uint8_t, 16> A{};
            std::memcpy(A.data(), Bytes, 16);
            return TIPAddr(A);
        }
        std::uint32_t V4;
        std::memcpy(&V4, Bytes, 4);
        return TIPAddr(V4);
    };
    const std::uint32_t Now = TickCount();
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> Seen;
    std::vector<tbx_bytes> Values(static_cast<std::size_t>(FCpus));
    for (const tbx_conn_key& K : Keys) {
        if (bpf_map_lookup_elem(Fd, &K, Values.data()) != 0)
            continue;
        const tbx_bytes Bytes = SumPerCpu(Values);
        // The raw bytes of the key serve as a ready-made hashable key for FConnSeen.
        std::string Id(reinterpret_cast<const char*>(&K), sizeof K);
        const auto Before = FConnSeen.find(Id);
        std::uint64_t AddIn = Bytes.in, AddOut = Bytes.out;
        // The earlier sums are subtracted when neither direction has gone down: 1000 before and
        // 1500 now adds 500. Otherwise the entry is taken as new and both sums count in full.
        if (Before != FConnSeen.end() && Bytes.in >= Before->second.first &&
            Bytes.out >= Before->second.second) {
            AddIn -= Before->second.first;
            AddOut -= Before->second.second;
        }
        Seen.emplace(std::move(Id), std::make_pair(Bytes.in, Bytes.out));
        if (AddIn == 0 && AddOut == 0)
            continue;
        const TIPAddr Local = Address(K.family, K.local_addr);
        if (K.protocol == IPPROTO_TCP)
            Tcp.Add(TTcpConnectionKey(Local, K.local_port, Address(K.family, K.remote_addr),
                                      K.remote_port),
                    AddIn, AddOut, Now);
        else
            Udp.Add(TUdpConnectionKey(Local, K.local_port), AddIn, AddOut, Now);
    }
    // Replacing the old list rather than adding to it drops connections no longer in the kernel's
    // table, so it does not grow without end.
    FConnSeen = std::move(Seen);
}

// The regular round. The local test is rebuilt just when the own broadcast addresses have changed,
// as after joining another network, because each rebuild makes sockets look up their addresses
// again.
void TAppTraffic::Housekeeping()
{
    if (!FSkel)
        return;
    std::vector<std::uint32_t> Broadcasts = OwnBroadcasts();
    if (Broadcasts != FBroadcasts) {
        FBroadcasts = std::move(Broadcasts);
        LoadTrie();
    }
    Collect();
}
