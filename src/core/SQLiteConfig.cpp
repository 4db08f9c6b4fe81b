/*
 * Turns setting values into text and back, and stores that text as rows of a SQLite table keyed by
 * section and parameter. The typed reads fetch text through ReadString and pass it to the
 * ParseSetting functions, falling back to the caller's default when parsing fails; the typed
 * writes format a value and hand it to WriteString. In TSQLIniFile, table reads and writes go
 * through Select and Execute, inside a transaction opened by the constructor. UpdateFile and
 * Rollback end that transaction and open the next, and the destructor settles the last one before
 * it releases the database lock.
 */
#include "core/SQLiteConfig.h"

#include "core/Exceptions.h"
#include "core/SQLiteDB.h"
#include "core/TerminalText.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

namespace {

// Both forms are used with the C locale for reading and writing, so stored text does not depend on
// the user's language. Changing either would make existing rows miss the first parse and fall
// through to the locale forms.
const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QString DateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Qt's short formats often carry a two-digit year, while older files hold
// the year written out; try both.
QString WithFullYear(QString Format)
{
    // The test comes first because replacing "yy" inside "yyyy" would double it to eight letters.
    // "dd.MM.yy" becomes "dd.MM.yyyy".
    if (!Format.contains(QLatin1String("yyyy")))
        Format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return Format;
}

} // namespace

// Value is written only on success, so a caller may preload it with a default. Empty text fails.
bool ParseSettingInteger(const QString& Text, int& Value)
{
    bool Ok = false;
    if (Text.size() > 2 && Text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // Parsed as unsigned so that all 32 bits fit: "0xFFFFFFFF" is accepted and becomes -1.
        const uint V = Text.mid(2).toUInt(&Ok, 16);
        if (Ok)
            Value = static_cast<int>(V);
        return Ok;
    }
    const qlonglong V = Text.toLongLong(&Ok, 10);
    // A 32-bit value written unsigned (an address, a colour) is taken modulo 2^32.
    if (!Ok || V < std::numeric_limits<int>::min() || V > std::numeric_limits<uint>::max())
        return false;
    // Going through uint wraps the upper half: "4294967295" gives -1, while "-1" stays -1.
    // "4294967296" has already been refused by the range check.
    Value = static_cast<int>(static_cast<uint>(V));
    return true;
}

bool ParseSettingFloat(const QString& Text, double& Value)
{
    QLocale C = QLocale::c();
    // Without rejecting group separators, the C locale would read "1,5"-style text by its own
    // comma rules before the user's locale had a turn. With a decimal-comma locale, "1,234" fails
    // here and is then read as 1.234.
    C.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    bool Ok = false;
    double V = C.toDouble(Text, &Ok);
    if (!Ok)
        V = QLocale().toDouble(Text, &Ok);
    // Text such as "inf" or "nan" can parse as a number, but is refused here so that callers get
    // finite values only.
    if (!Ok || !std::isfinite(V))
        return false;
    Value = V;
    return true;
}

// Reads Text in the current locale's short form, with the year written out
// or in two digits (taken as 1950 to 2049).
template <typename T, typename Parse>
T ParseLocaleForm(const QString& Text, const QString& Format, Parse Read)
{
    T Value = Read(Text, WithFullYear(Format));
    // A format that already has a four-digit year ends here. Reading it again would give the same
    // result, and the century shift below would move a genuine 1930 to 2030.
    if (Value.isValid() || Format.contains(QLatin1String("yyyy")))
        return Value;
    Value = Read(Text, Format);
    // Two-digit years are read as 19xx: "49" arrives as 1949 and becomes 2049, while "50" stays
    // 1950.
    if (Value.isValid() && Value.date().year() < 1950)
        Value = Value.addYears(100);
    return Value;
}

bool ParseSettingDate(const QString& Text, QDate& Value)
{
    QDate D = QLocale::c().toDate(Text, DateFormat);
    if (!D.isValid()) {
        const QLocale L;
        // The day is wrapped in a QDateTime because ParseLocaleForm calls date() on its result.
        // startOfDay is used since midnight may not exist on a day when the clocks change.
        QDateTime DT = ParseLocaleForm<QDateTime>(
            Text, L.dateFormat(QLocale::ShortFormat), [&L](const QString& T, const QString& F) {
                const QDate Day = L.toDate(T, F);
                return Day.isValid() ? Day.startOfDay() : QDateTime();
            });
        D = DT.date();
    }
    if (!D.isValid())
        return false;
    Value = D;
    return true;
}

