#pragma once

#include "core/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// The messages of the LAN synchronisation, free of sockets.
//
// Announcement (UDP, port SyncPort): the computer's name in UTF-16
// little-endian, without terminator.
//
// TCP (port SyncPort), both ways: a 32-bit little-endian payload length, then
// the payload. A request is a signed 32-bit command: 0 asks for the whole
// hourly table; 1, followed by a signed 32-bit hour number H (day x 24 +
// hour), for the rows from hour H on (servers that know only command 0
// close the connection without an answer). The answer is a typed value
// stream: "TPF0", the server's computer name, 0x01, per row USER_NAME, DAY,
// HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION, then 0x00. The answer to command
// 1 goes on with three integers: the number of the server's rows before H
// and their received and sent sums, so that the asking side can tell that
// what it holds of those hours is still what the server has.
//
// Values: a tag byte, then the data, little-endian. Integers take the
// smallest of 0x02 (8-bit), 0x03 (16-bit), 0x04 (32-bit), 0x13 (64-bit).
// Strings: 0x06 (8-bit length, ASCII, shorter than 256 bytes), 0x0C (32-bit
// length, ASCII), 0x14 (32-bit length, UTF-8, for text with non-ASCII
// characters whose UTF-8 form is shorter than two bytes a character), 0x12
// (32-bit count of UTF-16 units, then the units; everything else, the empty
// text too).

constexpr quint16 SyncPort = 8703;
// The longest announcement read; names of more than 16 characters are cut
// by the sender's datagram, never by the reader.
constexpr int MaxAnnouncementLength = 512;
// The longest request payload a server reads, and the longest answer a
// client reads: ten million rows, far beyond any record.
constexpr quint32 MaxSyncRequestLength = 64;
constexpr quint32 MaxSyncAnswerLength = 256u * 1024 * 1024;
// The longest computer or user name taken from a peer.
constexpr int MaxSyncNameLength = 256;

enum TSyncCommand : qint32
{
    scWholeTable = 0,
    scRowsFrom = 1,
};

// A message that does not follow the format; the text says where.
class ESyncFormatError final : public Exception
{
public:
    using Exception::Exception;
};

struct TSyncRow
{
    QString UserName;
    qint32 Day = 0;
    qint32 Hour = 0;
    qint64 DataIn = 0;
    qint64 DataOut = 0;
    qint32 Dialup = 0;
};

// What the answer to scRowsFrom says of the rows before its hour.
struct TSyncOlder
{
    qint64 Rows = 0;
    qint64 DataIn = 0;
    qint64 DataOut = 0;
    bool operator==(const TSyncOlder&) const = default;
};

// --- Writing -------------------------------------------------------------

void AppendSyncInteger(QByteArray& Out, qint64 Value);
void AppendSyncString(QByteArray& Out, const QString& Value);
// The 4-byte length, then Payload.
QByteArray SyncFrame(const QByteArray& Payload);
QByteArray SyncRequest(TSyncCommand Command, qint32 FromHour = 0);
QByteArray SyncAnnouncement(const QString& ComputerName);

// An answer built row by row.
class TSyncAnswerWriter
{
public:
    explicit TSyncAnswerWriter(const QString& ComputerName);
    void AddRow(const TSyncRow& Row);
    // Closes the list; Older for an answer to scRowsFrom.
    QByteArray Finish(const std::optional<TSyncOlder>& Older = std::nullopt);
    qint64 Rows() const { return FRows; }

private:
    QByteArray FPayload;
    qint64 FRows = 0;
};

// --- Reading ---------------------------------------------------------------

struct TSyncRequest
{
    TSyncCommand Command = scWholeTable;
    qint32 FromHour = 0;
};
// The request in a payload; nothing for a command this program does not know
// or a payload that is too short.
std::optional<TSyncRequest> ParseSyncRequest(const QByteArray& Payload);

// The name in an announcement, up to its first zero character; empty when
// the datagram holds none.
QString ParseSyncAnnouncement(const QByteArray& Datagram);

// Reads an answer: the server's computer name first (Name may raise to refuse
// it before any row is read), each row, and with WithOlder the three
// integers after the list. Raises ESyncFormatError: a wrong signature, tag,
// length, a value out of range (a negative count, an hour outside 0..23), a
// name too long, bytes missing or left over.
struct TSyncAnswer
{
    QString ComputerName;
    qint64 Rows = 0;
    std::optional<TSyncOlder> Older;
};
TSyncAnswer ReadSyncAnswer(const QByteArray& Payload, bool WithOlder,
                           const std::function<void(const QString& Name)>& Name,
                           const std::function<void(const TSyncRow& Row)>& Row);

// Assembles one framed message from what a socket delivers.
class TSyncFrameReader
{
public:
    explicit TSyncFrameReader(quint32 MaxLength) : FMaxLength(MaxLength) {}
    // Appends Data; raises ESyncFormatError when the announced length is
    // above the cap or more bytes come than it announced.
    void Add(const char* Data, qsizetype Size);
    bool Complete() const;
    // How many more bytes the message needs (4 before its length is known).
    qsizetype Missing() const;
    // The payload of a complete message.
    QByteArray Payload() const;
    qsizetype Received() const { return FData.size(); }

private:
    quint32 FMaxLength;
    QByteArray FData;
};
