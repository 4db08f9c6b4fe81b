#include "helper/PcapCapture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <system_error>

namespace {

// How long the kernel may hold captured frames before handing them over. The
// world counters are read once a second, so half a second of delay moves
// bytes at most into the next reading and loses none, while a busy link
// wakes the capture thread once per filled buffer block rather than once per
// frame as immediate mode would. Stopping does not wait for it: libpcap's
// pcap_breakloop wakes a waiting read at once.
constexpr int ReadTimeoutMs = 500;

// Only IPv4 and IPv6 frames reach the capture thread. Written without
// "ether" so that it compiles for every link layer the parser reads.
constexpr const char* KernelFilter = "ip or ip6";

bool EqualsNoCase(const std::string& Text, std::size_t Pos, const std::string& Part)
{
    if (Pos > Text.size() || Text.size() - Pos < Part.size())
        return false;
    return std::equal(Part.begin(), Part.end(), Text.begin() + std::ptrdiff_t(Pos),
                      [](char A, char B) {
                          return std::tolower(static_cast<unsigned char>(A)) ==
                                 std::tolower(static_cast<unsigned char>(B));
                      });
}

bool StartsWith(const std::string& Text, const char* Prefix)
{
    return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// Leading one bits of a netmask; the whole address length when there is none.
int PrefixLength(const sockaddr* Mask, int Family)
{
    const int Bits = Family == AF_INET ? 32 : 128;
    if (!Mask || Mask->sa_family != Family)
        return Bits;
    const std::uint8_t* Bytes = Family == AF_INET
                                    ? reinterpret_cast<const std::uint8_t*>(
                                          &reinterpret_cast<const sockaddr_in*>(Mask)->sin_addr)
                                    : reinterpret_cast<const std::uint8_t*>(
                                          &reinterpret_cast<const sockaddr_in6*>(Mask)->sin6_addr);
    int Length = 0;
    for (int I = 0; I < Bits / 8; ++I) {
        const int Ones = std::countl_one(Bytes[I]);
        Length += Ones;
        if (Ones < 8)
            break;
    }
    return Length;
}

// An IPv4 or IPv6 socket address as a TIPAddr; false for other families.
bool AddressOf(const sockaddr* Addr, TIPAddr& Result)
{
    if (!Addr)
        return false;
    if (Addr->sa_family == AF_INET) {
        Result = TIPAddr(reinterpret_cast<const sockaddr_in*>(Addr)->sin_addr.s_addr);
        return true;
    }
    if (Addr->sa_family == AF_INET6) {
        std::array<std::uint8_t, 16> Bytes;
        std::memcpy(Bytes.data(), &reinterpret_cast<const sockaddr_in6*>(Addr)->sin6_addr, 16);
        Result = TIPAddr(Bytes);
        return true;
    }
    return false;
}

// libpcap's text for a failed activation: its status with the detail it left.
std::string ActivationError(pcap_t* Handle, int Status)
{
    const std::string Detail = pcap_geterr(Handle);
    const std::string StatusText = pcap_statustostr(Status);
    if (Status == PCAP_ERROR && !Detail.empty())
        return Detail;
    if (Detail.empty() || Detail == StatusText)
        return StatusText;
    return StatusText + " (" + Detail + ")";
}

std::string LinkTypeName(int LinkType)
{
    const char* Name = pcap_datalink_val_to_name(LinkType);
    return Name ? std::string(Name) : "DLT " + std::to_string(LinkType);
}

} // namespace

std::string CleanDescription(const std::string& Desc)
{
    static const std::string Prefix = "network adapter ";
    static const std::string Suffix = " on local host";
    static const std::string Scheduler = "(Microsoft's Packet Scheduler)";
    std::string Text = Desc;
    if (EqualsNoCase(Text, 0, Prefix)) {
        std::size_t Cut = Prefix.size();
        if (Cut < Text.size() && Text[Cut] == '\'')
            ++Cut;
        Text.erase(0, Cut);
    }
    if (Text.size() >= Suffix.size() && EqualsNoCase(Text, Text.size() - Suffix.size(), Suffix)) {
        std::size_t Cut = Suffix.size();
        if (Cut < Text.size() && Text[Text.size() - Cut - 1] == '\'')
            ++Cut;
        Text.erase(Text.size() - Cut);
    }
    for (std::size_t Pos = 0; Pos + Scheduler.size() <= Text.size();) {
        if (EqualsNoCase(Text, Pos, Scheduler))
            Text.erase(Pos, Scheduler.size());
        else
            ++Pos;
    }
    return Text;
}

TIPAddr InterfaceAddress(const std::vector<TIPAddr>& Addresses)
{
    TIPAddr Result;
    for (const TIPAddr& Addr : Addresses) {
        Result = Addr;
        if (Addr.Ver == atIPv4)
            break;
    }
    return Result;
}

bool IsCaptureDevice(const std::string& Name, bool Loopback)
{
    if (Loopback || Name == "any" || Name == "nflog" || Name == "nfqueue")
        return false;
    return !StartsWith(Name, "dbus") && !StartsWith(Name, "usbmon") &&
           !StartsWith(Name, "bluetooth");
}

struct TPcapCapture::TOpen
{
    pcap_t* Handle = nullptr;
    TLinkLayer Layer = TLinkLayer::Unsupported;

