// The capture's classification of a whole capture file, for
// bench/run-capture-bench.sh, which times it beside tcpdump on the same file.
//
//   tallbex-bench-capture generate --out FILE [--frames N] [--seed S]
//       writes N (default 2000000) Ethernet frames of a home or office link:
//       IPv4 and IPv6, TCP, UDP and ICMP, LAN and world peers over a few
//       thousand connections, some ARP, some VLAN tags and other hosts'
//       broadcasts; each frame's first 96 bytes are stored.
//   tallbex-bench-capture classify FILE [--no-track]
//       reads FILE with libpcap and passes every frame to the account as the
//       capture thread does (this computer is 192.168.1.5/24,
//       2001:db8:1::5/64 and fe80::5/64; the default ignore ranges; the
//       per-connection tables on unless --no-track), then prints the time per
//       frame and the counters.

#include "core/ConfigStore.h"
#include "helper/CaptureAccount.h"
#include "helper/PacketParse.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pcap/pcap.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The longest headers written here are 18 bytes of tagged Ethernet, 40 of IPv6 and 32 of TCP, 90
// together, so 96 stored bytes hold them whole.
constexpr int StoredBytes = 96;
constexpr int DispatchCount = 1024; // as the capture thread reads

[[noreturn]] void Fail(const std::string& Message)
{
    std::fprintf(stderr, "%s\n", Message.c_str());
    std::exit(2);
}

// Does not return, as Fail exits with status 2. Callers rely on that: Classify reads Argv[2]
// straight after its check of Argc.
void Usage()
{
    Fail("usage: tallbex-bench-capture generate --out FILE [--frames N] [--seed S]\n"
         "       tallbex-bench-capture classify FILE [--no-track]");
}

unsigned long Number(const char* Text)
{
    char* End = nullptr;
    const unsigned long Value = std::strtoul(Text, &End, 10);
    // strtoul gives 0 for an empty text and leaves End at its terminator, so the first test is
    // needed beside the one for trailing characters such as the x of "12x".
    if (!*Text || *End)
        Fail(std::string("not a whole number: ") + Text);
    return Value;
}

// -- generate --

using TBytes = std::vector<std::uint8_t>;
using TV6 = std::array<std::uint8_t, 16>;

// Network byte order, high byte first: 0x86DD is stored as 86 DD. Bits above the low 16 are
// dropped.
void Put16(std::uint8_t* At, unsigned Value)
{
    At[0] = static_cast<std::uint8_t>(Value >> 8);
    At[1] = static_cast<std::uint8_t>(Value);
}

void Put32(std::uint8_t* At, std::uint32_t Value)
{
    Put16(At, Value >> 16);
    Put16(At + 2, Value & 0xFFFF);
}

struct TPeer
{
    // Tells which of the two addresses counts; the other stays zero.
    bool V6 = false;
    std::uint32_t V4 = 0; // host order
    TV6 Addr6{};
};

// Only the far end has an address here: this computer's own is chosen in Packet from the peer's
// family and Lan.
struct TConnection
{
    TPeer Remote;
    bool Lan = false;
    std::uint8_t Protocol = 6;
    unsigned LocalPort = 0;
    unsigned RemotePort = 0;
    bool Vlan = false;
};

// Every choice draws from the one engine FRandom, so a seed fixes the whole sequence of frames.
// Adding, dropping or reordering a draw changes the frames after it, and with them the figures
// compared between runs.
class TGenerator
{
public:
    explicit TGenerator(unsigned Seed) : FRandom(Seed)
    {
        // A few thousand connections; a handful of them carry most frames.
        for (int I = 0; I < 3000; ++I)
            FConnections.push_back(NewConnection());
        // The bursts start with Left at 0, so each slot gets a real burst from NewBurst when it is
        // first picked.
        FBursts.resize(8);
    }

