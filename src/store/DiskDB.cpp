/*
 * Keeps hourly usage per user in a SQLite file and answers how much was used in a period. The
 * constructor checks, upgrades or repairs the layout; afterwards PushDataToBuffer collects counts
 * in memory, FlushData writes rows, and the totals go through Sum, which adds stored rows and the
 * unwritten buffer. Triggers keep summary tables beside the rows, and totals use the day summary
 * only while the tariff it was built with is the current one. Bulk replacements drop triggers, so
 * they have to run as begin, write, end within one transaction. Methods that call CheckLock rely
 * on the caller's lock.
 */
#include "store/DiskDB.h"

#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "platform/Paths.h"
#include "platform/UserName.h"
#include "store/AccountingPeriods.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The current layout of a table of hourly rows.
const char* const UsageLayout =
    " (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL,HOUR INTEGER DEFAULT 0 NOT NULL "
    "CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, "
    "DIALUP_DURATION INTEGER NOT NULL,PRIMARY KEY (USER_NAME, DAY, HOUR))";

// Joins each hourly row to the tariff letter of its weekday and hour. Day numbers count from
// 1899-12-30, a Saturday, so strftime gives "6" for day 0 and "0", Sunday, for day 1; the integer
// column makes SQLite compare that text as a number. The inner join drops rows whose hour has no
// entry in the hour table.
QString StatusViewSQL(const char* View, const char* Source)
{
    return QStringList{QStringLiteral("CREATE VIEW IF NOT EXISTS %1 AS").arg(QLatin1String(View)),
                       QStringLiteral("SELECT u.*, h.STATUS "),
                       QStringLiteral("FROM %1 u ").arg(QLatin1String(Source)),
                       QStringLiteral("INNER JOIN hour h"),
                       QStringLiteral("ON strftime('%w', '1899-12-30', '+' || u.DAY || ' days') = "
                                      "h.WEEK_DAY"),
                       QStringLiteral("AND u.HOUR = h.HOUR_DAY")}
        .join(CRLF);
}

// Tables and views that more than one step of the layout makes.
const char* const PeerUsageTable =
    "CREATE TABLE IF NOT EXISTS peer_usage (COMP_NAME VARCHAR(64) NOT NULL, USER_NAME "
    "VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL,HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR "
    "BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION "
    "INTEGER NOT NULL,PRIMARY KEY (COMP_NAME, USER_NAME, DAY, HOUR))";
const char* const TotalUsageView =
    "CREATE VIEW IF NOT EXISTS total_usage AS SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
    "DIALUP_DURATION FROM usage UNION ALL SELECT COMP_NAME || '\\' || USER_NAME AS USER_NAME, "
    "DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION FROM peer_usage";
// In SQLite a primary key column without NOT NULL accepts NULL and treats NULLs as distinct, so a
// user can have several rows with no IMAGE_NAME, while a given name has one row per user.
const char* const ApplicationTable =
    "CREATE TABLE IF NOT EXISTS application (USER_NAME TEXT NOT NULL, IMAGE_NAME TEXT, "
    "DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, LAST_USED DATETIME, PRIMARY "
    "KEY(USER_NAME, IMAGE_NAME))";
const char* const EventTable = "CREATE TABLE IF NOT EXISTS event (EVENT_DATE DATETIME NOT NULL, "
                               "EVENT_TYPE CHAR(1) NOT NULL)";

// The period summary (schema 4). usage_sum holds, per level, period, source,
// user and tariff status, the number of hourly rows and their sums: level 0
// per day, level 1 per 32 days (DAY >> 5), level 2 per 1024 days (DAY >> 10).
// A range of days reads at most a few hundred summary rows per user whatever
// its length. Peer rows carry the user name the total_usage view gives them.
//
// The triggers keep it in step with usage and peer_usage for every writer of
// the file, this program or another. INSERT OR REPLACE deletes the replaced
// row without firing delete triggers (unless recursive triggers are on), so
// the BEFORE INSERT trigger parks the row an insert may replace in
// usage_sum_pending, and the AFTER INSERT trigger takes it out of the sums.
// usage_sum_state holds the 168 tariff letters the statuses were taken from;
// any change of the hour table blanks it, and the summary is not used until it
// is rebuilt with the new tariff.
// The hour summary (schema 5): per hour number (DAY * 24 + HOUR) and source,
// every user together, so that the hourly report of all users reads one row
// per hour instead of one per user and computer. It does not depend on the
// tariff: an hour's status follows from its number.
const char* const HourSummaryTable =
    "CREATE TABLE IF NOT EXISTS usage_hour_sum (HOURNO INTEGER NOT NULL, PEER INTEGER NOT NULL, "
    "ROWS INTEGER NOT NULL, DATA_IN INTEGER NOT NULL, DATA_OUT INTEGER NOT NULL, "
    "PRIMARY KEY (HOURNO, PEER)) WITHOUT ROWID";

// Run in this order by CreateSummary. The table usage_sum_level holds just the numbers 0, 1 and 2:
// the triggers join a row with it and so write the row's three levels in a single statement. The
// hour summary is in the list because the triggers made along with these tables write to it as
// well.
const char* const SummaryTables[] = {
    "CREATE TABLE IF NOT EXISTS usage_sum (LVL INTEGER NOT NULL, PERIOD INTEGER NOT NULL, "
    "PEER INTEGER NOT NULL, USER_NAME TEXT NOT NULL, STATUS TEXT NOT NULL, ROWS INTEGER NOT NULL, "
    "DATA_IN INTEGER NOT NULL, DATA_OUT INTEGER NOT NULL, DIALUP_DURATION INTEGER NOT NULL, "
    "PRIMARY KEY (LVL, PERIOD, PEER, USER_NAME, STATUS)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS usage_sum_level (LVL INTEGER PRIMARY KEY)",
    "INSERT OR IGNORE INTO usage_sum_level (LVL) VALUES (0), (1), (2)",
    "CREATE TABLE IF NOT EXISTS usage_sum_state (MASK TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS usage_sum_pending (PEER INTEGER NOT NULL, USER_NAME TEXT NOT NULL, "
    "DAY INTEGER NOT NULL, HOUR INTEGER NOT NULL, DATA_IN INTEGER NOT NULL, "
    "DATA_OUT INTEGER NOT NULL, DIALUP_DURATION INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS IDX_PEER_USAGE_DAY ON peer_usage (DAY)",
    HourSummaryTable,
};

// One statement adding (Sign "+") or taking away (Sign "-") a row to the three
// levels of the summary. Row names the row's alias (NEW, OLD or p), From the
// extra source of the row, if any.
QString SummaryUpsert(const QString& Sign, const QString& Row, const QString& Peer,
                      const QString& User, const QString& From = QString())
{
    // Takes the letter from the hour table itself: (DAY + 6) % 7 gives 6, Saturday, for day 0 and
    // 2, Tuesday, for day 3. An hour missing there gets 'X', the letter TariffMask uses for it, so
    // rows summed by a trigger and by RebuildSummary fall under the same status.
    const QString Status =
        QStringLiteral("COALESCE((SELECT STATUS FROM hour WHERE WEEK_DAY = (%1.DAY + 6) %% 7 AND "
                       "HOUR_DAY = %1.HOUR), 'X')")
            .arg(Row)
            .replace(QLatin1String("%%"), QLatin1String("%"));
    // For day 45000 the shifts by 0, 5 and 10 bits give the periods 45000, 1406 and 43. Taking
    // away is an upsert of negative values, so a group whose rows are all gone stays behind with
    // ROWS 0. WHERE true is there for SQLite's parser, which could otherwise read ON CONFLICT
    // after a SELECT as a join condition. All arguments go in with one arg call, so a percent sign
    // inside Status is not taken for a placeholder.
    return QStringLiteral(
               "INSERT INTO usage_sum (LVL, PERIOD, PEER, USER_NAME, STATUS, ROWS, DATA_IN, "
               "DATA_OUT, DIALUP_DURATION) SELECT l.LVL, %1.DAY >> (5 * l.LVL), %2, %3, %4, %5 1, "
               "%5 %1.DATA_IN, %5 %1.DATA_OUT, %5 %1.DIALUP_DURATION FROM usage_sum_level l%6 "
               "WHERE true ON CONFLICT (LVL, PERIOD, PEER, USER_NAME, STATUS) DO UPDATE SET "
               "ROWS = ROWS + excluded.ROWS, DATA_IN = DATA_IN + excluded.DATA_IN, "
               "DATA_OUT = DATA_OUT + excluded.DATA_OUT, "
               "DIALUP_DURATION = DIALUP_DURATION + excluded.DIALUP_DURATION;")
        .arg(Row, Peer, User, Status, Sign, From);
}

// The same for the hour summary; From names the row's source when it is not
// NEW or OLD.
QString HourUpsert(const QString& Sign, const QString& Row, const QString& Peer,
                   const QString& From = QString())
{
    // Hour 5 of day 45000 has the number 45000 * 24 + 5 = 1080005. Neither user nor status is part
    // of the key, so one row holds all users of a source for that hour.
    return QStringLiteral(
               "INSERT INTO usage_hour_sum (HOURNO, PEER, ROWS, DATA_IN, DATA_OUT) SELECT "
               "%1.DAY * 24 + %1.HOUR, %2, %3 1, %3 %1.DATA_IN, %3 %1.DATA_OUT%4 WHERE true "
               "ON CONFLICT (HOURNO, PEER) DO UPDATE SET ROWS = ROWS + excluded.ROWS, "
               "DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT;")
        .arg(Row, Peer, Sign, From);
}

// The triggers on usage and peer_usage that keep both summaries.
const char* const SummaryTriggerNames[] = {"usage_sum_usage_bi",      "usage_sum_usage_ai",
                                           "usage_sum_usage_ad",      "usage_sum_usage_au",
                                           "usage_sum_peer_usage_bi", "usage_sum_peer_usage_ai",
                                           "usage_sum_peer_usage_ad", "usage_sum_peer_usage_au"};

