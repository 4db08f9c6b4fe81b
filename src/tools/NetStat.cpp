/*
 * Builds the rows of a connections list from the kernel's socket tables, the socket owners and the
 * byte counters, then compares, sorts and tabulates them. ReadNetStat gathers the sources and
 * hands each socket with its owner to MakeNetStatRow, which turns addresses and ports into display
 * text. Sorting works on the finished rows and parses the address texts back into numbers, so the
 * "address: port" form that MakeNetStatRow writes and the split in AddressKey must stay in step.
 */
#include "tools/NetStat.h"

#include "core/Conversion.h"
#include "core/Translation.h"
#include "core/ConnectionStats.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

bool IsPlainLoopback(const TIPAddr& Addr)
{
    static const TIPAddr V4(htonl(INADDR_LOOPBACK));
    std::array<std::uint8_t, 16> One{};
    One[15] = 1;
    static const TIPAddr V6(One);
    return Addr == V4 || Addr == V6;
}

// Splits "address: port" at its last ": " (an IPv6 address holds colons of
// its own) into a numeric key; false for texts that are not of that form.
bool AddressKey(const QString& Text, TIPAddr& Addr, int& Port)
{
    const qsizetype Split = Text.lastIndexOf(QStringLiteral(": "));
    // "*:*", the remote text of UDP rows, holds no ": " and so gets no key.
    if (Split < 0)
        return false;
    QString Host = Text.left(Split);
    // "[::]: 80" splits into "[::]" and 80; the brackets come off before parsing.
    if (Host.startsWith(u'[') && Host.endsWith(u']'))
        Host = Host.mid(1, Host.size() - 2);
    bool Ok = false;
    Port = Text.mid(Split + 2).toInt(&Ok);
    if (!Ok)
        return false;
    // A parse failure becomes "no key" here, so the exception does not escape into a running sort.
    try {
        Addr = ParseAddress(Host);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

int CompareAddressTexts(const QString& A, const QString& B)
{
    TIPAddr AddrA, AddrB;
    int PortA = 0, PortB = 0;
    const bool KeyA = AddressKey(A, AddrA, PortA), KeyB = AddressKey(B, AddrB, PortB);
    if (KeyA && KeyB) {
        if (AddrA.Ver != AddrB.Ver)
            return AddrA.Ver < AddrB.Ver ? -1 : 1;
        if (!IsSameAddress(AddrA, AddrB))
            return IsLess(AddrA, AddrB) ? -1 : 1;
        return PortA < PortB ? -1 : PortA > PortB ? 1 : 0;
    }
    if (KeyA != KeyB)
        return KeyA ? -1 : 1; // addresses before "*:*"
    return A.compare(B, Qt::CaseInsensitive);
}

// Compares instead of subtracting: the byte counts are unsigned 64-bit, so a difference could wrap
// or not fit an int.
template <class T> int Compare3(T A, T B)
{
    return A < B ? -1 : A > B ? 1 : 0;
}

} // namespace

QString NetStatAddressText(const TIPAddr& Addr, bool IsLocal, const TNetStatOptions& Options,
                           const TNameResolver& Resolver)
{
    // The unspecified address goes to no resolver. While resolving, a local one becomes this
    // computer's name; a remote one stays numeric.
    if (IsZeroAddress(Addr)) {
        if (Options.Resolve && IsLocal)
            return Options.HostName;
        return Addr.Ver == atIPv4 ? QStringLiteral("0.0.0.0") : QStringLiteral("[::]");
    }
    if (IsPlainLoopback(Addr)) {
        if (Options.Resolve)
            return IsLocal ? Options.HostName : QStringLiteral("localhost");
        return Addr.Ver == atIPv4 ? QStringLiteral("127.0.0.1") : QStringLiteral("[::1]");
    }
    if (!Options.Resolve)
        return AddressToText(Addr);
    if (IsLocal)
        return Options.HostName;
    // Reached just for remote addresses while resolving. A missing resolver or an empty name falls
    // back to the number.
    const QString Name = Resolver ? Resolver(Addr) : QString();
    return Name.isEmpty() ? AddressToText(Addr) : Name;
}

QString NetStatPortText(std::uint16_t NetworkPort, bool Tcp, const TNetStatOptions& Options)
{
    if (Options.Resolve) {
        servent Entry{};
        servent* Found = nullptr;
        char Buffer[1024];
        // The lookup takes the port in network byte order, hence no ntohs here. It can return 0
        // with no entry found, so Found is checked too; an unknown port falls through to the
        // number.
        if (getservbyport_r(NetworkPort, Tcp ? "tcp" : "udp", &Entry, Buffer, sizeof Buffer,
                            &Found) == 0 &&
            Found)
            return QString::fromLocal8Bit(Found->s_name);
    }
    return QString::number(ntohs(NetworkPort));
}

TNetStatRow MakeNetStatRow(const TSocketRow& Socket, const TSocketOwner* Owner,
                           const TNetStatOptions& Options, const TNameResolver& Resolver)
{
    const bool Tcp = Socket.Protocol == spTcp;
    TNetStatRow Row;
    if (Owner) {
        Row.Application = Owner->Name;
        Row.ApplicationPath = Owner->Path;
        Row.Pid = Owner->Pid;
    }
    // Covers a socket without an owner as well as an owner whose name is empty; the latter keeps
    // its Pid and path.
    if (Row.Application.isEmpty())
        Row.Application = Tr("System");
    Row.Protocol = Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    Row.Local = NetStatAddressText(Socket.LocalAddr, true, Options, Resolver) +
                QStringLiteral(": ") + NetStatPortText(Socket.LocalPort, Tcp, Options);
    // A TCP socket without a peer, such as a listening one, gets the fixed port text 0 and no
    // service lookup.
    if (!Tcp)
        Row.Remote = QStringLiteral("*:*");
    else if (IsZeroAddress(Socket.RemoteAddr))
        Row.Remote =
            NetStatAddressText(Socket.RemoteAddr, false, Options, Resolver) + QStringLiteral(": 0");
    else
        Row.Remote = NetStatAddressText(Socket.RemoteAddr, false, Options, Resolver) +
                     QStringLiteral(": ") + NetStatPortText(Socket.RemotePort, Tcp, Options);
    if (Tcp)
        Row.State = TcpStateName(Socket.State);
    TConnectionStats Stats;
    // TCP counters are keyed by both endpoints, UDP counters by the local endpoint alone.
    // Addresses and ports go into the key as the socket row holds them, not converted.
    const bool Known =
        Tcp ? TcpConnectionStats().Find(TTcpConnectionKey(Socket.LocalAddr, Socket.LocalPort,
                                                          Socket.RemoteAddr, Socket.RemotePort),
                                        Stats)
            : UdpConnectionStats().Find(TUdpConnectionKey(Socket.LocalAddr, Socket.LocalPort),
                                        Stats);
    // Without counters the two texts stay empty while the numbers stay 0, so such rows sort
    // together with real zeros.
    if (Known) {
        Row.BytesIn = Stats.BytesIn;
        Row.BytesOut = Stats.BytesOut;
        Row.Received = FormatVolume(Stats.BytesIn);
        Row.Sent = FormatVolume(Stats.BytesOut);
    }
    return Row;
}

std::vector<TNetStatRow> ReadNetStat(const TNetStatOptions& Options, const TNameResolver& Resolver,
                                     QStringList* Errors)
{
    // Owners are read once, before the sockets; a socket opened in between can therefore appear
    // without its owner.
    const QHash<std::uint32_t, TSocketOwner> Owners = ReadSocketOwners();
    RefreshConnectionStats();
    // One lookup per address and refresh.
    QHash<QString, QString> Names;
    const TNameResolver Cached = [&Names, &Resolver](const TIPAddr& Addr) {
        const QString Key = AddressToText(Addr);
        const auto Known = Names.constFind(Key);
        if (Known != Names.constEnd())
            return *Known;
        // Empty results are stored too, so an address without a name is not looked up again during
        // this refresh.
        const QString Name = Resolver ? Resolver(Addr) : QString();
        Names.insert(Key, Name);
        return Name;
    };
    std::vector<TNetStatRow> Rows;
    for (const int Family : {AF_INET, AF_INET6})
        for (const TSocketProtocol Protocol : {spTcp, spUdp}) {
            if (Protocol == spUdp && Options.OnlyEstablished)
                continue;
            std::vector<TSocketRow> Sockets;
            QString Error;
            // A failed table is skipped and the remaining ones are still read, so the result may
            // be partial; Errors tells which case it was.
            if (!ReadSocketTable(Protocol, Family, Sockets, &Error)) {
                if (Errors)
                    *Errors << Error;
                continue;
            }
            for (const TSocketRow& Socket : Sockets) {
                if (Options.OnlyEstablished && Socket.State != tsEstablished)
                    continue;
                // Inode 0 means no socket object and is never looked up. The pointer passed on
                // refers into Owners, which outlives the loop.
                const auto Owner =
                    Socket.Inode ? Owners.constFind(Socket.Inode) : Owners.constEnd();
                Rows.push_back(MakeNetStatRow(
                    Socket, Owner != Owners.constEnd() ? &*Owner : nullptr, Options, Cached));
            }
        }
    return Rows;
}

// Column follows the order of NetStatColumns and TNetStatRow::Cells(); a change to one needs the
// others changed. Resolve must tell how the rows were made, since names cannot be compared as
// numbers.
int CompareNetStatRows(const TNetStatRow& A, const TNetStatRow& B, int Column, bool Resolve)
{
    switch (Column) {
    case 0:
        return A.Application.compare(B.Application, Qt::CaseInsensitive);
    case 1:
        return A.Protocol.compare(B.Protocol, Qt::CaseInsensitive);
    case 2:
        return Resolve ? A.Local.compare(B.Local, Qt::CaseInsensitive)
                       : CompareAddressTexts(A.Local, B.Local);
    case 3:
        return Resolve ? A.Remote.compare(B.Remote, Qt::CaseInsensitive)
                       : CompareAddressTexts(A.Remote, B.Remote);
    case 4:
        return A.State.compare(B.State, Qt::CaseInsensitive);
    case 5:
        // Uses the raw count, because formatted volumes would not sort by size as text.
        return Compare3(A.BytesIn, B.BytesIn);
    case 6:
        return Compare3(A.BytesOut, B.BytesOut);
    }
    throw EAssertionFailed(QStringLiteral("netstat"),
                           QStringLiteral("unknown sort column %1").arg(Column));
}

void SortNetStatRows(std::vector<TNetStatRow>& Rows, int Column, bool Ascending, bool Resolve)
{
    std::stable_sort(Rows.begin(), Rows.end(),
                     [Column, Ascending, Resolve](const TNetStatRow& A, const TNetStatRow& B) {
                         const int C = CompareNetStatRows(A, B, Column, Resolve);
                         // Descending order tests C > 0 rather than negating C < 0: equal rows
                         // must yield false both ways, as the sort requires a strict order, and
                         // they keep their previous sequence.
                         return Ascending ? C < 0 : C > 0;
                     });
}

QStringList NetStatColumns()
{
    return {Tr("Application"), Tr("Protocol"), Tr("Local Address"), Tr("Remote Address"),
            Tr("State"),       Tr("Received"), Tr("Sent")};
}

TTextTable NetStatTextTable(const std::vector<TNetStatRow>& Rows)
{
    TTextTable Table;
    Table.Columns = NetStatColumns();
    // Rows are taken in the given order, so the table keeps the caller's sort.
    for (const TNetStatRow& Row : Rows)
        Table.Rows << Row.Cells();
    return Table;
}

// Answers false when the process is gone or its stat file cannot be read.
bool CanTerminateProcess(std::uint32_t Pid, const QString& ProcRoot)
{
    if (Pid <= 1)
        return false;
    QFile Stat(ProcRoot + QStringLiteral("/%1/stat").arg(Pid));
    if (!Stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray Text = Stat.readAll();
    // The fields after the name in parentheses: state, ppid, pgrp, session,
    // tty, tpgid, flags.
    const QList<QByteArray> Fields = Text.mid(Text.lastIndexOf(')') + 1).simplified().split(' ');
    if (Fields.size() < 7)
        return false;
    constexpr unsigned PF_KTHREAD = 0x00200000;
    // Field 6 is the flags word: 4194560 (0x400100) lacks the bit and gives true, 69238880
    // (0x4208060) has it and gives false.
    return (Fields[6].toUInt() & PF_KTHREAD) == 0;
}
