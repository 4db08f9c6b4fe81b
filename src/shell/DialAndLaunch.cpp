/*
 * Dials a phone-book entry without blocking by starting the dial and then asking for the entry's
 * state on a timer. Start arms the timer, Poll judges each state, and End stops it, launches the
 * programs after a success and emits Finished. A Start that returns false emits nothing.
 */
#include "shell/DialAndLaunch.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "platform/Dialup.h"

#include <QTimer>

TDialAndLaunch::TDialAndLaunch(QObject* Parent) : QObject(Parent), FTimer(new QTimer(this))
{
    FTimer->setInterval(PollIntervalMs);
    connect(FTimer, &QTimer::timeout, this, &TDialAndLaunch::Poll);
}

TDialAndLaunch::~TDialAndLaunch() = default;

bool TDialAndLaunch::Running() const
{
    return FTimer->isActive();
}

bool TDialAndLaunch::Start(const QString& Name, QString* Error)
{
    if (Running()) {
        if (Error)
            *Error = QStringLiteral("%1 is being dialled").arg(FName);
        return false;
    }
    if (!CreateDialupConnections()->DialEntry(Name, Error))
        return false;
    // Set only after the dial was accepted, so a refused Start keeps the former name.
    FName = Name;
    FWaitedMs = 0;
    FSeenConnecting = false;
    FTimer->start();
    return true;
}

void TDialAndLaunch::Poll()
{
    // Counts ticks, not clock time: the 5000 ms grace below is 20 polls of 250 ms.
    FWaitedMs += PollIntervalMs;
    switch (CreateDialupConnections()->EntryState(FName)) {
    case TDialState::dsConnected:
        End(true, QString());
        return;
    case TDialState::dsConnecting:
        FSeenConnecting = true;
        break;
    case TDialState::dsDisconnected:
        // The request may not have become a connection yet; once one was
        // seen, its end is the dial's failure.
        if (FSeenConnecting || FWaitedMs >= 5000) {
            End(false, QStringLiteral("%1 could not be connected").arg(FName));
            return;
        }
        break;
    }
    if (FWaitedMs >= FTimeoutMs)
        End(false, QStringLiteral("%1 did not connect within %2 seconds")
                       .arg(FName)
                       .arg(FTimeoutMs / 1000));
}

void TDialAndLaunch::End(bool Connected, const QString& Error)
{
    // Stopped first, so Running() is already false for receivers of Finished, which may Start
    // again.
    FTimer->stop();
    QStringList NotStarted;
    // A list that was set but is empty still wins, and nothing is launched.
    const QStringList& Apps = FLaunchApps ? *FLaunchApps : OptionValues.DialLaunchApps;
    if (Connected && !Apps.isEmpty()) {
        if (FShowLaunching)
            FShowLaunching(true);
        LaunchCommandLines(Apps, &NotStarted);
        if (FShowLaunching)
            FShowLaunching(false);
    }
    Q_EMIT Finished(Connected, Error, NotStarted);
}
