/*
 * Follows open dial-up sessions on a thread of its own, counts their time and traffic, and dials
 * again those whose echo checks keep failing. TRasLogger owns the thread and is the caller's side;
 * TRasWorker measures there, driven by a timer and by NetworkManager's change signal. A change
 * leads to a fresh enumeration compared with the tracked list: new sessions are taken up, missing
 * ones ended, then the state file is saved, the copy published and the signals sent. The two sides
 * share that copy, the check options and the manager's problem text under one mutex.
 * KeepOpenSessions belongs after Stop, because the running worker writes the same state file.
 */
#include "measure/RasLogger.h"

#include "measure/LinkSource.h"
#include "platform/IcmpEcho.h"
#include "platform/NetworkManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <optional>
#include <utility>

// Turns the running totals into a log row; Stored travels along as ReplacesStored, so a session
// that already has a row from an earlier run updates it instead of adding a second one.
TRasLogItem TRasItem::LogItem() const
{
    TRasLogItem Item;
    Item.ConnName = RasName;
    Item.Since = Since;
    Item.Duration = Duration;
    Item.DataIn = RasRecv;
    Item.DataOut = RasSent;
    Item.ReplacesStored = Stored;
    return Item;
}

namespace {

// LoadRasState refuses a file with another number as a whole, so a change to the meaning of the
// saved fields needs a new value here.
constexpr int StateVersion = 1;
// 1 << 20 is 1048576 bytes; a larger file is refused before it is parsed.
constexpr qint64 MaxStateSize = 1 << 20;
constexpr uint NMActivated = 2;
constexpr uint NMDeactivating = 3;

// The state file keeps start times in seconds. Dropping the milliseconds here makes Since come
// back equal after a save and a load.
QDateTime WholeSecondsNow()
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
}

// The same session: the same entry on the same link made once.
bool SameSession(const TRasItem& A, const TRasItem& B)
{
    // The handle, the start time and the counters are left out on purpose: a session met again
    // after a restart still matches its kept entry when those differ. Key() builds on the same
    // three fields, so the two must change together.
    return A.RasName == B.RasName && A.Interface == B.Interface && A.IfIndex == B.IfIndex;
}

QString Number(std::uint64_t Value)
{
    return QString::number(Value);
}

// Counterpart of Number(). A missing key or a plain JSON number gives an empty string here, which
// fails to convert, so the result is false and Value is 0.
bool ReadNumber(const QJsonObject& Object, const char* Key, std::uint64_t& Value)
{
    bool Ok = false;
    Value = Object.value(QLatin1String(Key)).toString().toULongLong(&Ok);
    return Ok;
}

} // namespace

// Writes the sessions as one compact JSON object. Error may be null and is set only on failure.
// ServerIPv4, FailCount and LastSecondBytes are not saved, as they are worked out afresh while the
// session is tracked.
bool SaveRasState(const QString& Path, const QList<TRasItem>& Items, QString* Error)
{
    QJsonArray Sessions;
    for (const TRasItem& Item : Items) {
        // 64-bit counts as text: a JSON number holds 53 bits exactly.
        Sessions.append(QJsonObject{
            {QStringLiteral("name"), Item.RasName},
            {QStringLiteral("interface"), Item.Interface},
            {QStringLiteral("ifindex"), Number(Item.IfIndex)},
            {QStringLiteral("handle"), Item.RasHandle},
            {QStringLiteral("since"), Number(static_cast<std::uint64_t>(
                                          std::max<qint64>(0, Item.Since.toSecsSinceEpoch())))},
            {QStringLiteral("duration"), Number(Item.Duration)},
            {QStringLiteral("recv"), Number(Item.RasRecv)},
            {QStringLiteral("sent"), Number(Item.RasSent)},
            {QStringLiteral("prevRecv"), Number(Item.FPrevRecv)},
            {QStringLiteral("prevSent"), Number(Item.FPrevSent)},
            {QStringLiteral("stored"), Item.Stored},
        });
    }
    const QJsonObject Root{{QStringLiteral("version"), StateVersion},
                           {QStringLiteral("sessions"), Sessions}};
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed or
    // interrupted write leaves the previous state file as it was.
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly) ||
        File.write(QJsonDocument(Root).toJson(QJsonDocument::Compact)) < 0 || !File.commit()) {
        if (Error)
            *Error = QStringLiteral("The dial-up sessions cannot be kept in %1: %2")
                         .arg(Path, File.errorString());
        return false;
    }
    return true;
}

