/*
 * Turns one traffic reading per second into the figures of a throughput stopwatch and renders them
 * as list rows, clipboard text and a saved file. Tick feeds the totals, peaks, averages and the
 * two TCalcMean means, and counts nothing until Start has set FCounterActive. Start and Reset both
 * clear through ResetCounters. Changed goes out after the fields are updated, so a directly
 * connected slot reads figures that belong together.
 */
#include "tools/SpeedMeter.h"

#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"

#include <QLocale>
#include <QSaveFile>

TSpeedMeterCounter::TSpeedMeterCounter(QObject* Parent)
    : QObject(Parent), FRateIn(OptionValues.MaxMeanSamples), FRateOut(OptionValues.MaxMeanSamples)
{
}

void TSpeedMeterCounter::Start()
{
    // Set before ResetCounters, which reads the flag: the other way round, a first Start would
    // leave FSince invalid.
    FCounterActive = true;
    ResetCounters();
    Q_EMIT Changed();
}

void TSpeedMeterCounter::Stop()
{
    FCounterActive = false;
    Q_EMIT Changed();
}

void TSpeedMeterCounter::Reset()
{
    ResetCounters();
    Q_EMIT Changed();
}

void TSpeedMeterCounter::ResetCounters()
{
    FRateIn.Clear();
    FRateOut.Clear();
    FTime = 0;
    FTotalIn = FTotalOut = 0;
    FMaxRateIn = FMaxRateOut = 0;
    FAvgRateIn = FAvgRateOut = 0;
    // A reset while stopped gives an invalid date, which RowValue shows as empty text; Stop alone
    // leaves FSince as it was.
    FSince = FCounterActive ? CurrentClock().Now() : QDateTime();
}

void TSpeedMeterCounter::Tick(std::uint64_t In, std::uint64_t Out)
{
    if (!FCounterActive)
        return;
    ++FTime;
    // The averages below are whole-number divisions: ticks of 300, 0 and 100 bytes give a total of
    // 400 over 3 seconds, an average of 133 and a maximum of 300.
    FTotalIn += In;
    FTotalOut += Out;
    if (In > FMaxRateIn)
        FMaxRateIn = In;
    if (Out > FMaxRateOut)
        FMaxRateOut = Out;
    // Time was counted first, so the divisor is never 0.
    FAvgRateIn = FTotalIn / FTime;
    FAvgRateOut = FTotalOut / FTime;
    FRateIn.Add(In);
    FRateOut.Add(Out);
    Q_EMIT Changed();
}

QString TSpeedMeterCounter::ElapsedText(std::uint32_t Seconds)
{
    // 93784 seconds leave 7384 once the whole day is taken off, which gives "02:03:04".
    const std::uint32_t InDay = Seconds % 86400;
    return QStringLiteral("%1:%2:%3")
        .arg(InDay / 3600, 2, 10, QLatin1Char('0'))
        .arg(InDay / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(InDay % 60, 2, 10, QLatin1Char('0'));
}

QString TSpeedMeterCounter::RowCaption(int Row)
{
    switch (Row) {
    case srCurrentIn:
    case srCurrentOut:
        return Tr("Current Transfer Rate");
    case srAverageIn:
    case srAverageOut:
        return Tr("Average Transfer Rate");
    case srMaximumIn:
    case srMaximumOut:
        return Tr("Maximum Transfer Rate");
    case srReceived:
        return Tr("Received");
    case srSent:
        return Tr("Sent");
    case srTotal:
        return Tr("Total Data Transferred");
    case srSince:
        return Tr("Since");
    default:
        return {};
    }
}

QString TSpeedMeterCounter::RowGroup(int Row)
{
    // Relies on the order of TRow: srMaximumIn (2) lies below srCurrentOut (3), and srMaximumOut
    // (5) below srReceived (6). A new row gets its group from where it is inserted.
    if (Row < srCurrentOut)
        return Tr("Incoming");
    if (Row < srReceived)
        return Tr("Outgoing");
    return Tr("Total");
}

QString TSpeedMeterCounter::RowValue(int Row) const
{
    const auto Unit = static_cast<TMeasurementUnit>(OptionValues.Unit);
    switch (Row) {
    case srCurrentIn:
        return FormatRate(Unit, CurrentRateIn());
    case srAverageIn:
        return FormatRate(Unit, FAvgRateIn);
    case srMaximumIn:
        return FormatRate(Unit, FMaxRateIn);
    case srCurrentOut:
        return FormatRate(Unit, CurrentRateOut());
    case srAverageOut:
        return FormatRate(Unit, FAvgRateOut);
    case srMaximumOut:
        return FormatRate(Unit, FMaxRateOut);
    case srReceived:
        return FormatVolume(FTotalIn);
    case srSent:
        return FormatVolume(FTotalOut);
    case srTotal:
        return FormatVolume(FTotalIn + FTotalOut);
    case srSince:
        return FSince.isValid() ? QLocale().toString(FSince, QLocale::ShortFormat) : QString();
    default:
        return {};
    }
}

TTextTable TSpeedMeterCounter::Table() const
{
    TTextTable List;
    List.Columns = {QString(), QString()};
    for (int Row = 0; Row < RowCount; ++Row)
        List.Rows.append({RowCaption(Row), RowValue(Row)});
    return List;
}

QString TSpeedMeterCounter::GetText() const
{
    return ListViewToText(Table()) + QStringLiteral("\r\n") + Tr("Elapsed time") +
           QStringLiteral(": ") + DisplayText();
}

QString SpeedMeterInactiveText()
{
    return Tr("Speed meter is inactive");
}

void SaveSpeedMeterText(const QString& Text, const QString& FileName)
{
    QString Lines;
    // GetText ends without CR LF, so this loop supplies the last one.
    for (const QString& Line : Text.split(QStringLiteral("\r\n")))
        Lines += Line + QStringLiteral("\r\n");
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot create %1: %2").arg(FileName, File.errorString()));
    // QSaveFile writes to a temporary file until commit() renames it over FileName; throwing
    // before that discards it.
    if (File.write(Lines.toUtf8()) < 0 || !File.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(FileName, File.errorString()));
}