    explicit TOpen(pcap_t* H) : Handle(H) {}
    ~TOpen() { pcap_close(Handle); }
    TOpen(const TOpen&) = delete;
    TOpen& operator=(const TOpen&) = delete;
};

TPcapCapture::TPcapCapture(TPacketAccount& Account) : FAccount(Account) {}

TPcapCapture::~TPcapCapture()
{
    StopCapture();
}

int TPcapCapture::SnapLength(TLinkLayer Layer) noexcept
{
    // The link header, the fixed IPv4 header with up to 16 bytes of options
    // (or the fixed IPv6 header) and the ports: an 802.1Q tag still leaves
    // the ports of a plain IPv4 header inside.
    return static_cast<int>(LinkHeaderLength(Layer)) + 40;
}

bool TPcapCapture::GetIfList(std::vector<TCaptureIf>& List, std::string& Error)
{
    List.clear();
    Error.clear();
    pcap_if_t* Devices = nullptr;
    std::array<char, PCAP_ERRBUF_SIZE> Text{};
    if (pcap_findalldevs(&Devices, Text.data()) != 0) {
        Error = Text.data();
        if (Error.empty())
            Error = "the capture devices cannot be listed";
        return false;
    }
    QList<TOwnAddress> Own;
    for (const pcap_if_t* Device = Devices; Device; Device = Device->next) {
        std::vector<TIPAddr> Addresses;
        for (const pcap_addr_t* Entry = Device->addresses; Entry; Entry = Entry->next) {
            TIPAddr Addr;
            if (!AddressOf(Entry->addr, Addr))
                continue;
            Addresses.push_back(Addr);
            TOwnAddress Item;
            Item.Addr = Addr;
            Item.PrefixLength = PrefixLength(Entry->netmask, Entry->addr->sa_family);
            Own.append(Item);
        }
        const std::string Name = Device->name ? Device->name : "";
        if (Name.empty() || !IsCaptureDevice(Name, (Device->flags & PCAP_IF_LOOPBACK) != 0))
            continue;
        TCaptureIf If;
        If.Name = Name;
        If.Desc = Device->description ? CleanDescription(Device->description) : std::string();
        if (If.Desc.empty())
            If.Desc = Name;
        If.Addr = InterfaceAddress(Addresses);
        List.push_back(std::move(If));
    }
    pcap_freealldevs(Devices);
    FAccount.SetOwnAddresses(Own);
    return true;
}

std::unique_ptr<TPcapCapture::TOpen> TPcapCapture::Open(const std::string& Name)
{
    // The link layer, and with it the snap length, is known only once the
    // device is active: a device that is not Ethernet is opened once more
    // with the length its own header needs.
    int Snap = SnapLength(TLinkLayer::Ethernet);
    for (;;) {
        std::array<char, PCAP_ERRBUF_SIZE> Text{};
        pcap_t* Handle = pcap_create(Name.c_str(), Text.data());
        if (!Handle)
            throw ECaptureError(Name + ": " + Text.data());
        auto Result = std::make_unique<TOpen>(Handle);
        pcap_set_snaplen(Handle, Snap);
        pcap_set_promisc(Handle, 0);
        pcap_set_timeout(Handle, ReadTimeoutMs);
        if (const int Status = pcap_activate(Handle); Status < 0)
            throw ECaptureError(Name + ": " + ActivationError(Handle, Status));
        const int LinkType = pcap_datalink(Handle);
        Result->Layer = LinkLayerOf(LinkType);
        if (Result->Layer == TLinkLayer::Unsupported)
            throw ECaptureError(Name + ": the link type " + LinkTypeName(LinkType) +
                                " cannot be read");
        if (SnapLength(Result->Layer) > Snap) {
            Snap = SnapLength(Result->Layer);
            continue;
        }
        // A filter that does not compile leaves the capture unfiltered: the
        // parser passes over frames that are not IP all the same.
        bpf_program Program{};
        if (pcap_compile(Handle, &Program, KernelFilter, 1, PCAP_NETMASK_UNKNOWN) == 0) {
            pcap_setfilter(Handle, &Program);
            pcap_freecode(&Program);
        }
        return Result;
    }
}

void TPcapCapture::StartCapture(const std::string& Name)
{
    std::lock_guard Control(FControl);
    Stop();
    std::unique_ptr<TOpen> Opened = Open(Name);
    TOpen* Handle = Opened.get();
    {
        std::lock_guard Guard(FLock);
        FOpen = std::move(Opened);
        FInterface = Name;
        FLoopError.clear();
    }
    FRunning.store(true);
    try {
        FThread = std::thread(&TPcapCapture::Loop, this, Handle);
    } catch (const std::system_error& Error) {
        FRunning.store(false);
        Stop();
        throw ECaptureError(Name + ": " + Error.what());
    }
}

void TPcapCapture::StopCapture()
{
    std::lock_guard Control(FControl);
    Stop();
}

void TPcapCapture::Stop()
{
    std::unique_ptr<TOpen> Opened;
    {
        std::lock_guard Guard(FLock);
        Opened = std::move(FOpen);
        FInterface.clear();
    }
    if (Opened)
        pcap_breakloop(Opened->Handle);
    if (FThread.joinable())
        FThread.join();
    // Closed only now that the loop no longer reads from it.
    Opened.reset();
    std::lock_guard Guard(FLock);
    FLoopError.clear();
}

namespace {

// Frames per pcap_dispatch call: the per-connection bytes gathered meanwhile
// reach the tables after each call, and a call also returns when the read
// time-out passes, so they are never held back for longer than that.
constexpr int DispatchCount = 1024;

struct TLoopContext
{
    TPacketAccount* Account;
    TLinkLayer Layer;
    pcap_t* Handle;
    TCaptureBatch* Batch;
    std::string Error; // an exception that ended the loop
};

void OnPacket(u_char* User, const pcap_pkthdr* Header, const u_char* Bytes)
{
    auto* Context = reinterpret_cast<TLoopContext*>(User);
    // An exception must not unwind through libpcap's C frames.
    try {
        Context->Account->AccountFrame(Context->Layer, Bytes, Header->caplen, Header->len,
                                       *Context->Batch);
    } catch (const std::exception& Error) {
        Context->Error = Error.what();
        pcap_breakloop(Context->Handle);
    }
}

} // namespace

void TPcapCapture::Loop(TOpen* Opened)
{
    std::string Error;
    int Status = 0;
    try {
        auto Batch = std::make_unique<TCaptureBatch>(FAccount);
        TLoopContext Context{&FAccount, Opened->Layer, Opened->Handle, Batch.get(), std::string()};
        do {
            Status = pcap_dispatch(Opened->Handle, DispatchCount, OnPacket,
                                   reinterpret_cast<u_char*>(&Context));
            if (!Batch->Empty())
                FAccount.Flush(*Batch);
        } while (Status >= 0 && Context.Error.empty());
        Error = Context.Error;
    } catch (const std::exception& Failure) {
        Error = Failure.what();
    }
    if (Error.empty() && Status == PCAP_ERROR)
        Error = pcap_geterr(Opened->Handle);
    if (Error.empty() && Status != PCAP_ERROR_BREAK)
        Error = "the capture failed";
    {
        // Set before Running turns false, so that whoever sees the loop ended
        // also finds the reason.
        std::lock_guard Guard(FLock);
        FLoopError = Error;
    }
    FRunning.store(false);
}

bool TPcapCapture::Active() const
{
    std::lock_guard Guard(FLock);
    return FOpen != nullptr;
}

std::string TPcapCapture::Interface() const
{
    std::lock_guard Guard(FLock);
    return FInterface;
}

std::string TPcapCapture::LoopError() const
{
    std::lock_guard Guard(FLock);
    return FLoopError;
}