    // One frame into Frame; returns its length on the wire.
    std::uint32_t Next(TBytes& Frame)
    {
        // Of 1000 picks, 0 to 29 give ARP (3%), 30 to 49 another host's broadcast (2%) and the
        // rest a packet of a connection.
        const unsigned Pick = Uniform(1000);
        if (Pick < 30)
            return Arp(Frame);
        if (Pick < 50)
            return OtherHostsBroadcast(Frame);
        // A few flows send at a time, each a burst of packets (data one way,
        // every third packet or so the other way), their packets interleaved.
        TBurst& Burst = FBursts[Uniform(unsigned(FBursts.size()))];
        if (Burst.Left == 0)
            Burst = NewBurst();
        // NewBurst returns at least one packet, so the unsigned count cannot wrap below zero.
        --Burst.Left;
        const bool Reverse = Uniform(3) == 0;
        // The inequality flips the burst's direction when Reverse is set: an outgoing burst with
        // Reverse true yields an incoming packet.
        return Packet(Frame, FConnections[Burst.Connection], Burst.Out != Reverse);
    }

private:
    struct TBurst
    {
        std::size_t Connection = 0;
        bool Out = false;
        unsigned Left = 0;
    };

    TBurst NewBurst()
    {
        // Skewed toward the first connections: the busy ones.
        TBurst Burst;
        // Cubing pulls the index down: a draw of 0.5 becomes 0.125, connection 375 of 3000, so
        // about half the bursts fall on the first eighth. The upper bound keeps the index valid
        // should the draw round up to 1.0.
        Burst.Connection =
            std::min(std::size_t(double(FConnections.size()) * std::pow(Unit(), 3.0)),
                     FConnections.size() - 1);
        // The replacement takes the same place in the table. Bursts hold an index and not a copy,
        // so another burst still running on that index goes on with the new connection.
        if (Uniform(100) < 5)
            FConnections[Burst.Connection] = NewConnection(); // connections come and go
        Burst.Out = Uniform(100) < 40;
        Burst.Left = 1 + Uniform(16);
        return Burst;
    }

