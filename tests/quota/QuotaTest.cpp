/*
 * Checks the quota rules end to end: how much is allowed, how much has been used, what the
 * periodic check does about it, and what the report rows say. The fixture pins the clock to one
 * moment and sets the shared option values. Setups are built in memory, while usage is either
 * passed in directly or booked into a temporary database and read back. The minute check gets its
 * inputs as arguments and returns the actions to take. The headless check reads its setup from the
 * option values and writes the next warning time back there, so those values must be in place
 * before each call.
 */
#include "quota/Quota.h"

#include "TestUtil.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "store/DiskDB.h"

#include <QLocale>
#include <QTemporaryDir>
#include <limits>
#include <memory>

namespace {

// Wednesday 11 March 2026, 10:30.
const QDateTime Wednesday(QDate(2026, 3, 11), QTime(10, 30));
// A decimal gigabyte, which matches the VolumeMult of 1 set by the fixture. With VolumeMult 0 the
// same unit is 1'073'741'824 bytes.
constexpr std::uint64_t GB1000 = 1'000'000'000;

class QuotaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // usable directory.
        ASSERT_TRUE(Dir.isValid());
        // From here on "now" is the fixture's clock, so periods and days left come out the same on
        // every run.
        SetCurrentClock(&Clock);
        OptionValues.VolumeMult = 1; // 1000
        // Makes weeks begin on Monday, which decides whether Sunday 8 March belongs to the week of
        // Wednesday.
        OptionValues.WeekStartsOn = 1;
        OptionValues.MonthStartsOn = 1;
    }
    // The clock is a member of the fixture and dies with it, so the global pointer must be cleared
    // before that.
    void TearDown() override { SetCurrentClock(nullptr); }

    // Opens the database on first use and returns the same one afterwards. Tests that only
    // calculate never create a file, and rows booked by Flush() are seen by later reads in the
    // same test.
    TDiskDB& DB()
    {
        if (!FDB)
            FDB = std::make_unique<TDiskDB>(Dir.filePath(QStringLiteral("Tallbex.db")),
                                            TOpenMode::omReadWriteCreate, &Clock);
        return *FDB;
    }
    // Books one row of traffic for a user in the given hour of the given day and commits it, so
    // that a following ComputeUsage() can count it. In and Out are bytes, Dialup is seconds.
    void Flush(const QString& User, const QDate& Day, int Hour, qint64 In, qint64 Out,
               qint64 Dialup = 0)
    {
        // The lock comes first, so it is released last: the transaction object is destroyed while
        // the lock is still held.
        TDBLock Lock(DB());
        TTransaction Transaction(DB());
        DB().FlushData(User, DayNumber(Day), Hour, In, Out, Dialup, true);
        Transaction.Commit();
    }
    // Builds a setup through the public setters, so their range checks apply here too. The sliding
    // window and the reminder type keep their defaults, and tests that depend on them set them
    // afterwards. OffPeak can be left out for flat-rate setups, where a single allowance counts.
    static TQuotaSetup Quota(TQuotaType Type, TQuotaHours Hours, TQuotaTraffic Traffic,
                             TQuotaUnit Unit, std::uint32_t OnPeak, std::uint32_t OffPeak = 0)
    {
        TQuotaSetup Q;
        Q.SetQuotaType(Type);
        Q.SetQuotaHours(Hours);
        Q.SetQuotaTraffic(Traffic);
        Q.SetQuotaUnit(Unit);
        Q.SetOnPeakAllowance(OnPeak);
        Q.SetOffPeakAllowance(OffPeak);
        return Q;
    }

    // Members are destroyed in reverse order: the database goes first, while the clock it points
    // to and the directory holding its file still exist.
    QTemporaryDir Dir;
    TFakeClock Clock{Wednesday};
    TOptionsGuard Options;
    std::unique_ptr<TDiskDB> FDB;
};

} // namespace

