#pragma once

#include <QString>

// The X server of the test run: XvfbTestMain.cpp starts a private Xvfb before
// the application object exists and points DISPLAY and Qt at it. Empty when
// the server runs; otherwise why it does not (the tests skip with it).
QString NoXServerReason();
