/*
 * Turns the helper's messages into bytes and back, with numbers sent high byte first. Each encoder
 * fills a TWriter and gives up its buffer. Each decoder reads the same fields in the same order
 * through a TReader and ends in Finish, which yields a value only if no read failed and no byte is
 * left over. Frame puts a version, type and length before a payload; TFrameReader collects
 * received bytes through Feed and cuts them back into payloads through Next. A change to a field's
 * order or width has to be made in the encoder and its decoder together.
 */
#include "helper/HelperProtocol.h"

#include <algorithm>
#include <cstring>

namespace HelperApi {

namespace {

// Wider integers are built from narrower ones down to U8, so the byte order is fixed in one place
// whatever the host's own is: U32 of 0x01020304 appends 01 02 03 04.
class TWriter
{
public:
    void U8(std::uint8_t V) { FOut.push_back(V); }
    void U16(std::uint16_t V)
    {
        U8(static_cast<std::uint8_t>(V >> 8));
        U8(static_cast<std::uint8_t>(V));
    }
    void U32(std::uint32_t V)
    {
        U16(static_cast<std::uint16_t>(V >> 16));
        U16(static_cast<std::uint16_t>(V));
    }
    void U64(std::uint64_t V)
    {
        U32(static_cast<std::uint32_t>(V >> 32));
        U32(static_cast<std::uint32_t>(V));
    }
    void Bytes(const std::uint8_t* Data, std::size_t Length)
    {
        FOut.insert(FOut.end(), Data, Data + Length);
    }
    // Text longer than Max is cut: an encoder never makes what a decoder refuses.
    void Text(const std::string& S, std::size_t Max = MaxText)
    {
        const std::size_t Length = std::min(S.size(), Max);
        U16(static_cast<std::uint16_t>(Length));
        Bytes(reinterpret_cast<const std::uint8_t*>(S.data()), Length);
    }
    void Addr(const TWireAddr& A)
    {
        U8(A.Family);
        Bytes(A.Bytes, sizeof A.Bytes);
    }
    // Moves the buffer out, so it is the last call on a writer.
    std::vector<std::uint8_t> Take() { return std::move(FOut); }

private:
    std::vector<std::uint8_t> FOut;
};

// Reads stop at the first failure and every later read fails too, so a
// decoder checks Ok() once at the end.
class TReader
{
public:
    explicit TReader(const std::vector<std::uint8_t>& In) : FIn(In) {}

    bool Ok() const noexcept { return FOk; }
    bool AtEnd() const noexcept { return FOk && FPos == FIn.size(); }
    // Returns false so that Need can fail and report it in one statement.
    bool Fail() noexcept { return FOk = false; }