bool ParseSettingDateTime(const QString& Text, QDateTime& Value)
{
    QDateTime D = QLocale::c().toDateTime(Text, DateTimeFormat);
    if (!D.isValid()) {
        // Text holding a date alone is accepted as the start of that day, before any locale form
        // is tried.
        const QDate Day = QLocale::c().toDate(Text, DateFormat);
        if (Day.isValid())
            D = Day.startOfDay();
    }
    if (!D.isValid()) {
        const QLocale L;
        D = ParseLocaleForm<QDateTime>(
            Text, L.dateTimeFormat(QLocale::ShortFormat),
            [&L](const QString& T, const QString& F) { return L.toDateTime(T, F); });
    }
    if (!D.isValid())
        return false;
    Value = D;
    return true;
}

QString SettingFloatText(double Value)
{
    // Shortest form writes the fewest digits that read back to the same double, so 0.1 is stored
    // as "0.1".
    return QLocale::c().toString(Value, 'g', QLocale::FloatingPointShortest);
}

// ---- TCustomSettings: the typed operations over the text values

int TCustomSettings::ReadInteger(const QString& Section, const QString& Ident, int Default)
{
    // An empty default makes a missing key look like empty text, which fails to parse and so
    // yields Default. The other typed reads rely on this too.
    int Value = Default;
    return ParseSettingInteger(ReadString(Section, Ident, QString()), Value) ? Value : Default;
}

