#pragma once

#include "core/Clock.h"
#include "core/OptionValues.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A clock the test sets and steps.
class TFakeClock final : public IClock
{
public:
    explicit TFakeClock(QDateTime Start = QDateTime(QDate(2026, 3, 11), QTime(10, 30)))
        : FNow(std::move(Start))
    {
    }
    QDateTime Now() const override { return FNow; }
    void Set(const QDateTime& Value) { FNow = Value; }
    void AdvanceSecs(qint64 Seconds) { FNow = FNow.addSecs(Seconds); }

private:
    QDateTime FNow;
};

// Restores the program-wide option values after each test.
class TOptionsGuard
{
public:
    TOptionsGuard() : FSaved(OptionValues) {}
    ~TOptionsGuard() { OptionValues = FSaved; }

private:
    TOptionValues FSaved;
};
