/*
 * Converts IPv4 and IPv6 addresses between text, plain numbers and raw bytes, compares them, and
 * asks the system resolver for names and addresses. Text goes in through ParseAddress, which hands
 * colon text to ParseIPv6Groups and dotted text to DottedIPv4, and comes out through
 * AddressToText. An address stays in network byte order throughout, so the order tests can work on
 * its bytes and only the numeric conversions deal with the host's byte order. The comparison and
 * classification functions assert the version tag before they touch the bytes. The lookup
 * functions block and report failure by an empty or false result.
 */
#include "core/IPUtil.h"

#include "core/Translation.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* Unit = "IPUtil";

// TIPAddr's Data() and Size() treat any version other than atIPv6 as IPv4, so without this check a
// corrupt tag would pass silently as a four-byte address.
void CheckVer(const TIPAddr& Addr)
{
    Assert(Addr.Ver == atIPv4 || Addr.Ver == atIPv6, Unit,
           QStringLiteral("unknown address version %1").arg(int(Addr.Ver)));
}

// V4Addr shares its storage with V6Addr: without this check the first four bytes of an IPv6
// address would be taken for an IPv4 number.
void CheckIPv4(const TIPAddr& Addr)
{
    Assert(Addr.Ver == atIPv4, Unit, QStringLiteral("IPv4 address expected"));
}

// -1, 0 or 1 as A is numerically below, equal to or above B; same version.
int Compare(const TIPAddr& A, const TIPAddr& B)
{
    // Network order is big-endian, so comparing the bytes from the first one
    // compares the numbers.
    return std::memcmp(A.Data(), B.Data(), A.Size());
}

std::array<std::uint16_t, 8> Groups(const TIn6_addr& Addr)
{
    // The high byte of a group comes first in memory, so bytes 0x20 0x01 give 0x2001 whatever the
    // byte order of the host.
    std::array<std::uint16_t, 8> Result{};
    for (int I = 0; I < 8; ++I)
        Result[I] = static_cast<std::uint16_t>(Addr.Bytes[2 * I] << 8 | Addr.Bytes[2 * I + 1]);
    return Result;
}

void SetGroup(TIn6_addr& Addr, int Index, std::uint16_t Value)
{
    Addr.Bytes[2 * Index] = static_cast<std::uint8_t>(Value >> 8);
    Addr.Bytes[2 * Index + 1] = static_cast<std::uint8_t>(Value);
}

QString GroupText(std::uint16_t Group, TIPv6TextForm Form)
{
    return Form == tfFullGroups ? QStringLiteral("%1").arg(Group, 4, 16, QLatin1Char('0'))
                                : QString::number(Group, 16);
}

// Finds the zero run to shorten first, then writes the groups from left to right. For fe80::1 the
// run starts at group 1 and is 6 long, so the text is "fe80", "::" and "1". A single zero group
// counts as a run too.
QString IPv6ToText(const TIn6_addr& Addr, TIPv6TextForm Form)
{
    const auto G = Groups(Addr);
    // Stays -1 when there is no zero group or the form is not tfCompressed; the writing loop then
    // never meets it and prints all eight groups.
    int RunStart = -1;
    int RunLength = 0;
    if (Form == tfCompressed) {
        for (int I = 0; I < 8;) {
            if (G[I] != 0) {
                ++I;
                continue;
            }
            int J = I;
            while (J < 8 && G[J] == 0)
                ++J;
            if (J - I > RunLength) { // strictly longer: of equal runs the first wins
                RunStart = I;
                RunLength = J - I;
            }
            I = J;
        }
    }
    QString Text;
    for (int I = 0; I < 8; ++I) {
        if (I == RunStart) {
            Text += QStringLiteral("::");
            I += RunLength - 1;
            continue;
        }
        // After "::" the text already ends in a colon, and a second one would make ":::".
        if (!Text.isEmpty() && !Text.endsWith(QLatin1Char(':')))
            Text += QLatin1Char(':');
        Text += GroupText(G[I], Form);
    }
    return Text;
}

// One group of 1 to 4 hexadecimal digits, nothing else (no sign, prefix or
// blank).
bool ReadGroup(const QString& Text, std::uint16_t& Value)
{
    // Four digits are the most that fit 16 bits, so the shifts below cannot lose a digit.
    if (Text.isEmpty() || Text.size() > 4)
        return false;
    std::uint16_t Number = 0;
    for (const QChar C : Text) {
        const char16_t U = C.unicode();
        int Nibble;
        if (U >= u'0' && U <= u'9')
            Nibble = U - u'0';
        else if (U >= u'a' && U <= u'f')
            Nibble = U - u'a' + 10;
        else if (U >= u'A' && U <= u'F')
            Nibble = U - u'A' + 10;
        else
            return false;
        Number = static_cast<std::uint16_t>(Number << 4 | Nibble);
    }
    // Value is written only once the whole text has proved good; a refused group leaves it
    // untouched.
    Value = Number;
    return true;
}

} // namespace