// Gives back either the whole list or nothing: one bad entry discards the entries read before it
// too. A file that does not exist is the normal first start, so it gives an empty list with no
// error text.
QList<TRasItem> LoadRasState(const QString& Path, QString* Error)
{
    QList<TRasItem> Items;
    if (Error)
        Error->clear();
    QFile File(Path);
    if (!File.exists())
        return Items;
    // Shared way out for each kind of unusable file; it fills in the reason when the caller asked
    // for one and returns an empty list.
    const auto Damaged = [&](const QString& Why) {
        if (Error)
            *Error = QStringLiteral("The kept dial-up sessions in %1 are not used: %2").arg(Path, Why);
        return QList<TRasItem>();
    };
    if (!File.open(QIODevice::ReadOnly))
        return Damaged(File.errorString());
    if (File.size() > MaxStateSize)
        return Damaged(QStringLiteral("the file is too large"));
    QJsonParseError Parse{};
    const QJsonDocument Document = QJsonDocument::fromJson(File.read(MaxStateSize), &Parse);
    if (Parse.error != QJsonParseError::NoError || !Document.isObject())
        return Damaged(QStringLiteral("the file is not readable (%1)").arg(Parse.errorString()));
    const QJsonObject Root = Document.object();
    // toInt() gives 0 for a missing or non-numeric version, which differs from StateVersion, so
    // such a file is refused as well.
    if (Root.value(QStringLiteral("version")).toInt() != StateVersion)
        return Damaged(QStringLiteral("the file is of another version"));
    for (const QJsonValue& Value : Root.value(QStringLiteral("sessions")).toArray()) {
        const QJsonObject Object = Value.toObject();
        TRasItem Item;
        std::uint64_t IfIndex = 0, Since = 0, Duration = 0;
        Item.RasName = Object.value(QStringLiteral("name")).toString();
        Item.Interface = Object.value(QStringLiteral("interface")).toString();
        Item.RasHandle = Object.value(QStringLiteral("handle")).toString();
        Item.Stored = Object.value(QStringLiteral("stored")).toBool();
        // The bounds are checked on the 64-bit values before they are narrowed below: an index of
        // 4294967296 would otherwise turn into 0. A start time in the future is refused too. An
        // array element that is no object reads as an empty one and fails on its name.
        if (Item.RasName.isEmpty() || !ReadNumber(Object, "ifindex", IfIndex) ||
            IfIndex > UINT32_MAX || !ReadNumber(Object, "since", Since) ||
            Since > static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch()) ||
            !ReadNumber(Object, "duration", Duration) || Duration > UINT32_MAX ||
            !ReadNumber(Object, "recv", Item.RasRecv) || !ReadNumber(Object, "sent", Item.RasSent) ||
            !ReadNumber(Object, "prevRecv", Item.FPrevRecv) ||
            !ReadNumber(Object, "prevSent", Item.FPrevSent))
            return Damaged(QStringLiteral("a session is incomplete"));
        Item.IfIndex = static_cast<std::uint32_t>(IfIndex);
        Item.Since = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(Since));
        Item.Duration = static_cast<std::uint32_t>(Duration);
        Items.append(Item);
    }
    return Items;
}

// The tracker's thread: everything here runs there.
class TRasWorker final : public QObject
{
public:
    // Runs in the thread that calls Start(), before the move to the new thread, so it only stores
    // its arguments; the links, the manager and the timer are made in Run() and thereby belong to
    // the worker's thread.
    TRasWorker(TRasLogger& Owner, const TRasLogger::TConfig& Config)
        : FOwner(Owner), FConfig(Config)
    {
    }

