#pragma once

#include "core/Exceptions.h"

#include <QCollator>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call: "<class>: <error in words>: <SQLite's own text>".
class ESQLiteException final : public Exception
{
public:
    ESQLiteException(const QString& Message, int Code) : Exception(Message), FCode(Code) {}
    int Code() const noexcept { return FCode; } // SQLite's primary result code

private:
    int FCode;
};

enum class TOpenMode
{
    omReadWriteCreate, // open for writing, create the file when missing
    omReadOnly,        // open an existing file for reading only
};

// One SQLite connection shared by the threads of the process. Every operation
// except GetResultSet and the name lookups must be made with the lock held
// (when NeedLock is set); callers lock around one complete unit of work.
// At most one prepared statement and one fetched table exist at a time.
class TSQLiteDB
{
public:
    TSQLiteDB(const QString& FileName, bool NeedLock, TOpenMode Mode = TOpenMode::omReadWriteCreate,
              const QString& ClassName = QStringLiteral("TSQLiteDB"));
    virtual ~TSQLiteDB(); // closes the connection; a failure is reported as a warning
    TSQLiteDB(const TSQLiteDB&) = delete;
    TSQLiteDB& operator=(const TSQLiteDB&) = delete;

    // Closes the connection now and raises when SQLite refuses.
    void Close();

    // Locking and transactions
    void Lock();
    void Unlock();
    // Immediate takes the write lock at once, waiting out the busy timeout; use it
    // for a unit that reads before it writes, since a deferred transaction that
    // meets another connection's newer commit at its first write fails at once.
    void BeginTrans(bool Immediate = false);
    void CommitTrans();
    void RollbackTrans();
    void SetBusyTimeout(int TimeOutMs);

    // Plain statements (UTF-8 text, one or more statements)
    void ExecSQL(const QString& SQL);
    void FetchTable(const QString& SQL);
    QString GetResultSet(int Index) const; // cell n of the fetched table, names first
    int ResultRows() const { return FResultRows; }
    int ResultColumns() const { return FResultColumns; }
    void CloseTable();

    int GetVersion();
    void SetVersion(int Value);
    int GetRowsAffected();
    qint64 GetLastInsertRowId();

    // Prepared statement
    void OpenQuery(const QString& SQL);
    bool Next();       // true: a row is ready; false: the statement is done; errors raise
    void Exec();       // steps once and resets, for statements that return no rows
    void ResetQuery(); // back to the start, parameters cleared, to run it again
    void FreeQuery();
    int ColumnCount() const { return FColumns.size(); }
    int ParamCount();

    int GetFieldAsInt(int Index);
    qint64 GetFieldAsInt64(int Index);
    QString GetFieldAsString(int Index);
    QDateTime GetFieldAsDateTime(int Index);
    bool GetFieldIsNull(int Index);
    int GetFieldByNameAsInt(const QString& Name);
    qint64 GetFieldByNameAsInt64(const QString& Name);
    QString GetFieldByNameAsString(const QString& Name);
    QDateTime GetFieldByNameAsDateTime(const QString& Name);
    bool GetFieldByNameIsNull(const QString& Name);

    void SetParamAsInt(int Index, int Value);
    void SetParamAsInt64(int Index, qint64 Value);
    void SetParamAsString(int Index, const QString& Value);
    void SetParamAsDate(int Index, const QDate& Value);
    void SetParamAsDateTime(int Index, const QDateTime& Value);
    void ParamSetNull(int Index);
    void SetParamByNameAsInt(const QString& Name, int Value);
    void SetParamByNameAsInt64(const QString& Name, qint64 Value);
    void SetParamByNameAsString(const QString& Name, const QString& Value);
    void SetParamByNameAsDateTime(const QString& Name, const QDateTime& Value);
    void ParamByNameSetNull(const QString& Name);

