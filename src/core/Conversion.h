#pragma once

#include <QString>
#include <cstdint>

// How a transfer rate is shown (setting Main/Unit).
enum TMeasurementUnit : int
{
    muBytes = 0, // bytes per second
    muBits = 1,  // bits per second
};

// A forced unit of rates (setting Main/RateUnit).
enum TRateFormat : int
{
    rfAuto = 0,
    rfKilo = 1,
    rfMega = 2,
    rfGiga = 3,
};

// Volumes step to the next unit at each power of 1000, also when the divisor
// is 1024, so the number shown stays below 1000 (1000 bytes are 0.98 KB).
constexpr std::uint64_t UnitStepBase = 1000;

// While set, every routine here returns the bare decimal integer: no unit, no
// separators, no decimals. The report export sets it, through
// TPlainNumbersScope, around writing a report in bytes. It is per thread, so an
// export on a worker leaves the tray and the windows as they are.
extern thread_local bool PlainNumbers;

class TPlainNumbersScope final
{
public:
    TPlainNumbersScope() : FSaved(PlainNumbers) { PlainNumbers = true; }
    ~TPlainNumbersScope() { PlainNumbers = FSaved; }
    TPlainNumbersScope(const TPlainNumbersScope&) = delete;
    TPlainNumbersScope& operator=(const TPlainNumbersScope&) = delete;

private:
    bool FSaved;
};

// 1024 or 1000 as the setting Main/VolumeMult says; quotas and notification
// thresholds multiply by it too.
std::uint64_t VolumeMultiplier();

// A byte count with its unit ("512 bytes", "1.46 KB"). With AsRate the value
// is a byte rate, always divided by 1024, shown without the "/s".
QString FormatVolume(std::uint64_t Value, bool AsRate = false);

// A bit rate in decimal units, without the "/s" ("12.0 kbit").
QString FormatBitRate(std::uint64_t BitsPerSecond);

// A transfer rate in bytes or bits per second as Unit says, with "/s".
QString FormatRate(TMeasurementUnit Unit, std::uint64_t BytesPerSecond);

// Hours, minutes and seconds in words: 59 s, 1 min 1 s, 1 h 2 min; "None" for 0.
// Seconds are left out whenever hours are shown.
QString FormatDuration(std::uint64_t Seconds);

// A digit string with the locale's group separator every three digits from
// the right, when the setting UseThousandSeparator is on.
QString InsertThousandSeparators(const QString& Digits);

// The decimals shown for a value already divided into its unit: the setting
// NumberOfDecimals when given, else 2 below 10, 1 below 100 and 0 above. The
// choice is made before rounding, so 9.996 is shown as 10.00.
int ChooseDecimals(double Value);