    // Called once when the thread starts, before its event loop handles other work. Sessions found
    // here are announced together by SessionsFound; OnConnection is left for those that appear
    // later.
    void Run()
    {
        // Started first because Track() reads it for each session it takes up.
        FClock.start();
        QString Error;
        FKept = FConfig.StatePath.isEmpty() ? QList<TRasItem>()
                                            : LoadRasState(FConfig.StatePath, &Error);
        if (!Error.isEmpty())
            Q_EMIT FOwner.Problem(Error);
        FLinks = FConfig.MakeLinks ? FConfig.MakeLinks() : nullptr;
        if (FLinks)
            FLinks->ArmChangeNotification();
        if (FConfig.UseNetworkManager) {
            FManager = std::make_unique<TNetworkManager>();
            connect(FManager.get(), &TNetworkManager::SessionsChanged, this,
                    [this] { HandleConnectionChange(); });
        } else {
            SetManagerProblem(QStringLiteral("NetworkManager is not asked"));
        }
        QList<TSeen> Found;
        if (Enumerate(Found))
            for (const TSeen& Seen : Found)
                FItems.append(Track(Seen));
        // What is left of the kept sessions ended while the program was not
        // running: the row written at that end stands as measured.
        FKept.clear();
        SaveState();
        Publish();
        Q_EMIT FOwner.SessionsFound();
        FTimer = new QTimer(this);
        FTimer->setInterval(FConfig.TickMs);
        connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer->start();
    }

    // Takes a last reading and hands over the sessions still open. They are not passed through
    // End(), so no SessionEnded is sent for them and the caller decides what becomes of them. The
    // timer, manager and links are put away here because this runs on the thread that made them.
    QList<TRasItem> Finish()
    {
        UpdateStatistics();
        if (FTimer)
            FTimer->stop();
        QList<TRasItem> Result = FItems;
        FItems.clear();
        FManager.reset();
        FLinks.reset();
        return Result;
    }

private:
    // A session as the enumeration sees it: the link's counters now are in
    // FPrevRecv and FPrevSent.
    struct TSeen
    {
        TRasItem Item;
        bool PPPLink = false; // a link made for the session: its counters are the session's
    };

    // One timer step. HandleConnectionChange() updates the statistics itself, so exactly one of
    // the two branches is taken; a vanished link noticed by UpdateStatistics() is handled on the
    // next tick.
    void Tick()
    {
        if (FLinks && FLinks->PollChange())
            FChangePending = true;
        if (FChangePending)
            HandleConnectionChange();
        else
            UpdateStatistics();
        const TRasCheckOptions Options = CheckOptions();
        // FTicks starts at 0, so the first tick checks already: with EchoEveryTicks at 30, the
        // checks fall on ticks 0, 30, 60 and so on. The counter advances even while the option is
        // off.
        if (Options.RedialIfHangs && FTicks % static_cast<std::uint32_t>(FConfig.EchoEveryTicks) == 0) {
            EchoCheck(Options);
            Redial();
        }
        ++FTicks;
        Publish();
    }

    // Returns a copy, so that the mutex is not held during the echoes, which can take seconds.
    TRasCheckOptions CheckOptions() const
    {
        QMutexLocker Lock(&FOwner.FMutex);
        return FOwner.FCheckOptions;
    }

    void SetManagerProblem(const QString& Text)
    {
        QMutexLocker Lock(&FOwner.FMutex);
        FOwner.FManagerProblem = Text;
    }

    // The sessions open now; false when neither the links nor the manager
    // could be read, which changes nothing.
    bool Enumerate(QList<TSeen>& Out)
    {
        Out.clear();
        QList<TLinkInfo> Links;
        // A failed read of one source is remembered separately, since the other may still be
        // enough to go on.
        const bool LinksRead = FLinks && FLinks->ReadLinks(Links, true);
        QList<TNMActiveSession> Sessions;
        bool ManagerRead = false;
        if (FManager) {
            QString Error;
            Sessions = FManager->ActiveSessions(&Error);
            ManagerRead = Error.isEmpty();
            SetManagerProblem(Error);
        }
        if (!LinksRead && !ManagerRead)
            return false;
        const auto LinkNamed = [&Links](const QString& Name) -> const TLinkInfo* {
            for (const TLinkInfo& Link : Links)
                if (Link.Name == Name)
                    return &Link;
            return nullptr;
        };
        QSet<QString> Claimed;
        if (ManagerRead) {
            for (const TNMActiveSession& Session : Sessions) {
                // A session being taken down still counts as open; it ends once the manager no
                // longer lists it in one of these two states.
                if (Session.State != NMActivated && Session.State != NMDeactivating)
                    continue;
                TSeen Seen;
                TRasItem& Item = Seen.Item;
                Item.RasName = Session.Id;
                Item.RasHandle = Session.ActivePath.path();
                Item.Interface = Session.Interface;
                // Without a matching link the index, peer and counters stay 0, and
                // UpdateStatistics() then advances only the duration.
                if (const TLinkInfo* Link = LinkNamed(Session.Interface)) {
                    Item.IfIndex = Link->Index;
                    Item.ServerIPv4 = Link->PeerIPv4;
                    Item.FPrevRecv = Link->InOctets;
                    Item.FPrevSent = Link->OutOctets;
                    Seen.PPPLink = Link->Kind == lkDialUp;
                }
                // Marks the interface as spoken for, so that the loop over the links below does
                // not list the same connection a second time under its link name.
                Claimed.insert(Session.Interface);
                Out.append(Seen);
            }
        } else {
            // The manager did not answer: its sessions are not taken for ended.
            for (const TRasItem& Item : FItems)
                if (!Item.RasHandle.isEmpty()) {
                    // The tracked item itself goes back in, so SameSession() matches it and
                    // HandleConnectionChange() leaves it open.
                    Out.append({Item, false});
                    Claimed.insert(Item.Interface);
                }
        }
        // PPP links that no listed manager session uses, for example ones dialled by other means.
        // They carry no handle, which keeps Redial() away from them.
        for (const TLinkInfo& Link : Links) {
            if (Link.Kind != lkDialUp || !Link.Operational || Claimed.contains(Link.Name))
                continue;
            TSeen Seen;
            Seen.PPPLink = true;
            Seen.Item.RasName = Link.Name;
            Seen.Item.Interface = Link.Name;
            Seen.Item.IfIndex = Link.Index;
            Seen.Item.ServerIPv4 = Link.PeerIPv4;
            Seen.Item.FPrevRecv = Link.InOctets;
            Seen.Item.FPrevSent = Link.OutOctets;
            Out.append(Seen);
        }
        return true;
    }

