#pragma once

#include <QString>

// Ends the session by asking logind on the system bus (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS, or the standard one). ShutdownType: 0 power off,
// 1 stand by (suspend), 2 hibernate, 3 restart; any other value is a
// programming error (EAssertionFailed naming unit timed_message).
//
// Never asks the user: logind's policy either allows the action to this
// session or refuses it. False when the request was not accepted, with the
// reason in ErrorText (when given): no system bus, no logind, or logind's own
// refusal. True only means logind took the request.
bool RequestPowerAction(int ShutdownType, QString* ErrorText);