// VolumeMult chooses between steps of 1000 and 1024 for traffic, so 1 GB is 1'000'000'000 or
// 1'073'741'824 bytes. For dial-up the result is in seconds: 2 in the smallest unit is 2 x 3600 =
// 7200.
TEST_F(QuotaTest, AllowanceFollowsUnitMultiplierAndDialupTime)
{
    struct TCase
    {
        int VolumeMult;
        TQuotaTraffic Traffic;
        TQuotaUnit Unit;
        std::uint32_t OnPeak, OffPeak;
        std::uint64_t ExpectedOn, ExpectedOff;
    };
    // The product is formed in 64 bits because 1ULL << 30 is. Twice (2^32 - 1) x 2^30 is 2^63 -
    // 2^31, so the sum of both halves still fits as well.
    constexpr std::uint32_t Max32 = std::numeric_limits<std::uint32_t>::max();
    const TCase Cases[] = {
        {1, qtTotal, quGB, 1, 0, 1'000'000'000, 0},
        {0, qtTotal, quGB, 1, 0, 1'073'741'824, 0},
        {0, qtDownloadsOnly, quKB, 1, 2, 1024, 2048},
        {1, qtUploadsOnly, quMB, 3, 5, 3'000'000, 5'000'000},
        // The largest stored allowance in the largest unit stays exact.
        {0, qtTotal, quGB, Max32, Max32, Max32 * (1ULL << 30), Max32 * (1ULL << 30)},
        // Dial-up: the same codes are hours, minutes and seconds.
        {0, qtDialup, quKB, 2, 1, 7200, 3600},
        {1, qtDialup, quMB, 2, 0, 120, 0},
        {1, qtDialup, quGB, 5, 0, 5, 0},
    };
    for (const TCase& C : Cases) {
        // The multiplier is an option value and not part of the setup, so it has to be in place
        // before the allowance is computed.
        OptionValues.VolumeMult = C.VolumeMult;
        const TQuotaSetup Q = Quota(qtDaily, qhSeparately, C.Traffic, C.Unit, C.OnPeak, C.OffPeak);
        std::uint64_t On = 0, Off = 0;
        Q.ComputeAllowance(On, Off);
        EXPECT_EQ(On, C.ExpectedOn) << C.OnPeak << " unit " << C.Unit;
        EXPECT_EQ(Off, C.ExpectedOff) << C.OffPeak << " unit " << C.Unit;
        EXPECT_EQ(Q.ComputeTotalAllowance(), C.ExpectedOn + C.ExpectedOff);
    }
}

// The percentage is a whole number, so its rounding decides when a threshold is reached. An exact
// half goes to the even neighbour; other fractions go to the nearest, such as 2 of 3, which is
// 66.7 and gives 67.
TEST_F(QuotaTest, UsedPercentIsExactRoundsHalfToEvenAndNeverOverflows)
{
    struct TCase
    {
        std::uint64_t Used, Allowance;
        qint64 Expected;
    };
    // Max64 x 100 does not fit into 64 bits, so a plain Used * 100 / Allowance would give a wrong
    // result for the rows using it. Max64 of 1 has a true result beyond qint64 and must stop at
    // its maximum.
    constexpr std::uint64_t Max64 = std::numeric_limits<std::uint64_t>::max();
    const TCase Cases[] = {
        {845, 1000, 84}, // 84.5: down to the even 84
        {855, 1000, 86}, // 85.5: up to the even 86
        {169, 200, 84},  // 84.5 again, not exact in binary floating point
        {1, 3, 33},
        {2, 3, 67},
        {0, 5, 0},
        {5, 5, 100},
        {0, 0, 100}, // no allowance counts as used up
        {123, 0, 100},
        // 100 GB against 1 KB: far beyond 32 bits of per cent, still exact.
        {100ULL << 30, 1024, 10'485'760'000},
        {Max64, Max64, 100},
        {Max64, 1, std::numeric_limits<qint64>::max()}, // saturates
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(UsedPercent(C.Used, C.Allowance), C.Expected) << C.Used << " / " << C.Allowance;
}

// The rounded percentage is compared, and reaching the threshold is enough: 845 MB of 1000 MB is
// 84.5, rounded to 84, which is used up at 84 but not at 85. With separate halves, one half over
// the threshold suffices, as in 50% and 95% against 90.
TEST_F(QuotaTest, UsedUpComparesEachHalfAndNamesThePercentages)
{
    struct TCase
    {
        TQuotaHours Hours;
        TQuotaUnit Unit;
        std::uint32_t OnPeak, OffPeak;
        TQuotaUsage Usage;
        int Percentage;
        bool Expected;
        const char* Text;
    };
    const TCase Cases[] = {
        {qhFlatRate, quMB, 1000, 0, {845'000'000, 0}, 85, false, "84%"},
        {qhFlatRate, quMB, 1000, 0, {845'000'000, 0}, 84, true, "84%"},
        {qhFlatRate, quMB, 1000, 0, {855'000'000, 0}, 86, true, "86%"},
        // The off-peak usage does not count at flat rate.
        {qhFlatRate, quMB, 1000, 0, {0, 999'000'000'000}, 80, false, "0%"},
        // Flat-rate allowance 0: used up whatever the usage.
        {qhFlatRate, quGB, 0, 0, {0, 0}, 100, true, "100%"},
        // 1 KB allowance, 100 GB used: used up, not wrapped round to little.
        {qhFlatRate, quKB, 1, 0, {100 * GB1000, 0}, 100, true, "10000000000%"},
        {qhSeparately,
         quMB,
         100,
         100,
         {50'000'000, 95'000'000},
         90,
         true,
         "50% on-peak / 95% off-peak"},
        {qhSeparately,
         quMB,
         100,
         100,
         {50'000'000, 85'000'000},
         90,
         false,
         "50% on-peak / 85% off-peak"},
        // Off-peak allowance 0: always used up.
        {qhSeparately, quGB, 10, 0, {0, 0}, 100, true, "0% on-peak / 100% off-peak"},
    };
    for (const TCase& C : Cases) {
        const TQuotaSetup Q = Quota(qtDaily, C.Hours, qtTotal, C.Unit, C.OnPeak, C.OffPeak);
        QString Text;
        EXPECT_EQ(Q.IsQuotaUsedUpBy(C.Percentage, C.Usage, Text), C.Expected) << C.Text;
        // The text is filled in whether or not the quota is used up, so it is checked for the
        // negative cases too.
        EXPECT_EQ(Text, QString::fromLatin1(C.Text));
    }
}

// Usage comes from the database: the kind of traffic, the tariff halves and
// the period's days.
TEST_F(QuotaTest, UsageCountsTheTrafficKindInEachTariffHalfOfThePeriod)
{
    const QDate Today = Wednesday.date();
    // The seeded tariff: on-peak from 9 to 23, off-peak before 9.
    Flush(QStringLiteral("ann"), Today, 10, 1000, 100, 60);
    // Another user on the same day: usage is summed over users, giving 1100 + 2200 = 3300 for the
    // day. Hour 3 puts this row into the off-peak half.
    Flush(QStringLiteral("bob"), Today, 3, 2000, 200, 7);
    // Outside the day but inside the week: 3300 + 44000 = 47300.
    Flush(QStringLiteral("ann"), Today.addDays(-1), 10, 40000, 4000, 100);    // Tuesday
    // Only the month reaches this row: its downloads are 1000 + 2000 + 40000 + 800000 = 843000.
    // Each row uses its own decimal places, so a wrong sum shows which row was counted or missed.
    Flush(QStringLiteral("ann"), Today.addDays(-3), 10, 800000, 80000, 1000); // Sunday before

    struct TCase
    {
        TQuotaType Type;
        TQuotaHours Hours;
        TQuotaTraffic Traffic;
        TQuotaUsage Expected;
    };
    const TCase Cases[] = {
        {qtDaily, qhFlatRate, qtTotal, {3300, 0}},
        {qtDaily, qhFlatRate, qtDownloadsOnly, {3000, 0}},
        {qtDaily, qhFlatRate, qtUploadsOnly, {300, 0}},
        {qtDaily, qhFlatRate, qtDialup, {67, 0}},
        {qtDaily, qhSeparately, qtTotal, {1100, 2200}},
        {qtDaily, qhSeparately, qtDialup, {60, 7}},
        // The week begins on Monday: Sunday's row is outside.
        {qtWeekly, qhFlatRate, qtTotal, {47300, 0}},
        {qtMonthly, qhFlatRate, qtDownloadsOnly, {843000, 0}},
    };
    for (const TCase& C : Cases) {
        // The allowance of 1 KB is far below most of the usage booked above, so this also shows
        // that usage is not capped at the allowance.
        const TQuotaSetup Q = Quota(C.Type, C.Hours, C.Traffic, quKB, 1, 1);
        const TQuotaUsage U = Q.ComputeUsage(DB());
        EXPECT_EQ(U.UsageOnPeak, C.Expected.UsageOnPeak) << C.Type << C.Hours << C.Traffic;
        EXPECT_EQ(U.UsageOffPeak, C.Expected.UsageOffPeak) << C.Type << C.Hours << C.Traffic;
    }
}

// The amounts 1, 10, 100 and 1000 make each sum name the rows it contains: 111 means all but the
// oldest. The current hour counts even with a window of 0, and a negative window behaves like 0.
TEST_F(QuotaTest, SlidingWindowCountsTheLastHoursAndAcceptsZero)
{
    const QDate Today = Wednesday.date();
    Flush(QStringLiteral("ann"), Today, 10, 1, 0);               // the current hour
    Flush(QStringLiteral("ann"), Today, 4, 10, 0);               // 6 hours ago
    Flush(QStringLiteral("ann"), Today.addDays(-1), 11, 100, 0); // 23 hours ago
    Flush(QStringLiteral("ann"), Today.addDays(-1), 9, 1000, 0); // 25 hours ago

    struct TCase
    {
        int Window;
        std::uint64_t Expected;
    };
    // At 10:30 a window of 6 reaches back to hour 4 and gives 1 + 10 = 11. A window of 24 leaves
    // out yesterday's hour 9, and 25 takes it in.
    for (const TCase& C :
         {TCase{0, 1}, TCase{6, 11}, TCase{24, 111}, TCase{25, 1111}, TCase{-5, 1}}) {
        TQuotaSetup Q = Quota(qtLastXHours, qhFlatRate, qtTotal, quKB, 1);
        Q.SetSlidingWindowHours(C.Window);
        EXPECT_EQ(Q.ComputeUsage(DB()).UsageOnPeak, C.Expected) << C.Window << " hours";
    }
    // The window is measured in the shifted time the rows are booked in.
    OptionValues.TZOffSetMins = -6 * 60; // now counts as 04:30
    // With the shifted time only hour 4 is current, so the expected 10 is that row alone. The row
    // of hour 10 now lies ahead of the window and must not be counted.
    TQuotaSetup Q = Quota(qtLastXHours, qhFlatRate, qtTotal, quKB, 1);
    Q.SetSlidingWindowHours(0);
    EXPECT_EQ(Q.ComputeUsage(DB()).UsageOnPeak, 10u);
}

// A month beginning on the 31st: on 30 April the period runs to 30 May.
TEST_F(QuotaTest, MonthStartingOnThe31stCountsThePeriodOfAccountingPeriods)
{
    // April has no 31st, so its period starts on the 30th, and the next one starts on 31 May. The
    // rows sit on both sides of each boundary: only 20 + 300 = 320 may be counted.
    OptionValues.MonthStartsOn = 31;
    Clock.Set(QDateTime(QDate(2026, 4, 30), QTime(12, 0)));
    Flush(QStringLiteral("ann"), QDate(2026, 4, 29), 12, 1, 0);
    Flush(QStringLiteral("ann"), QDate(2026, 4, 30), 12, 20, 0);
    Flush(QStringLiteral("ann"), QDate(2026, 5, 30), 12, 300, 0);
    Flush(QStringLiteral("ann"), QDate(2026, 5, 31), 12, 4000, 0);

    const TQuotaSetup Q = Quota(qtMonthly, qhFlatRate, qtTotal, quKB, 1);
    int From = 0, To = 0;
    Q.GetCurrentPeriod(From, To);
    EXPECT_EQ(DateOfDayNumber(From), QDate(2026, 4, 30));
    EXPECT_EQ(DateOfDayNumber(To), QDate(2026, 5, 30));
    EXPECT_EQ(Q.ComputeUsage(DB()).UsageOnPeak, 320u);
    // The expected dates are formatted with the same default locale as the text under test, so the
    // check does not depend on the machine's regional settings.
    const QLocale Locale;
    EXPECT_EQ(Q.CurrentPeriodAsText(),
              Locale.toString(QDate(2026, 4, 30), QLocale::ShortFormat) + QStringLiteral(" - ") +
                  Locale.toString(QDate(2026, 5, 30), QLocale::ShortFormat));
    // Today counts as a day left: 30 April plus the 30 days up to 30 May make 31.
    EXPECT_EQ(QuotaReportRows(Q, {}).at(0).Text,
              Q.CurrentPeriodAsText() + QStringLiteral(" (31 days left)"));
}

TEST_F(QuotaTest, TextsDescribeTheSetup)
{
    const TQuotaSetup Flat = Quota(qtDaily, qhFlatRate, qtTotal, quGB, 1);
    EXPECT_EQ(Flat.Description(),
              QStringLiteral("Type: Daily, Hours: Flat rate, Traffic: All traffic, 1 GB"));
    // Two allowances are shown as "2/3" in front of one unit, and the sliding window replaces the
    // name of the period.
    TQuotaSetup Dialup = Quota(qtLastXHours, qhSeparately, qtDialup, quKB, 2, 3);
    Dialup.SetSlidingWindowHours(12);
    EXPECT_EQ(Dialup.Description(), QStringLiteral("Type: Last 12 hours, Hours: On/Off-peak, "
                                                   "Traffic: Dial-up duration, 2/3 h"));
    EXPECT_EQ(Dialup.CurrentPeriodAsText(), QStringLiteral("Last 12 hours"));
    // For a dial-up setup the value passed in is a number of seconds, so 7200 becomes 2 hours
    // instead of a traffic volume.
    EXPECT_EQ(Dialup.UnitToString(7200), QStringLiteral("2 h"));
    EXPECT_EQ(Flat.UnitToString(GB1000), QStringLiteral("1.00 GB"));
    EXPECT_EQ(Quota(qtWeekly, qhFlatRate, qtDownloadsOnly, quMB, 5).Description(),
              QStringLiteral("Type: Weekly, Hours: Flat rate, Traffic: Downloads only, 5 MB"));
    EXPECT_EQ(Quota(qtMonthly, qhFlatRate, qtDialup, quMB, 5).QuotaUnitText(),
              QStringLiteral("min"));
    // A daily period is one date and not a range from a day to itself.
    EXPECT_EQ(Flat.CurrentPeriodAsText(),
              QLocale().toString(Wednesday.date(), QLocale::ShortFormat));
}

// The casts get past the compiler, so the setters have to check the range at run time. This is
// stricter than LoadParams(), which replaces bad stored values with defaults instead of throwing.
TEST_F(QuotaTest, ValuesOutsideTheirTypeAreAssertionFailures)
{
    TQuotaSetup Q;
    EXPECT_THROW(Q.SetQuotaType(static_cast<TQuotaType>(4)), EAssertionFailed);
    EXPECT_THROW(Q.SetQuotaHours(static_cast<TQuotaHours>(2)), EAssertionFailed);
    EXPECT_THROW(Q.SetQuotaTraffic(static_cast<TQuotaTraffic>(-1)), EAssertionFailed);
    EXPECT_THROW(Q.SetQuotaUnit(static_cast<TQuotaUnit>(3)), EAssertionFailed);
    EXPECT_THROW(Q.LoadParams(nullptr), EAssertionFailed);
    EXPECT_THROW(Q.SaveParams(nullptr), EAssertionFailed);
    EXPECT_THROW(RemindAfterTime(Q, static_cast<TRemindTime>(5), 80, Wednesday), EAssertionFailed);
    // That the setter throws is already checked above. Here the exception is caught to look at the
    // unit name it carries.
    try {
        Q.SetQuotaUnit(static_cast<TQuotaUnit>(7));
    } catch (const EAssertionFailed& E) {
        EXPECT_EQ(E.Unit(), QStringLiteral("Quota"));
    }
}

TEST_F(QuotaTest, ParamsRoundTripThroughTheOptionValuesAndBadValuesLoadAsDefaults)
{
    // These values differ from the defaults expected further down, so a field that SaveParams() or
    // LoadParams() dropped would be noticed.
    TQuotaSetup Q = Quota(qtMonthly, qhSeparately, qtUploadsOnly, quMB, 700, 300);
    // Zero is a valid window and must survive the round trip, while a stored -1 is replaced by 24.
    Q.SetSlidingWindowHours(0);
    Q.SetQuotaReminderType(qrSize);
    Q.SetQuotaNextNotify(Wednesday.addDays(2));
    TOptionValues Values;
    Q.SaveParams(&Values);
    TQuotaSetup Back;
    Back.LoadParams(&Values);
    EXPECT_EQ(Back.QuotaType(), qtMonthly);
    EXPECT_EQ(Back.QuotaHours(), qhSeparately);
    EXPECT_EQ(Back.QuotaTraffic(), qtUploadsOnly);
    EXPECT_EQ(Back.QuotaUnit(), quMB);
    EXPECT_EQ(Back.OnPeakAllowance(), 700u);
    EXPECT_EQ(Back.OffPeakAllowance(), 300u);
    EXPECT_EQ(Back.SlidingWindowHours(), 0);
    EXPECT_EQ(Back.QuotaReminderType(), qrSize);
    EXPECT_EQ(Back.QuotaNextNotify(), Wednesday.addDays(2));

    TOptionValues Bad;
    Bad.QuotaType = 9;
    Bad.QuotaHours = -1;
    Bad.QuotaTraffic = 4;
    Bad.QuotaUnit = 3;
    // Must load as 0: converted straight to the unsigned type, -5 would become an allowance of
    // more than four thousand million.
    Bad.OnPeakAllowance = -5;
    Bad.SlidingWindowHours = -1;
    Bad.QuotaReminderType = 2;
    Bad.QuotaNextNotify = QDateTime(); // never stored: the first warning may come now
    // Loads into the object that still holds the good values, so the defaults have to be written
    // over them. Merely skipping a bad value would leave the old one in place and fail the checks.
    Back.LoadParams(&Bad);
    EXPECT_EQ(Back.QuotaType(), qtDaily);
    EXPECT_EQ(Back.QuotaHours(), qhFlatRate);
    EXPECT_EQ(Back.QuotaTraffic(), qtTotal);
    EXPECT_EQ(Back.QuotaUnit(), quKB);
    EXPECT_EQ(Back.OnPeakAllowance(), 0u);
    EXPECT_EQ(Back.SlidingWindowHours(), 24);
    EXPECT_EQ(Back.QuotaReminderType(), qrTime);
    // A missing time becomes the current time of the fixture's clock.
    EXPECT_EQ(Back.QuotaNextNotify(), Wednesday);
}

// ------------------------------------------------------------ the minute check

namespace {

// The 84% comes from 845 MB of 1000 MB, the usage that the minute checks below pass in.
const QString Warning84 = QStringLiteral(
    "Your quota has been used by 84%. Please choose 'Quota' from the popup menu for details.");
// Has no full stop, because it is shown alone as the blocked message; in the mail the stop is
// added after it.
const QString BlockedSentence =
    QStringLiteral("Your Internet access is currently blocked as the quota has been used up");

// Options with the warning on and everything a mail needs filled in. Tests start from this and
// switch off one thing at a time, so a changed result can be traced to that one setting.
// NotifyBlockInet is not set here.
TQuotaCheckOptions WarnAt(int Percentage)
{
    TQuotaCheckOptions O;
    O.EnableQuotaOveruseMessage = true;
    O.QuotaOverusePercentage = Percentage;
    O.NotifySendEmail = true;
    O.EmailServer = QStringLiteral("smtp.example.org");
    O.EmailRecipient = QStringLiteral("ann@example.org");
    return O;
}

} // namespace

TEST_F(QuotaTest, MinuteCheckWarnsAndMailsWhenDue)
{
    TQuotaSetup Q = Quota(qtDaily, qhFlatRate, qtTotal, quMB, 1000);
    // A minute in the past, so the warning is due. Together with 84% against a threshold of 80,
    // both conditions for a warning hold.
    Q.SetQuotaNextNotify(Wednesday.addSecs(-60));
    const TQuotaUsage Usage{845'000'000, 0};

    const TQuotaActions A = ProcessQuotaOveruse(Q, Usage, WarnAt(80), {}, Wednesday);
    EXPECT_TRUE(A.ShowWarning);
    EXPECT_EQ(A.WarningText, Warning84);
    EXPECT_TRUE(A.SendMail);
    EXPECT_EQ(A.MailSubject, QStringLiteral("Your quota has been used by 84%"));
    EXPECT_EQ(A.MailBody, QStringList{Warning84});
    EXPECT_FALSE(A.MailSynchronous);
    EXPECT_FALSE(A.SetBlocked);
    // Stays false although there is no blocker, because these options do not ask for blocking.
    EXPECT_FALSE(A.BlockingNotAvailable);
    // Nothing there to ask: the preselected "One hour".
    EXPECT_EQ(A.DefaultRemind.QuotaNextNotify, Wednesday.addSecs(3600));
    EXPECT_EQ(A.DefaultRemind.QuotaReminderType, qrTime);
    // A reminder by time keeps the threshold; only a reminder by size raises it.
    EXPECT_EQ(A.DefaultRemind.QuotaOverusePercentage, 80);

    struct TCase
    {
        const char* Name;
        TQuotaCheckOptions Options;
        QDateTime NextNotify;
        bool MessageOpen;
        bool Warn, Mail;
    };
    TQuotaCheckOptions Off = WarnAt(80);
    Off.EnableQuotaOveruseMessage = false;
    TQuotaCheckOptions NoServer = WarnAt(80);
    NoServer.EmailServer.clear();
    TQuotaCheckOptions NoRecipient = WarnAt(80);
    NoRecipient.EmailRecipient.clear();
    TQuotaCheckOptions NoMail = WarnAt(80);
    NoMail.NotifySendEmail = false;
    const QDateTime Past = Wednesday.addSecs(-1);
    // Each row changes one condition. The warning is due only when its time lies strictly before
    // now, so a time equal to now still defers it. An open message holds back warning and mail
    // together, while a gap in the mail settings stops only the mail.
    const TCase Cases[] = {
        {"warning off", Off, Past, false, false, false},
        {"below the threshold", WarnAt(85), Past, false, false, false},
        {"deferred", WarnAt(80), Wednesday.addSecs(60), false, false, false},
        {"deferred to this very moment", WarnAt(80), Wednesday, false, false, false},
        {"message open", WarnAt(80), Past, true, false, false},
        {"no server", NoServer, Past, false, true, false},
        {"no recipient", NoRecipient, Past, false, true, false},
        {"mail off", NoMail, Past, false, true, false},
    };
    for (const TCase& C : Cases) {
        // The same setup is reused, so the notify time is set afresh for each row.
        Q.SetQuotaNextNotify(C.NextNotify);
        TQuotaCheckState State;
        State.MessageOpen = C.MessageOpen;
        const TQuotaActions R = ProcessQuotaOveruse(Q, Usage, C.Options, State, Wednesday);
        EXPECT_EQ(R.ShowWarning, C.Warn) << C.Name;
        EXPECT_EQ(R.SendMail, C.Mail) << C.Name;
        EXPECT_FALSE(R.SetBlocked) << C.Name;
    }
}

TEST_F(QuotaTest, MinuteCheckBlocksOnlyThroughARunningBlocker)
{
    TQuotaSetup Q = Quota(qtDaily, qhFlatRate, qtTotal, quMB, 1000);
    Q.SetQuotaNextNotify(Wednesday.addSecs(-60));
    const TQuotaUsage Usage{845'000'000, 0};
    TQuotaCheckOptions O = WarnAt(80);
    // Asks for blocking when the quota is used up; whether it can happen depends on BlockerActive
    // in the state.
    O.NotifyBlockInet = true;

    // No blocker on this system: nothing claims a block, and the caller is
    // told that blocking is not available.
    TQuotaActions A = ProcessQuotaOveruse(Q, Usage, O, {}, Wednesday);
    EXPECT_TRUE(A.ShowWarning);
    EXPECT_TRUE(A.BlockingNotAvailable);
    EXPECT_FALSE(A.SetBlocked);
    EXPECT_FALSE(A.ShowBlockedMessage);
    EXPECT_EQ(A.MailBody, QStringList{Warning84});
    EXPECT_FALSE(BlockingNotAvailableText().isEmpty());

    // With a blocker: the first run mails at once, before the block cuts the
    // mail off, and says so in the mail.
    TQuotaCheckState State;
    State.BlockerActive = true;
    A = ProcessQuotaOveruse(Q, Usage, O, State, Wednesday);
    EXPECT_TRUE(A.ShowWarning);
    EXPECT_FALSE(A.BlockingNotAvailable);
    // Two flags describe the block: SetBlocked says that the caller has to apply a state,
    // NewBlocked says which one. Lifting a block is therefore SetBlocked true with NewBlocked
    // false.
    EXPECT_TRUE(A.SetBlocked);
    EXPECT_TRUE(A.NewBlocked);
    EXPECT_TRUE(A.MailSynchronous);
    EXPECT_EQ(A.MailBody,
              QStringList{Warning84 + QLatin1Char(' ') + BlockedSentence + QLatin1Char('.')});
    EXPECT_EQ(A.MailSubject, QStringLiteral("Your quota has been used by 84%"));
    EXPECT_FALSE(A.ShowBlockedMessage); // the warning is the open window

    // Blocked already, warning due again: the mail goes in the background.
    State.Blocked = true;
    A = ProcessQuotaOveruse(Q, Usage, O, State, Wednesday);
    EXPECT_TRUE(A.SendMail);
    EXPECT_FALSE(A.MailSynchronous);

    // Blocked, warning deferred: the plain blocked message with its countdown.
    Q.SetQuotaNextNotify(Wednesday.addSecs(3600));
    A = ProcessQuotaOveruse(Q, Usage, O, State, Wednesday);
    EXPECT_FALSE(A.ShowWarning);
    EXPECT_TRUE(A.ShowBlockedMessage);
    EXPECT_EQ(A.BlockedText, BlockedSentence);
    EXPECT_EQ(A.BlockedCountdownSecs, 600);
    EXPECT_TRUE(A.NewBlocked);
    // With a message already open, the next run must not put a second one on top of it.
    State.MessageOpen = true;
    EXPECT_FALSE(ProcessQuotaOveruse(Q, Usage, O, State, Wednesday).ShowBlockedMessage);

    // Usage back under the threshold (a new period): the block is lifted.
    A = ProcessQuotaOveruse(Q, {0, 0}, O, State, Wednesday);
    // MessageOpen is still set from above, so lifting the block does not wait for the window to be
    // closed.
    EXPECT_TRUE(A.SetBlocked);
    EXPECT_FALSE(A.NewBlocked);

    // Warning switched off while blocked: the block is lifted too.
    O.EnableQuotaOveruseMessage = false;
    // Usage is back at 84%, over the threshold, so it is the switched-off warning alone that lifts
    // the block.
    A = ProcessQuotaOveruse(Q, Usage, O, State, Wednesday);
    EXPECT_TRUE(A.SetBlocked);
    EXPECT_FALSE(A.NewBlocked);
    EXPECT_FALSE(A.ShowWarning);
}

TEST_F(QuotaTest, RemindChoicesSetTheNextWarning)
{
    struct TCase
    {
        int Percentage;
        QList<int> Expected;
    };
    // The choices are the multiples of 5 strictly above the current threshold, up to 100: 80
    // starts at 85, and so does 83. From 100 upwards, 100 is still offered, so the list is not
    // empty.
    for (const TCase& C :
         {TCase{80, {85, 90, 95, 100}}, TCase{83, {85, 90, 95, 100}}, TCase{95, {100}},
          TCase{99, {100}}, TCase{100, {100}}, TCase{120, {100}}}) {
        EXPECT_EQ(RemindThresholds(C.Percentage), C.Expected) << C.Percentage;
    }
    // From 5 to 100 in steps of 5 makes 20 entries.
    EXPECT_EQ(RemindThresholds(1).size(), 20);
    EXPECT_EQ(RemindThresholds(1).constFirst(), 5);

    // The expected end of the period below is written in unshifted time, so the offset must be 0.
    OptionValues.TZOffSetMins = 0;
    const TQuotaSetup Monthly = Quota(qtMonthly, qhFlatRate, qtTotal, quGB, 1);
    const QDateTime Now = Wednesday;
    // Indexed by the remind choice, so the entries must stay in the order of TRemindTime. The last
    // one is the final millisecond of the month.
    const QDateTime Expected[] = {Now.addSecs(3600), Now.addSecs(86400), Now.addSecs(3 * 86400),
                                  Now.addDays(7),
                                  QDateTime(QDate(2026, 3, 31), QTime(23, 59, 59, 999))};
    for (int Choice = rtOneHour; Choice <= rtNeverInThisPeriod; ++Choice) {
        const TRemindOutcome R =
            RemindAfterTime(Monthly, static_cast<TRemindTime>(Choice), 80, Now);
        EXPECT_EQ(R.QuotaNextNotify, Expected[Choice]) << Choice;
        EXPECT_EQ(R.QuotaReminderType, qrTime);
        EXPECT_EQ(R.QuotaOverusePercentage, 80);
    }
    EXPECT_EQ(RemindTimeTexts().size(), 5);

    // Deferred by size: the lowest threshold above the current one, at once.
    TQuotaSetup Q = Monthly;
    Q.SetQuotaReminderType(qrSize);
    // With a reminder by size the time is no obstacle: the next warning waits for usage to reach
    // 85% instead of for an hour to pass.
    const TRemindOutcome R = DefaultRemindOutcome(Q, 80, Now);
    EXPECT_EQ(R.QuotaNextNotify, Now);
    EXPECT_EQ(R.QuotaReminderType, qrSize);
    EXPECT_EQ(R.QuotaOverusePercentage, 85);
}

// ------------------------------------------------------------ the quota window's list

TEST_F(QuotaTest, ReportRowsShowUsageBarsAndSuggestedDailyUsage)
{
    // March 2026, 11th: 21 days left of 31.
    const TQuotaSetup Monthly = Quota(qtMonthly, qhFlatRate, qtTotal, quGB, 1);
    QList<TQuotaReportRow> Rows = QuotaReportRows(Monthly, {250'000'000, 0});
    // Period, usage and suggestion; with separate halves there are two usage rows, which makes
    // four.
    ASSERT_EQ(Rows.size(), 3);
    EXPECT_TRUE(Rows[0].Text.endsWith(QStringLiteral(" (21 days left)")))
        << Rows[0].Text.toStdString();
    EXPECT_EQ(Rows[1].Caption, QStringLiteral("Used"));
    EXPECT_EQ(Rows[1].Text, QStringLiteral("250 MB of 1.00 GB with 750 MB left"));
    EXPECT_EQ(Rows[1].BarPercent, 25);
    EXPECT_EQ(Rows[1].MarkerPercent, 30); // 100 - round(100 x 21 / 30)
    EXPECT_EQ(Rows[2].Caption, QStringLiteral("Suggested daily usage"));
    // What is left is spread over the days left, today included: 750'000'000 / 21 is 35'714'285
    // bytes in whole numbers.
    EXPECT_EQ(Rows[2].Text, Monthly.UnitToString(750'000'000 / 21));

    // Over the allowance: full bar, nothing left.
    Rows = QuotaReportRows(Monthly, {3 * GB1000, 0});
    // 3 GB of 1 GB is 300 per cent, but the bar stops at full, and the amount left stops at 0
    // instead of wrapping round.
    EXPECT_EQ(Rows[1].BarPercent, 100);
    EXPECT_EQ(Rows[1].Text, QStringLiteral("3.00 GB of 1.00 GB with 0 bytes left"));
    EXPECT_EQ(Rows[2].Text, QStringLiteral("Quota exceeded"));

    // Allowance 0: used up, full bar, no division.
    Rows = QuotaReportRows(Quota(qtDaily, qhFlatRate, qtTotal, quGB, 0), {0, 0});
    EXPECT_EQ(Rows[0].Text, QLocale().toString(Wednesday.date(), QLocale::ShortFormat));
    EXPECT_EQ(Rows[1].BarPercent, 100);
    EXPECT_EQ(Rows[1].MarkerPercent, 0);
    EXPECT_EQ(Rows[2].Text, QStringLiteral("Quota exceeded"));

    // On/off-peak over a sliding window: per day is 24 / window of what is
    // left; a window of 0 hours shows what is left instead of dividing by 0.
    TQuotaSetup Window = Quota(qtLastXHours, qhSeparately, qtTotal, quMB, 100, 10);
    Window.SetSlidingWindowHours(48);
    Rows = QuotaReportRows(Window, {50'000'000, 20'000'000});
    ASSERT_EQ(Rows.size(), 4);
    EXPECT_EQ(Rows[1].Caption, QStringLiteral("Used On-Peak"));
    EXPECT_EQ(Rows[2].Caption, QStringLiteral("Used Off-Peak"));
    EXPECT_EQ(Rows[2].BarPercent, 100);
    // 50 MB are left on-peak, and 24 / 48 of that is 25 MB a day. Off-peak used 20 MB of 10 MB, so
    // its half reports the excess while the on-peak half still gets a figure.
    EXPECT_EQ(Rows[3].Text, QStringLiteral("On-peak ") + Window.UnitToString(25'000'000) +
                                QStringLiteral(" : Off-peak quota exceeded"));
    Window.SetSlidingWindowHours(0);
    Rows = QuotaReportRows(Window, {50'000'000, 0});
    EXPECT_EQ(Rows[0].Text, QStringLiteral("Last 0 hours"));
    EXPECT_EQ(Rows[3].Text, QStringLiteral("On-peak ") + Window.UnitToString(50'000'000) +
                                QStringLiteral(" : Off-peak ") + Window.UnitToString(10'000'000));
}

// A sliding window has no page of its own to mark, yet the period, the traffic kind and the
// allowance are filled in for it too. The allowance is the sum of both halves, 2 GB + 1 GB.
TEST_F(QuotaTest, ReportMarksThePageOfTheQuotaPeriod)
{
    struct TCase
    {
        TQuotaType Type;
        bool Marked;
    };
    for (const TCase& C : {TCase{qtDaily, true}, TCase{qtWeekly, true}, TCase{qtMonthly, true},
                           TCase{qtLastXHours, false}}) {
        const TQuotaMarking M =
            ReportQuotaMarking(Quota(C.Type, qhSeparately, qtDownloadsOnly, quGB, 2, 1));
        EXPECT_EQ(M.Marked, C.Marked) << C.Type;
        EXPECT_EQ(M.Period, C.Type);
        EXPECT_EQ(M.Traffic, qtDownloadsOnly);
        EXPECT_EQ(M.Allowance, 3 * GB1000);
    }
}

// Without windows the check hands the block on to its caller: set while the
// quota is used up, said when it begins, lifted once the warning is off.
TEST_F(QuotaTest, HeadlessCheckBlocksThroughTheBlocker)
{
    // The headless check is given no setup object, so the quota has to be described in the option
    // values.
    OptionValues.QuotaType = qtDaily;
    OptionValues.QuotaHours = qhFlatRate;
    OptionValues.QuotaTraffic = qtTotal;
    OptionValues.QuotaUnit = quMB;
    OptionValues.OnPeakAllowance = 1;
    OptionValues.NotifyBlockInet = true;
    // 900'000 bytes of 1 MB is 90%, above the threshold of 80 used in every case.
    Flush(QStringLiteral("alice"), Wednesday.date(), 10, 900'000, 0);
    const QString Blocked =
        QStringLiteral("Your Internet access is currently blocked as the quota has been used up");
    struct TCase
    {
        const char* Name;
        bool Warning;
        bool WarningDue;
        bool WasBlocked;
        bool SetBlocked, NewBlocked;
        int Lines; // the warning first when due, then the blocked line
        bool SaysBlocked;
    };
    const std::vector<TCase> Cases = {
        {"the block begins with the warning", true, true, false, true, true, 2, true},
        {"the block goes on without a word", true, false, true, true, true, 0, false},
        {"the warning switched off lifts the block", false, false, true, true, false, 0, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        OptionValues.EnableQuotaOveruseMessage = C.Warning;
        OptionValues.QuotaOverusePercentage = 80;
        // Set for every case, because a warning that is given moves this time forward and would
        // defer the next case. ZeroDateTime() stands for a warning that is due, a day ahead for a
        // deferred one.
        OptionValues.QuotaNextNotify = C.WarningDue ? ZeroDateTime() : Wednesday.addDays(1);
        TQuotaCheckState State;
        State.BlockerActive = true;
        State.Blocked = C.WasBlocked;
        const THeadlessQuotaCheck Check = RunHeadlessQuotaCheck(DB(), Wednesday, State);
        EXPECT_EQ(Check.SetBlocked, C.SetBlocked);
        EXPECT_EQ(Check.NewBlocked, C.NewBlocked);
        EXPECT_EQ(Check.Lines.size(), C.Lines) << Check.Lines.join(u'|').toStdString();
        // Checks the last line because the warning, when due, comes before it. The test for an
        // empty list must come first, as last() may not be called on one.
        EXPECT_EQ(!Check.Lines.isEmpty() && Check.Lines.last() == Blocked, C.SaysBlocked);
    }
}

// Without windows the warning is said once and comes back only when the
// preselected remind choice says, not every minute.
TEST_F(QuotaTest, HeadlessCheckSaysTheWarningOnceAnHour)
{
    OptionValues.EnableQuotaOveruseMessage = true;
    OptionValues.QuotaOverusePercentage = 80;
    OptionValues.QuotaType = qtDaily;
    OptionValues.QuotaHours = qhFlatRate;
    OptionValues.QuotaTraffic = qtTotal;
    OptionValues.QuotaUnit = quMB;
    OptionValues.OnPeakAllowance = 1;
    OptionValues.NotifyBlockInet = true;
    OptionValues.QuotaNextNotify = ZeroDateTime();
    Flush(QStringLiteral("alice"), Wednesday.date(), 10, 900'000, 0);

    // No state is passed, so no blocker is active: the second line says that blocking is not
    // available instead of claiming a block.
    const THeadlessQuotaCheck First = RunHeadlessQuotaCheck(DB(), Wednesday);
    ASSERT_EQ(First.Lines.size(), 2);
    EXPECT_TRUE(First.Lines[0].contains(QStringLiteral("90%")));
    EXPECT_EQ(First.Lines[1], BlockingNotAvailableText());
    // The check itself stores the new time. Without that, the run a minute later would repeat both
    // lines.
    EXPECT_EQ(OptionValues.QuotaNextNotify, Wednesday.addSecs(3600));

    EXPECT_TRUE(RunHeadlessQuotaCheck(DB(), Wednesday.addSecs(60)).Lines.isEmpty());
    // One second past the hour, since a time equal to now is not yet due. This run moves the next
    // warning to 3601 + 3600 = 7201 seconds.
    EXPECT_EQ(RunHeadlessQuotaCheck(DB(), Wednesday.addSecs(3601)).Lines.size(), 2);

    OptionValues.EnableQuotaOveruseMessage = false;
    // At 9000 seconds the warning would be due again, so the silence comes from the switch and not
    // from the deferral.
    EXPECT_TRUE(RunHeadlessQuotaCheck(DB(), Wednesday.addSecs(9000)).Lines.isEmpty());
}
