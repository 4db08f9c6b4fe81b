/*
 * Holds the installed clock in an atomic pointer without owning it, so that clock must outlive its
 * use.
 */
#include "core/Clock.h"

#include <atomic>

namespace {
const TSystemClock SystemClock;
std::atomic<const IClock*> InstalledClock{&SystemClock};
} // namespace

const IClock& CurrentClock()
{
    return *InstalledClock.load(std::memory_order_acquire);
}

void SetCurrentClock(const IClock* Clock)
{
    InstalledClock.store(Clock ? Clock : &SystemClock, std::memory_order_release);
}
