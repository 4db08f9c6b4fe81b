/*
 * Checks the helper's wire format from both sides: what the encoders write must decode to an equal
 * value, and damaged bytes must be refused. Most malformed cases start from a valid encoding and
 * change one thing, so that a refusal points to a single rule. The stream tests wrap payloads in
 * frames with an eight-byte header of version, type and payload length, all big-endian. They feed
 * these to a reader and call Next until it returns false; once the reader has met a broken header,
 * later good frames must stay unread.
 */
#include "helper/HelperProtocol.h"

#include <gtest/gtest.h>

using namespace HelperApi;

namespace {

// Sets only the first four bytes. The rest keep their defaults, because the decoder refuses an
// IPv4 address with anything in its tail.
TWireAddr V4(std::uint8_t A, std::uint8_t B, std::uint8_t C, std::uint8_t D)
{
    TWireAddr W;
    W.Family = 4;
    W.Bytes[0] = A;
    W.Bytes[1] = B;
    W.Bytes[2] = C;
    W.Bytes[3] = D;
    return W;
}

TWireAddr V6(std::uint8_t First, std::uint8_t Last)
{
    TWireAddr W;
    W.Family = 6;
    W.Bytes[0] = First;
    W.Bytes[15] = Last;
    return W;
}

// Big-endian, as the wire has it: 4000 becomes 00 00 0F A0.
std::vector<std::uint8_t> U32(std::uint32_t V)
{
    return {static_cast<std::uint8_t>(V >> 24), static_cast<std::uint8_t>(V >> 16),
            static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V)};
}

} // namespace

TEST(HelperProtocol, EveryMessageSurvivesTheWire)
{
    TCaptureState State;
    State.Active = true;
    State.Running = true;
    State.Interface = "veth0";
    State.Error = "";
    State.WorldBytesIn = 0x1'0000'0005ull; // past 4 GiB
    State.WorldBytesOut = 7;
    State.LocalBytesIn = 1;
    State.LocalBytesOut = 2;
    State.RangeCount = 5;
    // Uses the upper 32 bits too, so a generation cut to half its width would not compare equal.
    State.Generation = 0xFEEDFACECAFEBEEFull;
    EXPECT_EQ(DecodeState(EncodeState(State)), State);

    const std::vector<TWireInterface> Ifs{{"eth0", "Intel Ethernet", V4(10, 0, 0, 5)},
                                          {"wlan0", "", V6(0xfe, 1)}};
    EXPECT_EQ(DecodeInterfaces(EncodeInterfaces(Ifs)), Ifs);

    const std::vector<TWireRange> Ranges{{V4(10, 0, 0, 0), V4(10, 255, 255, 255)},
                                         {V6(0xfc, 0), V6(0xfd, 0xff)}};
    EXPECT_EQ(DecodeRanges(EncodeRanges(Ranges)), Ranges);

    const TSetCapture Set{"enp3s0", true};
    EXPECT_EQ(DecodeSetCapture(EncodeSetCapture(Set)), Set);

    // The ports are in network order as a little-endian machine reads them: 0xBB01 is 443 and
    // 0x3500 is 53. The second entry has no remote end, and its unset address must survive as
    // well.
    const std::vector<TWireConnection> Conns{
        {6, V4(10, 0, 0, 5), 0x5000, V4(203, 0, 113, 7), 0xBB01, 1000, 2000},
        {17, V6(0x20, 1), 0x3500, TWireAddr(), 0, 5, 0}};
    EXPECT_EQ(DecodeConnections(EncodeConnections(Conns)), Conns);

    const TWireError Error{TErrorCode::NotPermitted, "no"};
    EXPECT_EQ(DecodeError(EncodeError(Error)), Error);
}

