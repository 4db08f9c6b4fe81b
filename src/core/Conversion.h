#pragma once

#include <QString>
#include <cstdint>

// Hours, minutes and seconds in words: 59 s, 1 min 1 s, 1 h 2 min; "None" for 0.
// Seconds are left out whenever hours are shown.
QString FormatDuration(std::uint64_t Seconds);
