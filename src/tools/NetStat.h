#pragma once

#include "reports/TableExport.h"
#include "tools/SocketTable.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

// The rows of the connections list: every TCP and UDP endpoint of the
// system with its owner, addresses, state and the bytes the connection
// tables counted for it.

struct TNetStatOptions
{
    bool Resolve = false;         // host and service names instead of numbers
    bool OnlyEstablished = false; // TCP in state ESTABLISHED only, no UDP
    QString HostName;             // this computer's name
};

// Reverse lookup of an address: the host name, or empty when it has none.
using TNameResolver = std::function<QString(const TIPAddr&)>;

struct TNetStatRow
{
    QString Application;     // the owner's name, or "System"
    QString ApplicationPath; // the owner's program file; empty when unknown
    QString Protocol;        // "TCP" or "UDP"
    QString Local, Remote, State;
    QString Received, Sent; // volumes; empty when the tables do not know the connection
    std::uint32_t Pid = 0;  // 0: unknown
    std::uint64_t BytesIn = 0, BytesOut = 0;

    // Caption and the six sub-items, in column order.
    QStringList Cells() const
    {
        return {Application, Protocol, Local, Remote, State, Received, Sent};
    }
};

// "0.0.0.0", "[::]", "127.0.0.1", a name... as the list shows an address.
QString NetStatAddressText(const TIPAddr& Addr, bool IsLocal, const TNetStatOptions& Options,
                           const TNameResolver& Resolver);
// The port (network byte order) as a number, or its service name when
// resolving and the services database knows it.
QString NetStatPortText(std::uint16_t NetworkPort, bool Tcp, const TNetStatOptions& Options);

// One row; Owner is null when no readable process holds the socket.
TNetStatRow MakeNetStatRow(const TSocketRow& Socket, const TSocketOwner* Owner,
                           const TNetStatOptions& Options, const TNameResolver& Resolver);

// TCP and UDP over IPv4, then over IPv6, as the kernel lists them. A table
// the kernel cannot give adds nothing; Errors collects why.
std::vector<TNetStatRow> ReadNetStat(const TNetStatOptions& Options,
                                     const TNameResolver& Resolver = ReverseLookup,
                                     QStringList* Errors = nullptr);

// The comparison of the list's sort for Column (0 to 6), ascending; the
// addresses compare numerically (address, then port) unless names are shown.
int CompareNetStatRows(const TNetStatRow& A, const TNetStatRow& B, int Column, bool Resolve);
void SortNetStatRows(std::vector<TNetStatRow>& Rows, int Column, bool Ascending, bool Resolve);

// The list's content for the clipboard and the exports.
TTextTable NetStatTextTable(const std::vector<TNetStatRow>& Rows);
QStringList NetStatColumns();

// Whether the process of a row may be ended from the list: not unknown, not
// init, not a kernel thread.
bool CanTerminateProcess(std::uint32_t Pid, const QString& ProcRoot = QStringLiteral("/proc"));
