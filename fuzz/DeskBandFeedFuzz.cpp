// Bytes as another process may leave them in the two desk-band files, into
// the band's readers: the point, the tooltip and the preference block.
#include "display/DeskBandFeed.h"

#include <array>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::array<std::uint8_t, InterCommSize> Region{};
    std::memcpy(Region.data(), Data, std::min(Size, Region.size()));

    // A short region is refused, a long enough one always read.
    if (DecodeFeedPoint(Region.data(), Size).has_value() != (Size >= FeedSize))
        std::abort();

    const QString Hint = DecodeHintInfo(Region.data() + FeedHintOffset);
    if (Hint.size() > FeedHintMaxChars || Hint.contains(QChar(0)))
        std::abort();
    for (qsizetype I = 0; I < Hint.size(); ++I) {
        const QChar C = Hint.at(I);
        if (C.isHighSurrogate() && I + 1 < Hint.size() && Hint.at(I + 1).isLowSurrogate())
            ++I;
        else if (C.isSurrogate())
            std::abort(); // left unpaired
    }
    // What the reader shows, written again, reads back the same.
    if (DecodeHintInfo(EncodeHintInfo(Hint).data()) != Hint)
        std::abort();

    if (const auto Prefs = DecodeGraphPrefs(Region.data() + CommPrefsOffset)) {
        const TGraphPrefsBytes Again = EncodeGraphPrefs(*Prefs);
        if (DecodeGraphPrefs(Again.data()) != Prefs)
            std::abort();
    }
    return 0;
}
