#pragma once

#include "helper/CaptureAccount.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// One capture interface as libpcap lists it.
struct TCaptureIf
{
    std::string Name; // the device name pcap opens
    std::string Desc; // the cleaned description, or the name when it has none
    TIPAddr Addr;     // the first IPv4 address, else the last IPv6 one, else zero
};

// The rules GetIfList applies to each device, on their own for the tests.
//
// A description without the capture library's wording around the name: a
// leading "network adapter " and a trailing " on local host" (any letter
// case), each with the quote next to it when the name is quoted, and every
// "(Microsoft's Packet Scheduler)".
std::string CleanDescription(const std::string& Desc);
// The address an interface is shown with, from its addresses in the order
// listed: the first IPv4 one, else the last IPv6 one, else zero.
TIPAddr InterfaceAddress(const std::vector<TIPAddr>& Addresses);
// Whether a device is offered for capture: not "any", not loopback, not one of
// libpcap's pseudo devices (nflog, nfqueue, dbus*, usbmon*, bluetooth*).
bool IsCaptureDevice(const std::string& Name, bool Loopback);

class ECaptureError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The capture on one interface at a time, on a thread of its own, feeding a
// TPacketAccount. Only the headers are captured and the kernel passes only
// IPv4 and IPv6 frames.
class TPcapCapture final
{
public:
    explicit TPcapCapture(TPacketAccount& Account);
    ~TPcapCapture();
    TPcapCapture(const TPcapCapture&) = delete;
    TPcapCapture& operator=(const TPcapCapture&) = delete;

    // The capture interfaces (pcap_findalldevs less any, loopback, nflog,
    // nfqueue, dbus*, usbmon*, bluetooth*), and the own addresses of the
    // account refreshed from every device. False with Error when listing
    // fails; the own addresses then stay as they were.
    bool GetIfList(std::vector<TCaptureIf>& List, std::string& Error);

    // Stops a running capture and opens Name. Raises ECaptureError with
    // libpcap's text when it cannot be opened; the capture is then inactive.
    void StartCapture(const std::string& Name);
    void StopCapture();

    // True from a successful StartCapture to StopCapture, also when the loop
    // ended on its own (an error, an interface that went away).
    bool Active() const;
    // True while the loop is capturing.
    bool Running() const noexcept { return FRunning.load(); }
    std::string Interface() const;
    // Why the loop ended on its own; empty while it runs.
    std::string LoopError() const;

    // Snap length for a link layer: the network and transport headers the
    // parser reads (54 bytes on Ethernet), and no more.
    static int SnapLength(TLinkLayer Layer) noexcept;

private:
    struct TOpen;
    static std::unique_ptr<TOpen> Open(const std::string& Name);
    void Loop(TOpen* Opened);
    void Stop();

    TPacketAccount& FAccount;
    std::mutex FControl;      // one StartCapture or StopCapture at a time
    mutable std::mutex FLock; // guards FOpen, FInterface, FLoopError
    std::unique_ptr<TOpen> FOpen;
    std::thread FThread;
    std::string FInterface;
    std::string FLoopError;
    std::atomic<bool> FRunning{false};
};