    unsigned Uniform(unsigned Below) { return unsigned(FRandom() % Below); }
    double Unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(FRandom); }

    TPeer WorldPeer(bool V6)
    {
        TPeer Peer;
        Peer.V6 = V6;
        if (V6) {
            Peer.Addr6[0] = 0x2a;
            for (std::size_t I = 1; I < 16; ++I)
                Peer.Addr6[I] = static_cast<std::uint8_t>(FRandom());
        } else {
            // Anywhere from 1.0.0.0 to 223.255.255.255 outside the ignored
            // blocks.
            do
                Peer.V4 = 0x01000000u + std::uint32_t(FRandom() % 0xDF000000u);
            while ((Peer.V4 >> 24) == 10 || (Peer.V4 >> 24) == 127 || (Peer.V4 >> 16) == 0xC0A8 ||
                   (Peer.V4 >> 20) == 0xAC1 || (Peer.V4 >> 16) == 0xA9FE);
        }
        return Peer;
    }

    TPeer LanPeer(bool V6)
    {
        TPeer Peer;
        Peer.V6 = V6;
        if (V6) {
            // The 0x02 in the ninth byte keeps these peers apart from this computer's fe80::5,
            // even when the last byte comes out as 5.
            Peer.Addr6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
            Peer.Addr6[15] = static_cast<std::uint8_t>(1 + Uniform(50));
        } else {
            Peer.V4 = 0xC0A80100u + 1 + Uniform(50); // 192.168.1.x
            if (Peer.V4 == 0xC0A80105u)
                Peer.V4 = 0xC0A80101u;
        }
        return Peer;
    }

    TConnection NewConnection()
    {
        TConnection Result;
        const bool V6 = Uniform(100) < 27;
        Result.Lan = Uniform(100) < 25;
        Result.Remote = Result.Lan ? LanPeer(V6) : WorldPeer(V6);
        const unsigned Kind = Uniform(100);
        // IP protocol numbers: 75% TCP (6), 22% UDP (17) and 3% ICMP, which is 58 over IPv6 and 1
        // over IPv4.
        Result.Protocol = Kind < 75 ? 6 : Kind < 97 ? 17 : (V6 ? 58 : 1);
        Result.LocalPort = 32768 + Uniform(28000);
        // An entry's repeats are its weight: 443 fills three of nine places. ICMP connections draw
        // ports too, but Packet does not write them.
        static constexpr unsigned Services[] = {443, 443, 443, 80, 53, 993, 22, 8080, 3478};
        Result.RemotePort = Services[Uniform(std::size(Services))];
        Result.Vlan = Uniform(100) < 2;
        return Result;
    }

    // An Ethernet header; returns where the network header begins.
    std::size_t Link(TBytes& Frame, std::uint16_t Type, bool Vlan)
    {
        static constexpr std::uint8_t Macs[12] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x05};
        std::memcpy(Frame.data(), Macs, 12);
        // The tag pushes the real type back by four bytes: 0x8100 takes its usual place, then
        // comes VLAN 7, then the type at offset 16, and the network header begins at 18 instead of
        // 14.
        if (Vlan) {
            Put16(Frame.data() + 12, 0x8100);
            Put16(Frame.data() + 14, 7);
            Put16(Frame.data() + 16, Type);
            return 18;
        }
        Put16(Frame.data() + 12, Type);
        return 14;
    }

    // Writes the headers alone and returns the length the whole packet would have on the wire.
    // Bytes past the headers may still hold what an earlier frame left in the shared buffer.
    std::uint32_t Packet(TBytes& Frame, const TConnection& Connection, bool Out)
    {
        const bool V6 = Connection.Remote.V6;
        const std::size_t Net = Link(Frame, V6 ? 0x86DD : 0x0800, Connection.Vlan);
        const std::size_t HeaderLength = V6 ? 40 : 20;
        // Frame length on the wire: bare acknowledgements, full frames and
        // everything between.
        std::uint32_t Length;
        if (Connection.Protocol == 6) {
            const unsigned Shape = Uniform(100);
            // For untagged IPv4 an acknowledgement is 14 + 20 + 32 = 66 bytes and a full frame 14
            // + 1500 = 1514.
            Length = Shape < 40   ? std::uint32_t(Net + HeaderLength + 32)
                     : Shape < 85 ? std::uint32_t(Net + 1500)
                                  : std::uint32_t(Net + HeaderLength + 32 + Uniform(1400 - 32));
        } else {
            Length = std::uint32_t(Net + HeaderLength + 8 + Uniform(1200));
        }
        std::uint8_t* Ip = Frame.data() + Net;
        // The buffer is reused, so old header bytes must go first. The 32 covers the longest
        // transport header, TCP's; fields not set below, checksums among them, stay zero.
        std::memset(Ip, 0, HeaderLength + 32);
        static constexpr TV6 Own6{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
        static constexpr TV6 OwnLinkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
        if (V6) {
            Ip[0] = 0x60;
            // IPv6 counts the payload without its own 40 bytes, IPv4 below counts its header in: a
            // full untagged frame of 1514 gives 1460 here and 1500 there.
            Put16(Ip + 4, unsigned(Length - Net - 40));
            Ip[6] = Connection.Protocol;
            Ip[7] = 64;
            // A LAN peer over IPv6 has a link-local address, so this end uses its link-local one
            // too.
            const TV6& Own = Connection.Lan ? OwnLinkLocal : Own6;
            std::memcpy(Ip + (Out ? 8 : 24), Own.data(), 16);
            std::memcpy(Ip + (Out ? 24 : 8), Connection.Remote.Addr6.data(), 16);
        } else {
            Ip[0] = 0x45;
            Put16(Ip + 2, unsigned(Length - Net));
            // Don't Fragment with offset zero: each packet is whole, so its ports directly follow
            // the IP header.
            Put16(Ip + 6, 0x4000);
            Ip[8] = 64;
            Ip[9] = Connection.Protocol;
            Put32(Ip + (Out ? 12 : 16), 0xC0A80105u);
            Put32(Ip + (Out ? 16 : 12), Connection.Remote.V4);
        }
        std::uint8_t* Transport = Ip + HeaderLength;
        if (Connection.Protocol == 6 || Connection.Protocol == 17) {
            Put16(Transport + (Out ? 0 : 2), Connection.LocalPort);
            Put16(Transport + (Out ? 2 : 0), Connection.RemotePort);
        }
        if (Connection.Protocol == 6) {
            Transport[12] = 0x80; // 32 bytes of header: timestamps
            Transport[13] = 0x10; // ACK
            Put16(Transport + 14, 501);
        } else if (Connection.Protocol == 17) {
            Put16(Transport + 4, unsigned(Length - Net - HeaderLength));
        }
        return Length;
    }

    std::uint32_t Arp(TBytes& Frame)
    {
        const std::size_t Net = Link(Frame, 0x0806, false);
        std::memset(Frame.data() + Net, 0, 28);
        // The shortest Ethernet frame without its checksum; the 28-byte ARP body is left all zero.
        return 60;
    }

    // mDNS or DHCP from another LAN host: neither end is this computer.
    std::uint32_t OtherHostsBroadcast(TBytes& Frame)
    {
        const std::size_t Net = Link(Frame, 0x0800, false);
        std::uint8_t* Ip = Frame.data() + Net;
        std::memset(Ip, 0, 28);
        Ip[0] = 0x45;
        Ip[9] = 17;
        Put32(Ip + 12, 0xC0A80100u + 20 + Uniform(30));
        Put32(Ip + 16, Uniform(2) ? 0xE00000FBu : 0xFFFFFFFFu);
        Put16(Ip + 20, 5353);
        Put16(Ip + 22, 5353);
        return std::uint32_t(Net + 20 + 8 + 100 + Uniform(200));
    }

    std::mt19937_64 FRandom;
    std::vector<TConnection> FConnections;
    std::vector<TBurst> FBursts;
};

