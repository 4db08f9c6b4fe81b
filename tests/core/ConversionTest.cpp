/*
 * Checks the text that the volume, rate and duration formatters give for known inputs. Most tests
 * hand a table to Check, which writes a row's settings into the global OptionValues, sends its
 * value through Format to the chosen formatter and compares the result. Because the formatters
 * read global state, the settings must be in place before the call. The later tests change other
 * shared state, namely the default locale, the current language and the plain-number mode, and
 * each undoes its change through an object whose destructor runs at scope end.
 */
#include "core/Conversion.h"

#include "TestUtil.h"
#include "core/Language.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

// The formatting settings of one case; every other setting keeps its default.
struct TFormatSettings
{
    // 0 divides volumes by 1024 and 1 by 1000.
    int VolumeMult = 0;
    // 0 picks the unit from the size of the value; 1 to 5 force GB, MB, KB, bytes and TB, in that
    // order.
    int VolumeUnit = 0;
    int RateUnit = 0;
    // 0 lets the size of the scaled number decide: two decimals below 10, one below 100, none from
    // there on. So 1500 bytes/s shows 1.46, 12 kbit/s shows 12.0 and 976.56 KB shows 977.
    int Decimals = 0;
    bool Separator = true;

    // Writes all five settings, defaults included, so nothing carries over from the previous row
    // of a table.
    void Apply() const
    {
        OptionValues.VolumeMult = VolumeMult;
        OptionValues.VolumeUnit = VolumeUnit;
        OptionValues.RateUnit = RateUnit;
        OptionValues.NumberOfDecimals = Decimals;
        OptionValues.UseThousandSeparator = Separator;
    }
};

enum TCall
{
    Volume,   // FormatVolume(v)
    ByteRate, // FormatRate(muBytes, v)
    BitRate,  // FormatRate(muBits, v)
    BareBits, // FormatBitRate(v)
};

struct TCase
{
    TFormatSettings Settings;
    TCall Call;
    std::uint64_t Value;
    const char* Expected;
};

QString Format(TCall Call, std::uint64_t Value)
{
    switch (Call) {
    case Volume:
        return FormatVolume(Value);
    case ByteRate:
        return FormatRate(muBytes, Value);
    case BitRate:
        return FormatRate(muBits, Value);
    case BareBits:
        return FormatBitRate(Value);
    }
    // Reached only if Call holds a value outside the enum, since each case above returns.
    return QString();
}

class Conversion : public ::testing::Test
{
protected:
    // Uses EXPECT_EQ so that one wrong row doesn't hide the rows after it. The message prints the
    // settings because rows have no names of their own.
    void Check(std::initializer_list<TCase> Cases)
    {
        for (const TCase& Case : Cases) {
            Case.Settings.Apply();
            EXPECT_EQ(Format(Case.Call, Case.Value), QString::fromUtf8(Case.Expected))
                << "value " << Case.Value << ", call " << Case.Call << ", VolumeMult "
                << Case.Settings.VolumeMult << ", VolumeUnit " << Case.Settings.VolumeUnit
                << ", RateUnit " << Case.Settings.RateUnit << ", decimals "
                << Case.Settings.Decimals << ", separator " << Case.Settings.Separator;
        }
    }

    // Lives exactly as long as one test, since gtest builds a new fixture for each. The test
    // bodies change OptionValues and don't put it back themselves.
    TOptionsGuard FOptions;
};

constexpr TFormatSettings Kibi{};
constexpr TFormatSettings Kilo{.VolumeMult = 1};
constexpr TFormatSettings KiloPlain{.VolumeMult = 1, .Separator = false};
constexpr std::uint64_t TB = 1'000'000'000'000ULL;

} // namespace

