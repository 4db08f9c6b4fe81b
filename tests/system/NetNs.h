#pragma once

// Helpers of the tests that build their own network namespaces.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A program on PATH, or in the sbin folders that a non-login root shell lacks.
inline QString FindTool(const QString& Name)
{
    const QString Found = QStandardPaths::findExecutable(Name);
    return Found.isEmpty() ? QStandardPaths::findExecutable(
                                 Name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : Found;
}

// Runs a program; returns its exit code, or -1 when it did not run. Its
// output and errors go into Output.
inline int Run(const QString& Program, const QStringList& Args, QString* Output = nullptr)
{
    QProcess Process;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Program, Args);
    if (!Process.waitForFinished(30000))
        return -1;
    if (Output)
        *Output = QString::fromLocal8Bit(Process.readAll());
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

// Calls Fn on a thread of its own that has entered the named namespace
// (created by `ip netns add`); sockets it opens stay in that namespace
// wherever they are used later.
template <class F> auto InNamespace(const QString& Namespace, F Fn)
{
    return std::async(std::launch::async,
                      [Namespace, Fn]() {
                          const QByteArray Path =
                              QStringLiteral("/run/netns/%1").arg(Namespace).toLocal8Bit();
                          const int Handle = open(Path.constData(), O_RDONLY | O_CLOEXEC);
                          if (Handle < 0 || setns(Handle, CLONE_NEWNET) != 0)
                              throw std::runtime_error("cannot enter network namespace " +
                                                       Path.toStdString());
                          close(Handle);
                          return Fn();
                      })
        .get();
}

// A test suite over one test network of namespaces (TNet has Create(), which
// returns an error text, and removes its namespaces when it goes). The
// network is built once per suite; without root or iproute2 every test is
// skipped with the reason.
template <class TNet> class TNamespaceTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            FSkipReason = "needs root to create network namespaces";
            return;
        }
        if (FindTool(QStringLiteral("ip")).isEmpty()) {
            FSkipReason = "the ip tool (iproute2) is not installed";
            return;
        }
        FNetwork = std::make_unique<TNet>();
        FSetupError = FNetwork->Create().toStdString();
    }
    static void TearDownTestSuite() { FNetwork.reset(); }

protected:
    void SetUp() override
    {
        if (!FSkipReason.empty())
            GTEST_SKIP() << FSkipReason;
        ASSERT_EQ(FSetupError, "") << "the test network could not be built";
    }
    // For a derived SetUp: whether the base one let the test go on.
    bool NetworkReady() const { return !IsSkipped() && !HasFatalFailure(); }

    static TNet& Net() { return *FNetwork; }

private:
    static inline std::unique_ptr<TNet> FNetwork;
    static inline std::string FSkipReason;
    static inline std::string FSetupError;
};
