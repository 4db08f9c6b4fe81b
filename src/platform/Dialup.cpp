/*
 * Saved connections and live sessions are fetched anew from NetworkManager on each call and
 * matched by id, so no connection state is kept between calls. Dialling and editing first look the
 * name up among the saved connections, while hanging up works on the active sessions alone.
 * Callers get the implementation through a replaceable factory. Starting command lines is separate
 * and uses none of this.
 */
#include "platform/Dialup.h"

#include "platform/NetworkManager.h"

#include <QProcess>

#include <optional>

namespace {

std::function<std::unique_ptr<IDialupConnections>()>& Factory()
{
    // Built on first use, so it can be set or read even while other statics are still being
    // initialised.
    static std::function<std::unique_ptr<IDialupConnections>()> Instance;
    return Instance;
}

// The constant false lets a caller store the reason and return in one statement; a null ErrorText
// drops the reason.
bool Fail(QString* ErrorText, const QString& Text)
{
    if (ErrorText)
        *ErrorText = Text;
    return false;
}

// The dial-up and mobile connections NetworkManager manages. An entry is a
// saved connection, named by its id.
class TNetworkManagerDialup final : public IDialupConnections
{
public:
    QString UnavailableReason() const override
    {
        QString Reason;
        FManager.Available(&Reason);
        return Reason;
    }

    bool HangUpConnections(QString* ErrorText) override { return HangUp(nullptr, ErrorText); }

    bool HangUpConnection(const QString& Name, QString* ErrorText) override
    {
        return HangUp(&Name, ErrorText);
    }

    QStringList ListPhonebookEntries(QString* ErrorText) override
    {
        QString Error;
        QStringList Names;
        for (const TNMConnection& Connection : FManager.Connections(&Error))
            Names << Connection.Id;
        // Written on success too, so a reason left from an earlier call is cleared.
        if (ErrorText)
            *ErrorText = Error;
        return Names;
    }

    QStringList ConnectedEntries() override
    {
        QStringList Names;
        for (const TNMActiveSession& Session : FManager.ActiveSessions())
            if (Session.State != NMActiveDeactivating && !Names.contains(Session.Id))
                Names << Session.Id;
        return Names;
    }

    // An entry may have several sessions: a connected one decides at once, a connecting one is
    // only remembered while the search goes on. States 1 then 2 give dsConnected, 1 then 3 give
    // dsConnecting, 3 alone gives dsDisconnected.
    TDialState EntryState(const QString& Name) override
    {
        TDialState State = TDialState::dsDisconnected;
        for (const TNMActiveSession& Session : FManager.ActiveSessions()) {
            if (Session.Id != Name)
                continue;
            if (Session.State == NMActiveActivated)
                return TDialState::dsConnected;
            if (Session.State == NMActiveActivating)
                State = TDialState::dsConnecting;
        }
        return State;
    }

    bool DialEntry(const QString& Name, QString* ErrorText) override
    {
        const std::optional<TNMConnection> Entry = Find(Name, ErrorText);
        // When Find gives nothing, it has already stored the reason and Activate is not reached.
        return Entry && FManager.Activate(*Entry, ErrorText);
    }

    bool EditEntry(const QString& Name, QString* ErrorText) override
    {
        const std::optional<TNMConnection> Entry = Find(Name, ErrorText);
        return Entry && EditConnection(*Entry, ErrorText);
    }

private:
    // These numbers are NetworkManager's own active connection states and must stay equal to them.
    static constexpr uint NMActiveActivating = 1;
    static constexpr uint NMActiveActivated = 2;
    static constexpr uint NMActiveDeactivating = 3;

    // The saved connection named exactly Name; none, with the reason.
    std::optional<TNMConnection> Find(const QString& Name, QString* ErrorText) const
    {
        QString Error;
        const QList<TNMConnection> Connections = FManager.Connections(&Error);
        // Checked before the search, so a failed read is not reported as an unknown name. If ids
        // repeat, the first match is taken.
        if (!Error.isEmpty()) {
            Fail(ErrorText, Error);
            return std::nullopt;
        }
        for (const TNMConnection& Connection : Connections)
            if (Connection.Id == Name)
                return Connection;
        Fail(ErrorText, QStringLiteral("There is no dial-up connection named %1").arg(Name));
        return std::nullopt;
    }

    // Every matching session is tried; the failures are reported together.
    bool HangUp(const QString* Name, QString* ErrorText)
    {
        // A null Name matches every session.
        QString Error;
        const QList<TNMActiveSession> Sessions = FManager.ActiveSessions(&Error);
        if (!Error.isEmpty())
            return Fail(ErrorText, Error);
        QStringList Failures;
        for (const TNMActiveSession& Session : Sessions) {
            if (Name && Session.Id != *Name)
                continue;
            if (!FManager.Deactivate(Session, &Error))
                Failures << Error;
        }
        // Also true when no session matched, since nothing was tried.
        if (Failures.isEmpty())
            return true;
        return Fail(ErrorText, Failures.join(QLatin1Char('\n')));
    }

    TNetworkManager FManager;
};

} // namespace

std::unique_ptr<IDialupConnections> CreateDialupConnections()
{
    // Asked on every call, so a changed factory affects only objects created afterwards.
    if (Factory())
        return Factory()();
    return std::make_unique<TNetworkManagerDialup>();
}

void SetDialupConnectionsFactory(std::function<std::unique_ptr<IDialupConnections>()> Value)
{
    Factory() = std::move(Value);
}

void LaunchCommandLines(const QStringList& CommandLines, QStringList* Failures)
{
    for (const QString& Line : CommandLines) {
        QStringList Arguments = QProcess::splitCommand(Line);
        // A blank line splits into nothing, and takeFirst needs at least one element.
        if (Arguments.isEmpty())
            continue;
        const QString Program = Arguments.takeFirst();
        // The start comes first in the condition, so it happens even when Failures is null.
        if (!QProcess::startDetached(Program, Arguments) && Failures)
            *Failures << Line;
    }
}
