#pragma once

#include "measure/CalcMean.h"
#include "reports/TableExport.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>

class IClock;

// The speed meter's counting, a stopwatch for throughput: once started it adds
// up every second's received and sent bytes of the monitored source and keeps
// the smoothed, average and largest rate of each direction. The meter window
// shows one; without windows the automation object drives one of its own.
//
// It is fed by the sampling tick (Tick), so it counts exactly the seconds the
// usage record counts: a second without a valid reading adds 0, and no second
// is ever counted twice, whatever the timers' phases.
class TSpeedMeterCounter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSpeedMeterCounter)

public:
    // The rows of the meter's list, in their order.
    enum TRow : int
    {
        srCurrentIn = 0,
        srAverageIn,
        srMaximumIn,
        srCurrentOut,
        srAverageOut,
        srMaximumOut,
        srReceived,
        srSent,
        srTotal,
        srSince,
        RowCount
    };

    explicit TSpeedMeterCounter(QObject* Parent = nullptr);

    // Counting from zero; "Since" becomes the current date and time. From
    // either state.
    void Start();
    // The figures stay as they are.
    void Stop();
    // Zeroes the figures without changing the state.
    void Reset();
    bool CounterActive() const noexcept { return FCounterActive; }

    // One second of the sampling loop: its adjusted traffic, 0 and 0 for a
    // second without a valid reading. Counted only while active.
    void Tick(std::uint64_t In, std::uint64_t Out);

    std::uint32_t Time() const noexcept { return FTime; }
    std::uint64_t TotalIn() const noexcept { return FTotalIn; }
    std::uint64_t TotalOut() const noexcept { return FTotalOut; }
    std::uint64_t MaxRateIn() const noexcept { return FMaxRateIn; }
    std::uint64_t MaxRateOut() const noexcept { return FMaxRateOut; }
    std::uint64_t AvgRateIn() const noexcept { return FAvgRateIn; }
    std::uint64_t AvgRateOut() const noexcept { return FAvgRateOut; }
    std::uint64_t CurrentRateIn() const { return FRateIn.GetMean(); }
    std::uint64_t CurrentRateOut() const { return FRateOut.GetMean(); }
    // Invalid while stopped or never started.
    QDateTime Since() const { return FSince; }

    // The seven-segment display's text: the elapsed time as "hh-nn-ss", the
    // hours starting again from 00 after a day.
    QString DisplayText() const { return ElapsedText(FTime); }
    static QString ElapsedText(std::uint32_t Seconds);

    // The list as it is shown: two columns without captions, a caption and a
    // value per row. RowGroup names the group a row is shown in.
    TTextTable Table() const;
    static QString RowCaption(int Row);
    static QString RowGroup(int Row);
    QString RowValue(int Row) const;

    // The list's clipboard text, then a line with the elapsed time.
    QString GetText() const;

Q_SIGNALS:
    // The figures or the state changed.
    void Changed();

private:
    void ResetCounters();

    std::uint32_t FTime = 0;
    bool FCounterActive = false;
    std::uint64_t FTotalIn = 0;
    std::uint64_t FTotalOut = 0;
    TCalcMean FRateIn;
    TCalcMean FRateOut;
    std::uint64_t FMaxRateIn = 0;
    std::uint64_t FMaxRateOut = 0;
    std::uint64_t FAvgRateIn = 0;
    std::uint64_t FAvgRateOut = 0;
    QDateTime FSince;
};

// The text of a meter the automation object has not created yet.
QString SpeedMeterInactiveText();

// Writes the lines of Text, each ended by CR LF, to FileName in UTF-8. The
// file is replaced whole or left as it was; raises Exception with the reason.
void SaveSpeedMeterText(const QString& Text, const QString& FileName);