int Generate(int Argc, char** Argv)
{
    std::string Out;
    unsigned long Frames = 2000000;
    unsigned long Seed = 20261215;
    for (int I = 2; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        // An option given last without its value fails the bound test and ends in Usage.
        if (Arg == "--out" && I + 1 < Argc)
            Out = Argv[++I];
        else if (Arg == "--frames" && I + 1 < Argc)
            Frames = Number(Argv[++I]);
        else if (Arg == "--seed" && I + 1 < Argc)
            Seed = Number(Argv[++I]);
        else
            Usage();
    }
    if (Out.empty())
        Usage();
    // A handle without a device: it only supplies the link type and stored length for the file's
    // header, and the messages for pcap_geterr.
    pcap_t* Dead = pcap_open_dead(DLT_EN10MB, StoredBytes);
    pcap_dumper_t* Dumper = pcap_dump_open(Dead, Out.c_str());
    if (!Dumper)
        Fail(Out + ": " + pcap_geterr(Dead));
    TGenerator Generator(static_cast<unsigned>(Seed));
    TBytes Frame(2048, 0);
    pcap_pkthdr Header{};
    Header.ts.tv_sec = 1765800000;
    for (unsigned long I = 0; I < Frames; ++I) {
        Header.len = Generator.Next(Frame);
        // A 60-byte ARP frame is stored whole; a 1514-byte one stores 96 bytes, while len keeps
        // the 1514.
        Header.caplen = std::min<std::uint32_t>(Header.len, StoredBytes);
        // Frames are 7 microseconds apart. The step is far below a second, so one carry is enough:
        // 999999 becomes 1000006, then 6 in the next second. The fixed start keeps equal seeds to
        // equal timestamps.
        Header.ts.tv_usec += 7;
        if (Header.ts.tv_usec >= 1000000) {
            Header.ts.tv_usec -= 1000000;
            ++Header.ts.tv_sec;
        }
        pcap_dump(reinterpret_cast<u_char*>(Dumper), &Header, Frame.data());
    }
    // pcap_dump returns no result, so a failed write, such as on a full disk, is looked for here.
    if (pcap_dump_flush(Dumper) != 0)
        Fail(Out + ": cannot be written");
    pcap_dump_close(Dumper);
    pcap_close(Dead);
    return 0;
}

// -- classify --

