/*
 * Feeds short runs of samples to TCalcMean and checks mean, peak and count over the newest ones it
 * keeps. The table covers fixed limits; the second test changes the limit while samples are held.
 */
#include "measure/CalcMean.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

struct TMeanCase
{
    const char* Name;
    std::int32_t MaxSamples;
    std::vector<std::uint64_t> Samples;
    std::uint64_t Mean;
    std::uint64_t Peak;
    int Count;
};

constexpr std::uint64_t Max64 = std::numeric_limits<std::uint64_t>::max();

// In the row with 100, 1, 2, 3 and limit 3, the 100 drops out, leaving 6 / 3 = 2 and a peak of 3.
// Three times Max64 needs 66 bits, so a plain 64-bit sum would wrap.
const TMeanCase MeanCases[] = {
    {"empty", 5, {}, 0, 0, 0},
    {"one", 5, {7}, 7, 7, 1},
    {"rounds toward zero", 5, {1, 2}, 1, 2, 2},
    {"oldest leaves when full", 3, {100, 1, 2, 3}, 2, 3, 3},
    {"peak leaves with its sample", 2, {900, 10, 20}, 15, 20, 2},
    {"sum beyond 64 bits", 3, {Max64, Max64, Max64}, Max64, Max64, 3},
    {"limit zero keeps nothing", 0, {5, 6}, 0, 0, 0},
    {"negative limit keeps nothing", -3, {5}, 0, 0, 0},
};

} // namespace

TEST(CalcMeanTest, MeanPeakAndCountOfTheLastSamples)
{
    for (const TMeanCase& Case : MeanCases) {
        SCOPED_TRACE(Case.Name);
        TCalcMean Mean(Case.MaxSamples);
        for (const std::uint64_t Sample : Case.Samples)
            Mean.Add(Sample);
        EXPECT_EQ(Mean.GetMean(), Case.Mean);
        EXPECT_EQ(Mean.GetPeak(), Case.Peak);
        EXPECT_EQ(Mean.Count(), Case.Count);
    }
}

// A smaller limit keeps the newest samples: the mean stays the mean of the
// most recent seconds.
TEST(CalcMeanTest, LoweringTheLimitDropsTheOldest)
{
    TCalcMean Mean(5);
    for (const std::uint64_t Sample : {10u, 20u, 30u, 40u, 50u})
        Mean.Add(Sample);
    // Only 40 and 50 stay, so the mean is 90 / 2 = 45.
    Mean.SetMaxSamples(2);
    EXPECT_EQ(Mean.Count(), 2);
    EXPECT_EQ(Mean.GetMean(), 45u);
    EXPECT_EQ(Mean.GetPeak(), 50u);

    Mean.SetMaxSamples(4); // raising it keeps what is there and lets it grow
    Mean.Add(60);
    Mean.Add(70);
    EXPECT_EQ(Mean.Count(), 4);
    EXPECT_EQ(Mean.GetMean(), (40u + 50u + 60u + 70u) / 4);
}
