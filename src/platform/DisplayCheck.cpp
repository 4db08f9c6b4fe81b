/*
 * Picks Wayland or X from the environment, then looks for the Wayland socket's file or opens a
 * trial X connection; Reason is written only on failure.
 */
#include "platform/DisplayCheck.h"

#include <QDir>
#include <QFileInfo>

#include <xcb/xcb.h>

bool DisplayReachable(QString& Reason)
{
    const QByteArray Wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray Platform = qgetenv("QT_QPA_PLATFORM");
    // X is tried when QT_QPA_PLATFORM starts with xcb, even under Wayland, or when WAYLAND_DISPLAY
    // is unset or empty.
    const bool WantsX = Platform.startsWith("xcb") || Wayland.isEmpty();
    if (!WantsX) {
        // A Wayland compositor listens on a socket in the runtime folder (or
        // at the absolute path given).
        QString Socket = QString::fromLocal8Bit(Wayland);
        // With XDG_RUNTIME_DIR=/run/user/1000, wayland-0 becomes /run/user/1000/wayland-0.
        if (!QDir::isAbsolutePath(Socket))
            Socket = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QLatin1Char('/') + Socket;
        if (QFileInfo(Socket).exists())
            return true;
        Reason = QStringLiteral("the Wayland display %1 cannot be reached").arg(Socket);
        return false;
    }
    const QByteArray Display = qgetenv("DISPLAY");
    if (Display.isEmpty()) {
        Reason = QStringLiteral("no display is set (DISPLAY is empty)");
        return false;
    }
    xcb_connection_t* Connection = xcb_connect(Display.constData(), nullptr);
    const int Error = xcb_connection_has_error(Connection);
    // xcb_connect returns an object even on failure, so it is released on both paths, after its
    // error is read.
    xcb_disconnect(Connection);
    if (Error == 0)
        return true;
    Reason = QStringLiteral("the X display %1 cannot be reached (error %2)")
                 .arg(QString::fromLocal8Bit(Display))
                 .arg(Error);
    return false;
}