// Builds the text of all the triggers: four each on usage and peer_usage, three on hour. Each
// change to the day summary comes with its counterpart for the hour summary, so both follow the
// row in the same statement. The names must stay in step with SummaryTriggerNames, used to drop
// them, and SummaryTriggerList, used to check them.
QStringList SummaryTriggers()
{
    QStringList Result;
    struct TSource
    {
        const char* Table;
        const char* Peer;
        const char* NewUser; // the view's user name of NEW
        const char* OldUser;
        const char* Key; // matches the row with NEW's key
    };
    const TSource Sources[] = {
        {"usage", "0", "NEW.USER_NAME", "OLD.USER_NAME",
         "USER_NAME = NEW.USER_NAME AND DAY = NEW.DAY AND HOUR = NEW.HOUR"},
        {"peer_usage", "1", "NEW.COMP_NAME || '\\' || NEW.USER_NAME",
         "OLD.COMP_NAME || '\\' || OLD.USER_NAME",
         "COMP_NAME = NEW.COMP_NAME AND USER_NAME = NEW.USER_NAME AND DAY = NEW.DAY AND "
         "HOUR = NEW.HOUR"},
    };
    for (const TSource& S : Sources) {
        const QString T = QLatin1String(S.Table), Peer = QLatin1String(S.Peer);
        const QString NewUser = QLatin1String(S.NewUser), OldUser = QLatin1String(S.OldUser);
        // The parked row is read from the table itself, without NEW or OLD, so its user name is
        // put together from the bare columns.
        const QString ViewUser = T == QLatin1String("usage")
                                     ? QStringLiteral("USER_NAME")
                                     : QStringLiteral("COMP_NAME || '\\' || USER_NAME");
        // Clearing the pending table first matters when an earlier insert never reached its AFTER
        // trigger, as with INSERT OR IGNORE on a duplicate: the row parked then would otherwise be
        // subtracted by the next insert.
        Result << QStringLiteral("CREATE TRIGGER IF NOT EXISTS usage_sum_%1_bi BEFORE INSERT ON %1 "
                                 "BEGIN DELETE FROM usage_sum_pending; "
                                 "INSERT INTO usage_sum_pending SELECT %2, %3, DAY, HOUR, DATA_IN, "
                                 "DATA_OUT, DIALUP_DURATION FROM %1 WHERE %4; END")
                      .arg(T, Peer, ViewUser, QLatin1String(S.Key));
        // For a row that had 100 bytes in and is replaced by one with 130, the parked 100 goes out
        // and 130 comes in, leaving the sum 30 higher. With no row parked the subtracting
        // statements select nothing. The pending table is then emptied so that the row cannot be
        // taken out again.
        Result << QStringLiteral("CREATE TRIGGER IF NOT EXISTS usage_sum_%1_ai AFTER INSERT ON %1 "
                                 "BEGIN %2 DELETE FROM usage_sum_pending; %3 END")
                      .arg(
                          T,
                          SummaryUpsert(QStringLiteral("-"), QStringLiteral("p"),
                                        QStringLiteral("p.PEER"), QStringLiteral("p.USER_NAME"),
                                        QStringLiteral(", usage_sum_pending p")) +
                              HourUpsert(QStringLiteral("-"), QStringLiteral("p"),
                                         QStringLiteral("p.PEER"),
                                         QStringLiteral(" FROM usage_sum_pending p")),
                          SummaryUpsert(QStringLiteral("+"), QStringLiteral("NEW"), Peer, NewUser) +
                              HourUpsert(QStringLiteral("+"), QStringLiteral("NEW"), Peer));
        // With recursive triggers on, REPLACE does fire this trigger, which then takes the old row
        // out itself. Deleting the parked copy keeps the insert trigger from subtracting it a
        // second time.
        Result << QStringLiteral("CREATE TRIGGER IF NOT EXISTS usage_sum_%1_ad AFTER DELETE ON %1 "
                                 "BEGIN DELETE FROM usage_sum_pending WHERE PEER = %2 AND "
                                 "USER_NAME = %3 AND DAY = OLD.DAY AND HOUR = OLD.HOUR; %4 END")
                      .arg(
                          T, Peer, OldUser,
                          SummaryUpsert(QStringLiteral("-"), QStringLiteral("OLD"), Peer, OldUser) +
                              HourUpsert(QStringLiteral("-"), QStringLiteral("OLD"), Peer));
        // Old and new values are taken out and added separately, as an update may also move a row
        // to another user, day or hour and so to other groups.
        Result << QStringLiteral("CREATE TRIGGER IF NOT EXISTS usage_sum_%1_au AFTER UPDATE ON %1 "
                                 "BEGIN %2 %3 END")
                      .arg(
                          T,
                          SummaryUpsert(QStringLiteral("-"), QStringLiteral("OLD"), Peer, OldUser) +
                              HourUpsert(QStringLiteral("-"), QStringLiteral("OLD"), Peer),
                          SummaryUpsert(QStringLiteral("+"), QStringLiteral("NEW"), Peer, NewUser) +
                              HourUpsert(QStringLiteral("+"), QStringLiteral("NEW"), Peer));
    }
    // A row update blanks the stored mask even if it leaves the letter as it was; SaveHourMatrix
    // avoids that by updating only rows whose status differs.
    for (const char* Event : {"INSERT", "UPDATE", "DELETE"})
        Result << QStringLiteral("CREATE TRIGGER IF NOT EXISTS usage_sum_hour_%1 AFTER %2 ON hour "
                                 "BEGIN UPDATE usage_sum_state SET MASK = ''; END")
                      .arg(QString::fromLatin1(Event).toLower(), QLatin1String(Event));
    return Result;
}

// What each layout version has, for the check on opening. Lazy objects were
// created whenever they were missing by every version of the program, so a
// file of an older version may lack them without being damaged.
struct TLayoutObject
{
    const char* Type; // as sqlite_master names it
    const char* Name;
    // Both ends are inclusive. The table usage has two entries, one for version 0 without HOUR and
    // one from version 1 on, so at most one entry per name applies to a version.
    int Since, Until;    // the layout versions that have it
    const char* Columns; // of tables and views, in order
    bool Lazy = false;
};

constexpr int Newest = TDiskDB::CurrentVersion;
const char* const RowColumnNames = "USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION";

const TLayoutObject LayoutObjects[] = {
    {"table", "usage", 0, 0, "USER_NAME DAY DATA_IN DATA_OUT DIALUP_DURATION", true},
    {"table", "usage", 1, Newest, RowColumnNames},
    {"table", "dialup", 0, Newest, "CONN_NAME SINCE DURATION DATA_IN DATA_OUT", true},
    {"table", "peer_usage", 1, Newest,
     "COMP_NAME USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION", true},
    {"view", "total_usage", 1, Newest, RowColumnNames, true},
    {"table", "hour", 2, Newest, "WEEK_DAY HOUR_DAY STATUS"},
    {"view", "usage_with_status", 2, Newest,
     "USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION STATUS"},
    {"view", "total_usage_with_status", 2, Newest,
     "USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION STATUS"},
    {"table", "application", 3, Newest, "USER_NAME IMAGE_NAME DATA_IN DATA_OUT LAST_USED"},
    {"table", "event", 3, Newest, "EVENT_DATE EVENT_TYPE"},
    {"table", "usage_sum", 4, Newest,
     "LVL PERIOD PEER USER_NAME STATUS ROWS DATA_IN DATA_OUT DIALUP_DURATION"},
    {"table", "usage_sum_level", 4, Newest, "LVL"},
    {"table", "usage_sum_state", 4, Newest, "MASK"},
    {"table", "usage_sum_pending", 4, Newest,
     "PEER USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION"},
    {"table", "usage_hour_sum", 5, Newest, "HOURNO PEER ROWS DATA_IN DATA_OUT"},
};

// The triggers that keep the summaries (layout 4 on).
QStringList SummaryTriggerList()
{
    QStringList Names;
    for (const char* Name : SummaryTriggerNames)
        Names << QString::fromLatin1(Name);
    for (const char* Event : {"insert", "update", "delete"})
        Names << QStringLiteral("usage_sum_hour_%1").arg(QLatin1String(Event));
    return Names;
}

QString Listed(const QStringList& Items)
{
    return Items.join(QStringLiteral(", "));
}

// The status letter of a row from the tariff letters, in SQL.
const char* const RowStatus = "substr(:mask, ((DAY + 6) % 7) * 24 + HOUR + 1, 1)";

char StatusLetter(THourStatus Status)
{
    switch (Status) {
    case hsOnPeakHour:
        return 'P';
    case hsOffPeakHour:
        return 'N';
    case hsIgnoreHour:
        return 'I';
    }
    return 'I';
}

bool SameValue(double A, double B)
{
    // The tolerance is relative to the smaller magnitude, with a floor of 1e-12. The floor is what
    // makes a comparison with 0 work, where the relative part is 0.
    const double Epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * 1e-12, 1e-12);
    return std::fabs(A - B) <= Epsilon;
}

std::uint64_t RoundToUnsigned(double Value)
{
    const double R = std::nearbyint(Value); // to nearest, halves to even
    // The negated test also catches NaN, for which R <= 0 would be false. Values from 2^64 up are
    // capped because converting them to a 64-bit integer is undefined in C++.
    if (!(R > 0))
        return 0;
    if (R >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(R);
}

qint64 AsInt64(std::uint64_t Value)
{
    // SQLite integers are signed 64-bit; byte counts never reach 2^63.
    return static_cast<qint64>(std::min<std::uint64_t>(Value, std::numeric_limits<qint64>::max()));
}

} // namespace

// Turns stored counts into the ones shown: scaled, then swapped if so configured. GetRange, Totals
// and GetSession apply it to finished sums, so rounding happens once per result: with a factor of
// 1.5, rows of 1 and 1 give 3, not 2 + 2.
void ApplyUsageAdjustment(std::uint64_t& DataIn, std::uint64_t& DataOut)
{
    const double Factor = OptionValues.UsageAdjustment;
    if (!SameValue(Factor, 1.0)) {
        DataIn = RoundToUnsigned(static_cast<double>(DataIn) * Factor);
        DataOut = RoundToUnsigned(static_cast<double>(DataOut) * Factor);
    }
    if (OptionValues.SwapInOut)
        std::swap(DataIn, DataOut);
}

// Reverses ApplyUsageAdjustment as far as rounding allows: with a factor of 0.1 a count of 14 is
// shown as 1 and comes back as 10. A factor of 0 cannot be divided by, so both counts become 0.
// One factor serves both directions, so it does not matter that the swap comes last here too.
void RemoveUsageAdjustment(std::uint64_t& DataIn, std::uint64_t& DataOut)
{
    const double Factor = OptionValues.UsageAdjustment;
    if (!SameValue(Factor, 1.0)) {
        if (SameValue(Factor, 0.0)) {
            DataIn = DataOut = 0;
        } else {
            DataIn = RoundToUnsigned(static_cast<double>(DataIn) / Factor);
            DataOut = RoundToUnsigned(static_cast<double>(DataOut) / Factor);
        }
    }
    if (OptionValues.SwapInOut)
        std::swap(DataIn, DataOut);
}

// Row counts from Monday, unlike WEEK_DAY in the hour table, which counts from Sunday;
// LoadHourMatrix and SaveHourMatrix convert. Hour has to be 0 to 23, as Row 0 with Hour 24 would
// address the first hour of Row 1. Only a real change marks the matrix as modified, and
// SaveHourMatrix returns at once when it is not.
void THourMatrix::SetStatus(int Row, int Hour, THourStatus Status)
{
    THourStatus& Cell = FCells.at(Row * 24 + Hour);
    if (Cell != Status) {
        Cell = Status;
        FModified = true;
    }
}

// What a total counts: the statuses, the user and the sources.
struct TDiskDB::TFilter
{
    QString Mask; // 168 tariff letters, WEEK_DAY x 24 + HOUR_DAY
    // Equal when a single status is wanted, so that the SQL can use the same IN (:s1, :s2) in both
    // cases. 'I' and 'X' are in neither, so ignored hours and hours without a tariff are not
    // counted.
    QString Status1, Status2;
    bool HasUser = false;
    QString User;
    bool Peers = false;      // include peer_usage (SyncInstances)
    bool UseSummary = false; // the summary was built with Mask
};

namespace {
// A new database file gets the permissions the users who may write its folder
// need to write it too; SQLite gives its -wal and -shm files the same.
const QString& PrepareFile(const QString& FileName, TOpenMode Mode)
{
    if (Mode != TOpenMode::omReadWriteCreate)
        return FileName;
    const mode_t FileMode = SharedFileMode(QFileInfo(FileName).absolutePath());
    // O_EXCL makes this fail for a file that exists, so only the process that really creates it
    // sets the mode. SQLite takes an empty file as a new database. The call is an argument of the
    // base constructor, so the file is there before the base class gets its name.
    const int Fd = ::open(FileName.toLocal8Bit().constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileMode);
    if (Fd >= 0) {
        ::fchmod(Fd, FileMode); // past the umask
        ::close(Fd);
    }
    return FileName; // an existing file is left as it is; SQLite says what else is wrong
}
} // namespace

// There are three ways in. A read-only open goes to OpenForReading. One that may write runs
// InitSchema, which creates, upgrades or repairs. If the connection proves read-only, from the
// start or at a write, CheckReadable(true) decides: the instance can then show data, but only from
// a file of the current layout.
TDiskDB::TDiskDB(const QString& FileName, TOpenMode Mode, const IClock* Clock)
    : TSQLiteDB(PrepareFile(FileName, Mode), true, Mode, QStringLiteral("TDiskDB")),
      FClock(Clock ? *Clock : CurrentClock())
{
    FSessionSince = FClock.Now();
    TDBLock Guard(*this);
    SetBusyTimeout(10000);
    if (ReadOnly()) {
        OpenForReading();
        return;
    }
    try {
        if (ConnectionReadOnly())
            CheckReadable(true); // this user may read the file but not write it
        else
            try {
                InitSchema();
            } catch (const ESQLiteException& E) {
                // The file is writable, its -wal or -shm is not (SQLite then
                // reads only): the instance can still show what another writes.
                if (E.Code() != SQLITE_READONLY)
                    throw;
                CheckReadable(true);
            }
    } catch (const ESQLiteException& E) {
        // SQLite's own words do not say that this user's rights are at fault.
        QString Problem = RightsProblem();
        // Here this-> reaches the method, since the constructor's parameter FileName hides it.
        const QString Folder = QFileInfo(this->FileName()).absolutePath();
        // A WAL database needs its -shm file even for reading, so a missing one in a folder this
        // user cannot write is the more exact explanation and replaces the general one.
        if (ConnectionReadOnly() && !QFileInfo::exists(this->FileName() + QStringLiteral("-shm")) &&
            !AccessProblem(Folder, W_OK).isEmpty())
            Problem =
                QStringLiteral("its WAL index cannot be made: ") + AccessProblem(Folder, W_OK);
        // Only the two codes that missing rights can cause get the explanation added; other
        // errors, and these when no problem was found, go on unchanged.
        if ((E.Code() != SQLITE_READONLY && E.Code() != SQLITE_CANTOPEN) || Problem.isEmpty())
            throw;
        throw ESQLiteException(E.Message() + QStringLiteral(" (%1)").arg(Problem), E.Code());
    }
}

