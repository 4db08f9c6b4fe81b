#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class TFileLock;

// What Start found out.
enum class TInstanceRole
{
    irFirst,     // this process is the resident instance and now listens
    irDelivered, // another instance runs and has taken the message
    irNoAnswer,  // another instance holds the lock but did not take the message
};

// One resident instance per user (and per key). An flock on a lock file in the
// user's runtime folder decides who is first: the kernel drops it when the
// holder dies, so a crashed instance never blocks the next start, and two
// processes starting at the same moment cannot both win. The first instance
// listens on a local socket beside the lock file; a later start connects, hands
// over one line of text and exits. Needs neither a session bus nor a display.
//
// Protocol: the client sends one UTF-8 line ending in "\n"; the server answers
// "ok\n" once the message has been handed to the program, so the client only
// exits after delivery.
class TSingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSingleInstance)

public:
    // The message a second start of the resident program sends.
    static const QString SecondInstanceMessage;

    // Key separates independent instances (tests, runs on another database
    // folder); empty is the user's ordinary instance.
    explicit TSingleInstance(const QString& Key = QString(), QObject* Parent = nullptr);
    ~TSingleInstance() override;

    // Decides the role; when another instance runs, delivers Message to it.
    // Raises Exception when the runtime folder is unsafe (another owner, open
    // to other users) or the lock or socket cannot be set up.
    TInstanceRole Start(const QString& Message = SecondInstanceMessage);
    bool IsFirst() const { return FServer != nullptr; }
    // Why the last delivery failed (irNoAnswer).
    const QString& DeliveryError() const { return FDeliveryError; }

    QString LockPath() const;
    QString SocketPath() const;

    // $XDG_RUNTIME_DIR/tallbex, or /tmp/tallbex-<uid> when the variable is unset
    // or not absolute.
    static QString RuntimeFolder();
    // Creates RuntimeFolder (0700) or checks the one that exists: it must be a
    // real folder of this user that no other user can enter; raises Exception
    // otherwise.
    static void PrepareRuntimeFolder(const QString& Folder);

Q_SIGNALS:
    // A later start sent Message (the first instance only).
    void MessageReceived(const QString& Message);

private:
    void Listen();
    bool Deliver(const QString& Message);
    void ReadFrom(QLocalSocket* Socket);

    QString FFolder;
    QString FBaseName; // file name of lock and socket without the extension
    std::unique_ptr<TFileLock> FLock;
    QLocalServer* FServer = nullptr; // owned through the QObject tree
    QString FDeliveryError;
};
