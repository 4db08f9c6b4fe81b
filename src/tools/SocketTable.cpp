/*
 * Asks the kernel over a netlink socket for the sockets of one protocol and address family, and
 * separately walks the proc tree for the processes that hold them. ReadSocketTable sends one dump
 * request and turns each reply record into a TSocketRow, with AddressOf and TcpStateFromLinux
 * translating the kernel's form. ReadSocketOwners works independently; its map is keyed by inode,
 * which is what joins a row to its owner. The two are snapshots of different moments, so a row's
 * inode may have no entry in the map.
 */
#include "tools/SocketTable.h"

#include "core/Exceptions.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Closes a descriptor on every path.
struct TFd
{
    int Fd;
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Always returns false, so that a caller can set the message and leave in one return statement; a
// null Error drops the text.
bool Fail(QString* Error, const QString& Text)
{
    if (Error)
        *Error = Text;
    return false;
}

// For IPv4 only the first word is in use and it is passed on without a byte swap; any other family
// is taken as IPv6, whose 16 bytes are already in address order.
TIPAddr AddressOf(int Family, const __be32 (&Words)[4])
{
    if (Family == AF_INET)
        return TIPAddr(static_cast<std::uint32_t>(Words[0]));
    std::array<std::uint8_t, 16> Bytes;
    std::memcpy(Bytes.data(), Words, 16);
    return TIPAddr(Bytes);
}

} // namespace

// The two numberings differ: Linux 1 becomes 5 (tsEstablished) and Linux 10 becomes 2
// (tsListening). ReadSocketTable relies on the 0 to leave out a TCP record whose state is not
// listed here.
int TcpStateFromLinux(int LinuxState)
{
    // include/net/tcp_states.h
    switch (LinuxState) {
    case 1: // TCP_ESTABLISHED
        return tsEstablished;
    case 2: // TCP_SYN_SENT
        return tsSynSent;
    case 3:  // TCP_SYN_RECV
    case 12: // TCP_NEW_SYN_RECV: a request not yet a socket
        return tsSynReceived;
    case 4: // TCP_FIN_WAIT1
        return tsFinWait;
    case 5: // TCP_FIN_WAIT2
        return tsFinWait2;
    case 6: // TCP_TIME_WAIT
        return tsTimeWait;
    case 7: // TCP_CLOSE
        return tsClosed;
    case 8: // TCP_CLOSE_WAIT
        return tsCloseWait;
    case 9: // TCP_LAST_ACK
        return tsLastAck;
    case 10: // TCP_LISTEN
        return tsListening;
    case 11: // TCP_CLOSING
        return tsClosing;
    }
    return 0;
}

QString TcpStateName(int State)
{
    static const char* const Names[] = {"CLOSED",      "LISTENING", "SYN_SENT",  "SYN_RECEIVED",
                                        "ESTABLISHED", "FIN_WAIT",  "FIN_WAIT2", "CLOSE_WAIT",
                                        "CLOSING",     "LAST_ACK",  "TIME_WAIT", "DELETE_TCB"};
    // State 1 is the first name, so 5 reads Names[4], ESTABLISHED. The 0 of a UDP row throws here,
    // so callers must ask for TCP rows only.
    if (State < 1 || State > 12)
        throw EAssertionFailed(QStringLiteral("netstat"),
                               QStringLiteral("unknown TCP state %1").arg(State));
    return QString::fromLatin1(Names[State - 1]);
}