    std::uint8_t U8()
    {
        if (!Need(1))
            return 0;
        return FIn[FPos++];
    }
    std::uint16_t U16()
    {
        // The high part is read in a statement of its own because C++ leaves the order of the two
        // operands of | open; two reads in one expression could swap the bytes. U32 and U64 do the
        // same.
        const std::uint16_t Hi = U8();
        return static_cast<std::uint16_t>((Hi << 8) | U8());
    }
    std::uint32_t U32()
    {
        const std::uint32_t Hi = U16();
        return (Hi << 16) | U16();
    }
    std::uint64_t U64()
    {
        const std::uint64_t Hi = U32();
        return (Hi << 32) | U32();
    }
    bool Bool()
    {
        const std::uint8_t V = U8();
        // Only 0 and 1 are accepted, so a flag has exactly one encoding for each value.
        if (V > 1)
            Fail();
        return V == 1;
    }
    std::string Text(std::size_t Max = MaxText)
    {
        const std::size_t Length = U16();
        // Max is checked as well as the bytes left, so a text that is present in full but too long
        // still fails the whole message.
        if (Length > Max || !Need(Length))
            return Fail(), std::string();
        std::string S(reinterpret_cast<const char*>(FIn.data() + FPos), Length);
        FPos += Length;
        return S;
    }
    TWireAddr Addr()
    {
        TWireAddr A;
        // The family is judged only after all 17 bytes are consumed; when the sixteen address
        // bytes are not there, they stay as TWireAddr initialises them and the reader has failed.
        A.Family = U8();
        if (!Need(sizeof A.Bytes))
            return A;
        std::memcpy(A.Bytes, FIn.data() + FPos, sizeof A.Bytes);
        FPos += sizeof A.Bytes;
        if (A.Family == 4) {
            // The twelve bytes an IPv4 address leaves free are zero.
            if (std::any_of(A.Bytes + 4, A.Bytes + 16, [](std::uint8_t B) { return B != 0; }))
                Fail();
        } else if (A.Family != 6) {
            Fail();
        }
        return A;
    }
    // A count of items of at least MinSize bytes each, checked against the
    // bound and against the bytes that are left before anything is reserved.
    std::size_t Count(std::size_t Bound, std::size_t MinSize)
    {
        const std::uint32_t N = U32();
        // Dividing the bytes left, instead of multiplying N, cannot overflow. With 100 bytes left
        // and MinSize 34 at most 2 items pass, so a count of 3 fails. MinSize must not be 0. The 0
        // returned on failure gives the caller an empty list and its loop does not run.
        if (!FOk || N > Bound || N > (FIn.size() - FPos) / MinSize)
            return Fail(), 0;
        return N;
    }

private:
    bool Need(std::size_t N)
    {
        // FPos moves only after this check has passed, so it never exceeds the size and the
        // subtraction cannot wrap.
        if (!FOk || FIn.size() - FPos < N)
            return Fail();
        return true;
    }

    // A reference, so the payload has to outlive the reader.
    const std::vector<std::uint8_t>& FIn;
    std::size_t FPos = 0;
    bool FOk = true;
};

// One byte of family and sixteen of address, as TWriter::Addr writes them.
constexpr std::size_t AddrSize = 17;

// Decoders may go on filling a value after a failure, because it is dropped here. Value must be
// passed as an rvalue: for an lvalue T would be a reference type, which std::optional cannot hold.
// That is why even plain numbers are moved in.
template <class T> std::optional<T> Finish(const TReader& In, T&& Value)
{
    if (!In.AtEnd())
        return std::nullopt;
    return std::optional<T>(std::forward<T>(Value));
}

} // namespace

// The header is 8 bytes: version, type, then the payload's length without the header. A 5-byte
// payload makes a 13-byte frame. The size is not checked here, but DecodeHeader refuses one above
// MaxPayload.
std::vector<std::uint8_t> Frame(std::uint16_t Type, const std::vector<std::uint8_t>& Payload)
{
    TWriter Out;
    Out.U16(ProtocolVersion);
    Out.U16(Type);
    Out.U32(static_cast<std::uint32_t>(Payload.size()));
    Out.Bytes(Payload.data(), Payload.size());
    return Out.Take();
}

// Data must hold at least 8 bytes. Header is filled in even when the result is false, and each
// false return leaves a text in Error, which TFrameReader::Next relies on to mark the stream
// broken.
bool DecodeHeader(const std::uint8_t* Data, THeader& Header, std::string& Error)
{
    Header.Version = static_cast<std::uint16_t>((Data[0] << 8) | Data[1]);
    Header.Type = static_cast<std::uint16_t>((Data[2] << 8) | Data[3]);
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would run into the sign bit.
    Header.Length = (static_cast<std::uint32_t>(Data[4]) << 24) |
                    (static_cast<std::uint32_t>(Data[5]) << 16) |
                    (static_cast<std::uint32_t>(Data[6]) << 8) | Data[7];
    if (Header.Version != ProtocolVersion) {
        Error = "protocol version " + std::to_string(Header.Version) + ", expected " +
                std::to_string(ProtocolVersion);
        return false;
    }
    if (Header.Length > MaxPayload) {
        Error = "a message of " + std::to_string(Header.Length) + " bytes, above the limit of " +
                std::to_string(MaxPayload);
        return false;
    }
    return true;
}

void TFrameReader::Feed(const std::uint8_t* Data, std::size_t Length)
{
    if (!FBroken.empty())
        return;
    // Drop what was consumed before the buffer grows.
    if (FStart > 0 && FStart >= FBuffer.size() / 2) {
        // Waiting until at least half is consumed means an erase moves no more bytes than it
        // drops: with 600 of 1000 consumed, 400 move. Erasing after each frame would move the
        // remainder every time.
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FStart));
        FStart = 0;
    }
    FBuffer.insert(FBuffer.end(), Data, Data + Length);
}