    const QString& FileName() const { return FFileName; }
    const QString& ClassName() const { return FClassName; }
    bool InTransaction() const { return FInTransaction; }
    bool ReadOnly() const { return FMode == TOpenMode::omReadOnly; }
    // The connection cannot write: opened for reading, or SQLite opened the
    // file read-only since this user may not write it.
    bool ConnectionReadOnly() const;
    // Opened with SQLite's immutable flag: the file is read as it lies on
    // disk, without the WAL or any locking.
    bool Immutable() const { return FImmutable; }
    const QStringList& Columns() const { return FColumns; }
    bool NullEmptyStrings() const { return FNullEmptyStrings; }
    void SetNullEmptyStrings(bool Value) { FNullEmptyStrings = Value; }

    // The text of a result code, as in the messages of ESQLiteException.
    static QString ErrorText(int Code);

protected:
    // Raises ESQLiteException for any code but OK, ROW and DONE.
    void Check(int Code);
    void CheckLock() const;
    sqlite3* Handle() const { return FDBHandle; }
    // Closes the connection and opens the file again: in the same mode (a file
    // that has become writable is then written), or, with Immutable, for
    // reading as the file lies on disk (a folder where SQLite cannot create
    // the WAL index). Needs the lock and no open statement or table; the busy
    // timeout must be set again.
    void Reopen(bool Immutable = false);

private:
    [[noreturn]] void Raise(int Code, const QString& Detail);
    int ColumnIndex(const QString& Name) const;
    void CheckField(int Index) const;
    int CheckParam(int Index);
    int ParamIndex(const QString& Name);
    void Open();
    void RegisterCollations();

    char** FResultSet = nullptr; // table of the last FetchTable
    int FResultRows = 0;
    int FResultColumns = 0;
    sqlite3_stmt* FPrepStmt = nullptr; // statement of OpenQuery
    QStringList FColumns;              // column names of FPrepStmt
    sqlite3* FDBHandle = nullptr;
    std::atomic<int> FLockCount{0};
    std::recursive_mutex FCriticalSection;
    bool FNeedLock;
    bool FInTransaction = false;
    QString FFileName;
    QString FClassName;
    TOpenMode FMode;
    bool FImmutable = false;
    bool FNullEmptyStrings = false;
    // One collator per collation and connection; QCollator is not meant to be
    // shared across threads, and each connection is used under its lock.
    std::unique_ptr<QCollator> FCollators[4];
};

// Holds the database lock for a scope.
class TDBLock
{
public:
    explicit TDBLock(TSQLiteDB& DB) : FDB(DB) { FDB.Lock(); }
    ~TDBLock() { FDB.Unlock(); }
    TDBLock(const TDBLock&) = delete;
    TDBLock& operator=(const TDBLock&) = delete;

private:
    TSQLiteDB& FDB;
};

// Begins a transaction; rolls it back at the end of the scope unless Commit ran.
// Take the lock first (TDBLock).
class TTransaction
{
public:
    explicit TTransaction(TSQLiteDB& DB, bool Immediate = false) : FDB(DB)
    {
        FDB.BeginTrans(Immediate);
    }
    ~TTransaction();
    void Commit();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

private:
    TSQLiteDB& FDB;
    bool FDone = false;
};

// Finalises the prepared statement of a TSQLiteDB at the end of a scope.
class TQueryGuard
{
public:
    TQueryGuard(TSQLiteDB& DB, const QString& SQL) : FDB(DB) { FDB.OpenQuery(SQL); }
    ~TQueryGuard();
    TQueryGuard(const TQueryGuard&) = delete;
    TQueryGuard& operator=(const TQueryGuard&) = delete;

private:
    TSQLiteDB& FDB;
};

// Releases the fetched table of a TSQLiteDB at the end of a scope.
class TTableGuard
{
public:
    TTableGuard(TSQLiteDB& DB, const QString& SQL) : FDB(DB) { FDB.FetchTable(SQL); }
    ~TTableGuard() { FDB.CloseTable(); }
    TTableGuard(const TTableGuard&) = delete;
    TTableGuard& operator=(const TTableGuard&) = delete;

private:
    TSQLiteDB& FDB;
};