void TCustomSettings::WriteInteger(const QString& Section, const QString& Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

bool TCustomSettings::ReadBool(const QString& Section, const QString& Ident, bool Default)
{
    int Value = 0;
    // Any non-zero integer counts as true, "2" included; a word such as "true" is not an integer
    // and gives Default.
    return ParseSettingInteger(ReadString(Section, Ident, QString()), Value) ? Value != 0 : Default;
}

void TCustomSettings::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TCustomSettings::ReadFloat(const QString& Section, const QString& Ident, double Default)
{
    double Value = Default;
    return ParseSettingFloat(ReadString(Section, Ident, QString()), Value) ? Value : Default;
}

void TCustomSettings::WriteFloat(const QString& Section, const QString& Ident, double Value)
{
    WriteString(Section, Ident, SettingFloatText(Value));
}

QDate TCustomSettings::ReadDate(const QString& Section, const QString& Ident, const QDate& Default)
{
    QDate Value;
    return ParseSettingDate(ReadString(Section, Ident, QString()), Value) ? Value : Default;
}

void TCustomSettings::WriteDate(const QString& Section, const QString& Ident, const QDate& Value)
{
    WriteString(Section, Ident, QLocale::c().toString(Value, DateFormat));
}

QDateTime TCustomSettings::ReadDateTime(const QString& Section, const QString& Ident,
                                        const QDateTime& Default)
{
    QDateTime Value;
    return ParseSettingDateTime(ReadString(Section, Ident, QString()), Value) ? Value : Default;
}

void TCustomSettings::WriteDateTime(const QString& Section, const QString& Ident,
                                    const QDateTime& Value)
{
    // The format holds neither fractions of a second nor a time zone, so both are lost on the way
    // back.
    WriteString(Section, Ident, QLocale::c().toString(Value, DateTimeFormat));
}

// ---- TSQLIniFile

TSQLIniFile::TSQLIniFile(TSQLiteDB& ADB, const QString& ATableName)
    : FDB(ADB), FFileName(ATableName), FUncaught(std::uncaught_exceptions())
{
    // A table name cannot be bound as a parameter and is joined into the SQL text, hence this
    // check before the lock is taken.
    static const QRegularExpression Identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    Assert(Identifier.match(ATableName).hasMatch(), "SQLiteConfig",
           QStringLiteral("bad table name \"%1\"").arg(ATableName));
    FDB.Lock();
    try {
        // Immediate: a save reads the schema before its first write, and another
        // instance may commit in between.
        FDB.BeginTrans(!FDB.ReadOnly());
        // Set only once BeginTrans has returned, so the handler below does not roll back a
        // transaction that never began.
        FInTrans = true;
        FDB.ExecSQL(
            QStringLiteral("CREATE TABLE IF NOT EXISTS ") + FFileName +
            QStringLiteral("(SECTION TEXT NOT NULL, PARAM TEXT NOT NULL, VALUE TEXT NOT NULL, ") +
            QStringLiteral("PRIMARY KEY (SECTION, PARAM))"));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the transaction and lock must be
        // released here. A rollback error is swallowed to let the original exception through.
        if (FInTrans) {
            try {
                FDB.RollbackTrans();
            } catch (...) {
            }
        }
        FDB.Unlock();
        throw;
    }
}

TSQLIniFile::~TSQLIniFile()
{
    if (FInTrans) {
        // Compared with the count taken at construction, not with zero, so an object created and
        // finished inside cleanup code during unwinding still commits.
        const bool Failed = std::uncaught_exceptions() > FUncaught;
        try {
            if (Failed)
                FDB.RollbackTrans();
            else
                FDB.CommitTrans();
        } catch (const std::exception& E) {
            // The error is reported instead of thrown, because an exception leaving a destructor
            // ends the program.
            WriteErrorLine(QStringLiteral("%1: settings %2 failed: %3")
                               .arg(FDB.ClassName(),
                                    Failed ? QStringLiteral("rollback") : QStringLiteral("commit"),
                                    QString::fromLocal8Bit(E.what())));
            // A failed commit can leave the transaction open, so it is rolled back before the lock
            // goes to the next user.
            if (!Failed) {
                try {
                    FDB.RollbackTrans();
                } catch (...) {
                }
            }
        }
    }
    FDB.Unlock();
}

void TSQLIniFile::UpdateFile()
{
    if (FInTrans) {
        FDB.CommitTrans();
        // Cleared between commit and begin: if BeginTrans throws, the destructor finds nothing to
        // end. If CommitTrans throws, the flag stays true and the destructor still handles the
        // open transaction.
        FInTrans = false;
    }
    FDB.BeginTrans(!FDB.ReadOnly());
    FInTrans = true;
}

void TSQLIniFile::Rollback()
{
    if (FInTrans) {
        // Cleared before the call, so a rollback that throws is not tried again by the destructor.
        FInTrans = false;
        FDB.RollbackTrans();
    }
    FDB.BeginTrans(!FDB.ReadOnly());
    FInTrans = true;
}

void TSQLIniFile::Select(const QString& SQL, const QStringList& Params, QStringList& Strings)
{
    TQueryGuard Query(FDB, SQL);
    // SQL parameters count from 1 and the list from 0, so Params must follow the order of the
    // question marks.
    for (int I = 0; I < Params.size(); ++I)
        FDB.SetParamAsString(I + 1, Params[I]);
    // Only the first column is taken, and rows are added to whatever Strings already holds.
    while (FDB.Next())
        Strings.append(FDB.GetFieldAsString(0));
}

void TSQLIniFile::Execute(const QString& SQL, const QStringList& Params)
{
    TQueryGuard Query(FDB, SQL);
    for (int I = 0; I < Params.size(); ++I)
        FDB.SetParamAsString(I + 1, Params[I]);
    FDB.Exec();
}

QString TSQLIniFile::ReadString(const QString& Section, const QString& Ident,
                                const QString& Default)
{
    QStringList Rows;
    Select(QStringLiteral("SELECT VALUE FROM ") + FFileName +
               QStringLiteral(" WHERE SECTION = ? AND PARAM = ?"),
           {Section, Ident}, Rows);
    // The primary key allows one row at most. A stored empty value is returned as empty, not
    // replaced by Default.
    return Rows.isEmpty() ? Default : Rows.first();
}

void TSQLIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    // The replace works through the (SECTION, PARAM) primary key: a second write of the same pair
    // overwrites the first.
    Execute(QStringLiteral("INSERT OR REPLACE INTO ") + FFileName +
                QStringLiteral(" (SECTION, PARAM, VALUE) VALUES (?, ?, ?)"),
            {Section, Ident, Value});
}

void TSQLIniFile::ReadSection(const QString& Section, QStringList& Strings)
{
    Select(QStringLiteral("SELECT PARAM FROM ") + FFileName + QStringLiteral(" WHERE SECTION = ?"),
           {Section}, Strings);
}

void TSQLIniFile::ReadSections(QStringList& Strings)
{
    Select(QStringLiteral("SELECT DISTINCT SECTION FROM ") + FFileName, {}, Strings);
}

void TSQLIniFile::ReadSectionValues(const QString& Section, QStringList& Strings)
{
    // No order is requested here or in ReadSection, so the two lists should not be paired by
    // position.
    Select(QStringLiteral("SELECT VALUE FROM ") + FFileName + QStringLiteral(" WHERE SECTION = ?"),
           {Section}, Strings);
}

void TSQLIniFile::EraseSection(const QString& Section)
{
    Execute(QStringLiteral("DELETE FROM ") + FFileName + QStringLiteral(" WHERE SECTION = ?"),
            {Section});
}

void TSQLIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    // Deleting a key that does not exist matches no rows and is not an error.
    Execute(QStringLiteral("DELETE FROM ") + FFileName +
                QStringLiteral(" WHERE SECTION = ? AND PARAM = ?"),
            {Section, Ident});
}
