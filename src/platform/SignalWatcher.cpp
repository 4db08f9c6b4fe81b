#include "platform/SignalWatcher.h"

#include "core/Exceptions.h"

#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler's only link to the watcher; lock-free so a handler may read it.
std::atomic<int> WakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int Signal)
{
    const int SavedErrno = errno; // the interrupted code may be about to read errno
    const int Fd = WakeFd.load();
    if (Fd >= 0) {
        const unsigned char Byte = static_cast<unsigned char>(Signal);
        // A full pipe (hundreds of unread signals) loses this one; nothing
        // better is possible inside a handler, and the earlier ones still
        // report the same request.
        [[maybe_unused]] const ssize_t Written = ::write(Fd, &Byte, 1);
    }
    errno = SavedErrno;
}

void Install(int Signal, struct sigaction* Old)
{
    struct sigaction Action
    {
    };
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    // Restart interrupted system calls: the rest of the program (SQLite, Qt)
    // need not care about EINTR because of us.
    Action.sa_flags = SA_RESTART;
    if (::sigaction(Signal, &Action, Old) != 0)
        throw Exception(QStringLiteral("Cannot watch signal %1: %2")
                            .arg(TSignalWatcher::SignalName(Signal),
                                 QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

TSignalWatcher::TSignalWatcher(QObject* Parent) : QObject(Parent)
{
    int Fds[2];
    if (::pipe2(Fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(QStringLiteral("Cannot create the signal pipe: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    FReadFd = Fds[0];
    FWriteFd = Fds[1];
    int Expected = -1;
    if (!WakeFd.compare_exchange_strong(Expected, FWriteFd)) {
        ::close(FReadFd);
        ::close(FWriteFd);
        throw Exception(QStringLiteral("Only one signal watcher may exist at a time"));
    }
    try {
        Install(SIGTERM, &FOldTerm);
        Install(SIGINT, &FOldInt);
        Install(SIGHUP, &FOldHup);
    } catch (...) {
        ::sigaction(SIGTERM, &FOldTerm, nullptr);
        ::sigaction(SIGINT, &FOldInt, nullptr);
        WakeFd.store(-1);
        ::close(FReadFd);
        ::close(FWriteFd);
        throw;
    }
    FNotifier = new QSocketNotifier(FReadFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSignalWatcher::ReadPipe);
}

TSignalWatcher::~TSignalWatcher()
{
    ::sigaction(SIGTERM, &FOldTerm, nullptr);
    ::sigaction(SIGINT, &FOldInt, nullptr);
    ::sigaction(SIGHUP, &FOldHup, nullptr);
    // A handler still running in another thread may hold the old descriptor:
    // it writes into a pipe that is about to close, which is harmless.
    WakeFd.store(-1);
    delete FNotifier;
    ::close(FReadFd);
    ::close(FWriteFd);
}

QString TSignalWatcher::SignalName(int Signal)
{
    const char* Abbrev = ::sigabbrev_np(Signal);
    if (Abbrev == nullptr)
        return QStringLiteral("signal %1").arg(Signal);
    return QStringLiteral("SIG") + QString::fromLatin1(Abbrev);
}

void TSignalWatcher::ReadPipe()
{
    unsigned char Buffer[64];
    for (;;) {
        const ssize_t Count = ::read(FReadFd, Buffer, sizeof Buffer);
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0)
            return; // EAGAIN: drained
        for (ssize_t I = 0; I < Count; ++I)
            Q_EMIT SignalReceived(Buffer[I]);
    }
}