// Compares the file with LayoutObjects in two passes: first whether each object of that version is
// there with the right type, then whether its columns match in name and order. Strict reports
// missing lazy objects too; InitSchema is strict only for the current version, as an older file
// may lack them. Missing objects can be made again, while wrong ones stop InitSchema unless
// Replaceable allows them; EmptyWrongTables lists the tables that can go without losing rows.
TDiskDB::TLayoutCheck TDiskDB::CheckLayout(int Version, bool Strict)
{
    CheckLock();
    QHash<QString, QString> Types; // lower-case name: type
    {
        TQueryGuard Query(*this, QStringLiteral("SELECT lower(name), type FROM sqlite_master "
                                                "WHERE type IN ('table', 'view', 'trigger')"));
        while (Next())
            Types.insert(GetFieldAsString(0), GetFieldAsString(1));
    }
    TLayoutCheck Check;
    bool TableMissing = false;
    std::vector<const TLayoutObject*> Present;
    for (const TLayoutObject& Object : LayoutObjects) {
        if (Version < Object.Since || Version > Object.Until)
            continue;
        const QString Name = QString::fromLatin1(Object.Name);
        const QString Type = QString::fromLatin1(Object.Type);
        const auto Found = Types.constFind(Name);
        if (Found == Types.cend()) {
            // Noted even for a lazy table that is not reported, as a view on it could not be read
            // either.
            TableMissing = TableMissing || Type == QLatin1String("table");
            if (Strict || !Object.Lazy)
                Check.Missing << Type + QLatin1Char(' ') + Name;
        } else if (*Found != Type) {
            Check.Wrong << QStringLiteral("%1 is a %2, not a %3").arg(Name, *Found, Type);
        } else {
            Present.push_back(&Object);
        }
    }
    // Tables first: a view's columns come from its tables, so with one of
    // them missing or different the view says nothing more.
    std::stable_partition(Present.begin(), Present.end(), [](const TLayoutObject* Object) {
        return QLatin1String(Object->Type) == QLatin1String("table");
    });
    for (const TLayoutObject* Object : Present) {
        const QString Name = QString::fromLatin1(Object->Name);
        const QString Type = QString::fromLatin1(Object->Type);
        if (Type == QLatin1String("view") && (TableMissing || !Check.Wrong.isEmpty()))
            continue;
        QStringList Columns;
        try {
            TQueryGuard Query(*this, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
            SetParamAsString(1, Name);
            while (Next())
                Columns << GetFieldAsString(0).toUpper();
        } catch (const ESQLiteException& E) {
            Check.Wrong << QStringLiteral("%1 %2 cannot be read: %3").arg(Type, Name, E.Message());
            continue;
        }
        const QStringList Expected = QString::fromLatin1(Object->Columns).split(QLatin1Char(' '));
        if (Columns == Expected)
            continue;
        Check.Wrong << QStringLiteral("%1 %2 has the columns %3 where layout %4 has %5")
                           .arg(Type, Name, Listed(Columns))
                           .arg(Version)
                           .arg(Listed(Expected));
        if (Type == QLatin1String("table")) {
            // The name is one of this program's own.
            TQueryGuard Query(*this, QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(Name));
            if (Next() && GetFieldAsInt(0) == 0)
                Check.EmptyWrongTables << Name;
        }
    }
    // Triggers are compared by name and type only. A change to their text therefore needs a new
    // layout version that drops them and makes them again, as CreateHourSummary does for version
    // 5.
    if (Version >= 4)
        for (const QString& Trigger : SummaryTriggerList()) {
            const auto Found = Types.constFind(Trigger);
            if (Found == Types.cend())
                Check.Missing << QStringLiteral("trigger ") + Trigger;
            else if (*Found != QLatin1String("trigger"))
                Check.Wrong << QStringLiteral("%1 is a %2, not a trigger").arg(Trigger, *Found);
        }
    return Check;
}

QString TDiskDB::LayoutText(const TLayoutCheck& Check)
{
    QStringList Parts;
    if (!Check.Missing.isEmpty())
        Parts << QStringLiteral("missing: ") + Listed(Check.Missing);
    Parts << Check.Wrong;
    return Parts.join(QStringLiteral("; "));
}

void TDiskDB::RefuseDamaged(int Version, const TLayoutCheck& Check)
{
    throw Exception(QStringLiteral("The usage database %1 does not have the layout of its version "
                                   "%2 (%3); it is not written to. Move it away to start a new "
                                   "one, or restore a copy")
                        .arg(FileName())
                        .arg(Version)
                        .arg(LayoutText(Check)));
}

void TDiskDB::CheckNotNewer(int Version)
{
    if (Version > CurrentVersion)
        throw Exception(QStringLiteral("The usage database %1 has layout version %2, newer than "
                                       "version %3 of this program; it is not written to")
                            .arg(FileName())
                            .arg(Version)
                            .arg(CurrentVersion));
}

// Brings a file of any older version up to the current one in a single transaction. Each step
// raises Version by one and falls into the next, so a file of version 2 goes through 3 and 4 to 5.
// A new file has version 0: it gets an empty usage table of the first layout and then takes the
// same path as an old one. Until Commit nothing of this is final.
void TDiskDB::InitSchema()
{
    // Nothing is written, not even the switch to WAL, before the layout is
    // known to be one this program writes.
    int Version = GetVersion();
    CheckNotNewer(Version);
    if (const TLayoutCheck Check = CheckLayout(Version, Version == CurrentVersion);
        !Check.Wrong.isEmpty() && !Check.Replaceable(Version))
        RefuseDamaged(Version, Check);
    // Switching a new file to WAL needs it to itself; when another instance opens
    // the same new file at that moment SQLite reports it locked at once instead
    // of waiting out the busy timeout, so wait here.
    QElapsedTimer Waited;
    Waited.start();
    for (;;) {
        try {
            ExecSQL(QStringLiteral("PRAGMA journal_mode = WAL"));
            break;
        } catch (const ESQLiteException& E) {
            if (E.Code() != SQLITE_BUSY || Waited.hasExpired(10000))
                throw;
        }
        QThread::msleep(10);
    }
    // Like the switch to WAL, this has to come before the transaction: SQLite does not change
    // either setting inside one.
    ExecSQL(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // It reads the layout before it changes it; see BeginTrans. Another
    // instance may have upgraded or repaired the file since the look above.
    TTransaction Transaction(*this, true);
    Version = GetVersion();
    CheckNotNewer(Version);
    const int StoredVersion = Version;
    TLayoutCheck Before = CheckLayout(Version, Version == CurrentVersion);
    if (!Before.Wrong.isEmpty() && !Before.Replaceable(Version))
        RefuseDamaged(Version, Before);
    // A table of another layout that holds no rows (an earlier build made
    // usage again in the first layout, and every write into it failed) goes,
    // and is made again below like a missing one.
    for (const QString& Table : Before.EmptyWrongTables) {
        ExecSQL(QStringLiteral("DROP TABLE %1").arg(Table));
        // Listed as missing, the table brings about the rebuild of the summaries and the notice at
        // the end.
        Before.Missing << QStringLiteral("table %1 (empty, of another layout)").arg(Table);
    }
    if (Version == 0) {
        ExecSQL(QStringLiteral("CREATE TABLE IF NOT EXISTS usage (USER_NAME VARCHAR(64) NOT NULL, "
                               "DAY INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT "
                               "NULL, DIALUP_DURATION INTEGER NOT NULL, PRIMARY KEY (USER_NAME, "
                               "DAY))"));
        ExecSQL(QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON usage (DAY)"));
    } else {
        // Whatever its version has and the file lost comes back in the
        // current layout; the summaries are rebuilt below.
        CreateMissing(Version);
    }
    ExecSQL(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS dialup (CONN_NAME VARCHAR(256) NOT NULL, SINCE DATETIME NOT "
        "NULL, DURATION INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL)"));
    if (Version == 0) {
        // Per-day rows of the first layout land in hour 0.
        ExecSQL(QStringLiteral("CREATE TABLE temp") + QLatin1String(UsageLayout));
        // HOUR is left out, so its default 0 applies. USER_NAME and DAY were unique together
        // before, so the longer key cannot clash.
        ExecSQL(QStringLiteral(
            "INSERT INTO temp (USER_NAME, DAY, DATA_IN, DATA_OUT, DIALUP_DURATION) SELECT "
            "USER_NAME, DAY, DATA_IN, DATA_OUT, DIALUP_DURATION FROM usage"));
        // Dropping the table drops its indexes too, which frees the name IDX_USAGE_DAY for the
        // CREATE INDEX below.
        ExecSQL(QStringLiteral("DROP TABLE usage"));
        ExecSQL(QStringLiteral("ALTER TABLE temp RENAME TO usage"));
        ExecSQL(QStringLiteral("CREATE INDEX IDX_USAGE_HOUR ON usage (HOUR)"));
        ExecSQL(QStringLiteral("CREATE INDEX IDX_USAGE_DAY ON usage (DAY)"));
        SetVersion(Version = 1);
    }
    ExecSQL(QString::fromLatin1(PeerUsageTable));
    ExecSQL(QString::fromLatin1(TotalUsageView));
    if (Version == 1) {
        CreateHourTable();
        SetVersion(Version = 2);
    }
    if (Version == 2) {
        ExecSQL(QString::fromLatin1(ApplicationTable));
        ExecSQL(QString::fromLatin1(EventTable));
        SetVersion(Version = 3);
    }
    if (Version == 3) {
        // Makes the tables and triggers but sums nothing. The table usage_sum_state is still
        // empty, so SummaryCurrent is false further down and RebuildSummary fills the day summary.
        CreateSummary();
        SetVersion(Version = 4);
    }
    if (Version == 4) {
        CreateHourSummary();
        SetVersion(Version = 5);
    }
    // After a repair the sums may include rows that are gone or lack rows written while a trigger
    // was missing, so both summaries are built again even if the stored tariff matches.
    if (!Before.Missing.isEmpty()) {
        RebuildSummary();
        RebuildHourSummary();
    } else if (!SummaryCurrent()) {
        RebuildSummary();
    }
    // Never written into as if healthy: the file must now have the whole
    // current layout.
    if (const TLayoutCheck After = CheckLayout(CurrentVersion, true); !After.Clean())
        throw Exception(QStringLiteral("The usage database %1 could not be given the layout of "
                                       "version %2 (%3); it is not written to")
                            .arg(FileName())
                            .arg(CurrentVersion)
                            .arg(LayoutText(After)));
    Transaction.Commit();
    // Reported after the commit, so a repair that failed leaves no notice of success.
    if (!Before.Missing.isEmpty())
        FNotices << QStringLiteral("the usage database %1 lacked parts of its layout version %2 "
                                   "(%3); they were created again in the current layout and the "
                                   "summaries rebuilt from the rows that remain")
                        .arg(FileName())
                        .arg(StoredVersion)
                        .arg(Listed(Before.Missing));
}

// Fills gaps for the version the file claims and nothing beyond it, since the upgrade steps in
// InitSchema follow. The usage table is made with hours at once because InitSchema calls this only
// for versions other than 0.
void TDiskDB::CreateMissing(int Version)
{
    QSet<QString> Present;
    {
        TQueryGuard Query(*this, QStringLiteral("SELECT lower(name) FROM sqlite_master"));
        while (Next())
            Present.insert(GetFieldAsString(0));
    }
    const auto Missing = [&Present](const char* Name) {
        return !Present.contains(QString::fromLatin1(Name));
    };
    if (Missing("usage")) {
        ExecSQL(QStringLiteral("CREATE TABLE usage") + QLatin1String(UsageLayout));
        ExecSQL(QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_HOUR ON usage (HOUR)"));
        ExecSQL(QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON usage (DAY)"));
    }
    // The tables and views every version makes when they are missing follow
    // in InitSchema; these are the ones only an upgrade step makes.
    if (Version >= 2) {
        // The status views read peer_usage through total_usage.
        ExecSQL(QString::fromLatin1(PeerUsageTable));
        ExecSQL(QString::fromLatin1(TotalUsageView));
        if (Missing("hour"))
            CreateHourTable(); // with the first tariff
        ExecSQL(StatusViewSQL("usage_with_status", "usage"));
        ExecSQL(StatusViewSQL("total_usage_with_status", "total_usage"));
    }
    if (Version >= 3) {
        ExecSQL(QString::fromLatin1(ApplicationTable));
        ExecSQL(QString::fromLatin1(EventTable));
    }
    if (Version >= 4)
        CreateSummary(); // every statement of it is IF NOT EXISTS or OR IGNORE
}

void TDiskDB::CreateHourTable()
{
    ExecSQL(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS hour (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 "
        "AND 6),HOUR_DAY INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23),STATUS CHAR(1) NOT "
        "NULL CHECK (STATUS IN ('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))"));
    // The first tariff: on-peak from PeakHourFrom to PeakHourTo (9 to 23 unless
    // set otherwise), wrapping past midnight when To is below From.
    const int From = OptionValues.PeakHourFrom, To = OptionValues.PeakHourTo;
    // With From 22 and To 6 the wrapped test accepts 22, 23 and 0 to 6; both ends belong to the
    // peak. From 9 to 9 is a single hour, not the whole day.
    auto OnPeak = [From, To](int Hour) {
        return To >= From ? Hour >= From && Hour <= To : Hour >= From || Hour <= To;
    };
    {
        TQueryGuard Query(*this, QStringLiteral("INSERT OR IGNORE INTO hour (WEEK_DAY, "
                                                "HOUR_DAY, STATUS) VALUES (?, ?, ?)"));
        for (int Day = 0; Day <= 6; ++Day)
            for (int Hour = 0; Hour <= 23; ++Hour) {
                SetParamAsInt(1, Day);
                SetParamAsInt(2, Hour);
                SetParamAsString(3, OnPeak(Hour) ? QStringLiteral("P") : QStringLiteral("N"));
                Exec();
            }
    }
    ExecSQL(StatusViewSQL("usage_with_status", "usage"));
    ExecSQL(StatusViewSQL("total_usage_with_status", "total_usage"));
}

void TDiskDB::CreateSummary()
{
    for (const char* Statement : SummaryTables)
        ExecSQL(QString::fromLatin1(Statement));
    for (const QString& Trigger : SummaryTriggers())
        ExecSQL(Trigger);
}

void TDiskDB::CreateHourSummary()
{
    ExecSQL(QString::fromLatin1(HourSummaryTable));
    // The triggers of schema 4 keep the day summary only.
    for (const char* Name : SummaryTriggerNames)
        ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(Name)));
    // These have the same names as the old ones, so IF NOT EXISTS would have skipped them had they
    // not been dropped.
    for (const QString& Trigger : SummaryTriggers())
        ExecSQL(Trigger);
    RebuildHourSummary();
}

// Counts everything afresh from the two tables. The DELETE has to come first: a plain INSERT for
// hours that already have an entry would break the primary key.
void TDiskDB::RebuildHourSummary()
{
    ExecSQL(QStringLiteral("DELETE FROM usage_hour_sum"));
    ExecSQL(QStringLiteral(
        "INSERT INTO usage_hour_sum (HOURNO, PEER, ROWS, DATA_IN, DATA_OUT) SELECT HOURNO, PEER, "
        "COUNT(*), SUM(DATA_IN), SUM(DATA_OUT) FROM (SELECT DAY * 24 + HOUR AS HOURNO, 0 AS PEER, "
        "DATA_IN, DATA_OUT FROM usage UNION ALL SELECT DAY * 24 + HOUR, 1, DATA_IN, DATA_OUT "
        "FROM peer_usage) GROUP BY HOURNO, PEER"));
}

// Reads the file the usual way if possible. When SQLite fails with one of the two codes below, the
// connection is opened again to read the file as it lies and the check is repeated. The
// Immutable() test rules out a retry for a connection already opened that way, and a failure of
// the second check goes to the caller.
void TDiskDB::OpenForReading()
{
    try {
        CheckReadable(false);
        return;
    } catch (const ESQLiteException& E) {
        // Reading a WAL file needs its index, the -shm file beside it: when
        // no writer has it open and this user may not create it (a folder
        // it may not write), SQLite refuses to read at all.
        if ((E.Code() != SQLITE_READONLY && E.Code() != SQLITE_CANTOPEN) || Immutable())
            throw;
        const QString Folder = QFileInfo(FileName()).absolutePath();
        const QString Shm = FileName() + QStringLiteral("-shm");
        // Looks for the most exact reason: an unreadable -shm file, then a folder that cannot be
        // written, then SQLite's own text.
        QString Why = QFileInfo::exists(Shm) ? AccessProblem(Shm, R_OK) : QString();
        if (Why.isEmpty())
            Why = AccessProblem(Folder, W_OK);
        if (Why.isEmpty())
            Why = E.Message();
        Reopen(true);
        SetBusyTimeout(10000);
        FNotices << QStringLiteral("the usage database %1 is read as it lies on disk, since its "
                                   "WAL index cannot be made (%2): the latest minutes a running "
                                   "monitor recorded may be missing")
                        .arg(FileName(), Why);
    }
    CheckReadable(false);
}

// Accepts or refuses a file without writing to it. With Monitor the file must have exactly the
// current version, since nothing can be upgraded over this connection. A plain reader may also use
// version 3 or 4, whose rows are complete and which Sum can read without a summary, and a newer
// file, provided that it has all the objects of the current layout with the same columns.
void TDiskDB::CheckReadable(bool Monitor)
{
    const int Version = GetVersion();
    if (Version > CurrentVersion) {
        if (Monitor)
            CheckNotNewer(Version);
        const TLayoutCheck Check = CheckLayout(CurrentVersion, true);
        if (!Check.Clean())
            throw Exception(QStringLiteral("The usage database %1 has layout version %2, newer "
                                           "than version %3 of this program, and its tables "
                                           "differ from those of version %3 (%4)")
                                .arg(FileName())
                                .arg(Version)
                                .arg(CurrentVersion)
                                .arg(LayoutText(Check)));
        FNotices << QStringLiteral("the usage database %1 has layout version %2, newer than "
                                   "version %3 of this program; it is read as version %3, whose "
                                   "tables it has")
                        .arg(FileName())
                        .arg(Version)
                        .arg(CurrentVersion);
        return;
    }
    if (Monitor && Version < CurrentVersion)
        throw Exception(QStringLiteral("The usage database %1 has the old layout %2 and must be "
                                       "upgraded, but this user may not write it (%3)")
                            .arg(FileName())
                            .arg(Version)
                            .arg(WriteProblem()));
    if (Version < 3)
        throw Exception(QStringLiteral("The usage database %1 has the old layout %2; start "
                                       "tallbex once to upgrade it")
                            .arg(FileName())
                            .arg(Version));
    if (const TLayoutCheck Check = CheckLayout(Version, true); !Check.Clean())
        throw Exception(QStringLiteral("The usage database %1 does not have the layout of its "
                                       "version %2 (%3)%4")
                            .arg(FileName())
                            .arg(Version)
                            .arg(LayoutText(Check))
                            .arg(!Check.Wrong.isEmpty() && !Check.Replaceable(Version) ? QString()
                                 : Monitor
                                     ? QStringLiteral("; this user may not write it, so it is "
                                                      "repaired when a user who may starts tallbex")
                                     : QStringLiteral("; start tallbex once to repair it")));
}

// Returns the first obstacle this user's rights put in the way of writing, or an empty string. The
// -wal and -shm files are looked at only when they exist; without a -wal file SQLite has to create
// one, so the folder itself must then be writable and searchable.
QString TDiskDB::RightsProblem() const
{
    const QString Wal = FileName() + QStringLiteral("-wal");
    QString Problem = AccessProblem(FileName(), R_OK | W_OK);
    for (const QString& Extra : {Wal, FileName() + QStringLiteral("-shm")})
        if (Problem.isEmpty() && QFileInfo::exists(Extra))
            Problem = AccessProblem(Extra, R_OK | W_OK);
    if (Problem.isEmpty() && !QFileInfo::exists(Wal))
        Problem = AccessProblem(QFileInfo(FileName()).absolutePath(), W_OK | X_OK);
    return Problem;
}

// Tests step by step whether this connection could write now: mode, rights, a reopen if need be,
// the version, the layout and finally a write. An empty result means yes. Every way out of the
// transaction's block leaves without Commit, so the file is not changed.
QString TDiskDB::WriteProblem()
{
    TDBLock Guard(*this);
    if (ReadOnly() || Immutable())
        return QStringLiteral("%1 is opened for reading only").arg(FileName());
    // This user's rights first: SQLite opens a file it may not write
    // read-only without a word.
    if (const QString Problem = RightsProblem(); !Problem.isEmpty())
        return Problem;
    try {
        if (ConnectionReadOnly()) {
            // Opened while this user could not write the file; now it may.
            Reopen();
            SetBusyTimeout(10000);
            if (ConnectionReadOnly())
                return QStringLiteral("%1: SQLite opens it read-only").arg(FileName());
        }
        TTransaction Transaction(*this, true);
        const int Version = GetVersion();
        if (Version != CurrentVersion)
            return QStringLiteral("%1 has layout version %2, this program writes version %3")
                .arg(FileName())
                .arg(Version)
                .arg(CurrentVersion);
        if (const TLayoutCheck Check = CheckLayout(Version, true); !Check.Clean())
            return QStringLiteral("%1 does not have the layout of its version %2 (%3)")
                .arg(FileName())
                .arg(Version)
                .arg(LayoutText(Check));
        // A real write, which the transaction's end takes back: the write lock,
        // the WAL and its index must all be writable for it.
        SetVersion(Version);
    } catch (const Exception& E) {
        return E.Message();
    }
    return QString();
}

// Reads the tariff as one string, indexed WEEK_DAY * 24 + HOUR_DAY: Sunday 9 o'clock is at index
// 9, Tuesday 9 o'clock at 2 * 24 + 9 = 57. In this form it can be compared as a whole with the one
// stored beside the summary and handed to SQL as one parameter. Hours without a valid row keep
// 'X'.
QString TDiskDB::TariffMask()
{
    QString Mask(7 * 24, QLatin1Char('X'));
    TQueryGuard Query(*this, QStringLiteral("SELECT WEEK_DAY, HOUR_DAY, STATUS FROM hour"));
    while (Next()) {
        const int Day = GetFieldAsInt(0), Hour = GetFieldAsInt(1);
        const QString Status = GetFieldAsString(2);
        if (Day >= 0 && Day <= 6 && Hour >= 0 && Hour <= 23 && Status.size() == 1)
            Mask[Day * 24 + Hour] = Status[0];
    }
    return Mask;
}

// Whether the day summary was built with the tariff now in the hour table. A state table without a
// row, as after CreateSummary, or with a mask the triggers blanked counts as out of date.
bool TDiskDB::SummaryCurrent()
{
    CheckLock();
    if (GetVersion() < 4)
        return false;
    const QString Mask = TariffMask();
    TQueryGuard Query(*this, QStringLiteral("SELECT MASK FROM usage_sum_state"));
    return Next() && GetFieldAsString(0) == Mask;
}

// Builds the three levels from the rows. Level 0 groups them by day, and each level above is
// summed from the one below: day 45000 belongs to period 45000 >> 5 = 1406 of level 1, and that to
// 1406 >> 5 = 43 of level 2. The tariff stored at the end is the one the rows were sorted by,
// which makes SummaryCurrent true again.
void TDiskDB::RebuildSummary()
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("RebuildSummary is called outside of a transaction"));
    const QString Mask = TariffMask();
    ExecSQL(QStringLiteral("DELETE FROM usage_sum; DELETE FROM usage_sum_pending; "
                           "DELETE FROM usage_sum_state"));
    {
        TQueryGuard Query(
            *this,
            QStringLiteral(
                "INSERT INTO usage_sum (LVL, PERIOD, PEER, USER_NAME, STATUS, ROWS, DATA_IN, "
                "DATA_OUT, DIALUP_DURATION) SELECT 0, DAY, PEER, USER_NAME, STATUS, COUNT(*), "
                "SUM(DATA_IN), SUM(DATA_OUT), SUM(DIALUP_DURATION) FROM ("
                "SELECT 0 AS PEER, USER_NAME, DAY, %1 AS STATUS, DATA_IN, DATA_OUT, "
                "DIALUP_DURATION FROM usage UNION ALL SELECT 1, COMP_NAME || '\\' || USER_NAME, "
                "DAY, %1, DATA_IN, DATA_OUT, DIALUP_DURATION FROM peer_usage) "
                "GROUP BY DAY, PEER, USER_NAME, STATUS")
                .arg(QLatin1String(RowStatus)));
        // RowStatus appears twice in the statement, but :mask is one named parameter and is bound
        // once. SQL's substr counts from 1, so index 57 of Mask is position 58 there.
        SetParamByNameAsString(QStringLiteral("mask"), Mask);
        Exec();
    }
    for (int Level = 1; Level <= 2; ++Level)
        ExecSQL(QStringLiteral(
                    "INSERT INTO usage_sum (LVL, PERIOD, PEER, USER_NAME, STATUS, ROWS, DATA_IN, "
                    "DATA_OUT, DIALUP_DURATION) SELECT %1, PERIOD >> 5, PEER, USER_NAME, STATUS, "
                    "SUM(ROWS), SUM(DATA_IN), SUM(DATA_OUT), SUM(DIALUP_DURATION) FROM usage_sum "
                    "WHERE LVL = %2 GROUP BY PERIOD >> 5, PEER, USER_NAME, STATUS")
                    .arg(Level)
                    .arg(Level - 1));
    TQueryGuard Query(*this, QStringLiteral("INSERT INTO usage_sum_state (MASK) VALUES (?)"));
    SetParamAsString(1, Mask);
    Exec();
}

// Keeps the last name found, so that a moment in which no logged-on user is reported does not
// change whose usage is meant.
QString TDiskDB::GetCurrentUserName()
{
    const QString Name = LoggedOnUserName();
    if (!Name.isEmpty())
        FLastUserName = Name;
    return FLastUserName;
}

QString TDiskDB::BufferUserName()
{
    return FBufferUserName.isEmpty() ? GetCurrentUserName() : FBufferUserName;
}

// An instance that may not write still counts its session but leaves the buffer alone; otherwise
// AddBuffer would put counts into the totals that this instance is not going to store.
void TDiskDB::PushDataToBuffer(std::uint64_t DataIn, std::uint64_t DataOut,
                               std::uint32_t DialupDuration, bool CanWrite)
{
    CheckLock();
    if (CanWrite) {
        FSumIn += DataIn;
        FSumOut += DataOut;
        FSumDialup += DialupDuration;
    }
    FSessionIn += DataIn;
    FSessionOut += DataOut;
    FSessionDialup += DialupDuration;
}

// Belongs after a successful write of the buffer: Sum adds the buffer to the stored rows, so
// counts left in both would appear twice. The session counts are separate and stay.
void TDiskDB::ResetDataInBuffer()
{
    CheckLock();
    FSumIn = FSumOut = 0;
    FSumDialup = 0;
}

void TDiskDB::ResetSession()
{
    CheckLock();
    FSessionIn = FSessionOut = 0;
    FSessionDialup = 0;
    FSessionSince = FClock.Now();
}

// Writes one hour. With RunUpdate the values are added to the stored row, and a row is inserted
// only if there was none; without it the row is replaced. With 100 stored and 50 passed, the
// result is 150 in the first case and 50 in the second. Either way the triggers bring the
// summaries along.
void TDiskDB::FlushData(const QString& UserName, int Day, int Hour, std::uint64_t DataIn,
                        std::uint64_t DataOut, std::uint32_t DialupDuration, bool RunUpdate)
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("FlushData is called outside of a transaction"));
    if (RunUpdate) {
        TQueryGuard Query(
            *this, QStringLiteral("UPDATE usage SET DATA_IN = DATA_IN + ?, DATA_OUT = DATA_OUT + "
                                  "?, DIALUP_DURATION = DIALUP_DURATION + ? WHERE USER_NAME = ? "
                                  "AND DAY = ? AND HOUR = ?"));
        SetParamAsInt64(1, AsInt64(DataIn));
        SetParamAsInt64(2, AsInt64(DataOut));
        SetParamAsInt64(3, DialupDuration);
        SetParamAsString(4, UserName);
        SetParamAsInt(5, Day);
        SetParamAsInt(6, Hour);
        Exec();
        if (GetRowsAffected() > 0)
            return;
    }
    TQueryGuard Query(*this, QStringLiteral("INSERT OR REPLACE INTO usage (USER_NAME, DAY, HOUR, "
                                            "DATA_IN, DATA_OUT, DIALUP_DURATION) VALUES (?, ?, ?, "
                                            "?, ?, ?)"));
    SetParamAsString(1, UserName);
    SetParamAsInt(2, Day);
    SetParamAsInt(3, Hour);
    SetParamAsInt64(4, AsInt64(DataIn));
    SetParamAsInt64(5, AsInt64(DataOut));
    SetParamAsInt64(6, DialupDuration);
    Exec();
}

