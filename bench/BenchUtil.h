#pragma once

// Small helpers shared by the benchmark programs.

#include "core/Clock.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

// Milliseconds one call takes on the monotonic clock.
template <typename F> double TimeMs(F&& Call)
{
    const auto Start = std::chrono::steady_clock::now();
    Call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
        .count();
}

// The median of Count timed calls, in milliseconds; the median rather than the
// mean so that one run disturbed by the machine does not move the figure.
template <typename F> double MedianMs(int Count, F&& Call)
{
    std::vector<double> Times;
    for (int i = 0; i < Count; ++i)
        Times.push_back(TimeMs(Call));
    if (Times.empty())
        return 0;
    std::sort(Times.begin(), Times.end());
    const std::size_t Mid = Times.size() / 2;
    return Times.size() % 2 ? Times[Mid] : (Times[Mid - 1] + Times[Mid]) / 2;
}

// Ends the program with a message on stderr.
[[noreturn]] inline void Fail(const QString& Message)
{
    QTextStream(stderr) << Message << Qt::endl;
    std::exit(2);
}

// An integer option of at least Min; anything else ends the program.
inline int IntOption(const QCommandLineParser& Parser, const QString& Name, int Min)
{
    bool Ok = false;
    const int Value = Parser.value(Name).toInt(&Ok);
    if (!Ok || Value < Min)
        Fail(QStringLiteral("--%1 wants a whole number of at least %2, not \"%3\"")
                 .arg(Name)
                 .arg(Min)
                 .arg(Parser.value(Name)));
    return Value;
}

// A clock that stands where the benchmark puts it.
class TFixedClock final : public IClock
{
public:
    QDateTime Now() const override { return FNow; }
    void Set(const QDateTime& Value) { FNow = Value; }

private:
    QDateTime FNow;
};
