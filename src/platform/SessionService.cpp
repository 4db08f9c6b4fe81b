#include "platform/SessionService.h"

#include "core/Exceptions.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString SessionServiceFilePath(const QString& BusName)
{
    return XdgDataHome() + QStringLiteral("/dbus-1/services/") + BusName +
           QStringLiteral(".service");
}

QString QuoteServiceArgument(const QString& Argument)
{
    // Two layers: the bus reads the line as a key file value (a backslash
    // escapes the next character) and then splits it like a shell without
    // expansions. Single quotes keep everything but themselves, which end
    // the quote, take an escaped quote and open it again.
    QString Quoted = QStringLiteral("'");
    for (const QChar Char : Argument) {
        if (Char == QLatin1Char('\''))
            Quoted += QStringLiteral("'\\\\''");
        else if (Char == QLatin1Char('\\'))
            Quoted += QStringLiteral("\\\\");
        else
            Quoted += Char;
    }
    return Quoted + QLatin1Char('\'');
}

void InstallSessionService(const QString& BusName, const QStringList& Command)
{
    QStringList Exec;
    for (const QString& Argument : Command) {
        if (Argument.contains(QLatin1Char('\n')) || Argument.contains(QLatin1Char('\r')))
            throw Exception(
                QStringLiteral("A line break cannot go into a service file: %1").arg(Argument));
        Exec << QuoteServiceArgument(Argument);
    }
    const QString FileName = SessionServiceFilePath(BusName);
    const QString Folder = QFileInfo(FileName).path();
    if (!QDir().mkpath(Folder))
        throw Exception(QStringLiteral("Cannot create the folder %1").arg(Folder));
    QSaveFile File(FileName);
    const QString Content = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                                .arg(BusName, Exec.join(QLatin1Char(' ')));
    if (!File.open(QIODevice::WriteOnly) || File.write(Content.toUtf8()) < 0 || !File.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(FileName, File.errorString()));
}

bool RemoveSessionService(const QString& BusName)
{
    QFile File(SessionServiceFilePath(BusName));
    if (!File.exists())
        return false;
    if (!File.remove())
        throw Exception(
            QStringLiteral("Cannot remove %1: %2").arg(File.fileName(), File.errorString()));
    return true;
}