// Deletes the day for every local user, while peer_usage keeps its rows. The delete trigger takes
// each row out of both summaries.
void TDiskDB::WipeDay(int Day)
{
    CheckLock();
    Assert(InTransaction(), "DiskDB", QStringLiteral("WipeDay is called outside of a transaction"));
    TQueryGuard Query(*this, QStringLiteral("DELETE FROM usage WHERE DAY = ?"));
    SetParamAsInt(1, Day);
    Exec();
}

// Starts a full replacement of the usage table. Until EndReplaceUsage the summaries do not match
// the rows, and rows put into usage are not summed, so both calls and all the writes between them
// need the same transaction. The triggers of peer_usage and hour stay in place.
void TDiskDB::BeginReplaceUsage()
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("BeginReplaceUsage is called outside of a transaction"));
    Assert(GetVersion() >= 5, "DiskDB", QStringLiteral("the file has no summaries to rebuild"));
    for (const char* Name : SummaryTriggerNames)
        if (QLatin1String(Name).startsWith(QLatin1String("usage_sum_usage_")))
            ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(Name)));
    // The two indexes of usage go too and are built again at the end from
    // the rows all in: kept up to date row by row, the hour index is written
    // all over for every row, which took a sixth of a restore's time.
    ExecSQL(
        QStringLiteral("DROP INDEX IF EXISTS IDX_USAGE_HOUR; DROP INDEX IF EXISTS IDX_USAGE_DAY"));
    // With the delete trigger gone SQLite can empty the table as a whole instead of visiting each
    // row.
    ExecSQL(QStringLiteral("DELETE FROM usage"));
}

