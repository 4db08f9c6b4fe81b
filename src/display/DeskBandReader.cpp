/*
 * Polls the mapped feed and command files and turns what they hold into status lines, plain or
 * JSON. A poll attaches first when the feed is not mapped, then reads the point, and last looks at
 * the command byte. Once attached, liveness comes from the time stamp: whether it moved, and how
 * old it is. The printer's timer runs the poll and writes at most one line a tick, handing the
 * reader's preferences and hint to the formatters.
 */
#include "display/DeskBandReader.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

TDeskBandReader::TDeskBandReader(QString Folder, bool ClearCommands)
    : FFolder(std::move(Folder)), FClearCommands(ClearCommands)
{
    FPrefs = GraphPrefsFromOptions();
    FProblem = QStringLiteral("not started yet");
}

bool TDeskBandReader::Attach()
{
    try {
        FFeed.Create(GraphFeedName, true, true, FFolder);
        FComm.Create(GraphCommName, true, !FClearCommands, FFolder);
    } catch (const Exception& E) {
        // The feed may already be mapped when the command file fails; dropping both lets Poll test
        // the feed alone.
        Detach(E.Message());
        return false;
    }
    // Whatever block is there was written by the program's last start.
    TInterCommLock Locked(FComm);
    if (const auto Prefs = FComm.GetGraphPrefs())
        FPrefs = *Prefs;
    return true;
}

void TDeskBandReader::Detach(const QString& Problem)
{
    FFeed.Destroy();
    FComm.Destroy();
    FRunning = false;
    // Makes the next attach judge its stamp afresh, even one equal to FLastStamp.
    FSeenPoint = false;
    FProblem = Problem;
}

TDeskBandReader::TPollResult TDeskBandReader::Poll()
{
    TPollResult Result;
    if (!FFeed.Active()) {
        if (!Attach())
            return Result;
        Result.PrefsChanged = true; // those of the file
    }
    const TFeedPoint Point = FFeed.ReadPoint();
    // Taken after the point, so the stamp cannot lie ahead of Now and wrap to a huge age. The
    // difference holds across the 32-bit wrap: stamp 4294967000 and Now 704 give 1000 ms.
    const std::uint32_t Now = DeskBandTickCount();
    if (!FSeenPoint || Point.TimeStamp != FLastStamp) {
        // A stamp from before the program ended is not a new second.
        FRunning = static_cast<std::uint32_t>(Now - Point.TimeStamp) < StaleMs;
        if (FRunning) {
            Result.NewPoint = Point;
            FProblem.clear();
            FHint = FFeed.ReadHintInfo();
        } else {
            FProblem = QStringLiteral("no new point for %1 s").arg(StaleMs / 1000);
        }
        FSeenPoint = true;
        FLastStamp = Point.TimeStamp;
        // Also set for a stamp already stale on arrival, so the files stay mapped another 3000 ms
        // before being dropped.
        FLastChange = Now;
    } else if (static_cast<std::uint32_t>(Now - FLastChange) >= StaleMs) {
        // Looked for afresh: the folder may have been emptied at a logout.
        Detach(QStringLiteral("no new point for %1 s").arg(StaleMs / 1000));
        return Result;
    }
    // Held from the read to the Clear, so a command written in between is not wiped unseen.
    TInterCommLock Locked(FComm);
    const std::uint8_t Command = FComm.GetCommand();
    if (Command == dbcNewPrefs) {
        if (const auto Prefs = FComm.GetGraphPrefs()) {
            // Attach may have just loaded this block, so the comparison alone would lose the
            // change already reported. When the byte is left uncleared, the comparison keeps an
            // unchanged block from counting as new.
            Result.PrefsChanged = Result.PrefsChanged || *Prefs != FPrefs;
            FPrefs = *Prefs;
        }
    } else if (Command == dbcReset) {
        Result.Reset = true;
    }
    if (Command != dbcNone && FClearCommands)
        FComm.Clear();
    return Result;
}

namespace {

// The band formats as the prefs say, whatever this process's settings hold.
class TRateFormatScope final
{
public:
    explicit TRateFormatScope(const TGraphPrefs& Prefs) : FSaved(OptionValues.RateUnit)
    {
        OptionValues.RateUnit = Prefs.RateFormat;
    }
    ~TRateFormatScope() { OptionValues.RateUnit = FSaved; }
    TRateFormatScope(const TRateFormatScope&) = delete;
    TRateFormatScope& operator=(const TRateFormatScope&) = delete;

private:
    int FSaved;
};

} // namespace

