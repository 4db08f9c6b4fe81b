/*
 * Turns sync requests, answers and name announcements into bytes and back. Requests and answers
 * travel as frames, a 32-bit length followed by the payload, while an announcement is bare UTF-16
 * text. The receiving side feeds its bytes to TSyncFrameReader until nothing is missing, then
 * hands the payload to ParseSyncRequest or ReadSyncAnswer. The values of an answer carry a
 * one-byte tag for type and width but no name, so writer and reader must agree on the order of the
 * fields. Malformed answers and frames raise ESyncFormatError, whereas an unusable request merely
 * yields no value.
 */
#include "store/SyncProtocol.h"

#include <QtEndian>
#include <limits>

namespace {

// These numbers go over the wire, so changing one breaks the exchange with computers that run
// another build. None of them is zero, which lets a zero byte mark the end of the list.
enum TTag : quint8
{
    vaList = 0x01,
    vaInt8 = 0x02,
    vaInt16 = 0x03,
    vaInt32 = 0x04,
    vaString = 0x06,
    vaLString = 0x0C,
    vaWString = 0x12,
    vaInt64 = 0x13,
    vaUTF8String = 0x14,
};

const QByteArray Signature = QByteArrayLiteral("TPF0");

// T alone decides how many bytes go out, so callers name it explicitly. The quint32 258 becomes 02
// 01 00 00.
template <typename T> void AppendLE(QByteArray& Out, T Value)
{
    char Bytes[sizeof(T)];
    qToLittleEndian(Value, Bytes);
    Out.append(Bytes, sizeof(T));
}

// Reads the value stream of a payload; every read is checked against what is
// left.
class TValueReader
{
public:
    explicit TValueReader(const QByteArray& Data) : FData(Data) {}

    qsizetype Left() const { return FData.size() - FPos; }

    // The pointer leads into the payload itself and is valid only as long as that is. On failure
    // the position stays where it was; What serves only the error text.
    const char* Take(qsizetype Count, const char* What)
    {
        if (Count < 0 || Count > Left())
            throw ESyncFormatError(
                QStringLiteral("the message ends inside %1").arg(QLatin1String(What)));
        const char* At = FData.constData() + FPos;
        FPos += Count;
        return At;
    }
    template <typename T> T Read(const char* What)
    {
        return qFromLittleEndian<T>(Take(sizeof(T), What));
    }
    quint8 Byte(const char* What) { return Read<quint8>(What); }
    // The next byte without reading it; raises at the end.
    quint8 Peek(const char* What)
    {
        if (Left() < 1)
            throw ESyncFormatError(
                QStringLiteral("the message ends before %1").arg(QLatin1String(What)));
        return quint8(FData[FPos]);
    }

    // Accepts whichever width the sender chose and extends the sign: 03 2C 01 gives 300. Without
    // Wide a 64-bit tag is refused even for a small value, so the result fits the qint32 that
    // callers cast it to.
    qint64 Integer(const char* What, bool Wide)
    {
        const quint8 Tag = Byte(What);
        switch (Tag) {
        case vaInt8:
            return Read<qint8>(What);
        case vaInt16:
            return Read<qint16>(What);
        case vaInt32:
            return Read<qint32>(What);
        case vaInt64:
            if (Wide)
                return Read<qint64>(What);
            break;
        default:
            break;
        }
        throw ESyncFormatError(QStringLiteral("tag 0x%1 where %2 should be")
                                   .arg(Tag, 2, 16, QLatin1Char('0'))
                                   .arg(QLatin1String(What)));
    }

