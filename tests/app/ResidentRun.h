#pragma once

// The resident program run as a user runs it, its messages kept.

#include "TestUtil.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

inline QString ResidentProgram()
{
    return BuiltProgram(QStringLiteral("tallbex"));
}

// The program tallbex hands over to when it shows no window.
inline QString HeadlessProgram()
{
    return BuiltProgram(QStringLiteral("tallbex-headless"));
}

// A run of tallbex; its messages are kept.
class TResidentRun final
{
public:
    TResidentRun(const QStringList& Args, const QString& ConfigHome,
                 const QString& Display = QString())
    {
        // The key file for secrets goes to the test's folder, not the home.
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome);
        if (!Display.isEmpty()) {
            Environment.insert(QStringLiteral("DISPLAY"), Display);
            Environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        FProcess.setProcessEnvironment(Environment);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.start(ResidentProgram(), Args);
    }
    ~TResidentRun()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    TResidentRun(const TResidentRun&) = delete;
    TResidentRun& operator=(const TResidentRun&) = delete;

    // Whether it said Text within a few seconds.
    bool WaitFor(const QString& Text)
    {
        for (int Waited = 0; Waited < 10000; Waited += 100) {
            FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
            if (FErrors.contains(Text))
                return true;
            if (!FProcess.waitForReadyRead(100) && FProcess.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    // The exit code once it ended by itself (after SIGTERM when Terminate),
    // or -1.
    int Finish(bool Terminate = false)
    {
        if (Terminate)
            FProcess.terminate();
        const bool Ended = FProcess.waitForFinished(10000);
        FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
        return Ended && FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

    QString Errors() const { return FErrors; }
    qint64 ProcessId() const { return FProcess.processId(); }

private:
    QProcess FProcess;
    QString FErrors;
};
