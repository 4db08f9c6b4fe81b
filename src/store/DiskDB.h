#pragma once

#include "core/SQLiteDB.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class IClock;

// Tariff status of an hour of the week.
enum THourStatus : int
{
    hsOnPeakHour = 0,  // "P"
    hsOffPeakHour = 1, // "N"
    hsIgnoreHour = 2,  // "I": unmetered, never counted
};

// Which metered hours a total includes.
enum THoursShown : int
{
    hsAll = 0,
    hsOnPeak = 1,
    hsOffPeak = 2,
};

enum TRangeQuery : int
{
    rqDays = 0,  // bounds are day numbers
    rqHours = 1, // bounds are hour numbers (day x 24 + hour)
};

// The 7 x 24 tariff hours as the settings window shows them: Monday first,
// so display row r is weekday (r + 1) mod 7 of the hour table (0 Sunday).
class THourMatrix
{
public:
    THourStatus Status(int Row, int Hour) const { return FCells.at(Row * 24 + Hour); }
    void SetStatus(int Row, int Hour, THourStatus Status);
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    static int WeekDayOfRow(int Row) { return (Row + 1) % 7; }

private:
    std::array<THourStatus, 7 * 24> FCells{};
    bool FModified = false;
};

// Totals of one period. DataIn and DataOut are adjusted (ApplyUsageAdjustment).
struct TUsageTotals
{
    std::uint64_t DataIn = 0;
    std::uint64_t DataOut = 0;
    std::uint64_t Dialup = 0; // seconds
    QString PeriodName;
};

// A finished dial-up session.
struct TRasLogItem
{
    QString ConnName;
    QDateTime Since;
    std::uint32_t Duration = 0; // seconds
    std::uint64_t DataIn = 0;
    std::uint64_t DataOut = 0;
    // A row of this session (same name and start) was written when the
    // program last ended during it: this one replaces it.
    bool ReplacesStored = false;
};

// The usage database Tallbex.db: the traffic of every hour per user, finished
// dial-up sessions, usage of other computers, the tariff hours, per-application
// totals and connection-monitor events, plus the write buffer the sampling loop
// fills between flushes.
//
// Rows are keyed by (user, day, hour) of the local time shifted by TZOffSetMins
// and hold unadjusted, unswapped byte counts; every total read back has the
// usage adjustment applied. Unmetered hours never count.
class TDiskDB final : public TSQLiteDB
{
public:
    // 0: no HOUR column; 1: HOUR; 2: tariff table and status views;
    // 3: application and event tables; 4: indexes and the period summary;
    // 5: the hour summary of all users.
    static constexpr int CurrentVersion = 5;

    // Opens the file, creating and upgrading it in the writable mode. Its
    // layout is checked first: a newer version is refused for writing, and
    // tables or views whose columns are not those of the file's version are
    // refused; what the file's version has and the file lost is created again
    // in the current layout, with the summaries rebuilt from the rows that
    // remain. A file this user may not write is opened read-only as long as it
    // has the whole current layout (another instance writes it).
    // A read-only database is never changed; it must be at version 3 or later
    // with the whole layout of its version (of version 5 when it is newer).
    // In a folder where the WAL index cannot be made it is read as it lies on
    // disk (SQLite's immutable open).
    explicit TDiskDB(const QString& FileName, TOpenMode Mode = TOpenMode::omReadWriteCreate,
                     const IClock* Clock = nullptr);

    // What opening found or did that the user should hear of: a layout
    // repaired, a newer layout read as this program's, a file read as it lies
    // on disk.
    const QStringList& Notices() const { return FNotices; }
    // Empty when this process can write the file now, else what stands in the
    // way: this user's rights on the file, its -wal and -shm and the folder
    // (for a new -wal), the layout, and a write tried and taken back. A
    // connection SQLite opened read-only is opened again when the rights
    // allow writing now. Takes the lock.
    QString WriteProblem();

    // Write buffer and session counters
    void PushDataToBuffer(std::uint64_t DataIn, std::uint64_t DataOut, std::uint32_t DialupDuration,
                          bool CanWrite);
    void ResetDataInBuffer();
    void ResetSession();
    std::uint64_t SumIn() const { return FSumIn; }
    std::uint64_t SumOut() const { return FSumOut; }
    std::uint32_t SumDialup() const { return FSumDialup; }
    // The user the buffer will be written under (the logged-on user by default;
    // the sampling loop names the router when it measures one).
    QString BufferUserName();
    void SetBufferUserName(const QString& Name) { FBufferUserName = Name; }