// Rows is appended to and not cleared, so several tables can be collected in one vector; rows
// added before a failure stay in it.
bool ReadSocketTable(TSocketProtocol Protocol, int Family, std::vector<TSocketRow>& Rows,
                     QString* Error)
{
    const TFd Socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (Socket.Fd < 0)
        return Fail(Error, QStringLiteral("cannot open a socket-diagnostics socket: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct
    {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } Message{};
    Message.Header.nlmsg_len = sizeof Message;
    Message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    Message.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    Message.Header.nlmsg_seq = 1;
    Message.Request.sdiag_family = static_cast<__u8>(Family);
    Message.Request.sdiag_protocol = Protocol == spTcp ? IPPROTO_TCP : IPPROTO_UDP;
    Message.Request.idiag_states = ~0u; // every state
    sockaddr_nl Kernel{};
    Kernel.nl_family = AF_NETLINK;
    if (::sendto(Socket.Fd, &Message, sizeof Message, 0, reinterpret_cast<sockaddr*>(&Kernel),
                 sizeof Kernel) < 0)
        return Fail(Error, QStringLiteral("cannot ask the kernel for its sockets: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));

    // Aligned because the bytes are read as nlmsghdr in place; one buffer per thread keeps 32 KiB
    // off the stack without sharing it between threads.
    alignas(nlmsghdr) static thread_local char Buffer[32768];
    // A dump can arrive as several datagrams with several records each. Only NLMSG_DONE ends it
    // with success; data that stops without it counts as a failure.
    for (;;) {
        const ssize_t Length = ::recv(Socket.Fd, Buffer, sizeof Buffer, 0);
        if (Length < 0) {
            if (errno == EINTR)
                continue;
            return Fail(Error, QStringLiteral("reading the kernel's socket list failed: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (Length == 0)
            return Fail(Error, QStringLiteral("the kernel's socket list ended early"));
        int Left = static_cast<int>(Length);
        for (auto* Header = reinterpret_cast<nlmsghdr*>(Buffer); NLMSG_OK(Header, Left);
             Header = NLMSG_NEXT(Header, Left)) {
            if (Header->nlmsg_type == NLMSG_DONE)
                return true;
            if (Header->nlmsg_type == NLMSG_ERROR) {
                const auto* Err = static_cast<const nlmsgerr*>(NLMSG_DATA(Header));
                // The kernel sends the error as a negative errno, hence the sign change.
                return Fail(Error, QStringLiteral("the kernel cannot list these sockets: %1")
                                       .arg(QString::fromLocal8Bit(std::strerror(-Err->error))));
            }
            if (Header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                Header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* Diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(Header));
            TSocketRow Row;
            Row.Protocol = Protocol;
            Row.LocalAddr = AddressOf(Diag->idiag_family, Diag->id.idiag_src);
            Row.RemoteAddr = AddressOf(Diag->idiag_family, Diag->id.idiag_dst);
            Row.LocalPort = Diag->id.idiag_sport;
            Row.RemotePort = Diag->id.idiag_dport;
            Row.Inode = Diag->idiag_inode;
            Row.Uid = Diag->idiag_uid;
            if (Protocol == spTcp)
                Row.State = TcpStateFromLinux(Diag->idiag_state);
            else
                Row.Connected = Diag->idiag_state == 1; // TCP_ESTABLISHED: connect() was called
            if (Protocol == spUdp || Row.State != 0)
                Rows.push_back(Row);
        }
    }
}

QHash<std::uint32_t, TSocketOwner> ReadSocketOwners(const QString& ProcRoot)
{
    QHash<std::uint32_t, TSocketOwner> Owners;
    const QByteArray Root = ProcRoot.toLocal8Bit();
    DIR* Proc = ::opendir(Root.constData());
    if (!Proc)
        return Owners;
    while (const dirent* Entry = ::readdir(Proc)) {
        char* End = nullptr;
        const unsigned long Pid = std::strtoul(Entry->d_name, &End, 10);
        // Only names that are a whole positive number are processes: "self" stops at its first
        // letter and is skipped.
        if (End == Entry->d_name || *End != '\0' || Pid == 0)
            continue;
        const QByteArray FdDir = Root + '/' + Entry->d_name + "/fd";
        const int DirFd = ::open(FdDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DirFd < 0)
            continue; // another user's process, or gone
        // On success the stream owns DirFd; only when this fails is it closed by hand.
        DIR* Fds = ::fdopendir(DirFd);
        if (!Fds) {
            ::close(DirFd);
            continue;
        }
        TSocketOwner Owner;
        bool Named = false;
        while (const dirent* Fd = ::readdir(Fds)) {
            if (Fd->d_name[0] == '.')
                continue;
            char Target[64];
            const ssize_t Length = ::readlinkat(DirFd, Fd->d_name, Target, sizeof Target - 1);
            // The length test also covers the -1 of a failed read, and it comes first because
            // readlinkat writes no terminating zero.
            if (Length <= 8 || std::strncmp(Target, "socket:[", 8) != 0)
                continue;
            Target[Length] = '\0';
            const std::uint32_t Inode =
                static_cast<std::uint32_t>(std::strtoul(Target + 8, nullptr, 10));
            // Directory order does not matter: if processes 100 and 250 share an inode, 100 stays
            // when it came first and replaces 250 when it came second.
            const auto Known = Owners.constFind(Inode);
            if (Known != Owners.constEnd() && Known->Pid <= Pid)
                continue;
            // Name and path are read once per process and only when it gains a socket, which
            // spares the file reads for the others.
            if (!Named) {
                Owner.Pid = static_cast<std::uint32_t>(Pid);
                QFile Comm(QString::fromLocal8Bit(Root + '/' + Entry->d_name + "/comm"));
                if (Comm.open(QIODevice::ReadOnly))
                    Owner.Name = QString::fromLocal8Bit(Comm.readAll()).trimmed();
                char Exe[4096];
                const ssize_t ExeLength = ::readlink(
                    (Root + '/' + Entry->d_name + "/exe").constData(), Exe, sizeof Exe - 1);
                if (ExeLength > 0)
                    Owner.Path = QString::fromLocal8Bit(Exe, static_cast<int>(ExeLength));
                Named = true;
            }
            Owners.insert(Inode, Owner);
        }
        ::closedir(Fds); // closes DirFd
    }
    ::closedir(Proc);
    return Owners;
}
