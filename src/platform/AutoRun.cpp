#include "platform/AutoRun.h"

#include "core/Exceptions.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

const QString EntryName = QStringLiteral("tallbex.desktop");

// The value of Key in the [Desktop Entry] group, or a null string. Other
// groups (desktop actions) may repeat keys and do not count.
QString EntryValue(const QString& FileName, const QString& Key)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool InEntry = false;
    while (!File.atEnd()) {
        const QString Line = QString::fromUtf8(File.readLine()).trimmed();
        if (Line.isEmpty() || Line.startsWith(QLatin1Char('#')))
            continue;
        if (Line.startsWith(QLatin1Char('['))) {
            InEntry = Line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype Equals = Line.indexOf(QLatin1Char('='));
        if (InEntry && Equals > 0 && Line.left(Equals).trimmed() == Key)
            return Line.mid(Equals + 1).trimmed();
    }
    return QString();
}

// What a desktop makes of an entry file: does it start the program?
bool EntryEnabled(const QString& FileName)
{
    return QFileInfo::exists(FileName) &&
           EntryValue(FileName, QStringLiteral("Hidden")) != QLatin1String("true") &&
           EntryValue(FileName, QStringLiteral("X-GNOME-Autostart-enabled")) !=
               QLatin1String("false");
}

// An entry installed for all users ($XDG_CONFIG_DIRS, /etc/xdg by default);
// the user's own file of the same name overrides it.
QString SystemEntry()
{
    QString Dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (Dirs.isEmpty())
        Dirs = QStringLiteral("/etc/xdg");
    const QStringList List = Dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& Dir : List) {
        const QString Name = Dir + QStringLiteral("/autostart/") + EntryName;
        if (QDir::isAbsolutePath(Dir) && QFileInfo::exists(Name))
            return Name;
    }
    return QString();
}

QString OwnProgramPath()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

void WriteEntry(const QString& Content)
{
    const QString FileName = AutoRunFilePath();
    if (!QDir().mkpath(QFileInfo(FileName).path()))
        throw Exception(
            QStringLiteral("Cannot create the folder %1").arg(QFileInfo(FileName).path()));
    // Written whole or not at all: a half-written entry could start the program
    // with a cut-off path at the next logon.
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly) || File.write(Content.toUtf8()) < 0 || !File.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(FileName, File.errorString()));
}

} // namespace

QString AutoRunFilePath()
{
    return XdgConfigHome() + QStringLiteral("/autostart/") + EntryName;
}

bool IsAutoRunEnabled()
{
    const QString Own = AutoRunFilePath();
    if (QFileInfo::exists(Own))
        return EntryEnabled(Own);
    const QString System = SystemEntry();
    return !System.isEmpty() && EntryEnabled(System);
}

void SetAutoRunEnabled(bool Enabled, const QString& ProgramPath)
{
    const QString FileName = AutoRunFilePath();
    if (Enabled) {
        const QString Program = ProgramPath.isEmpty() ? OwnProgramPath() : ProgramPath;
        if (Program.isEmpty())
            throw Exception(QStringLiteral("Cannot find the path of this program"));
        WriteEntry(QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tallbex\n"
                                  "Exec=%1 -auto\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(QuoteExecArgument(QFileInfo(Program).absoluteFilePath())));
        return;
    }
    QFile File(FileName);
    if (File.exists() && !File.remove())
        throw Exception(QStringLiteral("Cannot remove %1: %2").arg(FileName, File.errorString()));
    // With an entry installed for all users, removing ours would switch that
    // one on again; a hidden entry of the same name is how a user opts out.
    const QString System = SystemEntry();
    if (!System.isEmpty() && EntryEnabled(System))
        WriteEntry(QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tallbex\n"
                                  "Hidden=true\n"));
}

QString QuoteExecArgument(const QString& Argument)
{
    // Inner layer: inside double quotes, ", `, $ and \ take a backslash, and %
    // is doubled so it is not read as a field code.
    QString Quoted = QStringLiteral("\"");
    for (const QChar Char : Argument) {
        if (Char == QLatin1Char('"') || Char == QLatin1Char('`') || Char == QLatin1Char('$') ||
            Char == QLatin1Char('\\'))
            Quoted += QLatin1Char('\\');
        if (Char == QLatin1Char('%'))
            Quoted += QLatin1Char('%');
        Quoted += Char;
    }
    Quoted += QLatin1Char('"');
    // Outer layer: the key file's string escapes, which a reader undoes first;
    // hence a literal backslash ends up written as four.
    QString Escaped;
    for (const QChar Char : Quoted) {
        if (Char == QLatin1Char('\\'))
            Escaped += QStringLiteral("\\\\");
        else if (Char == QLatin1Char('\n'))
            Escaped += QStringLiteral("\\n");
        else if (Char == QLatin1Char('\t'))
            Escaped += QStringLiteral("\\t");
        else if (Char == QLatin1Char('\r'))
            Escaped += QStringLiteral("\\r");
        else
            Escaped += Char;
    }
    return Escaped;
}
