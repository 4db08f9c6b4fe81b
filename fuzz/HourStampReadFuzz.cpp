// The hour-stamped comma file's reader on arbitrary bytes: every row it
// gives is of a real day and hour with counts in their columns' ranges, and
// only EUsageFileError may leave it.

#include "CommaFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    CommaFileFuzz::Run(Data, Size, [](QIODevice& In, const TUsageFileProgress& Progress) {
        ReadHourStampFile(
            In, [](const TUsageFileRow& Row) { CommaFileFuzz::CheckRow(Row); }, Progress);
    });
    return 0;
}