void TDiskDB::EndReplaceUsage()
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("EndReplaceUsage is called outside of a transaction"));
    ExecSQL(QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_HOUR ON usage (HOUR)"));
    ExecSQL(QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON usage (DAY)"));
    RebuildSummary();
    RebuildHourSummary();
    // The list covers both tables and hour; IF NOT EXISTS passes over the triggers that were not
    // dropped.
    for (const QString& Trigger : SummaryTriggers())
        ExecSQL(Trigger);
}

namespace {

// Adds (Sign "+") or takes away ("-") one computer's rows in the hour summary.
QString PeerHourSums(const char* Sign)
{
    // Rows of all computers share one entry per hour under PEER 1, so one computer's part is
    // subtracted or added and the rest stays. For adding, Sign is an empty string. GROUP BY gives
    // one upsert per hour whatever the number of users.
    return QStringLiteral(
               "INSERT INTO usage_hour_sum (HOURNO, PEER, ROWS, DATA_IN, DATA_OUT) SELECT "
               "DAY * 24 + HOUR, 1, %1COUNT(*), %1SUM(DATA_IN), %1SUM(DATA_OUT) FROM peer_usage "
               "WHERE COMP_NAME = :comp GROUP BY DAY * 24 + HOUR ON CONFLICT (HOURNO, PEER) DO "
               "UPDATE SET ROWS = ROWS + excluded.ROWS, DATA_IN = DATA_IN + excluded.DATA_IN, "
               "DATA_OUT = DATA_OUT + excluded.DATA_OUT")
        .arg(QLatin1String(Sign));
}

const char* const PeerUserNames =
    "SELECT DISTINCT COMP_NAME || '\\' || USER_NAME FROM peer_usage WHERE COMP_NAME = :comp";

} // namespace

// Takes one computer out of peer_usage and the summaries; the new rows and EndReplacePeer have to
// follow in the same transaction. In usage_sum the user names contain the computer, so its entries
// can be deleted outright; in the hour summary they cannot be told apart and are subtracted.
void TDiskDB::BeginReplacePeer(const QString& ComputerName)
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("BeginReplacePeer is called outside of a transaction"));
    Assert(GetVersion() >= 5, "DiskDB", QStringLiteral("the file has no summaries to keep"));
    const QString Statements[] = {
        PeerHourSums("-"),
        QStringLiteral("DELETE FROM usage_sum WHERE PEER = 1 AND USER_NAME IN (%1)")
            .arg(QLatin1String(PeerUserNames)),
    };
    // Both statements read peer_usage to know what to take out, so they have to run before its
    // rows are deleted below.
    for (const QString& SQL : Statements) {
        TQueryGuard Query(*this, SQL);
        SetParamByNameAsString(QStringLiteral("comp"), ComputerName);
        Exec();
    }
    for (const char* Name : SummaryTriggerNames)
        if (QLatin1String(Name).startsWith(QLatin1String("usage_sum_peer_usage_")))
            ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(Name)));
    TQueryGuard Query(*this, QStringLiteral("DELETE FROM peer_usage WHERE COMP_NAME = :comp"));
    SetParamByNameAsString(QStringLiteral("comp"), ComputerName);
    Exec();
}

// Counterpart of BeginReplacePeer: sums the rows now stored for this computer and makes the
// triggers again. A row written for another computer while the triggers were off would be missing
// from the summaries, so only rows of ComputerName may be written between the two calls.
void TDiskDB::EndReplacePeer(const QString& ComputerName)
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("EndReplacePeer is called outside of a transaction"));
    {
        TQueryGuard Query(*this, PeerHourSums(""));
        SetParamByNameAsString(QStringLiteral("comp"), ComputerName);
        Exec();
    }
    {
        // The stored tariff in usage_sum_state is not touched, so a summary that was out of date
        // before stays marked as such.
        const QString Mask = TariffMask();
        TQueryGuard Query(
            *this, QStringLiteral("INSERT INTO usage_sum (LVL, PERIOD, PEER, USER_NAME, STATUS, "
                                  "ROWS, DATA_IN, DATA_OUT, DIALUP_DURATION) SELECT 0, DAY, 1, "
                                  "COMP_NAME || '\\' || USER_NAME, %1, COUNT(*), SUM(DATA_IN), "
                                  "SUM(DATA_OUT), SUM(DIALUP_DURATION) FROM peer_usage WHERE "
                                  "COMP_NAME = :comp GROUP BY DAY, USER_NAME, %1")
                       .arg(QLatin1String(RowStatus)));
        SetParamByNameAsString(QStringLiteral("comp"), ComputerName);
        SetParamByNameAsString(QStringLiteral("mask"), Mask);
        Exec();
    }
    for (int Level = 1; Level <= 2; ++Level) {
        TQueryGuard Query(
            *this, QStringLiteral("INSERT INTO usage_sum (LVL, PERIOD, PEER, USER_NAME, STATUS, "
                                  "ROWS, DATA_IN, DATA_OUT, DIALUP_DURATION) SELECT %1, PERIOD >> "
                                  "5, PEER, USER_NAME, STATUS, SUM(ROWS), SUM(DATA_IN), "
                                  "SUM(DATA_OUT), SUM(DIALUP_DURATION) FROM usage_sum WHERE LVL = "
                                  "%2 AND PEER = 1 AND USER_NAME IN (%3) GROUP BY PERIOD >> 5, "
                                  "USER_NAME, STATUS")
                       .arg(Level)
                       .arg(Level - 1)
                       .arg(QLatin1String(PeerUserNames)));
        SetParamByNameAsString(QStringLiteral("comp"), ComputerName);
        Exec();
    }
    for (const QString& Trigger : SummaryTriggers())
        ExecSQL(Trigger);
}

