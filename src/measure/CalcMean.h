#pragma once

#include <QList>
#include <cstdint>

// Moving average and peak of the last MaxSamples values (the rates of the last
// few seconds).
class TCalcMean final
{
public:
    explicit TCalcMean(std::int32_t MaxSamples = 5);

    void Add(std::uint64_t Sample);
    void Clear() { FSamples.clear(); }

    std::int32_t MaxSamples() const noexcept { return FMaxSamples; }
    // A smaller limit drops the oldest samples at once, so the mean keeps
    // describing the most recent seconds.
    void SetMaxSamples(std::int32_t Value);

    std::uint64_t GetMean() const; // rounded toward zero; 0 when empty
    std::uint64_t GetPeak() const; // 0 when empty
    int Count() const noexcept { return static_cast<int>(FSamples.size()); }

private:
    QList<std::uint64_t> FSamples; // oldest first
    std::int32_t FMaxSamples;
};
