#pragma once

#include "core/IPUtil.h"
#include "store/DiskDB.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class ILinkSource;
class QThread;
class TRasWorker;

// One dial-up session being tracked. A session is a connection of the
// system's connection manager with the link its traffic takes, or a PPP link
// alone (named after its interface) where no manager knows of it.
struct TRasItem
{
    QString RasName;           // the entry's name; it identifies the connection
    QString Interface;         // the link of its IP traffic; empty when none is known
    std::uint32_t IfIndex = 0; // that link's index: a link made anew is a new session
    QString RasHandle;         // the manager's active connection; empty for a link alone
    std::uint64_t RasRecv = 0;
    std::uint64_t RasSent = 0;
    std::uint32_t Duration = 0; // seconds connected
    QDateTime Since;            // whole seconds: it is the row's key in the table
    std::uint64_t FPrevRecv = 0; // the link's counters at the last update
    std::uint64_t FPrevSent = 0;
    int FailCount = 0;             // echo checks failed in a row
    std::uint32_t ServerIPv4 = 0;  // the far end of the link (network order); 0 unknown
    bool Stored = false;           // a row of this session was written at an earlier end
    std::uint64_t LastSecondBytes = 0; // received and sent in the last update

    std::uint64_t RasTotal() const { return RasRecv + RasSent; }
    TRasLogItem LogItem() const;
};

// What the tracker follows of the settings; handed over whole.
struct TRasCheckOptions
{
    bool RedialIfHangs = false;
    std::uint32_t PingAddress = 0; // network order; 0: the session's far end
    int PingTimeoutSeconds = 5;
};

// Follows the dial-up sessions on a thread of its own: NetworkManager's
// active connections of the dial-up kinds and the PPP links, their bytes from
// the links' 64-bit counters once a second, and optionally an echo check
// that hangs up and redials a session that stopped answering.
//
// Sessions open when the tracker stops are handed back to be written as
// measured, and kept in a state file (in the runtime folder, so a restart of
// the machine forgets them): a session still open at the next start goes on
// with the same start, its bytes counted across the gap, and its row is then
// replaced rather than written twice.
class TRasLogger final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRasLogger)

public:
    struct TConfig
    {
        QString StatePath;     // empty: no state is kept
        int TickMs = 1000;
        int EchoEveryTicks = 15;
        int RedialPauseMs = 5000;
        bool UseNetworkManager = true;
        // The links; made on the tracker's thread.
        std::function<std::unique_ptr<ILinkSource>()> MakeLinks;
        // One echo (address in network order); PingOnce by default.
        std::function<bool(std::uint32_t Address, int TimeoutMs)> Ping;
    };

    explicit TRasLogger(TConfig Config, QObject* Parent = nullptr);
    ~TRasLogger() override; // stops; open sessions not taken are kept in the state file only

    // Starts the thread; the sessions open now are found there (SessionsFound
    // once done). Started again after Stop it begins anew.
    void Start();
    bool Running() const;
    // Ends the thread and hands back the sessions open now, as measured.
    // KeepOpenSessions then records whether their rows were written.
    QList<TRasItem> Stop();
    void KeepOpenSessions(const QList<TRasItem>& Items, bool Stored);

    void SetCheckOptions(const TRasCheckOptions& Options);

    // A copy of the tracked sessions as of the last update.
    QList<TRasItem> Sessions() const;
    bool HasDialupConnection() const { return FSessionCount.load() > 0; }
    // Why the connection manager is not followed (the links still are); empty
    // when it is.
    QString ManagerProblem() const;

Q_SIGNALS:
    // On the owner's thread. A session ended: its row is to be written.
    void SessionEnded(const TRasLogItem& Item);
    // A session began while the tracker ran (not those found at its start).
    void OnConnection(const QString& Name);
    void SessionsFound();
    // The echo check hung a session up to redial it.
    void Redialling(const QString& Name);
    void Problem(const QString& Text);

private:
    friend class TRasWorker;
    void Publish(const QList<TRasItem>& Items);

    TConfig FConfig;
    QThread* FThread = nullptr;
    TRasWorker* FWorker = nullptr;
    mutable QMutex FMutex; // guards the copies below
    QList<TRasItem> FSnapshot;
    TRasCheckOptions FCheckOptions;
    QString FManagerProblem;
    std::atomic<int> FSessionCount{0};
};

// The state file: the open sessions with their counters, whole or not at all.
bool SaveRasState(const QString& Path, const QList<TRasItem>& Items, QString* Error);
// Sessions from the state file; a missing file is none, a damaged one is
// none with the reason in Error.
QList<TRasItem> LoadRasState(const QString& Path, QString* Error);
