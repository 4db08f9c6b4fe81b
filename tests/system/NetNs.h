#pragma once

// Helpers of the tests that build their own network namespaces.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <future>
#include <sched.h>
#include <stdexcept>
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
