/*
 * Turns byte counts, bit rates and durations into display text with a translated unit. FormatRate
 * passes a byte rate to FormatBitRate, after converting it to bits, or to FormatVolume, then
 * appends the per-second suffix. Both either obey a unit forced in OptionValues or pick one by
 * size, then divide and format through the small helpers at the top. OptionValues is read afresh
 * on each call, so a changed setting shows in the next text.
 */
#include "core/Conversion.h"

#include "core/OptionValues.h"
#include "core/Translation.h"

#include <QLocale>
#include <algorithm>
#include <limits>

// While set, the formatters return bare digits with no unit, suffix or separators. Being
// thread_local, it affects only the thread that sets it.
thread_local bool PlainNumbers = false;

namespace {

// Bit rates are decimal whatever VolumeMult says.
constexpr std::uint64_t BitRateDivisor = 1000;
constexpr std::uint64_t BitRateStepBase = 1000;

// Decimals beyond what a double holds only print noise.
constexpr int MaxDecimals = 17;

// The stored codes are checked when the settings are loaded; a value that
// still slips through (an edited database, a newer version's code) is shown
// as the default rather than failing on every tick of the tray tooltip.
int StoredCode(int Value, int Max)
{
    return Value >= 0 && Value <= Max ? Value : 0;
}

// Value with Decimals fixed decimals and the locale's separators.
QString FormatNumber(double Value, int Decimals)
{
    // A local copy, so the number options set here leave the application's default locale
    // unchanged.
    QLocale Locale;
    Locale.setNumberOptions(OptionValues.UseThousandSeparator ? QLocale::DefaultNumberOptions
                                                              : QLocale::OmitGroupSeparator);
    return Locale.toString(Value, 'f', Decimals);
}

QString WithUnit(const QString& Number, const char* UnitWord)
{
    return Number + u' ' + Tr(UnitWord);
}

QString Scaled(std::uint64_t Value, double Divisor, const char* UnitWord, int Decimals)
{
    return WithUnit(FormatNumber(static_cast<double>(Value) / Divisor, Decimals), UnitWord);
}

QString ScaledAuto(std::uint64_t Value, double Divisor, const char* UnitWord)
{
    // Decimals are chosen from the scaled value, not the raw count: 1536 over 1024 is 1.5 and so
    // gets two decimals in automatic mode.
    const double X = static_cast<double>(Value) / Divisor;
    return WithUnit(FormatNumber(X, ChooseDecimals(X)), UnitWord);
}

// Works on the integer's digits rather than through a double, so large counts stay exact.
QString Count(std::uint64_t Value, const char* UnitWord)
{
    return WithUnit(InsertThousandSeparators(QString::number(Value)), UnitWord);
}

} // namespace

std::uint64_t VolumeMultiplier()
{
    return StoredCode(OptionValues.VolumeMult, 1) == 1 ? 1000 : 1024;
}

// Expects the value already divided into its unit. In automatic mode 9.5 gets two decimals, 42 one
// and 512 none; a positive setting overrides this, capped at MaxDecimals.
int ChooseDecimals(double Value)
{
    // A negative count has no meaning; it is taken as automatic.
    if (OptionValues.NumberOfDecimals > 0)
        return std::min(OptionValues.NumberOfDecimals, MaxDecimals);
    if (Value < 10)
        return 2;
    if (Value < 100)
        return 1;
    return 0;
}

QString InsertThousandSeparators(const QString& Digits)
{
    if (!OptionValues.UseThousandSeparator)
        return Digits;
    const QString Separator = QLocale().groupSeparator();
    QString Result = Digits;
    // Going from right to left keeps the remaining positions valid after each insert: 1234567 is
    // split at 4, then at 1. The index is signed, so fewer than three digits simply end the loop.
    for (qsizetype At = Digits.size() - 3; At > 0; At -= 3)
        Result.insert(At, Separator);
    return Result;
}

