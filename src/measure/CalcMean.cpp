/*
 * Keeps a sliding window of samples, oldest first, and works out its mean and peak on demand. Add
 * and SetMaxSamples both trim from the front, so the window never outgrows its limit.
 */
#include "measure/CalcMean.h"

#include <algorithm>

namespace {
// A negative limit becomes 0; Add then drops each sample at once and both results stay 0.
std::int32_t ValidLimit(std::int32_t Value)
{
    return std::max<std::int32_t>(Value, 0);
}
} // namespace

TCalcMean::TCalcMean(std::int32_t MaxSamples) : FMaxSamples(ValidLimit(MaxSamples)) {}

void TCalcMean::Add(std::uint64_t Sample)
{
    FSamples.append(Sample);
    if (FSamples.size() > FMaxSamples)
        FSamples.removeFirst();
}

void TCalcMean::SetMaxSamples(std::int32_t Value)
{
    FMaxSamples = ValidLimit(Value);
    if (FSamples.size() > FMaxSamples)
        FSamples.remove(0, FSamples.size() - FMaxSamples);
}

std::uint64_t TCalcMean::GetMean() const
{
    if (FSamples.isEmpty())
        return 0;
    // Quotients and remainders summed apart: a handful of 64-bit byte counts
    // may add up past 2^64, their mean never does.
    const auto Count = static_cast<std::uint64_t>(FSamples.size());
    std::uint64_t Quotients = 0;
    std::uint64_t Remainders = 0;
    for (const std::uint64_t Sample : FSamples) {
        Quotients += Sample / Count;
        Remainders += Sample % Count;
    }
    // Samples 5, 5 and 7 give quotients 1+1+2 = 4 and remainders 2+2+1 = 5, so 4 + 5/3 = 5.
    return Quotients + Remainders / Count;
}

std::uint64_t TCalcMean::GetPeak() const
{
    return FSamples.isEmpty() ? 0 : *std::max_element(FSamples.begin(), FSamples.end());
}