    // A session newly seen, from the enumeration's fields: continued from
    // the state file when it is a kept one, else counted from now, or from
    // the link's start for a PPP link made for the session.
    TRasItem Track(const TSeen& Seen)
    {
        // The enumeration put the link's present counters into FPrevRecv and FPrevSent, so the
        // copy already holds the baseline for the next reading.
        TRasItem Item = Seen.Item;
        const std::uint64_t InNow = Item.FPrevRecv, OutNow = Item.FPrevSent;
        std::optional<TRasItem> Kept;
        for (qsizetype I = 0; I < FKept.size(); ++I)
            if (SameSession(FKept[I], Item) && !Item.Interface.isEmpty()) {
                // Taken out of the list, so that one kept entry continues at most one session.
                Kept = FKept.takeAt(I);
                break;
            }
        if (Kept) {
            Item.Since = Kept->Since;
            Item.Stored = Kept->Stored;
            // Adds what passed while the program was not running. With 5000 kept bytes, an old
            // counter of 4000 and a new one of 4600, the total becomes 5600. If the counter now
            // stands at 100 it was reset: nothing is added and counting goes on from 100.
            Item.RasRecv = Kept->RasRecv + (InNow >= Kept->FPrevRecv ? InNow - Kept->FPrevRecv : 0);
            Item.RasSent = Kept->RasSent + (OutNow >= Kept->FPrevSent ? OutNow - Kept->FPrevSent : 0);
            const qint64 Elapsed = Item.Since.secsTo(WholeSecondsNow());
            // Takes the larger of the kept duration and the wall-clock time since the start, so a
            // system clock set back cannot shorten it: 600 s kept and 900 s elapsed give 900,
            // while 600 s kept and -50 s elapsed give 600.
            Item.Duration = static_cast<std::uint32_t>(
                std::clamp<qint64>(std::max<qint64>(Kept->Duration, Elapsed), 0, UINT32_MAX));
        } else {
            Item.Since = WholeSecondsNow();
            if (Seen.PPPLink) {
                // A PPP link lives as long as its session: its counters are the session's.
                Item.RasRecv = InNow;
                Item.RasSent = OutNow;
            }
        }
        // From here on the duration is this starting value plus the time passed on FClock; later
        // changes of the system clock have no effect on it.
        FTrackedAt.insert(Key(Item), {FClock.elapsed(), Item.Duration});
        return Item;
    }

    // Identifies a session in FTrackedAt. The line breaks keep neighbouring fields apart, so that
    // "a" with "bc" and "ab" with "c" give different keys.
    static QString Key(const TRasItem& Item)
    {
        return Item.RasName + QLatin1Char('\n') + Item.Interface + QLatin1Char('\n') +
               QString::number(Item.IfIndex);
    }

