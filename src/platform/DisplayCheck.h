#pragma once

#include <QString>

// Whether the desktop named by the environment (DISPLAY, WAYLAND_DISPLAY) can
// be reached. Qt ends the process when it cannot open its display, so the
// program asks first and, when it cannot, runs without windows instead.
// Reason says what failed.
bool DisplayReachable(QString& Reason);
