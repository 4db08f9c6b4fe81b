// The LAN synchronisation's messages on arbitrary bytes. The first byte says
// how many chunk sizes follow (1 to 4, its low two bits plus one); those bytes,
// used in turn, cut the rest into the pieces a socket would deliver to the
// frame reader under the answer's cap (a size of 0 is an empty piece; a
// whole round of them ends the stream). The seeds start with such a prefix.
// A complete payload and the rest as it
// stands are each read as an answer without and with the older sums, as a
// request and as an announcement. A format error is the one expected failure;
// any other exception escapes and is a finding, and so is a broken rule
// checked here.

#include "store/SyncProtocol.h"

#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

bool SameRow(const TSyncRow& A, const TSyncRow& B)
{
    return A.UserName == B.UserName && A.Day == B.Day && A.Hour == B.Hour && A.DataIn == B.DataIn &&
           A.DataOut == B.DataOut && A.Dialup == B.Dialup;
}

void CheckRow(const TSyncRow& Row)
{
    Check(Row.UserName.size() <= MaxSyncNameLength);
    Check(Row.Day >= 0);
    Check(Row.Hour >= 0 && Row.Hour <= 23);
    Check(Row.DataIn >= 0 && Row.DataOut >= 0 && Row.Dialup >= 0);
}

// Reads Payload as an answer; true when it is one. What is read must write
// and read back as the same rows.
bool Answer(const QByteArray& Payload, bool WithOlder)
{
    QString Name;
    std::vector<TSyncRow> Rows;
    TSyncAnswer Read;
    try {
        Read = ReadSyncAnswer(
            Payload, WithOlder,
            [&](const QString& Text) {
                Check(Text.size() <= MaxSyncNameLength);
                Check(Rows.empty());
                Name = Text;
            },
            [&](const TSyncRow& Row) {
                CheckRow(Row);
                Rows.push_back(Row);
            });
    } catch (const ESyncFormatError&) {
        return false;
    }
    Check(Read.ComputerName == Name);
    Check(Read.Rows == qint64(Rows.size()));
    Check(Read.Older.has_value() == WithOlder);
    if (Read.Older)
        Check(Read.Older->Rows >= 0 && Read.Older->DataIn >= 0 && Read.Older->DataOut >= 0);

    TSyncAnswerWriter Writer(Name);
    for (const TSyncRow& Row : Rows)
        Writer.AddRow(Row);
    const QByteArray Again = Writer.Finish(Read.Older).mid(4);
    std::size_t At = 0;
    const TSyncAnswer Back = ReadSyncAnswer(
        Again, WithOlder, [&](const QString& Text) { Check(Text == Name); },
        [&](const TSyncRow& Row) {
            Check(At < Rows.size() && SameRow(Row, Rows[At]));
            ++At;
        });
    Check(At == Rows.size() && Back.Older == Read.Older);
    return true;
}

void Request(const QByteArray& Payload)
{
    const std::optional<TSyncRequest> Request = ParseSyncRequest(Payload);
    if (!Request)
        return;
    Check(Request->Command == scWholeTable || Request->Command == scRowsFrom);
    // What was taken is the start of the payload, written the same way.
    Check(Payload.startsWith(SyncRequest(Request->Command, Request->FromHour).mid(4)));
}

void Announcement(const QByteArray& Datagram)
{
    const QString Name = ParseSyncAnnouncement(Datagram);
    Check(Name.size() <= MaxAnnouncementLength / 2 && !Name.contains(QChar(0)));
    Check(Datagram.startsWith(SyncAnnouncement(Name)));
}

void Everything(const QByteArray& Payload)
{
    // An answer ends where it ends: it cannot be one with and without the
    // older sums.
    const bool Plain = Answer(Payload, false);
    const bool Older = Answer(Payload, true);
    Check(!(Plain && Older));
    Request(Payload);
    Announcement(Payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    const std::size_t Sizes = (Data[0] & 3u) + 1;
    if (Size < 1 + Sizes)
        return 0;
    const std::uint8_t* Chunks = Data + 1;
    const QByteArray Stream(reinterpret_cast<const char*>(Data + 1 + Sizes),
                            static_cast<qsizetype>(Size - 1 - Sizes));

    TSyncFrameReader Reader(MaxSyncAnswerLength);
    qsizetype Fed = 0;
    for (std::size_t I = 0, Idle = 0; Fed < Stream.size() && Idle < Sizes; ++I) {
        const qsizetype Chunk = std::min<qsizetype>(Chunks[I % Sizes], Stream.size() - Fed);
        Idle = Chunk == 0 ? Idle + 1 : 0;
        // Whether the bytes so far break the frame, told from the bytes.
        const qsizetype Now = Fed + Chunk;
        const quint32 Length = Now >= 4 ? qFromLittleEndian<quint32>(Stream.constData()) : 0;
        const bool Broken =
            Now >= 4 && (Length > MaxSyncAnswerLength || Now > 4 + qsizetype(Length));
        bool Raised = false;
        try {
            Reader.Add(Stream.constData() + Fed, Chunk);
        } catch (const ESyncFormatError&) {
            Raised = true;
        }
        Check(Raised == Broken);
        if (Raised)
            break;
        Fed = Now;
        Check(Reader.Received() == Fed);
        Check(Reader.Missing() == (Fed < 4 ? 4 - Fed : 4 + qsizetype(Length) - Fed));
        Check(Reader.Complete() == (Reader.Missing() == 0));
        if (Reader.Complete()) {
            const QByteArray Payload = Reader.Payload();
            Check(Payload == Stream.mid(4, Fed - 4));
            Everything(Payload);
            break;
        }
    }
    Everything(Stream);
    return 0;
}