    // Brings durations and byte counts up to date without adding or removing sessions; a missing
    // link only sets FChangePending.
    void UpdateStatistics()
    {
        for (TRasItem& Item : FItems) {
            const auto Tracked = FTrackedAt.constFind(Key(Item));
            // Worked out anew from the fixed starting point instead of being added up, so rounding
            // does not build up. Taken up at 2000 ms with 600 s, a session read at 5500 ms has 600
            // + 3 = 603 s.
            if (Tracked != FTrackedAt.constEnd())
                Item.Duration = static_cast<std::uint32_t>(std::min<qint64>(
                    Tracked->second + (FClock.elapsed() - Tracked->first) / 1000, UINT32_MAX));
            Item.LastSecondBytes = 0;
            // A link not there when the session was found counts nothing; a
            // change of the links has the session found anew.
            if (Item.Interface.isEmpty() || Item.IfIndex == 0 || !FLinks)
                continue;
            TLinkInfo Link;
            // The index is compared as well as the name, because a new link can take over an old
            // name; its counters must not be added to the earlier session.
            if (!FLinks->ReadLink(Item.Interface, Link) || Link.Index != Item.IfIndex) {
                FChangePending = true; // gone, or made anew: the session ended
                continue;
            }
            // A counter that went down only moves the baseline.
            std::uint64_t In = 0, Out = 0;
            // The subtraction is unsigned, so it is done only when the counter rose. From 1000 to
            // 1500 adds 500; a fall to 200 adds 0 and the next reading of 300 adds 100.
            if (Link.InOctets > Item.FPrevRecv)
                In = Link.InOctets - Item.FPrevRecv;
            if (Link.OutOctets > Item.FPrevSent)
                Out = Link.OutOctets - Item.FPrevSent;
            Item.RasRecv += In;
            Item.RasSent += Out;
            Item.FPrevRecv = Link.InOctets;
            Item.FPrevSent = Link.OutOctets;
            Item.LastSecondBytes = In + Out;
        }
    }

    // Compares a fresh enumeration with FItems. It is reached from the tick, from the manager's
    // signal and after a redial pause, each time on the worker's thread.
    void HandleConnectionChange()
    {
        FChangePending = false;
        // Before the comparison, so that sessions about to end get their last bytes and seconds
        // into the log item.
        UpdateStatistics();
        // UpdateStatistics() may have set the flag for a link that is gone; the enumeration that
        // follows deals with that, so the next tick need not.
        FChangePending = false;
        QList<TSeen> Now;
        // Nothing could be read, so the tracked sessions stay open instead of being taken for
        // ended.
        if (!Enumerate(Now))
            return;
        if (Now.isEmpty()) {
            EndAll();
        } else {
            for (const TSeen& Seen : Now) {
                const bool Known =
                    std::any_of(FItems.cbegin(), FItems.cend(),
                                [&](const TRasItem& I) { return SameSession(I, Seen.Item); });
                if (Known)
                    continue;
                FItems.append(Track(Seen));
                FNewNames << Seen.Item.RasName;
            }
            // Backwards, because End() removes the entry and shifts those behind it.
            for (qsizetype I = FItems.size() - 1; I >= 0; --I) {
                const bool Open = std::any_of(Now.cbegin(), Now.cend(), [&](const TSeen& Seen) {
                    return SameSession(FItems[I], Seen.Item);
                });
                if (!Open)
                    End(I);
            }
        }
        SaveState();
        Publish();
        // Told once the copy shows the change, so that whoever hears it sees it.
        for (const TRasLogItem& Item : std::exchange(FEnded, {}))
            Q_EMIT FOwner.SessionEnded(Item);
        for (const QString& Name : std::exchange(FNewNames, {}))
            Q_EMIT FOwner.OnConnection(Name);
    }

    // Only queues the log item in FEnded; HandleConnectionChange() sends it after the new list has
    // been saved and published.
    void End(qsizetype Index)
    {
        const TRasItem Item = FItems.takeAt(Index);
        FTrackedAt.remove(Key(Item));
        FEnded.append(Item.LogItem());
    }

    void EndAll()
    {
        while (!FItems.isEmpty())
            End(0);
    }