bool operator==(const TIPAddr& A, const TIPAddr& B) noexcept
{
    // Equal versions mean equal sizes, so the length taken from A holds for B as well.
    return A.Ver == B.Ver && std::memcmp(A.Data(), B.Data(), A.Size()) == 0;
}

size_t qHash(const TIPAddr& Addr, size_t Seed) noexcept
{
    // Hashes exactly what operator== compares, the version and the bytes in use, so equal
    // addresses get equal hashes.
    return qHashMulti(Seed, int(Addr.Ver),
                      QByteArrayView(reinterpret_cast<const char*>(Addr.Data()), Addr.Size()));
}

TIPAddr::TIPAddr(const QString& Text)
{
    // Zero-filled first, as every constructor; ParseAddress may raise.
    Clear();
    *this = ParseAddress(Text);
}

TIPAddr IPv4FromHostOrder(std::uint32_t Value) noexcept
{
    return TIPAddr(htonl(Value));
}

std::uint32_t IPv4HostOrder(const TIPAddr& Addr)
{
    CheckIPv4(Addr);
    return ntohl(Addr.V4Addr);
}

TIPAddr IPv4FromWireOrder(std::uint32_t Value) noexcept
{
    const std::uint8_t Bytes[4] = {
        static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
        static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
    std::uint32_t NetworkOrder;
    std::memcpy(&NetworkOrder, Bytes, 4);
    return TIPAddr(NetworkOrder);
}

std::uint32_t IPv4WireOrder(const TIPAddr& Addr)
{
    CheckIPv4(Addr);
    const std::uint8_t* B = Addr.Data();
    // Each octet is widened to unsigned before the shift; as an int, an octet of 128 or more
    // shifted by 24 would reach the sign bit.
    return std::uint32_t(B[0]) | std::uint32_t(B[1]) << 8 | std::uint32_t(B[2]) << 16 |
           std::uint32_t(B[3]) << 24;
}

QString AddressToText(const TIPAddr& Addr, TIPv6TextForm Form)
{
    CheckVer(Addr);
    if (Addr.Ver == atIPv6)
        return IPv6ToText(Addr.V6Addr, Form);
    char Buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &Addr.V4Addr, Buffer, sizeof Buffer);
    return QString::fromLatin1(Buffer);
}

bool ParseIPv6Groups(const QString& Text, TIn6_addr& Addr)
{
    Addr = TIn6_addr{};
    QStringList Parts = Text.split(QLatin1Char(':'));
    // A "::" at either end splits into two empty parts where it stands for
    // one gap; drop the extra one, or ::1:2:3:4:5:6:7 and 1:2:3:4:5:6:7::
    // would count nine parts.
    if (Text.startsWith(QLatin1String("::")))
        Parts.removeFirst();
    // A lone "::" splits into three empty parts and loses one at each end, which leaves the single
    // empty part that stands for the gap.
    if (Text.endsWith(QLatin1String("::")) && Parts.size() > 1)
        Parts.removeLast();
    // Eight is a hard limit: SetGroup would write a ninth group past the 16 bytes.
    if (Text.isEmpty() || Parts.size() > 8)
        return false;

    // The shape of a proper address: one "::" standing for at least one zero
    // group, or eight groups without it. A text of another shape is still
    // read as far as it goes, but reported as failed.
    const qsizetype Gaps = Parts.count(QString());
    bool Valid = !Text.contains(QLatin1String(":::")) &&
                 (Gaps == 0 ? Parts.size() == 8 : Gaps == 1 && Parts.size() <= 8);
    // ":1" splits into an empty part and "1", just what "::1" leaves after the removal above, so
    // only the text itself tells a lone colon from a gap.
    if (Gaps == 1 && !Text.startsWith(QLatin1String("::")) && Parts.first().isEmpty())
        Valid = false; // a lone leading ":"
    if (Gaps == 1 && !Text.endsWith(QLatin1String("::")) && Parts.last().isEmpty())
        Valid = false; // a lone trailing ":"

    int Index = 0;
    for (; Index < Parts.size() && !Parts[Index].isEmpty(); ++Index) {
        std::uint16_t Value;
        if (!ReadGroup(Parts[Index], Value))
            return false;
        SetGroup(Addr, Index, Value);
    }
    if (Index < Parts.size()) {
        // The gap: the remaining groups belong at the right end.
        int Position = 7;
        // Fills from group 7 leftwards and stops at the gap. For 1:2::7:8 the first loop sets
        // groups 0 and 1, this one sets group 7 to 8 and group 6 to 7, and groups 2 to 5 keep the
        // zeros from the start.
        for (qsizetype I = Parts.size() - 1; I > Index && !Parts[I].isEmpty(); --I, --Position) {
            std::uint16_t Value;
            if (!ReadGroup(Parts[I], Value))
                return false;
            SetGroup(Addr, Position, Value);
        }
    }
    return Valid;
}

