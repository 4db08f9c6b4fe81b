#pragma once

#include "display/DeskBandFeed.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

class QTimer;

// The band's side of the feed. Poll attaches to the two files when it is not
// attached (they are missing until the resident program first starts), takes
// a new point whenever the time stamp moves, and a new preference block or a
// reset from the command byte, which it then clears. The resident program is
// taken for not running when the files are missing or refused, or when the
// stamp has not moved for StaleMs: it writes every second while it runs, and
// a new instance attaches to the same files, so a restart is only a pause.
class TDeskBandReader final
{
public:
    static constexpr std::uint32_t StaleMs = 3000;

    // Folder empty: the user's runtime folder. ClearCommands false leaves the
    // command byte for another reader (the status-bar lines need no reset).
    explicit TDeskBandReader(QString Folder = QString(), bool ClearCommands = true);

    struct TPollResult
    {
        std::optional<TFeedPoint> NewPoint; // a point not seen before
        bool Reset = false;                 // the graph is to be cleared
        bool PrefsChanged = false;
    };
    TPollResult Poll();

    bool Running() const { return FRunning; }
    // Why the feed cannot be read (empty while it can); for the tooltip.
    const QString& Problem() const { return FProblem; }
    // The tooltip the resident program wrote last.
    const QString& Hint() const { return FHint; }
    // The preferences last received; the defaults of a new installation
    // before any.
    const TGraphPrefs& Prefs() const { return FPrefs; }

private:
    bool Attach();
    void Detach(const QString& Problem);

    QString FFolder;
    bool FClearCommands;
    TGraphFeed FFeed;
    TGraphComm FComm;
    bool FRunning = false;
    bool FSeenPoint = false;
    std::uint32_t FLastStamp = 0;
    std::uint32_t FLastChange = 0; // our clock when the stamp last moved
    QString FProblem;
    QString FHint;
    TGraphPrefs FPrefs;
};

// The status-bar line of a second: "↓ 1.46 KB/s ↑ 300 bytes/s".
QString BandTextLine(const TGraphPrefs& Prefs, const TFeedPoint& Point);
// The same as a line of JSON in the form waybar's custom modules read: text,
// tooltip, class ("active", "idle" or "not-running"), percentage (the second's
// total against the fixed scale, or against the highest total of the last
// minute), and for scripts the bytes "in" and "out" and the "stamp".
QString BandJsonLine(const TGraphPrefs& Prefs, const TFeedPoint& Point, const QString& Tooltip,
                     int Percentage);
// The lines while the resident program does not run.
QString BandNotRunningText();
QString BandNotRunningJson(const QString& Problem);

// tallbex-band --text and --json: polls the feed ten times a second and
// writes one line for each new point, and one a second "not running" while
// the program does not run.
class TBandPrinter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBandPrinter)

public:
    TBandPrinter(bool Json, std::FILE* Out, QString Folder = QString(), QObject* Parent = nullptr);
    ~TBandPrinter() override;
    void Start();

private:
    void Tick();
    void Write(const QString& Line);
    int Percentage(const TFeedPoint& Point);

    bool FJson;
    std::FILE* FOut;
    TDeskBandReader FReader;
    QTimer* FTimer = nullptr;
    int FTicksSinceLine = 0;
    std::deque<std::uint64_t> FRecentTotals; // the last minute's seconds
};