    // Writing; FlushData and WipeDay need an open transaction.
    void FlushData(const QString& UserName, int Day, int Hour, std::uint64_t DataIn,
                   std::uint64_t DataOut, std::uint32_t DialupDuration, bool RunUpdate);
    void WipeDay(int Day);
    // Replacing every hourly row of this computer at once (a restore):
    // BeginReplaceUsage deletes them with the summary triggers and the two
    // indexes of usage set aside, the rows then go in through a
    // TBulkUsageWriter, and EndReplaceUsage builds the indexes, rebuilds
    // both summaries from the rows and sets the triggers again. Both in the
    // caller's transaction: a failure in between rolls the whole back,
    // triggers and indexes included. Row by row, the triggers made a restore
    // of years of rows take minutes.
    void BeginReplaceUsage();
    void EndReplaceUsage();
    // The same for the rows of one other computer (a pull of its whole
    // table): its rows and their share of both summaries go set-wise, the
    // summary triggers of peer_usage are set aside while its new rows go in
    // (TBulkUsageWriter::PutPeerUsage), and EndReplacePeer adds them to both
    // summaries set-wise and sets the triggers again. Other computers' rows
    // and sums are not touched.
    void BeginReplacePeer(const QString& ComputerName);
    void EndReplacePeer(const QString& ComputerName);
    // Deletes the hourly rows of UserName (the total_usage view's name, so
    // "computer\user" for another computer's user) or of everybody, here and
    // from other computers, with their period summary.
    void DeleteUsage(const QString& UserName);
    void LogRasEvent(const TRasLogItem& Item, bool CanWrite);

    // Reading
    THourStatus GetCurStatus();
    void GetRange(TRangeQuery RangeQuery, int ValueFrom, int ValueTo, std::uint64_t& DataIn,
                  std::uint64_t& DataOut, std::uint32_t& DialupDuration, const QString& UserName);
    void GetRange(TRangeQuery RangeQuery, int ValueFrom, int ValueTo, std::uint64_t& DataIn,
                  std::uint64_t& DataOut, std::uint64_t& Dialup, const QString& UserName,
                  THoursShown RespectHours);

    TUsageTotals GetToday(const QString& UserName = QString());
    TUsageTotals GetToday(THoursShown Hours, const QString& UserName = QString());
    TUsageTotals GetWeekly(const QString& UserName = QString());
    TUsageTotals GetWeekly(THoursShown Hours, const QString& UserName = QString());
    TUsageTotals GetMonthly(const QString& UserName = QString());
    TUsageTotals GetMonthly(THoursShown Hours, const QString& UserName = QString());
    TUsageTotals GetYearly(const QString& UserName = QString(), THoursShown Hours = hsAll);
    TUsageTotals GetSince(const QString& UserName = QString(), THoursShown Hours = hsAll);
    TUsageTotals GetLastXHours(const QString& UserName = QString());
    TUsageTotals GetLastXHours(THoursShown Hours, const QString& UserName = QString());
    TUsageTotals GetSession();

    // Tariff hours
    void LoadHourMatrix(THourMatrix& HourDisplay);
    void SaveHourMatrix(THourMatrix& HourDisplay);

    QString GetCurrentUserName();

    // The period summary answers the totals without scanning every hourly row.
    // It is kept in step by triggers and rebuilt when the tariff hours change.
    bool SummaryCurrent();
    void RebuildSummary();
    // The 168 tariff letters, (DAY + 6) % 7 * 24 + HOUR; "X" where the hour
    // table has no row (which counts nowhere, as in the status views).
    QString TariffMask();

private:
    friend class TBulkUsageWriter;
    struct TSums
    {
        std::uint64_t In = 0, Out = 0, Dialup = 0;
        int FirstDay = 0; // earliest day of the rows summed (GetSince), 0 for none
    };
    struct TFilter;

