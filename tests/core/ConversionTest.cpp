#include "core/Conversion.h"

#include <gtest/gtest.h>

TEST(Conversion, FormatDurationShowsSecondsOnlyWithoutHours)
{
    const std::pair<std::uint64_t, const char*> Cases[] = {
        {0, "None"},           {1, "1 s"},    {59, "59 s"},        {60, "1 min"}, {61, "1 min 1 s"},
        {3599, "59 min 59 s"}, {3600, "1 h"}, {3725, "1 h 2 min"}, {7205, "2 h"}, {86400, "24 h"},
        {90061, "25 h 1 min"},
    };
    for (const auto& [Seconds, Text] : Cases)
        EXPECT_EQ(FormatDuration(Seconds), QString::fromLatin1(Text)) << Seconds << " s";
}