TIPAddr ParseAddress(const QString& Text)
{
    const bool HasColon = Text.contains(QLatin1Char(':'));
    // The colon decides first: text holding both ":" and "." is read as IPv6.
    if (!HasColon && !Text.contains(QLatin1Char('.')))
        throw EConvertError(FormatItem("Unrecognised IP address format (%s)", Text));
    if (HasColon) {
        TIn6_addr Addr;
        ParseIPv6Groups(Text, Addr); // a failed parse keeps what it read
        return TIPAddr(Addr);
    }
    return DottedIPv4(Text);
}

TIPAddr DottedIPv4(const QString& Text, bool* Valid)
{
    // inet_aton's classic rules: "1.2.3" is 1.2.0.3, parts may be octal or
    // hexadecimal. Invalid text gives INADDR_NONE as inet_addr does.
    // Text that does not survive the trip to 8 bits (a NUL would end it
    // early, other characters become "?") is invalid as a whole.
    const bool Ascii = std::all_of(Text.begin(), Text.end(),
                                   [](QChar C) { return C.unicode() != 0 && C.unicode() < 0x80; });
    in_addr Addr{};
    const bool Read = Ascii && inet_aton(Text.toLatin1().constData(), &Addr) != 0;
    if (!Read)
        Addr.s_addr = INADDR_NONE;
    if (Valid)
        *Valid = Read;
    return TIPAddr(Addr.s_addr);
}

bool IsZeroAddress(const TIPAddr& Addr)
{
    CheckVer(Addr);
    const std::uint8_t* B = Addr.Data();
    return std::all_of(B, B + Addr.Size(), [](std::uint8_t Byte) { return Byte == 0; });
}

bool IsLoopback(const TIPAddr& Addr)
{
    CheckVer(Addr);
    if (Addr.Ver == atIPv4)
        return Addr.V4Addr == htonl(INADDR_LOOPBACK);
    TIn6_addr One;
    One.Bytes[15] = 1;
    return Addr.V6Addr == One;
}

bool IsBroadcast(const TIPAddr& Addr)
{
    CheckVer(Addr);
    return Addr.Ver == atIPv4 && Addr.Data()[3] == 255;
}

bool IsSameAddress(const TIPAddr& A, const TIPAddr& B)
{
    CheckVer(A);
    CheckVer(B);
    return A == B;
}

bool IsLess(const TIPAddr& A, const TIPAddr& B)
{
    CheckVer(A);
    CheckVer(B);
    // Mixed versions must be settled before Compare, which takes its length from the first address
    // alone.
    if (A.Ver != B.Ver)
        return A.Ver == atIPv4;
    return Compare(A, B) < 0;
}

bool AddressInRange(const TIPAddr& Addr, const TIPAddr& Lo, const TIPAddr& Hi)
{
    CheckVer(Addr);
    CheckVer(Lo);
    CheckVer(Hi);
    if (Addr.Ver != Lo.Ver || Addr.Ver != Hi.Ver)
        return false;
    return Compare(Lo, Addr) <= 0 && Compare(Addr, Hi) <= 0;
}

bool IsValidPair(const TIPAddrPair& Pair)
{
    CheckVer(Pair.FLo);
    CheckVer(Pair.FHi);
    // Callers must rule out mixed versions themselves, as ReadLine does for import lines before it
    // calls this.
    Assert(Pair.FLo.Ver == Pair.FHi.Ver, Unit,
           QStringLiteral("range ends of different IP versions"));
    return Compare(Pair.FLo, Pair.FHi) <= 0;
}

void TIPAddrPairListEx::CopyFrom(const TIPAddrPairList& Source)
{
    // Without this, clear() would empty the source before it is copied.
    if (&Source == this)
        return;
    clear();
    append(Source);
}

bool TIPAddrPairListEx::Contains(const TIPAddr& Lo, const TIPAddr& Hi) const
{
    return std::any_of(begin(), end(), [&](const TIPAddrPair& Pair) {
        return IsSameAddress(Pair.FLo, Lo) && IsSameAddress(Pair.FHi, Hi);
    });
}

TIn6_addr ByteSwap128(const TIn6_addr& Value) noexcept
{
    TIn6_addr Result;
    // Swapping each half and exchanging the two reverses all 16 bytes: byte 15 comes first and
    // byte 0 last.
    Result.SetLo(ByteSwap64(Value.Hi()));
    Result.SetHi(ByteSwap64(Value.Lo()));
    return Result;
}

