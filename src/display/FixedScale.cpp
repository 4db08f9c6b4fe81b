/*
 * Converts the fixed scale from the settings to bytes per second, with binary factors for byte
 * units and decimal ones for bit units.
 */
#include "display/FixedScale.h"

#include "core/OptionValues.h"

#include <algorithm>

// 64-bit throughout: 600 MB/s in bits is already past 2^32.
std::uint64_t GetFixedScaleValueInBytes()
{
    const std::uint64_t Value =
        static_cast<std::uint64_t>(std::max(0, OptionValues.FixedScaleValue));
    const int Unit = OptionValues.FixedScaleUnit;
    switch (Unit >= 0 && Unit <= 5 ? Unit : 0) {
    case 1:
        return Value * 1024;
    case 2:
        return Value * 1024 * 1024;
    case 3:
        return Value / 8;
    case 4:
        // Dividing last matters: 1 gives 125, not 0.
        return Value * 1000 / 8;
    case 5:
        return Value * 1000000 / 8;
    default:
        return Value;
    }
}