    // Asks the far end of each session and counts failures in a row; one answer sets the count
    // back to 0. The echoes run one after another on this thread and hold up the tick meanwhile.
    void EchoCheck(const TRasCheckOptions& Options)
    {
        for (TRasItem& Item : FItems) {
            // Looked at between echoes, so that Stop() waits for the echo in progress and not for
            // those of the remaining sessions.
            if (QThread::currentThread()->isInterruptionRequested())
                return;
            // Without its link there is no far end to ask: the count stays.
            TLinkInfo Link;
            if (Item.Interface.isEmpty() || !FLinks || !FLinks->ReadLink(Item.Interface, Link))
                continue;
            // A configured PingAddress goes before the peer's address, and loopback stands in when
            // neither is known. INADDR_LOOPBACK is in host byte order and is therefore converted.
            std::uint32_t Address = Item.ServerIPv4 != 0 ? Item.ServerIPv4 : htonl(INADDR_LOOPBACK);
            if (Options.PingAddress != 0)
                Address = Options.PingAddress;
            // A setting of 0 or less counts as one second: 0 gives 1000 ms, 5 gives 5000 ms.
            const int TimeoutMs = std::max(1, Options.PingTimeoutSeconds) * 1000;
            bool Answered = false;
            if (FConfig.Ping) {
                Answered = FConfig.Ping(Address, TimeoutMs);
            } else {
                const TPingResult Result = PingOnce(Address, TimeoutMs);
                // No echo could be sent at all: that says nothing of the connection.
                if (!Result.ErrorText.isEmpty()) {
                    Q_EMIT FOwner.Problem(
                        QStringLiteral("The dial-up connections cannot be checked: %1")
                            .arg(Result.ErrorText));
                    continue;
                }
                Answered = Result.Success;
            }
            Item.FailCount = Answered ? 0 : Item.FailCount + 1;
        }
    }

    // Hangs up sessions that failed too often and plans the new dialling; the wait is a timer, so
    // the ticks go on during the pause.
    void Redial()
    {
        for (qsizetype I = 0; I < FItems.size(); ++I) {
            const TRasItem& Item = FItems[I];
            // The fourth failure in a row is the first to act. A name in FRedialling is already
            // between hanging up and dialling, and a second attempt would cut into that.
            if (Item.FailCount <= 3 || FRedialling.contains(Item.RasName))
                continue;
            // Only the manager's connections can be hung up and dialled again.
            if (!FManager || Item.RasHandle.isEmpty())
                continue;
            TNMActiveSession Session;
            Session.Id = Item.RasName;
            Session.ActivePath = QDBusObjectPath(Item.RasHandle);
            QString Error;
            if (!FManager->Deactivate(Session, &Error)) {
                Q_EMIT FOwner.Problem(Error);
                // The failure count stays above 3, so the next echo check that fails leads to
                // another attempt.
                continue;
            }
            // A copy for the delayed call: by the time it runs, the item may have left FItems.
            const QString Name = Item.RasName;
            FRedialling.insert(Name);
            Q_EMIT FOwner.Redialling(Name);
            QTimer::singleShot(FConfig.RedialPauseMs, this, [this, Name] {
                // Looks for changes before dialling, so that the session hung up can be found gone
                // and logged before its successor appears under the same name.
                HandleConnectionChange();
                DialByName(Name);
                FRedialling.remove(Name);
            });
        }
    }

    void DialByName(const QString& Name)
    {
        // FManager is null when it is not configured and after Finish(), so a pause that ends late
        // dials nothing.
        if (!FManager)
            return;
        QString Error;
        for (const TNMConnection& Connection : FManager->Connections(&Error))
            if (Connection.Id == Name) {
                if (!FManager->Activate(Connection, &Error))
                    Q_EMIT FOwner.Problem(Error);
                return;
            }
        // Reached when no saved connection has this name; an error from reading the list takes
        // precedence, since the name may then merely not have been seen.
        Q_EMIT FOwner.Problem(Error.isEmpty()
                                  ? QStringLiteral("%1 cannot be dialled again: it is not saved "
                                                   "in NetworkManager")
                                        .arg(Name)
                                  : Error);
    }

    void SaveState()
    {
        // Stays empty on success, which clears FLastStateError below. A lasting failure with the
        // same text is thus reported once, and again if it returns after a successful save.
        QString Error;
        if (!FConfig.StatePath.isEmpty() && !SaveRasState(FConfig.StatePath, FItems, &Error) &&
            Error != FLastStateError)
            Q_EMIT FOwner.Problem(Error);
        FLastStateError = Error;
    }

    void Publish() { FOwner.Publish(FItems); }