    // The length counts bytes, except behind vaWString, where it counts UTF-16 units of two bytes
    // each.
    QString String(const char* What)
    {
        const quint8 Tag = Byte(What);
        quint32 Length = 0;
        switch (Tag) {
        case vaString:
            Length = Byte(What);
            break;
        case vaLString:
        case vaUTF8String:
        case vaWString:
            Length = Read<quint32>(What);
            break;
        default:
            throw ESyncFormatError(QStringLiteral("tag 0x%1 where %2 should be")
                                       .arg(Tag, 2, 16, QLatin1Char('0'))
                                       .arg(QLatin1String(What)));
        }
        // 64-bit arithmetic: a length near 2^32 must not wrap.
        const qint64 Bytes = Tag == vaWString ? qint64(Length) * 2 : qint64(Length);
        if (Bytes > Left())
            throw ESyncFormatError(
                QStringLiteral("the message ends inside %1").arg(QLatin1String(What)));
        const qint64 Units = Tag == vaWString ? qint64(Length) : Bytes;
        // A coarse limit before any text is allocated. A UTF-16 unit takes at most three bytes in
        // UTF-8, so a name of permitted length stays below four times the limit; the exact check
        // follows the decoding.
        if (Units > qint64(MaxSyncNameLength) * 4)
            throw ESyncFormatError(QStringLiteral("%1 is too long").arg(QLatin1String(What)));
        const char* At = Take(qsizetype(Bytes), What);
        QString Text;
        if (Tag == vaWString) {
            Text.resize(qsizetype(Length));
            for (quint32 I = 0; I < Length; ++I)
                Text[I] = QChar(qFromLittleEndian<quint16>(At + 2 * I));
        } else if (Tag == vaUTF8String) {
            Text = QString::fromUtf8(At, qsizetype(Bytes));
        } else {
            Text = QString::fromLatin1(At, qsizetype(Bytes));
        }
        if (Text.size() > MaxSyncNameLength)
            throw ESyncFormatError(QStringLiteral("%1 is too long").arg(QLatin1String(What)));
        return Text;
    }

private:
    // A reference, not a copy: the payload must outlive the reader.
    const QByteArray& FData;
    qsizetype FPos = 0;
};

// Both bounds are permitted values. Returning the value lets a caller check and narrow it in one
// expression.
qint64 CheckRange(qint64 Value, qint64 Low, qint64 High, const char* What)
{
    if (Value < Low || Value > High)
        throw ESyncFormatError(
            QStringLiteral("%1 %2 is out of range").arg(QLatin1String(What)).arg(Value));
    return Value;
}

} // namespace

// Picks the narrowest type that holds the value: 127 becomes 02 7F, 128 becomes 03 80 00.
void AppendSyncInteger(QByteArray& Out, qint64 Value)
{
    if (Value >= std::numeric_limits<qint8>::min() && Value <= std::numeric_limits<qint8>::max()) {
        Out.append(char(vaInt8));
        AppendLE<qint8>(Out, qint8(Value));
    } else if (Value >= std::numeric_limits<qint16>::min() &&
               Value <= std::numeric_limits<qint16>::max()) {
        Out.append(char(vaInt16));
        AppendLE<qint16>(Out, qint16(Value));
    } else if (Value >= std::numeric_limits<qint32>::min() &&
               Value <= std::numeric_limits<qint32>::max()) {
        Out.append(char(vaInt32));
        AppendLE<qint32>(Out, qint32(Value));
    } else {
        Out.append(char(vaInt64));
        AppendLE<qint64>(Out, Value);
    }
}

void AppendSyncString(QByteArray& Out, const QString& Value)
{
    // An empty string counts as not ASCII and ends up in the UTF-16 form with length zero.
    bool Ascii = !Value.isEmpty();
    for (const QChar C : Value)
        Ascii = Ascii && C.unicode() < 0x80;
    if (Ascii) {
        const QByteArray Bytes = Value.toLatin1();
        // The short form has a single length byte, so 255 characters are its maximum.
        if (Bytes.size() < 256) {
            Out.append(char(vaString));
            Out.append(char(quint8(Bytes.size())));
        } else {
            Out.append(char(vaLString));
            AppendLE<quint32>(Out, quint32(Bytes.size()));
        }
        Out.append(Bytes);
        return;
    }
    // A lone surrogate has no UTF-8 form (Qt writes '?'): UTF-16 keeps it.
    const QByteArray Utf8 = Value.toUtf8();
    // UTF-8 is used only when it is strictly shorter: "José" takes 5 bytes against 8, but "é"
    // alone takes 2 either way and goes out as UTF-16.
    if (!Value.isEmpty() && Value.isValidUtf16() && Utf8.size() < 2 * Value.size()) {
        Out.append(char(vaUTF8String));
        AppendLE<quint32>(Out, quint32(Utf8.size()));
        Out.append(Utf8);
        return;
    }
    Out.append(char(vaWString));
    AppendLE<quint32>(Out, quint32(Value.size()));
    for (const QChar C : Value)
        AppendLE<quint16>(Out, C.unicode());
}