    // Tables, views and triggers of a layout version that are missing or
    // differ (a table's columns, or an object of another type).
    struct TLayoutCheck
    {
        QStringList Missing, Wrong;
        QStringList EmptyWrongTables; // of the Wrong ones, tables without rows
        bool Clean() const { return Missing.isEmpty() && Wrong.isEmpty(); }
        // Only empty tables differ, which a writer can make again.
        bool Replaceable(int Version) const
        {
            return Version >= 1 && Wrong.size() == EmptyWrongTables.size();
        }
    };
    // Strict: objects every version creates when missing count as well.
    TLayoutCheck CheckLayout(int Version, bool Strict);
    static QString LayoutText(const TLayoutCheck& Check);
    [[noreturn]] void RefuseDamaged(int Version, const TLayoutCheck& Check);
    void CheckNotNewer(int Version);
    // What this user may not do of what writing the file needs; empty when
    // its rights allow writing.
    QString RightsProblem() const;
    void InitSchema();
    // Monitor: opened for writing by a user who may not write the file.
    void CheckReadable(bool Monitor);
    void OpenForReading();
    void CreateMissing(int Version);
    void CreateHourTable();
    void CreateSummary();
    void CreateHourSummary();
    void RebuildHourSummary();
    TFilter MakeFilter(THoursShown Hours, const QString& UserName);
    TSums Sum(TRangeQuery RangeQuery, int ValueFrom, int ValueTo, THoursShown Hours,
              const QString& UserName, bool WholeFile = false);
    // Binds the statuses, the user and either the tariff letters (hourly rows)
    // or the peer flag (summary) to the open statement.
    void BindFilter(const TFilter& Filter, bool Rows);
    // Steps the open statement and adds its first three columns; false when done.
    bool AddSums(TSums& Sums);
    void SumSummary(const TFilter& Filter, int DayFrom, int DayTo, TSums& Sums);
    void SumRows(const TFilter& Filter, int HourFrom, int HourTo, TSums& Sums);
    void SumSince(const TFilter& Filter, bool UseSummary, TSums& Sums);
    void AddBuffer(const TFilter& Filter, bool InRange, TSums& Sums);
    TUsageTotals Totals(const TSums& Sums, const QString& PeriodName) const;
    TUsageTotals DayRange(int From, int To, THoursShown Hours, const QString& UserName,
                          const QString& PeriodName);

    const IClock& FClock;
    std::uint64_t FSumIn = 0, FSumOut = 0; // write buffer: bytes since the last flush
    std::uint32_t FSumDialup = 0;          // dial-up seconds since the last flush
    std::uint64_t FSessionIn = 0, FSessionOut = 0;
    std::uint32_t FSessionDialup = 0;
    QDateTime FSessionSince;
    QString FBufferUserName;
    QString FLastUserName = QStringLiteral("Error");
    QStringList FNotices;
};

// Statements prepared once for the many rows of one unit of work, beside the
// connection's one prepared statement: the hourly rows of this computer
// (FlushData without RunUpdate: insert, or replace the row of the same user,
// day and hour), the deletion of one user's day, dial-up sessions and rows of
// the application table. The database's lock and a transaction must be held
// for the writer's whole life.
class TBulkUsageWriter final
{
public:
    explicit TBulkUsageWriter(TDiskDB& DB);
    ~TBulkUsageWriter();
    TBulkUsageWriter(const TBulkUsageWriter&) = delete;
    TBulkUsageWriter& operator=(const TBulkUsageWriter&) = delete;

    void PutUsage(const QString& UserName, int Day, int Hour, qint64 DataIn, qint64 DataOut,
                  qint64 DialupDuration);
    // Deletes UserName's rows of Day.
    void WipeUserDay(const QString& UserName, int Day);
    void PutDialup(const TRasLogItem& Item);
    // A row of another computer (insert, or replace the row of the same
    // computer, user, day and hour).
    void PutPeerUsage(const QString& ComputerName, const QString& UserName, int Day, int Hour,
                      qint64 DataIn, qint64 DataOut, qint64 DialupDuration);
    // Deletes ComputerName's rows from hour number FromHour (day x 24 + hour) on.
    void WipePeerFrom(const QString& ComputerName, int FromHour);
    // A null ImageName or LastUsed is stored as NULL.
    void PutApplication(const QString& UserName, const QString& ImageName, qint64 DataIn,
                        qint64 DataOut, const QString& LastUsed);

private:
    enum TStatement
    {
        stUsage,
        stWipe,
        stDialup,
        stApplication,
        stPeerUsage,
        stPeerWipe,
        stCount
    };
    sqlite3_stmt* Prepare(TStatement Which);
    // A null Value binds NULL: NotNull gives the empty text for columns
    // that must not be NULL.
    void BindText(sqlite3_stmt* Statement, int Index, const QString& Value);
    static QString NotNull(const QString& Value);
    // Day, hour and the three counts into the five parameters from Index.
    void BindHour(sqlite3_stmt* Statement, int Index, int Day, int Hour, qint64 DataIn,
                  qint64 DataOut, qint64 DialupDuration);
    void Run(sqlite3_stmt* Statement);

    TDiskDB& FDB;
    sqlite3_stmt* FStatements[stCount]{};
};

// SELECT Columns from the hourly rows of this computer and, with Peers, of the
// others (UNION ALL), user names as the total_usage view gives them; Where
// applies to each source, HasUser adds "= :user".
QString UsageRowsSQL(bool Peers, bool HasUser, const QString& Where, const QString& Columns);

// Applies the usage adjustment factor, then the in/out exchange, in place.
void ApplyUsageAdjustment(std::uint64_t& DataIn, std::uint64_t& DataOut);
// Undoes them: divides by the factor (0 when the factor is 0), then exchanges.
void RemoveUsageAdjustment(std::uint64_t& DataIn, std::uint64_t& DataOut);
