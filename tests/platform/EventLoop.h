#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

// The watchers deliver through the Qt event loop, which needs an application
// object; the tests of this folder share one for the whole run.
inline void EnsureCoreApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int Argc = 1;
    static char Name[] = "tallbex_platform_tests";
    static char* Argv[] = {Name, nullptr};
    static QCoreApplication App(Argc, Argv);
}

// Runs the event loop until Done holds or the (generous) limit passes; the
// limit only keeps a broken test from hanging, it measures nothing.
inline bool ProcessEventsUntil(const std::function<bool()>& Done, int LimitMs = 30000)
{
    const QDeadlineTimer Deadline(LimitMs);
    while (!Done()) {
        if (Deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}