void TDiskDB::DeleteUsage(const QString& UserName)
{
    CheckLock();
    Assert(InTransaction(), "DiskDB",
           QStringLiteral("DeleteUsage is called outside of a transaction"));
    // The delete triggers would take every row out of the summary one by one
    // (tens of seconds for years of rows); without them the rows go at once
    // and the user's summary rows with them. Both happen in the caller's
    // transaction, so no other writer sees the file between.
    const bool AllUsers = UserName.isEmpty();
    if (GetVersion() >= 5 && !AllUsers) {
        // Taken out of the hour summary per hour, before the rows go.
        const char* const Sources[][3] = {{"usage", "0", "USER_NAME"},
                                          {"peer_usage", "1", "COMP_NAME || '\\' || USER_NAME"}};
        for (const auto& Source : Sources) {
            TQueryGuard Query(
                *this,
                QStringLiteral("INSERT INTO usage_hour_sum (HOURNO, PEER, ROWS, DATA_IN, DATA_OUT) "
                               "SELECT DAY * 24 + HOUR, %2, -COUNT(*), -SUM(DATA_IN), "
                               "-SUM(DATA_OUT) FROM %1 WHERE %3 = :user GROUP BY DAY * 24 + HOUR "
                               "ON CONFLICT (HOURNO, PEER) DO UPDATE SET ROWS = ROWS + "
                               "excluded.ROWS, DATA_IN = DATA_IN + excluded.DATA_IN, "
                               "DATA_OUT = DATA_OUT + excluded.DATA_OUT")
                    .arg(QLatin1String(Source[0]), QLatin1String(Source[1]),
                         QLatin1String(Source[2])));
            SetParamByNameAsString(QStringLiteral("user"), UserName);
            Exec();
        }
    } else if (GetVersion() >= 5) {
        ExecSQL(QStringLiteral("DELETE FROM usage_hour_sum"));
    }
    // Version 4 already has the delete triggers but not the hour summary, which came with version
    // 5; hence the two limits.
    if (GetVersion() >= 4) {
        ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS usage_sum_usage_ad"));
        ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS usage_sum_peer_usage_ad"));
    }
    const QString Where = AllUsers ? QString() : QStringLiteral(" WHERE USER_NAME = :user");
    const QString Statements[] = {
        QStringLiteral("DELETE FROM usage") + Where,
        QStringLiteral("DELETE FROM peer_usage") +
            (AllUsers ? QString()
                      : QStringLiteral(" WHERE COMP_NAME || '\\' || USER_NAME = :user")),
    };
    for (const QString& SQL : Statements) {
        TQueryGuard Query(*this, SQL);
        if (!AllUsers)
            SetParamByNameAsString(QStringLiteral("user"), UserName);
        Exec();
    }
    if (GetVersion() >= 4) {
        // Peer rows are summed under the view's name "computer\user", so one
        // name matches exactly the rows deleted above.
        TQueryGuard Query(*this, QStringLiteral("DELETE FROM usage_sum") + Where);
        if (!AllUsers)
            SetParamByNameAsString(QStringLiteral("user"), UserName);
        Exec();
        FreeQuery();
        for (const QString& Trigger : SummaryTriggers())
            ExecSQL(Trigger);
    }
}

void TDiskDB::LogRasEvent(const TRasLogItem& Item, bool CanWrite)
{
    CheckLock();
    if (!CanWrite)
        return;
    // The earlier row and its replacement go together or not at all.
    std::optional<TTransaction> Transaction;
    // A single INSERT is atomic by itself, so a transaction is opened here only for the pair, and
    // only if the caller has none, since SQLite does not allow BEGIN inside a transaction.
    if (Item.ReplacesStored && !InTransaction())
        Transaction.emplace(*this, true);
    if (Item.ReplacesStored) {
        TQueryGuard Query(*this,
                          QStringLiteral("DELETE FROM dialup WHERE CONN_NAME = ? AND SINCE = ?"));
        SetParamAsString(1, Item.ConnName);
        SetParamAsDateTime(2, Item.Since);
        Exec();
    }
    {
        TQueryGuard Query(*this, QStringLiteral("INSERT INTO dialup (CONN_NAME, SINCE, DURATION, "
                                                "DATA_IN, DATA_OUT) VALUES (?, ?, ?, ?, ?)"));
        SetParamAsString(1, Item.ConnName);
        SetParamAsDateTime(2, Item.Since);
        SetParamAsInt64(3, Item.Duration);
        SetParamAsInt64(4, AsInt64(Item.DataIn));
        SetParamAsInt64(5, AsInt64(Item.DataOut));
        Exec();
    }
    // Commits only what was opened here; a caller's transaction stays open for the caller to
    // finish.
    if (Transaction)
        Transaction->Commit();
}

// --- TBulkUsageWriter -------------------------------------------------------

TBulkUsageWriter::TBulkUsageWriter(TDiskDB& DB) : FDB(DB)
{
    FDB.CheckLock();
    Assert(FDB.InTransaction(), "DiskDB",
           QStringLiteral("TBulkUsageWriter is used outside of a transaction"));
}

TBulkUsageWriter::~TBulkUsageWriter()
{
    for (sqlite3_stmt* Statement : FStatements)
        sqlite3_finalize(Statement);
}

// Compiles a statement on its first use and keeps it until the destructor, so many rows pay for
// that once. Texts is indexed by TStatement, so its order has to be that of the enum. Statement is
// a reference to the slot, which is how the new handle gets stored.
sqlite3_stmt* TBulkUsageWriter::Prepare(TStatement Which)
{
    static const char* const Texts[stCount] = {
        "INSERT OR REPLACE INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        "DELETE FROM usage WHERE USER_NAME = ? AND DAY = ?",
        "INSERT INTO dialup (CONN_NAME, SINCE, DURATION, DATA_IN, DATA_OUT) VALUES (?, ?, ?, ?, ?)",
        "INSERT INTO application (USER_NAME, IMAGE_NAME, DATA_IN, DATA_OUT, LAST_USED) VALUES "
        "(?, ?, ?, ?, ?)",
        "INSERT OR REPLACE INTO peer_usage (COMP_NAME, USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
        "DIALUP_DURATION) VALUES (?, ?, ?, ?, ?, ?, ?)",
        // The day index finds the few rows of the last hours ("+" keeps the
        // planner from the key, whose computer prefix walks all of its rows).
        "DELETE FROM peer_usage WHERE +COMP_NAME = ? AND DAY >= ?2 / 24 AND DAY * 24 + HOUR >= ?2",
    };
    FDB.CheckLock();
    sqlite3_stmt*& Statement = FStatements[Which];
    if (Statement == nullptr)
        FDB.Check(sqlite3_prepare_v2(FDB.Handle(), Texts[Which], -1, &Statement, nullptr));
    return Statement;
}

// For columns that are NOT NULL: BindText would turn a null QString into SQL NULL, which they
// reject.
QString TBulkUsageWriter::NotNull(const QString& Value)
{
    return Value.isNull() ? QString(QLatin1String("")) : Value;
}

// Keeps null and empty apart. SQLite binds NULL for a null pointer, so an empty string gets a
// pointer to a real terminator and the length 0. The length is in bytes, two per UTF-16 unit:
// "abc" gives 6. SQLITE_TRANSIENT makes SQLite copy the text, so Value may go away before the
// statement runs.
void TBulkUsageWriter::BindText(sqlite3_stmt* Statement, int Index, const QString& Value)
{
    if (Value.isNull()) {
        FDB.Check(sqlite3_bind_null(Statement, Index));
        return;
    }
    static const char16_t Empty[1] = {0};
    const void* Data = Value.isEmpty() ? static_cast<const void*>(Empty) : Value.utf16();
    FDB.Check(sqlite3_bind_text16(Statement, Index, Data, static_cast<int>(Value.size() * 2),
                                  SQLITE_TRANSIENT));
}

// Resets before it reports, so that the statement can be used again even after a failed row, and
// clears the bindings so that no value carries over into the next one.
void TBulkUsageWriter::Run(sqlite3_stmt* Statement)
{
    const int Code = sqlite3_step(Statement);
    sqlite3_reset(Statement);
    sqlite3_clear_bindings(Statement);
    if (Code != SQLITE_DONE && Code != SQLITE_ROW)
        FDB.Check(Code == SQLITE_OK ? SQLITE_ERROR : Code);
}

// Fills five parameters in a row from Index on: 2 to 6 for usage, after the user, and 3 to 7 for
// peer_usage, after computer and user.
void TBulkUsageWriter::BindHour(sqlite3_stmt* Statement, int Index, int Day, int Hour,
                                qint64 DataIn, qint64 DataOut, qint64 DialupDuration)
{
    FDB.Check(sqlite3_bind_int(Statement, Index, Day));
    FDB.Check(sqlite3_bind_int(Statement, Index + 1, Hour));
    FDB.Check(sqlite3_bind_int64(Statement, Index + 2, DataIn));
    FDB.Check(sqlite3_bind_int64(Statement, Index + 3, DataOut));
    FDB.Check(sqlite3_bind_int64(Statement, Index + 4, DialupDuration));
}

// A second call with the same user, day and hour replaces the first row instead of adding to it.
// The triggers sum the row unless BeginReplaceUsage has dropped them.
void TBulkUsageWriter::PutUsage(const QString& UserName, int Day, int Hour, qint64 DataIn,
                                qint64 DataOut, qint64 DialupDuration)
{
    sqlite3_stmt* Statement = Prepare(stUsage);
    BindText(Statement, 1, NotNull(UserName));
    BindHour(Statement, 2, Day, Hour, DataIn, DataOut, DialupDuration);
    Run(Statement);
}

void TBulkUsageWriter::WipeUserDay(const QString& UserName, int Day)
{
    sqlite3_stmt* Statement = Prepare(stWipe);
    BindText(Statement, 1, NotNull(UserName));
    FDB.Check(sqlite3_bind_int(Statement, 2, Day));
    Run(Statement);
}

// The dialup table has no key, so the same item put twice is stored twice; LogRasEvent is the one
// that can replace an earlier row.
void TBulkUsageWriter::PutDialup(const TRasLogItem& Item)
{
    sqlite3_stmt* Statement = Prepare(stDialup);
    BindText(Statement, 1, NotNull(Item.ConnName));
    BindText(Statement, 2, DateTimeToDBText(Item.Since));
    FDB.Check(sqlite3_bind_int64(Statement, 3, Item.Duration));
    FDB.Check(sqlite3_bind_int64(Statement, 4, AsInt64(Item.DataIn)));
    FDB.Check(sqlite3_bind_int64(Statement, 5, AsInt64(Item.DataOut)));
    Run(Statement);
}

void TBulkUsageWriter::PutPeerUsage(const QString& ComputerName, const QString& UserName, int Day,
                                    int Hour, qint64 DataIn, qint64 DataOut,
                                    qint64 DialupDuration)
{
    sqlite3_stmt* Statement = Prepare(stPeerUsage);
    BindText(Statement, 1, NotNull(ComputerName));
    BindText(Statement, 2, NotNull(UserName));
    BindHour(Statement, 3, Day, Hour, DataIn, DataOut, DialupDuration);
    Run(Statement);
}

// FromHour is an hour number, and the row of that hour goes too. For 1000010 the statement narrows
// the rows to days from 1000010 / 24 = 41667 on and then, by DAY * 24 + HOUR, to hour 2 of that
// day and later.
void TBulkUsageWriter::WipePeerFrom(const QString& ComputerName, int FromHour)
{
    sqlite3_stmt* Statement = Prepare(stPeerWipe);
    BindText(Statement, 1, NotNull(ComputerName));
    FDB.Check(sqlite3_bind_int(Statement, 2, FromHour));
    Run(Statement);
}

// A plain INSERT: a user and image name already stored make it fail, and Run raises the error.
// ImageName and LastUsed may be null and are then stored as NULL.
void TBulkUsageWriter::PutApplication(const QString& UserName, const QString& ImageName,
                                      qint64 DataIn, qint64 DataOut, const QString& LastUsed)
{
    sqlite3_stmt* Statement = Prepare(stApplication);
    BindText(Statement, 1, NotNull(UserName));
    BindText(Statement, 2, ImageName);
    FDB.Check(sqlite3_bind_int64(Statement, 3, DataIn));
    FDB.Check(sqlite3_bind_int64(Statement, 4, DataOut));
    BindText(Statement, 5, LastUsed);
    Run(Statement);
}