QString FormatVolume(std::uint64_t Value, bool AsRate)
{
    if (PlainNumbers)
        return QString::number(Value);
    // Byte rates always use 1024; VolumeMult affects only volumes.
    const double M = static_cast<double>(AsRate ? 1024 : VolumeMultiplier());
    if (AsRate) {
        // Forced byte rates always show two decimals, unlike forced bit rates.
        switch (StoredCode(OptionValues.RateUnit, rfGiga)) {
        case rfKilo:
            return Scaled(Value, M, "KB", 2);
        case rfMega:
            return Scaled(Value, M * M, "MB", 2);
        case rfGiga:
            return Scaled(Value, M * M * M, "GB", 2);
        default:
            break;
        }
    } else {
        // These codes are not in order of size: 1 is GB, 3 is KB and 5 is TB. Code 0, also the
        // result for an invalid one, leaves the choice to the thresholds below.
        switch (StoredCode(OptionValues.VolumeUnit, 5)) {
        case 1:
            return Scaled(Value, M * M * M, "GB", 2);
        case 2:
            return Scaled(Value, M * M, "MB", 2);
        case 3:
            return Scaled(Value, M, "KB", 2);
        case 4:
            return Count(Value, "bytes");
        case 5:
            return Scaled(Value, M * M * M * M, "TB", 2);
        default:
            break;
        }
    }
    // The thresholds don't depend on VolumeMult; that setting changes only the divisor M.
    constexpr std::uint64_t T = UnitStepBase;
    if (Value < T)
        return Count(Value, "bytes");
    if (Value < T * T)
        return ScaledAuto(Value, M, "KB");
    if (Value < T * T * T)
        return ScaledAuto(Value, M * M, "MB");
    if (Value < T * T * T * T)
        return ScaledAuto(Value, M * M * M, "GB");
    return ScaledAuto(Value, M * M * M * M, "TB");
}

// Forced units go through ScaledAuto here, so they follow the decimals setting: 1500000 forced to
// Mbit gives 1.5 with two decimals in automatic mode.
QString FormatBitRate(std::uint64_t BitsPerSecond)
{
    if (PlainNumbers)
        return QString::number(BitsPerSecond);
    constexpr double D = BitRateDivisor;
    switch (StoredCode(OptionValues.RateUnit, rfGiga)) {
    case rfKilo:
        return ScaledAuto(BitsPerSecond, D, "kbit");
    case rfMega:
        return ScaledAuto(BitsPerSecond, D * D, "Mbit");
    case rfGiga:
        return ScaledAuto(BitsPerSecond, D * D * D, "Gbit");
    default:
        break;
    }
    constexpr std::uint64_t T = BitRateStepBase;
    if (BitsPerSecond < T)
        return Count(BitsPerSecond, "bit");
    if (BitsPerSecond < T * T)
        return ScaledAuto(BitsPerSecond, D, "kbit");
    if (BitsPerSecond < T * T * T)
        return ScaledAuto(BitsPerSecond, D * D, "Mbit");
    return ScaledAuto(BitsPerSecond, D * D * D, "Gbit");
}

QString FormatRate(TMeasurementUnit Unit, std::uint64_t BytesPerSecond)
{
    QString Text;
    if (Unit == muBits) {
        constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
        // Multiplying by 8 could wrap around to a small rate, so anything above Max / 8 is held at
        // the maximum.
        Text = FormatBitRate(BytesPerSecond > Max / 8 ? Max : BytesPerSecond * 8);
    } else {
        Text = FormatVolume(BytesPerSecond, true);
    }
    return PlainNumbers ? Text : Text + Tr("/s");
}

QString FormatDuration(std::uint64_t Seconds)
{
    if (PlainNumbers)
        return QString::number(Seconds);
    if (Seconds == 0)
        return Tr("None");
    const std::uint64_t H = Seconds / 3600, M = (Seconds % 3600) / 60, S = Seconds % 60;
    QString Text;
    if (H > 0)
        Text += QStringLiteral("%1 %2 ").arg(H).arg(Tr("h"));
    if (M > 0)
        Text += QStringLiteral("%1 %2 ").arg(M).arg(Tr("min"));
    // Seconds are dropped once there are hours: 3725 gives 1 h 2 min, while 125 gives 2 min 5 s.
    if (H == 0 && S > 0)
        Text += QStringLiteral("%1 %2 ").arg(S).arg(Tr("s"));
    // Each part ends in a blank, so the last one is trimmed off.
    return Text.trimmed();
}