// The length does not count its own four bytes: a payload of 4 bytes gives a frame of 8, starting
// 04 00 00 00.
QByteArray SyncFrame(const QByteArray& Payload)
{
    QByteArray Out;
    Out.reserve(4 + Payload.size());
    AppendLE<quint32>(Out, quint32(Payload.size()));
    Out.append(Payload);
    return Out;
}

// Requests are plain 32-bit numbers without tags. FromHour is sent only with scRowsFrom and
// ignored otherwise.
QByteArray SyncRequest(TSyncCommand Command, qint32 FromHour)
{
    QByteArray Payload;
    AppendLE<qint32>(Payload, Command);
    if (Command == scRowsFrom)
        AppendLE<qint32>(Payload, FromHour);
    return SyncFrame(Payload);
}

QByteArray SyncAnnouncement(const QString& ComputerName)
{
    // Neither length nor terminator is written; the datagram's size delimits the name. The limit
    // is in bytes, hence half as many characters.
    QByteArray Out;
    for (const QChar C : ComputerName.left(MaxAnnouncementLength / 2))
        AppendLE<quint16>(Out, C.unicode());
    return Out;
}

TSyncAnswerWriter::TSyncAnswerWriter(const QString& ComputerName)
{
    // Leaves the list open, so that rows can be appended directly until Finish closes it.
    FPayload.append(Signature);
    AppendSyncString(FPayload, ComputerName);
    FPayload.append(char(vaList));
}

// The six values must keep the order in which ReadSyncAnswer takes them; nothing separates one row
// from the next.
void TSyncAnswerWriter::AddRow(const TSyncRow& Row)
{
    AppendSyncString(FPayload, Row.UserName);
    AppendSyncInteger(FPayload, Row.Day);
    AppendSyncInteger(FPayload, Row.Hour);
    AppendSyncInteger(FPayload, Row.DataIn);
    AppendSyncInteger(FPayload, Row.DataOut);
    AppendSyncInteger(FPayload, Row.Dialup);
    ++FRows;
}

// Call it once, after the last row: it appends to the kept payload, so a second call would add
// another end mark. The sums follow the list without any sign that they are there, so the receiver
// has to know whether it asked for them.
QByteArray TSyncAnswerWriter::Finish(const std::optional<TSyncOlder>& Older)
{
    FPayload.append(char(0));
    if (Older) {
        AppendSyncInteger(FPayload, Older->Rows);
        AppendSyncInteger(FPayload, Older->DataIn);
        AppendSyncInteger(FPayload, Older->DataOut);
    }
    return SyncFrame(FPayload);
}

// Bytes beyond the ones needed are ignored, so a longer request is still understood.
std::optional<TSyncRequest> ParseSyncRequest(const QByteArray& Payload)
{
    if (Payload.size() < 4)
        return std::nullopt;
    TSyncRequest Request;
    const qint32 Command = qFromLittleEndian<qint32>(Payload.constData());
    if (Command == scWholeTable) {
        Request.Command = scWholeTable;
        return Request;
    }
    // A request for recent rows that lacks its hour gets no value; it is not taken for a
    // whole-table request.
    if (Command == scRowsFrom && Payload.size() >= 8) {
        Request.Command = scRowsFrom;
        Request.FromHour = qFromLittleEndian<qint32>(Payload.constData() + 4);
        return Request;
    }
    return std::nullopt;
}

QString ParseSyncAnnouncement(const QByteArray& Datagram)
{
    QString Name;
    // Halving drops an odd last byte: 7 bytes give 3 characters. Bytes past the limit are ignored,
    // and an empty datagram gives an empty name.
    const qsizetype Units = std::min<qsizetype>(Datagram.size(), MaxAnnouncementLength) / 2;
    for (qsizetype I = 0; I < Units; ++I) {
        const quint16 C = qFromLittleEndian<quint16>(Datagram.constData() + 2 * I);
        if (C == 0)
            break;
        Name += QChar(C);
    }
    return Name;
}