// One Feed may bring several frames or a part of one, so call this until it returns false. False
// means either that more bytes are needed or that the stream is broken. Header may have been
// overwritten in both cases, so use it only after true.
bool TFrameReader::Next(THeader& Header, std::vector<std::uint8_t>& Payload)
{
    if (!FBroken.empty() || Buffered() < HeaderSize)
        return false;
    std::string Error;
    if (!DecodeHeader(FBuffer.data() + FStart, Header, Error)) {
        // After a bad header the start of the next frame cannot be found, so the buffer is dropped
        // and Feed and Next do nothing from here on.
        FBroken = Error;
        FBuffer.clear();
        FStart = 0;
        return false;
    }
    // FStart has not moved yet, so the same header is decoded again once more bytes have arrived.
    if (Buffered() - HeaderSize < Header.Length)
        return false;
    const auto Begin = FBuffer.begin() + static_cast<std::ptrdiff_t>(FStart + HeaderSize);
    Payload.assign(Begin, Begin + Header.Length);
    FStart += HeaderSize + Header.Length;
    // With everything consumed the buffer can be reset without moving a byte.
    if (FStart == FBuffer.size()) {
        FBuffer.clear();
        FStart = 0;
    }
    return true;
}

std::vector<std::uint8_t> EncodeState(const TCaptureState& S)
{
    TWriter Out;
    // A flag goes out as 0 or 1, the two values TReader::Bool accepts.
    Out.U8(S.Active);
    Out.U8(S.Running);
    Out.U8(S.TrackConnections);
    Out.Text(S.Interface);
    Out.Text(S.Error);
    Out.U64(S.LocalBytesIn);
    Out.U64(S.LocalBytesOut);
    Out.U64(S.WorldBytesIn);
    Out.U64(S.WorldBytesOut);
    Out.U32(S.RangeCount);
    Out.U64(S.Generation);
    return Out.Take();
}

std::optional<TCaptureState> DecodeState(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    TCaptureState S;
    S.Active = In.Bool();
    S.Running = In.Bool();
    S.TrackConnections = In.Bool();
    S.Interface = In.Text();
    S.Error = In.Text();
    S.LocalBytesIn = In.U64();
    S.LocalBytesOut = In.U64();
    S.WorldBytesIn = In.U64();
    S.WorldBytesOut = In.U64();
    S.RangeCount = In.U32();
    S.Generation = In.U64();
    return Finish(In, std::move(S));
}

std::vector<std::uint8_t> EncodeInterfaces(const std::vector<TWireInterface>& List)
{
    TWriter Out;
    // The list is cut at the bound DecodeInterfaces enforces, and the count written is that of the
    // cut list.
    const std::size_t N = std::min(List.size(), MaxInterfaces);
    Out.U32(static_cast<std::uint32_t>(N));
    for (std::size_t I = 0; I < N; ++I) {
        Out.Text(List[I].Name);
        Out.Text(List[I].Desc);
        Out.Addr(List[I].Addr);
    }
    return Out.Take();
}

std::optional<std::vector<TWireInterface>> DecodeInterfaces(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    // The smallest interface is two empty texts of 2 bytes each and an address, 21 bytes. The list
    // is sized only after Count has checked the number against the payload.
    std::vector<TWireInterface> List(In.Count(MaxInterfaces, 2 + 2 + AddrSize));
    for (TWireInterface& If : List) {
        If.Name = In.Text();
        If.Desc = In.Text();
        If.Addr = In.Addr();
        // Later reads would fail as well, so this only saves walking the rest of the list.
        if (!In.Ok())
            break;
    }
    return Finish(In, std::move(List));
}

