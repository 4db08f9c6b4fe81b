#pragma once

struct xcb_connection_t;

// Whether the window in front is a full-screen program (a game, a video, a
// presentation): it is marked full-screen or maximised both ways, or it covers
// exactly the screen's width and height. The desktop and panels never count.
// Asks the X server through Qt's connection; false when the program does not
// run on X11 (Wayland gives no client the active window of another).
bool IsFullScreenAppActive();

// The same on any X connection and screen number.
bool IsFullScreenAppActive(xcb_connection_t* Connection, int ScreenNumber);

// The screen part of DISPLAY (":0.1" is screen 1), the one Qt connected to.
int DisplayScreenNumber();
