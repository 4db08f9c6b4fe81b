#pragma once

// What the usage files' fuzz targets check of a row and of the progress: the
// two comma readers' and, for the progress and the errors, the backup's.

#include "core/DateTimeText.h"
#include "store/UsageBackup.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace CommaFileFuzz {

inline void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

// A row of the calendar, hour and counts in their columns' ranges; the comma
// files carry no user.
inline void CheckRow(const TUsageFileRow& Row)
{
    Check(Row.UserName.isEmpty());
    Check(Row.Day >= DayNumber(QDate(1, 1, 1)) && Row.Day <= DayNumber(QDate(9999, 12, 31)));
    Check(Row.Hour >= 0 && Row.Hour <= 23);
    Check(Row.DataIn >= 0 && Row.DataOut >= 0);
    Check(Row.Dialup >= 0 && Row.Dialup <= qint64(std::numeric_limits<std::uint32_t>::max()));
}

// Runs Read(Buffer, Progress) on the bytes; only EUsageFileError may leave it.
template <typename F> void Run(const std::uint8_t* Data, std::size_t Size, F&& Read)
{
    QByteArray Bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    QBuffer In(&Bytes);
    In.open(QIODevice::ReadOnly);
    qint64 LastDone = 0;
    const TUsageFileProgress Progress = [&](qint64 Done, qint64 Total) {
        Check(Total == qint64(Size) && Done >= LastDone && Done <= Total);
        LastDone = Done;
        return true;
    };
    try {
        Read(In, Progress);
    } catch (const EUsageFileError& Error) {
        Check(!Error.Message().isEmpty() && Error.Line() >= 0);
    }
}

} // namespace CommaFileFuzz