std::vector<std::uint8_t> EncodeRanges(const std::vector<TWireRange>& List)
{
    TWriter Out;
    const std::size_t N = std::min(List.size(), MaxRanges);
    Out.U32(static_cast<std::uint32_t>(N));
    for (std::size_t I = 0; I < N; ++I) {
        Out.Addr(List[I].Lo);
        Out.Addr(List[I].Hi);
    }
    return Out.Take();
}

std::optional<std::vector<TWireRange>> DecodeRanges(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    std::vector<TWireRange> List(In.Count(MaxRanges, 2 * AddrSize));
    for (TWireRange& R : List) {
        R.Lo = In.Addr();
        R.Hi = In.Addr();
        // Past this point both families are 4 or 6, and the unused bytes of an IPv4 address are
        // zero, so comparing all 16 bytes below is right for either family.
        if (!In.Ok())
            break;
        // Both ends of one family, the low end not above the high one (the
        // bytes are in network order, so they compare as numbers).
        if (R.Lo.Family != R.Hi.Family || std::memcmp(R.Lo.Bytes, R.Hi.Bytes, 16) > 0) {
            In.Fail();
            break;
        }
    }
    return Finish(In, std::move(List));
}

std::vector<std::uint8_t> EncodeSetCapture(const TSetCapture& Request)
{
    TWriter Out;
    Out.Text(Request.Interface);
    Out.U8(Request.TrackConnections);
    return Out.Take();
}

// An empty interface name passes; only the characters and the length are checked.
std::optional<TSetCapture> DecodeSetCapture(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    TSetCapture R;
    R.Interface = In.Text();
    R.TrackConnections = In.Bool();
    // A device name is a plain word: no NUL, no slash, no control character.
    if (std::any_of(R.Interface.begin(), R.Interface.end(), [](char C) {
            // Where char is signed, bytes from 0x80 up would be negative and count as control
            // characters without this cast.
            const auto U = static_cast<unsigned char>(C);
            return U < 0x20 || U == 0x7F || C == '/';
        }))
        In.Fail();
    return Finish(In, std::move(R));
}

std::vector<std::uint8_t> EncodeConnections(const std::vector<TWireConnection>& List)
{
    TWriter Out;
    const std::size_t N = std::min(List.size(), MaxConnections);
    Out.U32(static_cast<std::uint32_t>(N));
    for (std::size_t I = 0; I < N; ++I) {
        const TWireConnection& C = List[I];
        Out.U8(C.Protocol);
        Out.Addr(C.LocalAddr);
        Out.U16(C.LocalPort);
        Out.Addr(C.RemoteAddr);
        Out.U16(C.RemotePort);
        Out.U64(C.BytesIn);
        Out.U64(C.BytesOut);
    }
    return Out.Take();
}

std::optional<std::vector<TWireConnection>> DecodeConnections(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    // Every connection takes exactly 55 bytes: 1 for the protocol, 19 for each address with its
    // port, and 16 for the two byte counts.
    std::vector<TWireConnection> List(In.Count(MaxConnections, 1 + 2 * (AddrSize + 2) + 16));
    for (TWireConnection& C : List) {
        C.Protocol = In.U8();
        C.LocalAddr = In.Addr();
        C.LocalPort = In.U16();
        C.RemoteAddr = In.Addr();
        C.RemotePort = In.U16();
        C.BytesIn = In.U64();
        C.BytesOut = In.U64();
        // Only 6 and 17 pass, the IP protocol numbers of TCP and UDP.
        if (C.Protocol != 6 && C.Protocol != 17)
            In.Fail();
        if (!In.Ok())
            break;
    }
    return Finish(In, std::move(List));
}

std::vector<std::uint8_t> EncodeAppState(const TAppState& S)
{
    TWriter Out;
    Out.U8(static_cast<std::uint8_t>(S.Mode));
    Out.Text(S.Reason);
    Out.U8(S.Blocked);
    Out.U64(S.WorldBytesIn);
    Out.U64(S.WorldBytesOut);
    Out.U64(S.LocalBytesIn);
    Out.U64(S.LocalBytesOut);
    Out.U64(S.Generation);
    return Out.Take();
}