THourStatus TDiskDB::GetCurStatus()
{
    // The machine's local hour, without the TZOffSetMins shift.
    const QDateTime Now = FClock.Now();
    TQueryGuard Query(
        *this, QStringLiteral("SELECT STATUS FROM hour WHERE WEEK_DAY = ? AND HOUR_DAY = ?"));
    // Qt numbers Sunday 7 and the hour table 0, hence % 7. If the hour has no row, Status stays
    // null and ends in the assertion failure below like an unknown letter.
    SetParamAsInt(1, Now.date().dayOfWeek() % 7);
    SetParamAsInt(2, Now.time().hour());
    const QString Status = Next() ? GetFieldAsString(0) : QString();
    if (Status == QLatin1String("P"))
        return hsOnPeakHour;
    if (Status == QLatin1String("N"))
        return hsOffPeakHour;
    if (Status == QLatin1String("I"))
        return hsIgnoreHour;
    throw EAssertionFailed(QStringLiteral("DiskDB"),
                           QStringLiteral("unknown status %1 returned #1").arg(Status));
}

// Collects once what a total needs, so that the queries for it use the same tariff, user and
// sources. A name passed in wins over LoggedUserUsageOnly; with neither, all users count.
// UseSummary is decided here by comparing the stored tariff with Mask, and stays false for files
// below version 4, whose totals come from the rows.
TDiskDB::TFilter TDiskDB::MakeFilter(THoursShown Hours, const QString& UserName)
{
    TFilter Filter;
    Filter.Mask = TariffMask();
    switch (Hours) {
    case hsAll:
        Filter.Status1 = QStringLiteral("P");
        Filter.Status2 = QStringLiteral("N");
        break;
    case hsOnPeak:
        Filter.Status1 = Filter.Status2 = QStringLiteral("P");
        break;
    case hsOffPeak:
        Filter.Status1 = Filter.Status2 = QStringLiteral("N");
        break;
    default:
        throw EAssertionFailed(QStringLiteral("DiskDB"),
                               QStringLiteral("unknown hours filter %1").arg(int(Hours)));
    }
    if (!UserName.isEmpty()) {
        Filter.HasUser = true;
        Filter.User = UserName;
    } else if (OptionValues.LoggedUserUsageOnly) {
        Filter.HasUser = true;
        Filter.User = GetCurrentUserName();
    }
    Filter.Peers = OptionValues.SyncInstances;
    if (GetVersion() >= 4) {
        TQueryGuard Query(*this, QStringLiteral("SELECT MASK FROM usage_sum_state"));
        Filter.UseSummary = Next() && GetFieldAsString(0) == Filter.Mask;
    }
    return Filter;
}

// The two kinds of SQL share :s1, :s2 and :user. Row queries work out the status from :mask and
// get their sources from the tables UsageRowsSQL names. Summary queries find the status stored and
// limit the sources with PEER <= :peer, where 0 means local rows only and 1 both.
void TDiskDB::BindFilter(const TFilter& Filter, bool Rows)
{
    if (Rows)
        SetParamByNameAsString(QStringLiteral("mask"), Filter.Mask);
    else
        SetParamByNameAsInt(QStringLiteral("peer"), Filter.Peers ? 1 : 0);
    SetParamByNameAsString(QStringLiteral("s1"), Filter.Status1);
    SetParamByNameAsString(QStringLiteral("s2"), Filter.Status2);
    if (Filter.HasUser)
        SetParamByNameAsString(QStringLiteral("user"), Filter.User);
}

// Adds to Sums rather than setting it, so the parts of a split range pile up. The query stays on
// its row, which lets SumSince read a fourth column afterwards.
bool TDiskDB::AddSums(TSums& Sums)
{
    if (!Next())
        return false;
    Sums.In += static_cast<std::uint64_t>(GetFieldAsInt64(0));
    Sums.Out += static_cast<std::uint64_t>(GetFieldAsInt64(1));
    Sums.Dialup += static_cast<std::uint64_t>(GetFieldAsInt64(2));
    return true;
}

void TDiskDB::SumSummary(const TFilter& Filter, int DayFrom, int DayTo, TSums& Sums)
{
    if (DayFrom > DayTo)
        return;
    // Cover the days with the largest aligned blocks that fit: days up to a
    // 32-day boundary, 32-day blocks up to a 1024-day boundary, 1024-day blocks,
    // and the same downwards at the end.
    struct TSegment
    {
        int Level, From, To;
    };
    // For the days 30 to 70 this gives days 30 to 31 on level 0, period 1 on level 1 (days 32 to
    // 63) and days 64 to 70 on level 0: three queries for 41 days. At day 64 a 32-day block no
    // longer fits, as it would end at 95.
    std::vector<TSegment> Segments;
    // Day is 64 bits wide because the step past DayTo could exceed an int.
    for (qint64 Day = DayFrom; Day <= DayTo;) {
        int Level = 2;
        for (; Level > 0; --Level) {
            const qint64 Size = qint64(1) << (5 * Level);
            if (Day % Size == 0 && Day + Size - 1 <= DayTo)
                break;
        }
        const int Period = static_cast<int>(Day >> (5 * Level));
        // Neighbouring periods of one level grow into one segment, and so into one BETWEEN query.
        if (!Segments.empty() && Segments.back().Level == Level && Segments.back().To + 1 == Period)
            Segments.back().To = Period;
        else
            Segments.push_back({Level, Period, Period});
        Day += qint64(1) << (5 * Level);
    }
    QString SQL = QStringLiteral(
        "SELECT COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), 0), "
        "COALESCE(SUM(DIALUP_DURATION), 0) FROM usage_sum WHERE LVL = :lvl AND PERIOD BETWEEN "
        ":pfrom AND :pto AND PEER <= :peer AND STATUS IN (:s1, :s2)");
    if (Filter.HasUser)
        SQL += QStringLiteral(" AND USER_NAME = :user");
    TQueryGuard Query(*this, SQL);
    for (const TSegment& Segment : Segments) {
        SetParamByNameAsInt(QStringLiteral("lvl"), Segment.Level);
        SetParamByNameAsInt(QStringLiteral("pfrom"), Segment.From);
        SetParamByNameAsInt(QStringLiteral("pto"), Segment.To);
        BindFilter(Filter, false);
        AddSums(Sums);
        ResetQuery();
    }
}

// Builds a SELECT over usage and, with Peers, peer_usage. UNION ALL matters: UNION would merge
// rows that happen to be equal and lose their counts. With HasUser the text contains :user, once
// per table but as one parameter, which the caller has to bind. Where goes into each half, so rows
// are sorted out before the halves are joined.
QString UsageRowsSQL(bool Peers, bool HasUser, const QString& Where, const QString& Columns)
{
    struct TSource
    {
        const char* Table;
        const char* User; // the view's user name of a row
    };
    const TSource Sources[] = {{"usage", "USER_NAME"},
                               {"peer_usage", "COMP_NAME || '\\' || USER_NAME"}};
    QStringList Selects;
    for (int i = 0; i < (Peers ? 2 : 1); ++i) {
        QStringList Conditions;
        if (!Where.isEmpty())
            Conditions << Where;
        if (HasUser)
            Conditions << QLatin1String(Sources[i].User) + QStringLiteral(" = :user");
        QString Select = QStringLiteral("SELECT ") + Columns + QStringLiteral(" FROM ") +
                         QLatin1String(Sources[i].Table);
        if (!Conditions.isEmpty())
            Select += QStringLiteral(" WHERE ") + Conditions.join(QStringLiteral(" AND "));
        Selects << Select;
    }
    return Selects.join(QStringLiteral(" UNION ALL "));
}

namespace {
const QString RowColumns = QStringLiteral("DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION");
} // namespace

void TDiskDB::SumRows(const TFilter& Filter, int HourFrom, int HourTo, TSums& Sums)
{
    if (HourFrom > HourTo)
        return;
    const QString SQL =
        QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), 0), "
                       "COALESCE(SUM(DIALUP_DURATION), 0) FROM (%1) WHERE %2 IN (:s1, :s2)")
            .arg(UsageRowsSQL(
                     Filter.Peers, Filter.HasUser,
                     QStringLiteral("DAY BETWEEN :dfrom AND :dto AND DAY * 24 + HOUR BETWEEN "
                                    ":hfrom AND :hto"),
                     RowColumns),
                 QLatin1String(RowStatus));
    TQueryGuard Query(*this, SQL);
    // The day bounds let the day index narrow the search; the hour numbers then decide exactly.
    // Integer division rounds towards zero, so negative hours are shifted by 23 first: hour -1
    // gives (-1 - 23) / 24 = -1 and hour -25 gives -2, the days they lie in.
    SetParamByNameAsInt(QStringLiteral("dfrom"),
                        HourFrom >= 0 ? HourFrom / 24 : (HourFrom - 23) / 24);
    SetParamByNameAsInt(QStringLiteral("dto"), HourTo >= 0 ? HourTo / 24 : (HourTo - 23) / 24);
    SetParamByNameAsInt(QStringLiteral("hfrom"), HourFrom);
    SetParamByNameAsInt(QStringLiteral("hto"), HourTo);
    BindFilter(Filter, true);
    AddSums(Sums);
}

// Totals the whole file and finds the first day with counted rows, which GetSince shows. Each
// level of the summary holds everything, so one level is enough for the sums, and the coarsest has
// the least to read.
void TDiskDB::SumSince(const TFilter& Filter, bool UseSummary, TSums& Sums)
{
    const QString UserCondition =
        Filter.HasUser ? QStringLiteral(" AND USER_NAME = :user") : QString();
    if (UseSummary) {
        {
            TQueryGuard Query(*this, QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0), "
                                                    "COALESCE(SUM(DATA_OUT), 0), "
                                                    "COALESCE(SUM(DIALUP_DURATION), 0) FROM "
                                                    "usage_sum WHERE LVL = 2 AND PEER <= :peer AND "
                                                    "STATUS IN (:s1, :s2)") +
                                         UserCondition);
            BindFilter(Filter, false);
            AddSums(Sums);
        }
        // The first day with counted rows, from the top level down: the first
        // 1024-day block that has any, the first 32-day block in it, then the
        // day. Each step reads at most 32 periods, where a scan of level 0 in
        // key order would read every day before the user's first.
        TQueryGuard Query(*this,
                          QStringLiteral("SELECT MIN(PERIOD) FROM usage_sum WHERE LVL = :lvl "
                                         "AND PERIOD BETWEEN :pfrom AND :pto AND ROWS > 0 AND "
                                         "PEER <= :peer AND STATUS IN (:s1, :s2)") +
                              UserCondition);
        // With the first row on day 45000, level 2 gives period 43, so level 1 is searched from
        // 1376 to 1407 and gives 1406, and level 0 from 44992 to 45023 gives 45000. ROWS > 0
        // matters because groups whose rows were all subtracted stay in the table and could give
        // too early a day.
        qint64 From = std::numeric_limits<int>::min(), To = std::numeric_limits<int>::max();
        for (int Level = 2; Level >= 0; --Level) {
            SetParamByNameAsInt(QStringLiteral("lvl"), Level);
            SetParamByNameAsInt64(QStringLiteral("pfrom"), From);
            SetParamByNameAsInt64(QStringLiteral("pto"), To);
            BindFilter(Filter, false);
            if (!Next() || GetFieldIsNull(0))
                return; // no rows: FirstDay stays 0
            const qint64 Period = GetFieldAsInt64(0);
            ResetQuery();
            if (Level == 0)
                Sums.FirstDay = static_cast<int>(Period);
            From = Period * 32;
            To = From + 31;
        }
        return;
    }
    TQueryGuard Query(*this,
                      QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), "
                                     "0), COALESCE(SUM(DIALUP_DURATION), 0), "
                                     "COALESCE(MIN(DAY), 0) FROM (%1) WHERE %2 IN (:s1, :s2)")
                          .arg(UsageRowsSQL(Filter.Peers, Filter.HasUser, QString(), RowColumns),
                               QLatin1String(RowStatus)));
    BindFilter(Filter, true);
    if (AddSums(Sums))
        Sums.FirstDay = GetFieldAsInt(3);
}

