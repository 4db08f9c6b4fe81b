#pragma once

#include "core/Clock.h"
#include "core/OptionValues.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Failure messages show texts as text.
inline void PrintTo(const QString& Text, std::ostream* Stream)
{
    *Stream << '"' << Text.toStdString() << '"';
}

// A clock the test sets and steps.
class TFakeClock final : public IClock
{
public:
    explicit TFakeClock(QDateTime Start = QDateTime(QDate(2026, 3, 11), QTime(10, 30)))
        : FNow(std::move(Start))
    {
    }
    QDateTime Now() const override { return FNow; }
    void Set(const QDateTime& Value) { FNow = Value; }
    void AdvanceSecs(qint64 Seconds) { FNow = FNow.addSecs(Seconds); }

private:
    QDateTime FNow;
};

// Restores the program-wide option values after each test.
class TOptionsGuard
{
public:
    TOptionsGuard() : FSaved(OptionValues) {}
    ~TOptionsGuard() { OptionValues = FSaved; }

private:
    TOptionValues FSaved;
};

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

// Restores an environment variable at the end of a scope; optionally sets it
// for that scope.
class TEnvGuard final
{
public:
    explicit TEnvGuard(const char* Name)
        : FName(Name), FWasSet(qEnvironmentVariableIsSet(Name)), FSaved(qgetenv(Name))
    {
    }
    TEnvGuard(const char* Name, const QString& Value) : TEnvGuard(Name) { Set(Value); }
    ~TEnvGuard()
    {
        if (FWasSet)
            qputenv(FName, FSaved);
        else
            qunsetenv(FName);
    }
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;
    void Set(const QString& Value) { qputenv(FName, QFile::encodeName(Value)); }
    void Unset() { qunsetenv(FName); }

private:
    const char* FName;
    bool FWasSet;
    QByteArray FSaved;
};

// A program built with the tests: CTest names their folder in
// TALLBEX_BIN_DIR; run by hand, it is the test program's own folder.
inline QString BuiltProgram(const QString& Name)
{
    QString Dir = qEnvironmentVariable("TALLBEX_BIN_DIR");
    if (Dir.isEmpty())
        Dir = QFileInfo(QStringLiteral("/proc/self/exe"))
                  .symLinkTarget()
                  .section(QLatin1Char('/'), 0, -2);
    return Dir + QLatin1Char('/') + Name;
}

// Runs the sqlite3 command-line tool on a file and returns what it printed;
// fails the test when the tool is missing or reports an error.
inline QString Sqlite3(const QString& File, const QString& SQL)
{
    QProcess Process;
    Process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), File, SQL});
    if (!Process.waitForFinished(60000)) {
        ADD_FAILURE() << "sqlite3 did not finish: " << Process.errorString().toStdString();
        return QString();
    }
    const QString Err = QString::fromUtf8(Process.readAllStandardError());
    EXPECT_EQ(Process.exitCode(), 0) << Err.toStdString();
    EXPECT_TRUE(Err.isEmpty()) << Err.toStdString();
    return QString::fromUtf8(Process.readAllStandardOutput()).trimmed();
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback TCP port that was free a moment ago (for a connection that must
// be refused, or a server the test starts); 0 when none could be had.
inline int UnusedLoopbackPort()
{
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return 0;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
        Port = ntohs(Address.sin_port);
    ::close(Socket);
    return Port;
}
