// The daily comma file's reader on arbitrary bytes. The first byte picks the
// locale whose short date format the dates are read in (its low three bits,
// so a seed starting with '0' is read as English of the United States); the
// rest is the file. Every row is of a real day, in hour 0, without dial-up
// time, and only EUsageFileError may leave the reader.

#include "CommaFileFuzz.h"

#include <QLocale>
#include <array>

namespace {

const std::array<QLocale, 8>& Locales()
{
    static const std::array<QLocale, 8> Table = {
        QLocale(QLocale::English, QLocale::UnitedStates), // M/d/yy
        QLocale(QLocale::German, QLocale::Germany),       // dd.MM.yy
        QLocale(QLocale::English, QLocale::UnitedKingdom),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::Japanese, QLocale::Japan),    // y/MM/dd
        QLocale(QLocale::Arabic, QLocale::Egypt),      // Arabic-Indic digits
        QLocale(QLocale::Hungarian, QLocale::Hungary), // y. MM. dd.
        QLocale::c(),
    };
    return Table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    const QLocale& Locale = Locales()[Data[0] & 7];
    CommaFileFuzz::Run(Data + 1, Size - 1, [&](QIODevice& In, const TUsageFileProgress& Progress) {
        ReadDailyCSVFile(
            In, Locale,
            [](const TUsageFileRow& Row) {
                CommaFileFuzz::CheckRow(Row);
                CommaFileFuzz::Check(Row.Hour == 0 && Row.Dialup == 0);
            },
            Progress);
    });
    return 0;
}
