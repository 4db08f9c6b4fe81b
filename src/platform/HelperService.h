#pragma once

#include <QString>
#include <QStringList>

// The capture helper (tallbex-helper) as a systemd system service: the unit
// file, built from the template data/systemd/tallbex-helper.service.in, in
// /etc/systemd/system, and the group whose members may change the capture
// settings. Installing and removing it needs root and a running systemd.

extern const char* const HelperServiceName; // the unit's name
extern const char* const HelperGroupName;   // its members may change the capture

// Where the work is done; the defaults are the system's own. Tests name a
// folder of their own and stand-in tools.
struct THelperServicePlaces
{
    QString UnitDir = QStringLiteral("/etc/systemd/system");
    // Exists only while systemd runs as the service manager.
    QString SystemdRunDir = QStringLiteral("/run/systemd/system");
    // Where systemctl, groupadd and gpasswd are looked up, in order.
    QStringList ToolDirs{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                         QStringLiteral("/sbin"), QStringLiteral("/bin")};
};

// The unit file for the helper program at HelperPath (absolute). Raises
// Exception for a path systemd would refuse (quotes, backslashes, controls).
QString HelperUnitText(const QString& HelperPath);

// Creates the group when missing, adds the user who asked through sudo or
// pkexec to it, writes the unit and enables and starts it. Returns what was
// done, one line each. Raises Exception with the reason when it cannot run
// here (not root, no systemd, no helper program) or a step fails (with the
// tool's own message).
QString InstallHelperService(const QString& HelperPath,
                             const THelperServicePlaces& Places = THelperServicePlaces());
// Stops and disables the service and removes its unit; the group is kept.
// Returns what was done; raises Exception as above.
QString UninstallHelperService(const THelperServicePlaces& Places = THelperServicePlaces());