struct TContext
{
    // Borrowed pointers: libpcap hands its callback a single user pointer, and what this one leads
    // to must live until the dispatch loop ends.
    TPacketAccount* Account;
    TLinkLayer Layer;
    TCaptureBatch* Batch;
    unsigned long Frames;
};

void OnFrame(u_char* User, const pcap_pkthdr* Header, const u_char* Bytes)
{
    auto* Context = reinterpret_cast<TContext*>(User);
    // Both lengths are passed: caplen bounds the bytes that may be read, len is the size on the
    // wire.
    Context->Account->AccountFrame(Context->Layer, Bytes, Header->caplen, Header->len,
                                   *Context->Batch);
    ++Context->Frames;
}

TOwnAddress Own(const TIPAddr& Addr, int PrefixLength)
{
    TOwnAddress Result;
    Result.Addr = Addr;
    Result.PrefixLength = PrefixLength;
    return Result;
}

int Classify(int Argc, char** Argv)
{
    if (Argc < 3)
        Usage();
    const std::string File = Argv[2];
    bool Track = true;
    for (int I = 3; I < Argc; ++I) {
        if (std::strcmp(Argv[I], "--no-track") == 0)
            Track = false;
        else
            Usage();
    }
    // Declared before the account that fills them, so they outlive it; their counts are read at
    // the end.
    TTcpConnectionStats Tcp;
    TUdpConnectionStats Udp;
    TPacketAccount Account(Tcp, Udp);
    Account.SetFilter(DefaultIgnoreRanges());
    // These must stay the same addresses that Packet writes as this computer's end, or generated
    // traffic would no longer match an own address.
    Account.SetOwnAddresses(
        {Own(IPv4FromHostOrder(0xC0A80105u), 24),
         Own(TIPAddr(TV6{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), 64),
         Own(TIPAddr(TV6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), 64)});
    Account.SetTrackConnections(Track);

    // The time covers opening, reading, classifying, flushing and closing, but not the account's
    // setup above.
    const auto Start = std::chrono::steady_clock::now();
    std::array<char, PCAP_ERRBUF_SIZE> Error{};
    pcap_t* Handle = pcap_open_offline(File.c_str(), Error.data());
    if (!Handle)
        Fail(File + ": " + Error.data());
    // As the capture thread reads: runs of frames, the per-connection bytes
    // of each run handed to the tables after it.
    auto Batch = std::make_unique<TCaptureBatch>(Account);
    TContext Context{&Account, LinkLayerOf(pcap_datalink(Handle)), Batch.get(), 0};
    for (;;) {
        const int Read =
            pcap_dispatch(Handle, DispatchCount, OnFrame, reinterpret_cast<u_char*>(&Context));
        // Comes before the result is tested, so a short last run is handed over as well: 2000000
        // frames make 1953 runs of 1024 and one of 128. The next call then returns 0 and ends the
        // loop.
        Account.Flush(*Batch);
        if (Read == PCAP_ERROR)
            Fail(File + ": " + pcap_geterr(Handle));
        if (Read <= 0)
            break;
    }
    pcap_close(Handle);
    const double Ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();

    const TDataBlock Block = Account.DataBlock();
    std::printf("frames %lu\n", Context.Frames);
    // A capture without frames prints 0.0 instead of dividing by zero.
    std::printf("ns per frame %.1f\n", Context.Frames ? Ns / double(Context.Frames) : 0.0);
    std::printf("local in %llu out %llu, world in %llu out %llu\n",
                static_cast<unsigned long long>(Block.LocalBytesIn),
                static_cast<unsigned long long>(Block.LocalBytesOut),
                static_cast<unsigned long long>(Block.WorldBytesIn),
                static_cast<unsigned long long>(Block.WorldBytesOut));
    std::printf("connections tcp %zu udp %zu\n", Tcp.Count(), Udp.Count());
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 2)
        Usage();
    if (std::strcmp(Argv[1], "generate") == 0)
        return Generate(Argc, Argv);
    if (std::strcmp(Argv[1], "classify") == 0)
        return Classify(Argc, Argv);
    Usage();
}
