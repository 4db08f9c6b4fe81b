#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// How far an entry's connection is.
enum class TDialState
{
    dsDisconnected,
    dsConnecting,
    dsConnected,
};

// The system's dial-up and mobile-broadband connections: its "phone book" of
// saved entries, dialling, hanging up and editing by entry name. Every call
// is bounded in time; a failure comes back as false with the reason.
class IDialupConnections
{
public:
    virtual ~IDialupConnections() = default;
    // Why dialling and hanging up cannot work on this system; empty when they
    // can. The settings offer the hang-up action only when they can.
    virtual QString UnavailableReason() const = 0;
    // Hangs up every active dial-up connection. False when that cannot be
    // done on this system, with the reason in ErrorText (when given).
    virtual bool HangUpConnections(QString* ErrorText) = 0;
    // Hangs up every connection of the entry named exactly Name; a name that
    // matches no connection does nothing and is no failure.
    virtual bool HangUpConnection(const QString& Name, QString* ErrorText) = 0;
    // The names of the saved entries in the system's order; empty when there
    // are none or they cannot be read (then with the reason in ErrorText).
    virtual QStringList ListPhonebookEntries(QString* ErrorText = nullptr) = 0;
    // The entries with a connection now, connected or on the way.
    virtual QStringList ConnectedEntries() = 0;
    virtual TDialState EntryState(const QString& Name) = 0;
    // Asks the system to connect the entry; true once it has been asked. The
    // connection is made in the background: EntryState follows it.
    virtual bool DialEntry(const QString& Name, QString* ErrorText) = 0;
    // Opens the entry's properties in the desktop's connection editor.
    virtual bool EditEntry(const QString& Name, QString* ErrorText) = 0;
};

// The implementation for this system (NetworkManager on the system bus).
std::unique_ptr<IDialupConnections> CreateDialupConnections();

// Tests put their own connections in place of the system's; an empty
// function restores them.
void SetDialupConnectionsFactory(std::function<std::unique_ptr<IDialupConnections>()> Factory);

// Starts every command line as a program of its own, in order: the line is
// split into the program and its arguments as a shell would quote them, but
// no shell runs it. The programs are detached; ones that cannot be started
// are left out and named in Failures.
void LaunchCommandLines(const QStringList& CommandLines, QStringList* Failures);
