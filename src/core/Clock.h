#pragma once

#include <QDateTime>

// Where the program takes the current time. Usage bookkeeping never calls
// QDateTime::currentDateTime() directly, so tests can step a clock across hour,
// day and month boundaries instead of sleeping.
class IClock
{
public:
    virtual ~IClock() = default;
    // The current local date and time.
    virtual QDateTime Now() const = 0;
};

class TSystemClock final : public IClock
{
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// The process-wide clock: the system clock unless a test installs another.
const IClock& CurrentClock();
void SetCurrentClock(const IClock* Clock); // nullptr restores the system clock