// The unit changes at 1000, 1,000,000 and so on even when the divisor is 1024. That is why 1000
// bytes read 0.98 KB (1000 / 1024) and 1,000,000 bytes read 0.95 MB. TB is the last step, so the
// largest 64-bit value, close to 2^64 / 2^40, shows as 16,777,216 TB.
TEST_F(Conversion, AutomaticVolumeStepsAtPowersOfThousandWithEitherDivisor)
{
    Check({
        {Kilo, Volume, 999, "999 bytes"},
        {Kilo, Volume, 1000, "1.00 KB"},
        {Kilo, Volume, 999'999, "1,000 KB"}, // 999.999 rounds up after "no decimals" was chosen
        {KiloPlain, Volume, 999'999, "1000 KB"},
        {Kibi, Volume, 999, "999 bytes"},
        {Kibi, Volume, 1000, "0.98 KB"},
        {Kibi, Volume, 999'999, "977 KB"},
        {Kibi, Volume, 1'000'000, "0.95 MB"},
        {Kilo, Volume, 9'996, "10.00 KB"}, // decimals chosen before rounding
        {Kilo, Volume, 99'960, "100.0 KB"},
        {Kilo, Volume, 2'500'000'000ULL, "2.50 GB"},
        {Kilo, Volume, 5'000 * TB, "5,000 TB"},
        {KiloPlain, Volume, 5'000 * TB, "5000 TB"},
        {Kibi, Volume, std::numeric_limits<std::uint64_t>::max(), "16,777,216 TB"},
        {Kilo, Volume, 0, "0 bytes"},
    });
}

// With a forced unit the decimals stay at two even if the setting asks for three: 10,000,000 /
// 1024 = 9765.625 gives 9,765.63 KB. Bytes are whole and take no decimals, forced or automatic.
TEST_F(Conversion, ForcedVolumeUnitsShowTwoDecimalsWhateverNumberOfDecimals)
{
    Check({
        {{.VolumeUnit = 1}, Volume, 1ULL << 30, "1.00 GB"},
        {{.VolumeUnit = 2}, Volume, 1ULL << 20, "1.00 MB"},
        {{.VolumeUnit = 3}, Volume, 1536, "1.50 KB"},
        {{.VolumeUnit = 3}, Volume, 10'000'000, "9,765.63 KB"},
        {{.VolumeUnit = 4}, Volume, 1234, "1,234 bytes"},
        {{.VolumeUnit = 4, .Separator = false}, Volume, 1234, "1234 bytes"},
        {{.VolumeUnit = 5}, Volume, 2ULL << 40, "2.00 TB"},
        {{.VolumeMult = 1, .VolumeUnit = 2, .Decimals = 3}, Volume, 2'000'000, "2.00 MB"},
        {{.VolumeMult = 1, .Decimals = 3}, Volume, 2'000'000, "2.000 MB"},
        {{.VolumeMult = 1, .Decimals = 3}, Volume, 999, "999 bytes"},
    });
}

// Rates ignore VolumeMult, so Kibi and Kilo must give the same text. FormatRate takes bytes and
// multiplies by eight for bits: 1500 becomes 12,000 bits, or 12.0 kbit/s. FormatBitRate takes a
// value already in bits, hence 12,000,000 gives 12.0 Mbit.
TEST_F(Conversion, ByteRatesAlwaysDivideBy1024AndBitRatesBy1000)
{
    Check({
        {Kibi, ByteRate, 1500, "1.46 KB/s"},
        {Kilo, ByteRate, 1500, "1.46 KB/s"},
        {Kilo, BitRate, 1500, "12.0 kbit/s"},
        {Kibi, BitRate, 1500, "12.0 kbit/s"},
        {Kilo, ByteRate, 999, "999 bytes/s"},
        {Kilo, BitRate, 100, "800 bit/s"},
        {Kilo, BitRate, 125'000'000'000ULL, "1,000 Gbit/s"}, // no step above Gbit
        {KiloPlain, BitRate, 125'000'000'000ULL, "1000 Gbit/s"},
        {Kibi, BareBits, 12'000'000, "12.0 Mbit"},
        // Eight times the largest byte rate does not fit; it is held at the top.
        {Kibi, BitRate, std::numeric_limits<std::uint64_t>::max(), "18,446,744,074 Gbit/s"},
        {{.Decimals = 3}, ByteRate, 1500, "1.465 KB/s"},
    });
}

// 150,000 bytes/s is 146.48 KB/s here, where the automatic unit would choose no decimals. Bits
// still choose by size: 1,200 kbit/s has none and 0.012 Mbit/s rounds to 0.01. Decimals = 3
// therefore changes the bit text but not the byte text.
TEST_F(Conversion, ForcedRateUnitKeepsTwoDecimalsForBytesButChoosesThemForBits)
{
    Check({
        {{.RateUnit = rfKilo}, ByteRate, 1500, "1.46 KB/s"},
        {{.RateUnit = rfKilo}, ByteRate, 150'000, "146.48 KB/s"},
        {{.RateUnit = rfMega}, ByteRate, 1500, "0.00 MB/s"},
        {{.RateUnit = rfGiga}, ByteRate, 3ULL << 30, "3.00 GB/s"},
        {{.RateUnit = rfKilo, .Decimals = 3}, ByteRate, 1500, "1.46 KB/s"},
        {{.RateUnit = rfKilo}, BitRate, 150'000, "1,200 kbit/s"},
        {{.RateUnit = rfMega}, BitRate, 1500, "0.01 Mbit/s"},
        {{.RateUnit = rfGiga}, BitRate, 125'000'000'000ULL, "1,000 Gbit/s"},
        {{.RateUnit = rfMega, .Decimals = 3}, BitRate, 1500, "0.012 Mbit/s"},
        // A forced rate unit leaves volumes automatic.
        {{.VolumeMult = 1, .RateUnit = rfGiga}, Volume, 1500, "1.50 KB"},
    });
}

// The values are picked so that the wrong fallback would show: 1000 bytes give 0.98 KB with the
// default divisor of 1024 but would give 1.00 KB with 1000.
TEST_F(Conversion, StoredCodesOutOfRangeFormatAsTheirDefault)
{
    Check({
        {{.VolumeMult = 7}, Volume, 1000, "0.98 KB"},
        {{.VolumeMult = -1}, Volume, 1000, "0.98 KB"},
        {{.VolumeUnit = 6}, Volume, 1500, "1.46 KB"},
        {{.VolumeUnit = -3}, Volume, 999, "999 bytes"},
        {{.RateUnit = 4}, ByteRate, 1500, "1.46 KB/s"},
        {{.RateUnit = 4}, BitRate, 1500, "12.0 kbit/s"},
        {{.Decimals = -2}, Volume, 1500, "1.46 KB"},
    });
    // Asks for the divisor directly, twice in a row, so a result cached from the first call would
    // fail the second check.
    OptionValues.VolumeMult = 9;
    EXPECT_EQ(VolumeMultiplier(), 1024u);
    OptionValues.VolumeMult = 1;
    EXPECT_EQ(VolumeMultiplier(), 1000u);
}

TEST_F(Conversion, InsertThousandSeparatorsGroupsFromTheRight)
{
    // Lengths of three and six matter most, as a separator must not appear before the first digit.
    const std::pair<const char*, const char*> Cases[] = {
        {"", ""},          {"1", "1"},          {"123", "123"},        {"999", "999"},
        {"1000", "1,000"}, {"12345", "12,345"}, {"123456", "123,456"}, {"1234567", "1,234,567"},
    };
    for (const auto& [Digits, Expected] : Cases)
        EXPECT_EQ(InsertThousandSeparators(QString::fromLatin1(Digits)),
                  QString::fromLatin1(Expected));
    // Must follow the loop, whose expected texts need separators.
    OptionValues.UseThousandSeparator = false;
    EXPECT_EQ(InsertThousandSeparators(QStringLiteral("1234567")), QStringLiteral("1234567"));
}

TEST_F(Conversion, SeparatorsFollowTheLocale)
{
    struct TLocaleGuard
    {
        // A default-constructed QLocale copies the default in force at that moment, so Guard has
        // to be declared before setDefault is called below.
        QLocale Saved;
        ~TLocaleGuard() { QLocale::setDefault(Saved); }
    } Guard;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // German swaps the two signs: a point groups digits and a comma marks decimals. Turning the
    // separator off removes the grouping alone.
    Check({
        {{.VolumeUnit = 4}, Volume, 1'234'567, "1.234.567 bytes"},
        {Kibi, ByteRate, 1500, "1,46 KB/s"},
        {Kilo, Volume, 999'999, "1.000 KB"},
        {Kilo, Volume, 5'000 * TB, "5.000 TB"},
        {KiloPlain, Volume, 5'000 * TB, "5000 TB"},
        {Kilo, BitRate, 1500, "12,0 kbit/s"},
    });
}

// From one hour on, seconds are dropped, not rounded: 3725 s is 1 h 2 min 5 s and shows 1 h 2 min.
// Parts that are zero are left out, and hours run past 24 instead of turning into days.
TEST_F(Conversion, FormatDurationShowsSecondsOnlyWithoutHours)
{
    const std::pair<std::uint64_t, const char*> Cases[] = {
        {0, "None"},           {1, "1 s"},    {59, "59 s"},        {60, "1 min"}, {61, "1 min 1 s"},
        {3599, "59 min 59 s"}, {3600, "1 h"}, {3725, "1 h 2 min"}, {7205, "2 h"}, {86400, "24 h"},
        {90061, "25 h 1 min"},
    };
    for (const auto& [Seconds, Text] : Cases)
        EXPECT_EQ(FormatDuration(Seconds), QString::fromLatin1(Text)) << Seconds << " s";
}

TEST_F(Conversion, PlainNumbersGiveBareIntegersOnThisThreadOnly)
{
    {
        // The mode lasts as long as this object, so the inner block decides where it ends; the
        // last check of the test relies on that.
        const TPlainNumbersScope Plain;
        // Bits are still multiplied by eight; what goes away is the scaling, the unit and the
        // grouping.
        EXPECT_EQ(FormatRate(muBits, 100), QStringLiteral("800"));
        EXPECT_EQ(FormatRate(muBytes, 1500), QStringLiteral("1500"));
        EXPECT_EQ(FormatDuration(3725), QStringLiteral("3725"));
        EXPECT_EQ(FormatDuration(0), QStringLiteral("0"));
        EXPECT_EQ(FormatVolume(1'234'567), QStringLiteral("1234567"));
        EXPECT_EQ(FormatBitRate(12'000), QStringLiteral("12000"));
        // An export on one thread leaves the tray text of another as it is.
        QString Elsewhere;
        // Joining at once makes the write to Elsewhere finish before it is read, and keeps the
        // captured reference valid.
        std::thread([&Elsewhere] { Elsewhere = FormatRate(muBytes, 1500); }).join();
        EXPECT_EQ(Elsewhere, QStringLiteral("1.46 KB/s"));
    }
    EXPECT_EQ(FormatDuration(3725), QStringLiteral("1 h 2 min"));
}

TEST_F(Conversion, UnitWordsComeFromTheCurrentLanguage)
{
    TLanguage& Table = Language();
    Table.SetCurrLang(QStringLiteral("French"));
    struct TRestore
    {
        // The language outlives the test, and other tests here expect English words such as
        // "bytes" and "None".
        ~TRestore() { Language().SetCurrLang(QStringLiteral("English")); }
    } Restore;
    // The decimal point stays because it follows the default locale, which a change of language
    // leaves alone.
    EXPECT_EQ(FormatRate(muBytes, 1500), QStringLiteral("1.46 Ko/s"));
    EXPECT_EQ(FormatVolume(999), QStringLiteral("999 octets"));
    EXPECT_EQ(FormatDuration(0), QStringLiteral("Aucune"));
    Table.SetCurrLang(QStringLiteral("German"));
    EXPECT_EQ(FormatDuration(3725), QStringLiteral("1 Std. 2 Min."));
}
