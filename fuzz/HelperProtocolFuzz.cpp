// The helper's wire format under arbitrary bytes: the stream is cut into
// frames in chunks the input chooses, every payload goes through every
// decoder, and whatever decodes must encode back to the same bytes.

#include "helper/HelperProtocol.h"

#include <cstdlib>

using namespace HelperApi;

namespace {

template <class T, class Decode, class Encode>
void RoundTrip(const std::vector<std::uint8_t>& Payload, Decode D, Encode E)
{
    if (const std::optional<T> Value = D(Payload))
        if (E(*Value) != Payload)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    // The first byte sets the chunk size the stream arrives in.
    const std::size_t Chunk = static_cast<std::size_t>(Data[0]) + 1;
    ++Data;
    --Size;
    TFrameReader Reader;
    THeader Header;
    std::vector<std::uint8_t> Payload;
    for (std::size_t Offset = 0; Offset < Size; Offset += Chunk) {
        Reader.Feed(Data + Offset, std::min(Chunk, Size - Offset));
        while (Reader.Next(Header, Payload)) {
            if (Payload.size() != Header.Length || Header.Length > MaxPayload)
                std::abort();
            RoundTrip<TCaptureState>(Payload, DecodeState, EncodeState);
            RoundTrip<std::vector<TWireInterface>>(Payload, DecodeInterfaces, EncodeInterfaces);
            RoundTrip<std::vector<TWireRange>>(Payload, DecodeRanges, EncodeRanges);
            RoundTrip<TSetCapture>(Payload, DecodeSetCapture, EncodeSetCapture);
            RoundTrip<std::vector<TWireConnection>>(Payload, DecodeConnections, EncodeConnections);
            RoundTrip<TWireError>(Payload, DecodeError, EncodeError);
            RoundTrip<TAppState>(Payload, DecodeAppState, EncodeAppState);
            RoundTrip<TAppUsagePage>(Payload, DecodeAppUsage, EncodeAppUsage);
            RoundTrip<std::uint32_t>(Payload, DecodeU32, EncodeU32);
            RoundTrip<bool>(Payload, DecodeBool, EncodeBool);
        }
    }
    // The payloads themselves, without a frame around them.
    const std::vector<std::uint8_t> Raw(Data, Data + Size);
    RoundTrip<TCaptureState>(Raw, DecodeState, EncodeState);
    RoundTrip<std::vector<TWireRange>>(Raw, DecodeRanges, EncodeRanges);
    RoundTrip<std::vector<TWireConnection>>(Raw, DecodeConnections, EncodeConnections);
    RoundTrip<TSetCapture>(Raw, DecodeSetCapture, EncodeSetCapture);
    RoundTrip<TAppState>(Raw, DecodeAppState, EncodeAppState);
    RoundTrip<TAppUsagePage>(Raw, DecodeAppUsage, EncodeAppUsage);
    return 0;
}