std::optional<TAppState> DecodeAppState(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    TAppState S;
    // The raw byte is compared before it becomes a TAppMode. Ebpf serves as the highest mode, so a
    // mode numbered above it needs this bound raised.
    const std::uint8_t Mode = In.U8();
    if (Mode > static_cast<std::uint8_t>(TAppMode::Ebpf))
        In.Fail();
    S.Mode = static_cast<TAppMode>(Mode);
    S.Reason = In.Text();
    S.Blocked = In.Bool();
    S.WorldBytesIn = In.U64();
    S.WorldBytesOut = In.U64();
    S.LocalBytesIn = In.U64();
    S.LocalBytesOut = In.U64();
    S.Generation = In.U64();
    return Finish(In, std::move(S));
}

std::vector<std::uint8_t> EncodeU32(std::uint32_t Value)
{
    TWriter Out;
    Out.U32(Value);
    return Out.Take();
}

std::optional<std::uint32_t> DecodeU32(const std::vector<std::uint8_t>& Payload)
{
    // The payload must be exactly four bytes; three fail in the read, five in Finish.
    TReader In(Payload);
    std::uint32_t Value = In.U32();
    return Finish(In, std::move(Value));
}

std::vector<std::uint8_t> EncodeBool(bool Value)
{
    TWriter Out;
    Out.U8(Value);
    return Out.Take();
}

std::optional<bool> DecodeBool(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    bool Value = In.Bool();
    return Finish(In, std::move(Value));
}

// The bytes one entry takes in EncodeAppUsage: a 20-byte path gives 4 + 2 + 20 + 16 = 42. It must
// follow any change to the entry's layout there, and it leaves out the page's own 9 bytes of Next,
// More and count.
std::size_t EncodedAppSize(const TWireApp& App)
{
    return 4 + 2 + std::min(App.Path.size(), MaxPath) + 16;
}

std::vector<std::uint8_t> EncodeAppUsage(const TAppUsagePage& Page)
{
    TWriter Out;
    // Next and More go out as given, while entries beyond MaxApps are cut, so the caller keeps a
    // page within that bound.
    Out.U32(Page.Next);
    Out.U8(Page.More);
    const std::size_t N = std::min(Page.Apps.size(), MaxApps);
    Out.U32(static_cast<std::uint32_t>(N));
    for (std::size_t I = 0; I < N; ++I) {
        const TWireApp& A = Page.Apps[I];
        Out.U32(A.Uid);
        Out.Text(A.Path, MaxPath);
        Out.U64(A.BytesIn);
        Out.U64(A.BytesOut);
    }
    return Out.Take();
}

std::optional<TAppUsagePage> DecodeAppUsage(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    TAppUsagePage Page;
    Page.Next = In.U32();
    Page.More = In.Bool();
    // 22 bytes is an entry with an empty path.
    Page.Apps.resize(In.Count(MaxApps, 4 + 2 + 16));
    for (TWireApp& A : Page.Apps) {
        A.Uid = In.U32();
        // Read with MaxPath, the limit the encoder cuts paths to, and not with the default for
        // texts.
        A.Path = In.Text(MaxPath);
        A.BytesIn = In.U64();
        A.BytesOut = In.U64();
        if (!In.Ok())
            break;
    }
    return Finish(In, std::move(Page));
}

std::vector<std::uint8_t> EncodeError(const TWireError& Error)
{
    TWriter Out;
    Out.U16(static_cast<std::uint16_t>(Error.Code));
    Out.Text(Error.Text);
    return Out.Take();
}

std::optional<TWireError> DecodeError(const std::vector<std::uint8_t>& Payload)
{
    TReader In(Payload);
    TWireError E;
    // Codes outside NotPermitted to Failed are refused, so a new code has to lie between these two
    // or move the bounds.
    const std::uint16_t Code = In.U16();
    if (Code < static_cast<std::uint16_t>(TErrorCode::NotPermitted) ||
        Code > static_cast<std::uint16_t>(TErrorCode::Failed))
        In.Fail();
    E.Code = static_cast<TErrorCode>(Code);
    E.Text = In.Text();
    return Finish(In, std::move(E));
}

} // namespace HelperApi
