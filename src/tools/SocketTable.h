#pragma once

#include "core/IPUtil.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

// The sockets of the system as the kernel lists them (NETLINK_SOCK_DIAG, the
// source `ss` reads), and the processes that hold them (/proc/<pid>/fd).

enum TSocketProtocol : int
{
    spTcp = 0,
    spUdp = 1,
};

// TCP states as the connections list numbers them.
enum TTcpState : int
{
    tsClosed = 1,
    tsListening = 2,
    tsSynSent = 3,
    tsSynReceived = 4,
    tsEstablished = 5,
    tsFinWait = 6,
    tsFinWait2 = 7,
    tsCloseWait = 8,
    tsClosing = 9,
    tsLastAck = 10,
    tsTimeWait = 11,
    tsDeleteTcb = 12,
};

// The list's state number of a Linux TCP state (include/net/tcp_states.h);
// 0 for a number the kernel does not define.
int TcpStateFromLinux(int LinuxState);
// "ESTABLISHED", "LISTENING", ...; an internal error outside 1 to 12.
QString TcpStateName(int State);

struct TSocketRow
{
    TSocketProtocol Protocol = spTcp;
    TIPAddr LocalAddr;
    std::uint16_t LocalPort = 0; // network byte order, as the kernel reports it
    TIPAddr RemoteAddr;
    std::uint16_t RemotePort = 0; // network byte order
    int State = 0;                // TTcpState for TCP; 0 for UDP
    bool Connected = false;       // UDP: the socket has a peer
    std::uint32_t Inode = 0;      // 0: no socket object (TIME_WAIT, SYN_RECV)
    std::uint32_t Uid = 0;
};

// Every socket of one protocol and family (AF_INET, AF_INET6) in the network
// namespace of the calling thread. False, with Error set, when the kernel
// cannot be asked (no sock_diag support for the protocol, for instance).
bool ReadSocketTable(TSocketProtocol Protocol, int Family, std::vector<TSocketRow>& Rows,
                     QString* Error = nullptr);

struct TSocketOwner
{
    std::uint32_t Pid = 0;
    QString Name; // the process name (comm), as ps and ss show it
    QString Path; // the program file; empty when it cannot be read
};

// Socket inode -> the process holding it (the lowest process id when several
// share it). Processes of other users whose descriptors cannot be read are
// absent: their rows show no owner.
QHash<std::uint32_t, TSocketOwner>
ReadSocketOwners(const QString& ProcRoot = QStringLiteral("/proc"));