void TDiskDB::AddBuffer(const TFilter& Filter, bool InRange, TSums& Sums)
{
    // The unwritten buffer belongs to the current hour of the writing user: it
    // counts only where the row it will be written to would count.
    if (!InRange || (FSumIn == 0 && FSumOut == 0 && FSumDialup == 0))
        return;
    const QDateTime Now = ShiftedNow(FClock);
    // Looked up with the shifted time, the one usage is booked at, and in the same mask as the
    // stored rows. An hour with the letter 'I' matches neither status, so its buffered counts are
    // left out just as its stored row would be.
    const QChar Status =
        Filter.Mask[WeekDayOfDayNumber(DayNumber(Now.date())) * 24 + Now.time().hour()];
    if (Status != Filter.Status1[0] && Status != Filter.Status2[0])
        return;
    if (Filter.HasUser && Filter.User != BufferUserName())
        return;
    Sums.In += FSumIn;
    Sums.Out += FSumOut;
    Sums.Dialup += FSumDialup;
}

// Stored and buffered usage meet here; GetSession alone among the methods that return totals does
// without it. Both bounds are inclusive, day numbers for rqDays and hour numbers for rqHours.
// WholeFile ignores the range and also fills FirstDay. The summary serves only ranges that start
// at 0 or later, and only with a matching tariff; otherwise the hourly rows are read.
TDiskDB::TSums TDiskDB::Sum(TRangeQuery RangeQuery, int ValueFrom, int ValueTo, THoursShown Hours,
                            const QString& UserName, bool WholeFile)
{
    CheckLock();
    const TFilter Filter = MakeFilter(Hours, UserName);
    TSums Sums;
    const QDateTime Now = ShiftedNow(FClock);
    const int Today = DayNumber(Now.date());
    const int HourNow = Today * 24 + Now.time().hour();
    if (WholeFile) {
        SumSince(Filter, Filter.UseSummary, Sums);
        AddBuffer(Filter, true, Sums);
        return Sums;
    }
    if (RangeQuery == rqDays) {
        if (Filter.UseSummary && ValueFrom >= 0)
            SumSummary(Filter, ValueFrom, ValueTo, Sums);
        else
            SumRows(Filter, ValueFrom * 24, ValueTo * 24 + 23, Sums);
        AddBuffer(Filter, Today >= ValueFrom && Today <= ValueTo, Sums);
    } else if (RangeQuery == rqHours) {
        if (Filter.UseSummary && ValueFrom >= 0 && ValueFrom <= ValueTo) {
            // Whole days from the summary, the hours of the two partial days from
            // the hourly rows.
            const int FirstWhole = (ValueFrom + 23) / 24, LastWhole = (ValueTo + 1) / 24 - 1;
            // For the hours 50 to 130, FirstWhole is (50 + 23) / 24 = 3 and LastWhole is 131 / 24
            // - 1 = 4, so the rows give 50 to 71 and 120 to 130 and the summary days 3 and 4. For
            // 50 to 60 they are 3 and 1: no whole day, rows only. A range from hour 48 makes the
            // first part 48 to 47, which SumRows skips.
            if (FirstWhole > LastWhole) {
                SumRows(Filter, ValueFrom, ValueTo, Sums);
            } else {
                SumRows(Filter, ValueFrom, FirstWhole * 24 - 1, Sums);
                SumSummary(Filter, FirstWhole, LastWhole, Sums);
                SumRows(Filter, (LastWhole + 1) * 24, ValueTo, Sums);
            }
        } else {
            SumRows(Filter, ValueFrom, ValueTo, Sums);
        }
        AddBuffer(Filter, HourNow >= ValueFrom && HourNow <= ValueTo, Sums);
    } else {
        throw EAssertionFailed(QStringLiteral("DiskDB"),
                               QStringLiteral("unknown range kind %1").arg(int(RangeQuery)));
    }
    return Sums;
}

void TDiskDB::GetRange(TRangeQuery RangeQuery, int ValueFrom, int ValueTo, std::uint64_t& DataIn,
                       std::uint64_t& DataOut, std::uint32_t& DialupDuration,
                       const QString& UserName)
{
    const TSums Sums = Sum(RangeQuery, ValueFrom, ValueTo, hsAll, UserName);
    DataIn = Sums.In;
    DataOut = Sums.Out;
    // The sum is kept in 64 bits and capped here, since a plain cast of 2^32 would come out as 0.
    DialupDuration = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(Sums.Dialup, std::numeric_limits<std::uint32_t>::max()));
    ApplyUsageAdjustment(DataIn, DataOut);
}

void TDiskDB::GetRange(TRangeQuery RangeQuery, int ValueFrom, int ValueTo, std::uint64_t& DataIn,
                       std::uint64_t& DataOut, std::uint64_t& Dialup, const QString& UserName,
                       THoursShown RespectHours)
{
    const TSums Sums = Sum(RangeQuery, ValueFrom, ValueTo, RespectHours, UserName);
    DataIn = Sums.In;
    DataOut = Sums.Out;
    Dialup = Sums.Dialup;
    ApplyUsageAdjustment(DataIn, DataOut);
}

TUsageTotals TDiskDB::Totals(const TSums& Sums, const QString& PeriodName) const
{
    TUsageTotals Result;
    Result.DataIn = Sums.In;
    Result.DataOut = Sums.Out;
    Result.Dialup = Sums.Dialup;
    Result.PeriodName = PeriodName;
    ApplyUsageAdjustment(Result.DataIn, Result.DataOut);
    return Result;
}

TUsageTotals TDiskDB::DayRange(int From, int To, THoursShown Hours, const QString& UserName,
                               const QString& PeriodName)
{
    return Totals(Sum(rqDays, From, To, Hours, UserName), PeriodName);
}

TUsageTotals TDiskDB::GetToday(const QString& UserName)
{
    int From, To;
    ComputePeriod(qtDaily, From, To, 0, FClock);
    return DayRange(From, To, hsAll, UserName,
                    QLocale().toString(DateOfDayNumber(From), QLocale::ShortFormat));
}

TUsageTotals TDiskDB::GetToday(THoursShown Hours, const QString& UserName)
{
    int From, To;
    ComputePeriod(qtDaily, From, To, 0, FClock);
    return DayRange(From, To, Hours, UserName,
                    QLocale().toString(DateOfDayNumber(From), QStringLiteral("MMMM dd, yyyy")));
}

TUsageTotals TDiskDB::GetWeekly(const QString& UserName)
{
    return GetWeekly(hsAll, UserName);
}

TUsageTotals TDiskDB::GetWeekly(THoursShown Hours, const QString& UserName)
{
    int From, To;
    ComputePeriod(qtWeekly, From, To, 0, FClock);
    const QLocale Locale;
    const QString Format = QStringLiteral("MMMM, dd yyyy");
    return DayRange(From, To, Hours, UserName,
                    Locale.toString(DateOfDayNumber(From), Format) + QStringLiteral(" - ") +
                        Locale.toString(DateOfDayNumber(To), Format));
}

TUsageTotals TDiskDB::GetMonthly(const QString& UserName)
{
    return GetMonthly(hsAll, UserName);
}

TUsageTotals TDiskDB::GetMonthly(THoursShown Hours, const QString& UserName)
{
    int From, To;
    ComputePeriod(qtMonthly, From, To, 0, FClock);
    // Named after today's month and not after From, which can lie in the month before when
    // MonthStartsOn is not 1.
    return DayRange(From, To, Hours, UserName,
                    QLocale().toString(ShiftedNow(FClock).date(), QStringLiteral("MMMM yyyy")));
}

// A calendar year: the option for the first day of the month has no effect here.
TUsageTotals TDiskDB::GetYearly(const QString& UserName, THoursShown Hours)
{
    const int Year = ShiftedNow(FClock).date().year();
    return DayRange(DayNumber(QDate(Year, 1, 1)), DayNumber(QDate(Year, 12, 31)), Hours, UserName,
                    QString::number(Year));
}

TUsageTotals TDiskDB::GetSince(const QString& UserName, THoursShown Hours)
{
    // WholeFile makes Sum ignore the two zeros. FirstDay 0 means that no stored row was counted;
    // the total, which may still hold buffered counts, is then labelled with today.
    const TSums Sums = Sum(rqDays, 0, 0, Hours, UserName, true);
    const QDate First =
        Sums.FirstDay != 0 ? DateOfDayNumber(Sums.FirstDay) : ShiftedNow(FClock).date();
    return Totals(Sums, QLocale().toString(First, QLocale::ShortFormat));
}

TUsageTotals TDiskDB::GetLastXHours(const QString& UserName)
{
    return GetLastXHours(hsAll, UserName);
}

TUsageTotals TDiskDB::GetLastXHours(THoursShown Hours, const QString& UserName)
{
    const QDateTime Now = ShiftedNow(FClock);
    const int HourNow = DayNumber(Now.date()) * 24 + Now.time().hour();
    const int Window = OptionValues.SlidingWindowHours;
    // Both ends count, so a Window of 24 takes the 24 hours before the current one and the current
    // one as far as it has gone.
    return Totals(Sum(rqHours, HourNow - Window, HourNow, Hours, UserName),
                  FormatItem("Last %d hours", Window));
}

// Works from memory alone, so it also covers counts that PushDataToBuffer kept out of the buffer.
// If the clock was set back to before the session began, the duration is 0 rather than a huge
// unsigned number.
TUsageTotals TDiskDB::GetSession()
{
    CheckLock();
    TUsageTotals Result;
    Result.DataIn = FSessionIn;
    Result.DataOut = FSessionOut;
    Result.Dialup = FSessionDialup;
    ApplyUsageAdjustment(Result.DataIn, Result.DataOut);
    const qint64 Seconds = std::max<qint64>(0, FSessionSince.secsTo(FClock.Now()));
    Result.PeriodName = FormatDuration(static_cast<std::uint64_t>(Seconds));
    return Result;
}

// Fills the matrix from the hour table, turning Sunday 0 into row 6 and Monday 1 into row 0. Cells
// without a row in the table keep what they had. SetStatus marks changes, so the flag is cleared
// at the end and a freshly loaded matrix is not saved again.
void TDiskDB::LoadHourMatrix(THourMatrix& HourDisplay)
{
    CheckLock();
    TQueryGuard Query(*this, QStringLiteral("SELECT WEEK_DAY, HOUR_DAY, STATUS FROM hour"));
    while (Next()) {
        const int WeekDay = GetFieldAsInt(0), Hour = GetFieldAsInt(1);
        const QString Letter = GetFieldAsString(2);
        THourStatus Status;
        if (Letter == QLatin1String("I"))
            Status = hsIgnoreHour;
        else if (Letter == QLatin1String("N"))
            Status = hsOffPeakHour;
        else if (Letter == QLatin1String("P"))
            Status = hsOnPeakHour;
        else
            throw EAssertionFailed(
                QStringLiteral("DiskDB"),
                QStringLiteral("unknown status %1 in the hour table").arg(Letter));
        Assert(WeekDay >= 0 && WeekDay <= 6 && Hour >= 0 && Hour <= 23, "DiskDB",
               QStringLiteral("hour %1 of weekday %2 out of range").arg(Hour).arg(WeekDay));
        HourDisplay.SetStatus((WeekDay + 6) % 7, Hour, Status);
    }
    HourDisplay.SetModified(false);
}

// Writes the changed hours and brings the day summary to the new tariff in one transaction, so
// other instances do not see new letters beside old sums. Takes the lock itself, unlike
// LoadHourMatrix.
void TDiskDB::SaveHourMatrix(THourMatrix& HourDisplay)
{
    if (!HourDisplay.Modified())
        return;
    TDBLock Guard(*this);
    TTransaction Transaction(*this);
    {
        // The last condition skips hours that already have the letter. An update that touches no
        // row does not fire the hour trigger, so saving an unchanged tariff causes no rebuild.
        TQueryGuard Query(*this, QStringLiteral("UPDATE hour SET STATUS = ? WHERE WEEK_DAY = ? AND "
                                                "HOUR_DAY = ? AND STATUS <> ?"));
        for (int Row = 0; Row < 7; ++Row)
            for (int Hour = 0; Hour < 24; ++Hour) {
                const QString Letter(QLatin1Char(StatusLetter(HourDisplay.Status(Row, Hour))));
                SetParamAsString(1, Letter);
                SetParamAsInt(2, THourMatrix::WeekDayOfRow(Row));
                SetParamAsInt(3, Hour);
                SetParamAsString(4, Letter);
                Exec();
            }
    }
    // Any changed hour blanked the summary's tariff; rebuild it with the new one.
    if (GetVersion() >= 4 && !SummaryCurrent())
        RebuildSummary();
    Transaction.Commit();
    // Cleared only after the commit, so that a failed save can be tried again.
    HourDisplay.SetModified(false);
}