QString BandTextLine(const TGraphPrefs& Prefs, const TFeedPoint& Point)
{
    // RateUnit is process-wide; Scope must live until both rates are formatted, then its
    // destructor restores the old unit.
    const TRateFormatScope Scope(Prefs);
    const auto Unit = static_cast<TMeasurementUnit>(Prefs.MeasureUnit);
    return QStringLiteral("\u2193 %1 \u2191 %2")
        .arg(FormatRate(Unit, Point.DataIn), FormatRate(Unit, Point.DataOut));
}

QString BandJsonLine(const TGraphPrefs& Prefs, const TFeedPoint& Point, const QString& Tooltip,
                     int Percentage)
{
    QJsonObject O;
    O.insert(QStringLiteral("text"), BandTextLine(Prefs, Point));
    QString Shown = Tooltip;
    Shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    O.insert(QStringLiteral("tooltip"), Shown);
    O.insert(QStringLiteral("class"), Point.DataIn + Point.DataOut > 0 ? QStringLiteral("active")
                                                                       : QStringLiteral("idle"));
    O.insert(QStringLiteral("percentage"), std::clamp(Percentage, 0, 100));
    // Exact in a double up to 2^53 bytes a second.
    O.insert(QStringLiteral("in"), static_cast<double>(Point.DataIn));
    O.insert(QStringLiteral("out"), static_cast<double>(Point.DataOut));
    O.insert(QStringLiteral("stamp"), static_cast<double>(Point.TimeStamp));
    return QString::fromUtf8(QJsonDocument(O).toJson(QJsonDocument::Compact));
}

QString BandNotRunningText()
{
    return QStringLiteral("not running");
}

QString BandNotRunningJson(const QString& Problem)
{
    QJsonObject O;
    O.insert(QStringLiteral("text"), BandNotRunningText());
    O.insert(QStringLiteral("tooltip"), QStringLiteral("Tallbex is not running (%1)").arg(Problem));
    O.insert(QStringLiteral("class"), QStringLiteral("not-running"));
    O.insert(QStringLiteral("percentage"), 0);
    return QString::fromUtf8(QJsonDocument(O).toJson(QJsonDocument::Compact));
}

// TBandPrinter

TBandPrinter::TBandPrinter(bool Json, std::FILE* Out, QString Folder, QObject* Parent)
    : QObject(Parent), FJson(Json), FOut(Out), FReader(std::move(Folder), false)
{
}

TBandPrinter::~TBandPrinter() = default;

void TBandPrinter::Start()
{
    FTimer = new QTimer(this);
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, &TBandPrinter::Tick);
    FTimer->start();
    Tick();
}

int TBandPrinter::Percentage(const TFeedPoint& Point)
{
    const std::uint64_t Total = Point.DataIn + Point.DataOut;
    // Added before the maximum is taken, so the deque is not empty there and a floating top is at
    // least this total. With a fixed scale of 1000, a total of 250 gives 25, and 1500 gives 100.
    FRecentTotals.push_back(Total);
    while (FRecentTotals.size() > 60)
        FRecentTotals.pop_front();
    const TGraphPrefs& P = FReader.Prefs();
    const std::uint64_t Top = P.FixedYAxis && P.FixedYAxisValue > 0
                                  ? static_cast<std::uint64_t>(P.FixedYAxisValue)
                                  : *std::max_element(FRecentTotals.begin(), FRecentTotals.end());
    if (Top == 0)
        return 0;
    return static_cast<int>(std::min<std::uint64_t>(Total, Top) * 100 / Top);
}

void TBandPrinter::Tick()
{
    const TDeskBandReader::TPollResult R = FReader.Poll();
    if (R.NewPoint && FReader.Running()) {
        const int Percent = Percentage(*R.NewPoint);
        Write(FJson ? BandJsonLine(FReader.Prefs(), *R.NewPoint, FReader.Hint(), Percent)
                    : BandTextLine(FReader.Prefs(), *R.NewPoint));
        return;
    }
    if (FReader.Running())
        return;
    // A restarted program is measured against its own peaks, not those from before the pause.
    FRecentTotals.clear();
    // Write leaves the counter at 1, so the tenth not-running tick after a line writes the next;
    // the initial 0 lets the very first tick write at once.
    if (FTicksSinceLine++ % 10 == 0)
        Write(FJson ? BandNotRunningJson(FReader.Problem()) : BandNotRunningText());
}

void TBandPrinter::Write(const QString& Line)
{
    FTicksSinceLine = 1;
    std::fputs(Line.toUtf8().constData(), FOut);
    std::fputc('\n', FOut);
    // Through a pipe, stdio would otherwise hold lines back until its buffer fills.
    std::fflush(FOut);
}