// WithOlder must match the request that was sent: unexpected sums raise as left-over bytes, and
// missing ones raise as a message that ends too early. The callbacks run during parsing, so rows
// may already have been delivered when an error is raised; a caller that stores them must be able
// to undo that.
TSyncAnswer ReadSyncAnswer(const QByteArray& Payload, bool WithOlder,
                           const std::function<void(const QString& Name)>& Name,
                           const std::function<void(const TSyncRow& Row)>& Row)
{
    TValueReader In(Payload);
    if (QByteArray(In.Take(4, "the signature"), 4) != Signature)
        throw ESyncFormatError(QStringLiteral("the answer has no signature"));
    TSyncAnswer Answer;
    Answer.ComputerName = In.String("the computer name");
    // Called ahead of the first row, so a callback that throws here stops the reading before any
    // row is delivered.
    if (Name)
        Name(Answer.ComputerName);
    if (In.Byte("the list") != vaList)
        throw ESyncFormatError(QStringLiteral("the answer has no list"));
    constexpr qint64 Int32Max = std::numeric_limits<qint32>::max();
    while (true) {
        // Only a look ahead, because any other byte is the tag of the next row's user name and
        // String still has to read it.
        if (In.Peek("the end of the list") == 0) {
            In.Byte("the end of the list");
            break;
        }
        TSyncRow R;
        R.UserName = In.String("a user name");
        R.Day = qint32(CheckRange(In.Integer("a day", false), 0, 2958465, "day"));
        R.Hour = qint32(CheckRange(In.Integer("an hour", false), 0, 23, "hour"));
        R.DataIn = CheckRange(In.Integer("a received count", true), 0,
                              std::numeric_limits<qint64>::max(), "received count");
        R.DataOut = CheckRange(In.Integer("a sent count", true), 0,
                               std::numeric_limits<qint64>::max(), "sent count");
        R.Dialup = qint32(
            CheckRange(In.Integer("dial-up seconds", false), 0, Int32Max, "dial-up seconds"));
        ++Answer.Rows;
        if (Row)
            Row(R);
    }
    if (WithOlder) {
        TSyncOlder Older;
        Older.Rows = CheckRange(In.Integer("the older rows", true), 0,
                                std::numeric_limits<qint64>::max(), "older rows");
        Older.DataIn = CheckRange(In.Integer("the older received sum", true), 0,
                                  std::numeric_limits<qint64>::max(), "older received sum");
        Older.DataOut = CheckRange(In.Integer("the older sent sum", true), 0,
                                   std::numeric_limits<qint64>::max(), "older sent sum");
        Answer.Older = Older;
    }
    if (In.Left() != 0)
        throw ESyncFormatError(
            QStringLiteral("%1 bytes after the end of the answer").arg(In.Left()));
    return Answer;
}

// The length is checked as soon as its four bytes are in, so an oversized message is refused
// before its body accumulates. One reader takes one message; bytes of a following one raise.
void TSyncFrameReader::Add(const char* Data, qsizetype Size)
{
    FData.append(Data, Size);
    if (FData.size() >= 4) {
        const quint32 Length = qFromLittleEndian<quint32>(FData.constData());
        if (Length > FMaxLength)
            throw ESyncFormatError(
                QStringLiteral("a message of %1 bytes is above the limit").arg(Length));
        if (FData.size() > qsizetype(4) + qsizetype(Length))
            throw ESyncFormatError(QStringLiteral("more bytes than the message announced"));
    }
}

bool TSyncFrameReader::Complete() const
{
    return Missing() == 0;
}

// Until the length is complete this counts only the rest of the length itself, so the result can
// rise: with 2 bytes held it is 2, and once a length of 10 has arrived it is 10. Reading no more
// than this amount at a time never runs past the message. It cannot go negative after a successful
// Add, which refuses surplus bytes.
qsizetype TSyncFrameReader::Missing() const
{
    if (FData.size() < 4)
        return 4 - FData.size();
    const qint64 Length = qFromLittleEndian<quint32>(FData.constData());
    return qsizetype(4 + Length - FData.size());
}

// Holds the whole message only once Complete() is true; before that it returns whatever part has
// arrived.
QByteArray TSyncFrameReader::Payload() const
{
    return FData.mid(4);
}
