#include "platform/Dialup.h"

#include "platform/NetworkManager.h"

namespace {

// The dial-up and mobile connections NetworkManager manages.
class TNetworkManagerDialup final : public IDialupConnections
{
public:
    QString UnavailableReason() const override
    {
        QString Reason;
        FManager.Available(&Reason);
        return Reason;
    }
    bool HangUpConnections(QString* ErrorText) override
    {
        QString Error;
        const QList<TNMActiveSession> Sessions = FManager.ActiveSessions(&Error);
        if (!Error.isEmpty()) {
            if (ErrorText)
                *ErrorText = Error;
            return false;
        }
        // Every session is tried; the failures are reported together.
        QStringList Failures;
        for (const TNMActiveSession& Session : Sessions) {
            if (!FManager.Deactivate(Session, &Error))
                Failures << Error;
        }
        if (Failures.isEmpty())
            return true;
        if (ErrorText)
            *ErrorText = Failures.join(QLatin1Char('\n'));
        return false;
    }

private:
    TNetworkManager FManager;
};

} // namespace

std::unique_ptr<IDialupConnections> CreateDialupConnections()
{
    return std::make_unique<TNetworkManagerDialup>();
}
