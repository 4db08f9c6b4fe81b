#include "platform/SingleInstance.h"

#include "core/Exceptions.h"
#include "platform/FileLock.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waits for the other side of a delivery; long enough for a busy machine, short
// enough that a hung first instance does not keep the new process around.
constexpr int DeliveryTimeoutMs = 5000;
// A message is one short line; anything longer is not a client of ours.
constexpr qint64 MaxMessageBytes = 4096;

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

const QString TSingleInstance::SecondInstanceMessage = QStringLiteral("second instance");

TSingleInstance::TSingleInstance(const QString& Key, QObject* Parent)
    : QObject(Parent), FFolder(RuntimeFolder())
{
    // The key may be a folder path of any length; a hash keeps the socket path
    // within the 108 bytes a Unix socket address allows.
    FBaseName = Key.isEmpty()
                    ? QStringLiteral("instance")
                    : QStringLiteral("instance-") +
                          QString::fromLatin1(
                              QCryptographicHash::hash(Key.toUtf8(), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16));
}

TSingleInstance::~TSingleInstance()
{
    // Remove the socket before the lock goes, so that the next first instance
    // never meets a socket file of ours.
    if (FServer != nullptr)
        FServer->close();
}

QString TSingleInstance::LockPath() const
{
    return FFolder + QLatin1Char('/') + FBaseName + QStringLiteral(".lock");
}

QString TSingleInstance::SocketPath() const
{
    return FFolder + QLatin1Char('/') + FBaseName + QStringLiteral(".socket");
}

QString TSingleInstance::RuntimeFolder()
{
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!Runtime.isEmpty() && QDir::isAbsolutePath(Runtime))
        return QDir::cleanPath(Runtime) + QStringLiteral("/tallbex");
    // Without a runtime folder (a plain su or a cron job) a folder per user id in
    // /tmp does; /tmp is sticky, so nobody else can rename it away under us,
    // and PrepareRuntimeFolder refuses one that someone else made first.
    return QDir::tempPath() + QStringLiteral("/tallbex-") + QString::number(::geteuid());
}

void TSingleInstance::PrepareRuntimeFolder(const QString& Folder)
{
    const QByteArray Name = QFile::encodeName(Folder);
    if (::mkdir(Name.constData(), 0700) != 0 && errno != EEXIST)
        throw Exception(QStringLiteral("Cannot create the folder %1: %2").arg(Folder, ErrnoText()));
    // lstat: a symbolic link planted in /tmp must not lead us elsewhere.
    struct stat Info
    {
    };
    if (::lstat(Name.constData(), &Info) != 0)
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(Folder, ErrnoText()));
    if (!S_ISDIR(Info.st_mode))
        throw Exception(QStringLiteral("%1 is not a folder; refusing to use it").arg(Folder));
    if (Info.st_uid != ::geteuid())
        throw Exception(QStringLiteral("The folder %1 belongs to another user; refusing to use it")
                            .arg(Folder));
    // Whoever can enter the folder can reach the socket and hold the lock.
    if ((Info.st_mode & 077) != 0)
        throw Exception(QStringLiteral("The folder %1 is open to other users (mode %2); refusing "
                                       "to use it")
                            .arg(Folder)
                            .arg(Info.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

TInstanceRole TSingleInstance::Start(const QString& Message)
{
    if (FServer != nullptr)
        return TInstanceRole::irFirst;
    PrepareRuntimeFolder(FFolder);
    if (!FLock)
        FLock = std::make_unique<TFileLock>(LockPath());
    if (FLock->TryLock()) {
        Listen();
        return TInstanceRole::irFirst;
    }
    return Deliver(Message) ? TInstanceRole::irDelivered : TInstanceRole::irNoAnswer;
}

void TSingleInstance::Listen()
{
    auto* Server = new QLocalServer(this);
    // The folder already keeps others out; the socket's own mode says the same.
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, a socket file can only be left from an instance that
    // died without cleaning up: nobody listens on it any more.
    QLocalServer::removeServer(SocketPath());
    if (!Server->listen(SocketPath())) {
        const QString Error = Server->errorString();
        delete Server;
        FLock->Unlock();
        throw Exception(QStringLiteral("Cannot listen on %1: %2").arg(SocketPath(), Error));
    }
    connect(Server, &QLocalServer::newConnection, this, [this, Server] {
        while (QLocalSocket* Socket = Server->nextPendingConnection()) {
            connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { ReadFrom(Socket); });
            connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
            // Data may have arrived together with the connection.
            ReadFrom(Socket);
        }
    });
    FServer = Server;
}

void TSingleInstance::ReadFrom(QLocalSocket* Socket)
{
    if (!Socket->canReadLine()) {
        if (Socket->bytesAvailable() > MaxMessageBytes)
            Socket->abort();
        return;
    }
    const QString Message = QString::fromUtf8(Socket->readLine(MaxMessageBytes)).trimmed();
    // Answer before handing the message on: what the program does with it (show
    // a menu, say) must not keep the new process waiting.
    Socket->write("ok\n");
    Socket->flush();
    Socket->disconnectFromServer();
    Q_EMIT MessageReceived(Message);
}

bool TSingleInstance::Deliver(const QString& Message)
{
    QByteArray Line = Message.toUtf8();
    Line.replace('\n', ' ');
    Line.append('\n');
    const QDeadlineTimer Deadline(DeliveryTimeoutMs);
    QLocalSocket Socket;
    // The first instance may have taken the lock a moment ago and not be
    // listening yet: keep trying until the deadline.
    for (;;) {
        Socket.connectToServer(SocketPath());
        if (Socket.waitForConnected(int(Deadline.remainingTime())))
            break;
        if (Deadline.hasExpired()) {
            FDeliveryError = QStringLiteral("Cannot reach the running instance at %1: %2")
                                 .arg(SocketPath(), Socket.errorString());
            return false;
        }
        Socket.abort();
        QThread::msleep(50);
    }
    Socket.write(Line);
    while (!Socket.canReadLine()) {
        if (Deadline.hasExpired() ||
            !Socket.waitForReadyRead(int(std::max<qint64>(Deadline.remainingTime(), 1)))) {
            FDeliveryError =
                QStringLiteral("The running instance did not answer: %1").arg(Socket.errorString());
            return false;
        }
    }
    if (Socket.readLine().trimmed() != "ok") {
        FDeliveryError = QStringLiteral("The running instance refused the message");
        return false;
    }
    return true;
}