std::uint16_t NetToHost16(std::uint16_t Value) noexcept
{
    // The swap, or its absence, is its own inverse, so HostToNet16 can call this for the other
    // direction.
    return ntohs(Value);
}

std::uint32_t NetToHost32(std::uint32_t Value) noexcept
{
    return ntohl(Value);
}

QString ReverseLookup(const TIPAddr& Addr)
{
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    if (Addr.Ver == atIPv4) {
        auto* In = reinterpret_cast<sockaddr_in*>(&Storage);
        In->sin_family = AF_INET;
        In->sin_addr.s_addr = Addr.V4Addr;
        Length = sizeof(sockaddr_in);
    } else {
        auto* In6 = reinterpret_cast<sockaddr_in6*>(&Storage);
        In6->sin6_family = AF_INET6;
        std::memcpy(&In6->sin6_addr, Addr.V6Addr.Bytes.data(), 16);
        Length = sizeof(sockaddr_in6);
    }
    char Host[NI_MAXHOST];
    // NI_NAMEREQD makes a nameless address fail; otherwise getnameinfo would hand back the address
    // as digits and it would pass for a host name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&Storage), Length, Host, sizeof Host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(Host);
}

bool LookupHost(const QString& Name, TAddrType Family, TIPAddrList& List)
{
    Assert(Family == atIPv4 || Family == atIPv6, Unit,
           QStringLiteral("LookupHost: unknown address family %1").arg(int(Family)));
    // Cleared before the first return, so a failed lookup leaves an empty list and no results of
    // an earlier one.
    List.clear();
    // International names go to the resolver in their ASCII form.
    QByteArray Host = QUrl::toAce(Name);
    if (Host.isEmpty())
        Host = Name.toUtf8();
    // The resolver takes a C string, and a NUL inside the name would make it look up only the part
    // before it.
    if (Host.isEmpty() || Host.contains('\0'))
        return false;

    addrinfo Hints{};
    Hints.ai_family = Family == atIPv4 ? AF_INET : AF_INET6;
    // One entry per address: without a socket type the resolver repeats each
    // address for stream, datagram and raw sockets.
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Results = nullptr;
    if (getaddrinfo(Host.constData(), nullptr, &Hints, &Results) != 0)
        return false;
    for (const addrinfo* Info = Results; Info; Info = Info->ai_next) {
        if (Info->ai_family == AF_INET && Info->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in Addr;
            std::memcpy(&Addr, Info->ai_addr, sizeof Addr);
            List.append(TIPAddr(Addr.sin_addr.s_addr));
        } else if (Info->ai_family == AF_INET6 && Info->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 Addr;
            std::memcpy(&Addr, Info->ai_addr, sizeof Addr);
            TIn6_addr Bytes;
            std::memcpy(Bytes.Bytes.data(), &Addr.sin6_addr, 16);
            List.append(TIPAddr(Bytes));
        }
    }
    // The addresses were copied into List by value, so nothing there points into the resolver's
    // results.
    freeaddrinfo(Results);
    return !List.isEmpty();
}

QString LocalComputerName()
{
    // One byte more than gethostname is told of, and zeroed, so the name is terminated even when
    // it is cut to fit.
    char Buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(Buffer, sizeof Buffer - 1) != 0)
        return QString();
    return QString::fromUtf8(Buffer);
}

QString HostFromInput(const QString& Text)
{
    const QUrl Url(Text.trimmed(), QUrl::TolerantMode);
    // "fe80::1" and "host:8080" parse with a scheme but no host: those are
    // not URLs the user meant.
    if (Url.isValid() && !Url.scheme().isEmpty() && !Url.host().isEmpty())
        return Url.host().left(256);
    // Returned untrimmed and at full length; the trimming and the 256-character limit apply only
    // to a host taken from a URL.
    return Text;
}

TIPAddrPairList DefaultIgnoreRanges()
{
    // The constants are in host order, while TIPAddrPair's constructor from two numbers expects
    // network order, so each end has to go through IPv4FromHostOrder.
    const auto Range = [](std::uint32_t Lo, std::uint32_t Hi) {
        return TIPAddrPair(IPv4FromHostOrder(Lo), IPv4FromHostOrder(Hi));
    };
    return {Range(0x0A000000u, 0x0AFFFFFFu), Range(0xAC100000u, 0xAC1FFFFFu),
            Range(0xC0A80000u, 0xC0A8FFFFu), Range(0xA9FE0000u, 0xA9FEFFFFu),
            Range(0xE0000000u, 0xEFFFFFFFu)};
}