    TRasLogger& FOwner;
    // A copy of its own, so the worker reads it without the mutex.
    const TRasLogger::TConfig FConfig;
    std::unique_ptr<ILinkSource> FLinks;
    std::unique_ptr<TNetworkManager> FManager;
    QList<TRasItem> FItems;
    QList<TRasItem> FKept; // from the state file, until the first enumeration
    // When each session was taken up (this thread's clock) and its duration then.
    QHash<QString, std::pair<qint64, std::uint32_t>> FTrackedAt;
    QSet<QString> FRedialling;
    QList<TRasLogItem> FEnded; // ended and begun in this change, told at its end
    QStringList FNewNames;
    QElapsedTimer FClock;
    QTimer* FTimer = nullptr;
    std::uint32_t FTicks = 0;
    bool FChangePending = false;
    QString FLastStateError;
};

TRasLogger::TRasLogger(TConfig Config, QObject* Parent) : QObject(Parent), FConfig(std::move(Config))
{
    // Needed for SessionEnded to carry its item through a queued connection to a receiver in
    // another thread.
    qRegisterMetaType<TRasLogItem>();
}

TRasLogger::~TRasLogger()
{
    // Sessions still open go to the state file, so that the next start can continue them. Passing
    // false leaves each one's Stored mark as it is.
    if (Running())
        KeepOpenSessions(Stop(), false);
}

// Does nothing while a thread exists; after Stop() it can be called again and builds a new thread
// and worker.
void TRasLogger::Start()
{
    if (FThread)
        return;
    FThread = new QThread;
    FThread->setObjectName(QStringLiteral("dial-up sessions"));
    FWorker = new TRasWorker(*this, FConfig);
    FWorker->moveToThread(FThread);
    // The worker as context object makes Run() execute on the new thread, to which it has just
    // been moved.
    connect(FThread, &QThread::started, FWorker, [Worker = FWorker] { Worker->Run(); });
    FThread->start();
}

bool TRasLogger::Running() const
{
    return FThread != nullptr;
}

// Ends the thread and returns the sessions still open, or an empty list when not running. It must
// not be called from the worker's own thread, where the blocking call would wait for itself.
QList<TRasItem> TRasLogger::Stop()
{
    if (!FThread)
        return {};
    QList<TRasItem> Items;
    FThread->requestInterruption();
    // The caller is blocked until Finish() returns, which is why the lambda may write to the local
    // Items by reference.
    QMetaObject::invokeMethod(
        FWorker, [this, &Items] { Items = FWorker->Finish(); }, Qt::BlockingQueuedConnection);
    FThread->quit();
    FThread->wait();
    // Only after wait(): the worker belongs to that thread, and deleting it earlier could pull it
    // away from under a running event. Its timer goes with it as a child.
    delete FWorker;
    delete FThread;
    FWorker = nullptr;
    FThread = nullptr;
    Publish({});
    return Items;
}

// Saves sessions handed over by Stop() for the next run. Stored tells that their rows have been
// written, so that the later log item replaces them.
void TRasLogger::KeepOpenSessions(const QList<TRasItem>& Items, bool Stored)
{
    if (FConfig.StatePath.isEmpty())
        return;
    QList<TRasItem> Kept = Items;
    // The mark is only ever added: a session with a row from an earlier run keeps it even when
    // Stored is false.
    for (TRasItem& Item : Kept)
        Item.Stored = Item.Stored || Stored;
    QString Error;
    if (!SaveRasState(FConfig.StatePath, Kept, &Error))
        Q_EMIT Problem(Error);
}

// Can be called while the worker runs; the new options take effect at the next tick that reads
// them.
void TRasLogger::SetCheckOptions(const TRasCheckOptions& Options)
{
    QMutexLocker Lock(&FMutex);
    FCheckOptions = Options;
}

QList<TRasItem> TRasLogger::Sessions() const
{
    QMutexLocker Lock(&FMutex);
    return FSnapshot;
}

QString TRasLogger::ManagerProblem() const
{
    QMutexLocker Lock(&FMutex);
    return FManagerProblem;
}

// Called on the worker's thread while it runs and by Stop() afterwards. List and count change
// under the same lock.
void TRasLogger::Publish(const QList<TRasItem>& Items)
{
    QMutexLocker Lock(&FMutex);
    FSnapshot = Items;
    FSessionCount.store(static_cast<int>(Items.size()));
}
