/*
 * Finds the machine's locale name in its configuration files and the locale of the user's messages
 * in the environment. Both searches stop at the first source that names a locale, and both cut off
 * the codeset.
 */
#include "platform/SystemLocale.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

namespace {
QString LangFrom(const QString& Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream In(&File);
    while (!In.atEnd()) {
        const QString Line = In.readLine().trimmed();
        // The equals sign keeps LANGUAGE= from matching, and a commented-out line fails because it
        // starts with #.
        if (!Line.startsWith(QLatin1String("LANG=")))
            continue;
        QString Value = Line.mid(5).trimmed();
        if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\''))
            Value = Value.mid(1, Value.size() - 2);
        return Value.section('.', 0, 0); // drop the codeset: de_DE.UTF-8 -> de_DE
    }
    return QString();
}
} // namespace

QString SystemLocaleName()
{
    for (const char* Path : {"/etc/locale.conf", "/etc/default/locale"}) {
        const QString Name = LangFrom(QString::fromLatin1(Path));
        if (!Name.isEmpty())
            return Name;
    }
    return QLocale::system().name();
}

QString UserMessagesLocaleName()
{
    for (const char* Name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString Value = qEnvironmentVariable(Name);
        if (Value.isEmpty())
            continue;
        // A modifier can follow without a codeset, so de_DE@euro needs the second cut.
        const QString Locale =
            Value.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        // Ends the search: LC_ALL=C with LANG=de_DE gives an empty name, not de_DE.
        if (Locale == QLatin1String("C") || Locale == QLatin1String("POSIX"))
            return QString();
        return Locale;
    }
    return QString();
}