TEST(HelperProtocol, MalformedPayloadsAreRefused)
{
    // The payload starts with a four-byte count. The first address follows, with its family at
    // offset 4 and its bytes from offset 5, which the edits below rely on.
    const std::vector<std::uint8_t> Good = EncodeRanges({{V4(10, 0, 0, 0), V4(10, 0, 0, 9)}});
    struct TCase
    {
        const char* Name;
        std::vector<std::uint8_t> Payload;
    };
    std::vector<TCase> Cases;
    Cases.push_back({"empty", {}});
    Cases.push_back({"cut short", {Good.begin(), Good.end() - 1}});
    auto Trailing = Good;
    Trailing.push_back(0);
    Cases.push_back({"a byte after the end", Trailing});
    // A count above the bound, and a count the remaining bytes cannot hold:
    // both refused before anything is reserved for them.
    Cases.push_back({"count above the bound", U32(static_cast<std::uint32_t>(MaxRanges) + 1)});
    // 4000 has to stay within MaxRanges, or this case would stop at the bound and no longer test
    // the byte check.
    Cases.push_back({"count beyond the bytes", U32(4000)});
    auto Family = Good;
    Family[4] = 5;
    Cases.push_back({"unknown family", Family});
    auto Tail = Good;
    Tail[4 + 1 + 10] = 1; // a byte an IPv4 address leaves free
    Cases.push_back({"IPv4 with bytes in its tail", Tail});
    Cases.push_back({"low end above high end", EncodeRanges({{V4(10, 0, 0, 9), V4(10, 0, 0, 0)}})});
    Cases.push_back({"ends of two families", EncodeRanges({{V4(10, 0, 0, 0), V6(0x20, 0)}})});
    for (const TCase& C : Cases)
        EXPECT_FALSE(DecodeRanges(C.Payload)) << C.Name;

    // Strings: longer than the bound, or a device name that is not a plain word.
    std::vector<std::uint8_t> Long{static_cast<std::uint8_t>((MaxText + 1) >> 8),
                                   static_cast<std::uint8_t>(MaxText + 1)};
    Long.resize(Long.size() + MaxText + 1, 'a');
    Long.push_back(0);
    EXPECT_FALSE(DecodeSetCapture(Long));
    for (const char* Name : {"../eth0", "eth0\n", "eth\x7f"})
        EXPECT_FALSE(DecodeSetCapture(EncodeSetCapture({Name, false}))) << Name;
    // The explicit length of 4 keeps the zero byte inside the name; without it the string would
    // end at "et".
    EXPECT_FALSE(DecodeSetCapture(EncodeSetCapture({std::string("et\0h", 4), false})));
    auto BadBool = EncodeSetCapture({"eth0", true});
    // The flag is the last byte, and only 0 and 1 are accepted.
    BadBool.back() = 2;
    EXPECT_FALSE(DecodeSetCapture(BadBool));
    // Code 9 in two bytes, then a text of length zero, so the code alone is wrong.
    EXPECT_FALSE(DecodeError({0, 9, 0, 0})) << "an unknown error code";
    auto Protocol = EncodeConnections({{6, V4(1, 2, 3, 4), 1, V4(5, 6, 7, 8), 2, 0, 0}});
    Protocol[4] = 1; // ICMP is not a connection the tables keep
    EXPECT_FALSE(DecodeConnections(Protocol));
}

TEST(HelperProtocol, FramesAreCutFromAStreamWhateverTheChunks)
{
    auto Stream = Frame(TMessage::GetState, {});
    const auto Second = Frame(TMessage::SetCapture, EncodeSetCapture({"eth0", false}));
    Stream.insert(Stream.end(), Second.begin(), Second.end());

    TFrameReader Reader;
    THeader Header;
    std::vector<std::uint8_t> Payload;
    std::vector<std::uint16_t> Types;
    for (const std::uint8_t Byte : Stream) { // one byte at a time
        Reader.Feed(&Byte, 1);
        // After most bytes the frame is still incomplete; Next then returns false and the reader
        // keeps what it has.
        while (Reader.Next(Header, Payload))
            Types.push_back(Header.Type);
    }
    EXPECT_EQ(Types, (std::vector<std::uint16_t>{1, 4}));
    // The last call to Next returned false and must have left Payload as the second frame filled
    // it.
    EXPECT_EQ(DecodeSetCapture(Payload), (TSetCapture{"eth0", false}));
    EXPECT_EQ(Reader.Buffered(), 0u);

    TFrameReader Whole;
    Whole.Feed(Stream.data(), Stream.size());
    EXPECT_TRUE(Whole.Next(Header, Payload));
    EXPECT_TRUE(Whole.Next(Header, Payload));
    EXPECT_FALSE(Whole.Next(Header, Payload));
}

TEST(HelperProtocol, ABrokenStreamStaysBroken)
{
    const std::vector<std::uint8_t> OtherVersion{0, 2, 0, 1, 0, 0, 0, 0};
    // No payload follows this header, so the reader has to refuse the length itself and not wait
    // for more bytes.
    std::vector<std::uint8_t> TooLong{0, 1, 0, 1};
    const auto Length = U32(MaxPayload + 1);
    TooLong.insert(TooLong.end(), Length.begin(), Length.end());
    for (const auto& Bytes : {OtherVersion, TooLong}) {
        TFrameReader Reader;
        Reader.Feed(Bytes.data(), Bytes.size());
        THeader Header;
        std::vector<std::uint8_t> Payload;
        EXPECT_FALSE(Reader.Next(Header, Payload));
        EXPECT_FALSE(Reader.Broken().empty());
        // Without a valid length the start of the next frame is unknown, so even a good frame fed
        // later must not be read.
        const auto Good = Frame(TMessage::GetState, {});
        Reader.Feed(Good.data(), Good.size());
        EXPECT_FALSE(Reader.Next(Header, Payload)) << "nothing is read after a broken frame";
    }
}
