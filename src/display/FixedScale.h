#pragma once

#include <cstdint>

// The fixed top of the graph's scale in bytes per second, from the settings
// FixedScaleValue and FixedScaleUnit (bytes, KB, MB, bits, kbit, Mbit).
std::uint64_t GetFixedScaleValueInBytes();
