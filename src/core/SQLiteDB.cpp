/*
 * Keeps one SQLite connection and turns each failing SQLite code into an ESQLiteException that
 * carries the primary code. Opening registers four locale-aware collations, and reopening
 * registers them afresh. Results come by one of two routes: a whole table fetched as text into a
 * flat array, or a prepared statement that is opened, bound, stepped and freed. One table and one
 * statement may be open at a time, and both must be gone before the connection can close. A
 * connection made with NeedLock expects its caller to hold Lock around this work. Small guard
 * types end a transaction or free a statement when their scope is left.
 */
#include "core/SQLiteDB.h"

#include "core/DateTimeText.h"
#include "core/TerminalText.h"
#include "platform/Paths.h"
#include "platform/SystemLocale.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

namespace {

const char* const Unit = "SQLiteDB";

// The order matters: RegisterCollations derives locale and case sensitivity from the index. The
// first two use the user's locale, the last two the system's, and odd entries ignore case.
const char* const CollationNames[4] = {"USER", "USERNOCASE", "SYSTEM", "SYSTEMNOCASE"};

// SQLite gives the lengths in bytes and the texts without a terminator, so "abc" arrives as 6 and
// is viewed as 3 code units.
int CompareUtf16(void* Collator, int Length1, const void* Text1, int Length2, const void* Text2)
{
    const QStringView A(static_cast<const char16_t*>(Text1), Length1 / 2);
    const QStringView B(static_cast<const char16_t*>(Text2), Length2 / 2);
    const int R = static_cast<QCollator*>(Collator)->compare(A, B);
    return R < 0 ? -1 : (R > 0 ? 1 : 0);
}

// Bytes is a byte count, not a character count. A null pointer, which is how SQLite hands over
// NULL, becomes a null QString.
QString FromUtf16(const void* Text, int Bytes)
{
    if (!Text)
        return QString();
    return QString::fromUtf16(static_cast<const char16_t*>(Text), Bytes / 2);
}

} // namespace

TSQLiteDB::TSQLiteDB(const QString& FileName, bool NeedLock, TOpenMode Mode,
                     const QString& ClassName)
    : FNeedLock(NeedLock), FFileName(FileName), FClassName(ClassName), FMode(Mode)
{
    Open();
}

// Leaves either a usable connection with its collations or a null FDBHandle and an exception. The
// constructor depends on this: when it throws, the destructor does not run and could not close a
// half-opened handle.
void TSQLiteDB::Open()
{
    int Flags = FMode == TOpenMode::omReadOnly ? SQLITE_OPEN_READONLY
                                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    QByteArray Name = FFileName.toUtf8();
    if (FImmutable) {
        // A URI, so that the file's name needs no care beyond its escapes.
        Flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        // The escaping keeps a "?" or "#" in the path from being read as the start of the URI's
        // query or fragment: /data/a?b.db becomes file:/data/a%3Fb.db?immutable=1. Slashes stay as
        // they are.
        Name = "file:" + QUrl::toPercentEncoding(QFileInfo(FFileName).absoluteFilePath(), "/") +
               "?immutable=1";
    }
    const int Code = sqlite3_open_v2(Name.constData(), &FDBHandle, Flags, nullptr);
    if (Code != SQLITE_OK) {
        // SQLite usually supplies a handle even when opening fails, and the message belongs to it,
        // so the text is copied before the close.
        QString Detail = FDBHandle ? QString::fromUtf8(sqlite3_errmsg(FDBHandle)) : QString();
        sqlite3_close(FDBHandle);
        FDBHandle = nullptr;
        if ((Code & 0xff) == SQLITE_CANTOPEN) {
            // SQLite's own text does not say what is wrong, nor where.
            const bool Exists = QFileInfo::exists(FFileName);
            // An existing file, or one opened just for reading, is examined itself. A file that
            // would have to be created depends on its folder instead, which needs write and search
            // permission.
            const QString Problem =
                Exists || FMode == TOpenMode::omReadOnly
                    ? AccessProblem(FFileName, FMode == TOpenMode::omReadOnly ? R_OK : R_OK | W_OK)
                    : AccessProblem(QFileInfo(FFileName).absolutePath(), W_OK | X_OK);
            if (!Problem.isEmpty())
                Detail += (Detail.isEmpty() ? QString() : QStringLiteral(": ")) + Problem;
        }
        throw ESQLiteException(QStringLiteral("%1: %2%3")
                                   .arg(FClassName, ErrorText(Code & 0xff),
                                        Detail.isEmpty() ? QString() : ": " + Detail),
                               Code & 0xff);
    }
    try {
        RegisterCollations();
    } catch (...) {
        sqlite3_close(FDBHandle);
        FDBHandle = nullptr;
        throw;
    }
}

// Closes the connection and opens the same file again, with or without the immutable form. The
// caller holds the lock and has no statement, table or transaction open. If opening fails the
// object has no connection, and the destructor copes with that.
void TSQLiteDB::Reopen(bool Immutable)
{
    CheckLock();
    Assert(!FPrepStmt && !FResultSet && !FInTransaction, Unit,
           QStringLiteral("the database is opened again while it is in use"));
    if (FDBHandle) {
        // A refused close leaves the handle valid, so it is cleared after the check; Check also
        // needs it to fetch the message.
        Check(sqlite3_close(FDBHandle));
        FDBHandle = nullptr;
    }
    FImmutable = Immutable;
    Open();
}

// Asks SQLite as well as the flags, because a file opened for writing falls back to read-only when
// the system write-protects it.
bool TSQLiteDB::ConnectionReadOnly() const
{
    return FMode == TOpenMode::omReadOnly || FImmutable ||
           (FDBHandle && sqlite3_db_readonly(FDBHandle, "main") == 1);
}

// The statement and table are released first, as sqlite3_close refuses while a statement remains.
// Failures are written out instead of thrown, since an exception must not leave a destructor. The
// collators are members and so outlive this body, which the connection needs.
TSQLiteDB::~TSQLiteDB()
{
    if (!FDBHandle)
        return;
    if (FPrepStmt)
        sqlite3_finalize(FPrepStmt);
    if (FResultSet)
        sqlite3_free_table(FResultSet);
    if (sqlite3_close(FDBHandle) != SQLITE_OK) {
        WriteErrorLine(
            QStringLiteral("%1: closing %2 failed: %3")
                .arg(FClassName, FFileName, QString::fromUtf8(sqlite3_errmsg(FDBHandle))));
        sqlite3_close_v2(FDBHandle); // frees the connection once the last statement is gone
    }
}

// Unlike the destructor this raises when closing fails, and the handle is then kept so that
// closing can be tried again. A second call after success does nothing.
void TSQLiteDB::Close()
{
    if (!FDBHandle)
        return;
    FreeQuery();
    CloseTable();
    const int Code = sqlite3_close(FDBHandle);
    if (Code != SQLITE_OK)
        Raise(Code, QString::fromUtf8(sqlite3_errmsg(FDBHandle)));
    FDBHandle = nullptr;
}

void TSQLiteDB::RegisterCollations()
{
    const QLocale UserLocale;
    const QLocale SystemLocale(SystemLocaleName());
    for (int i = 0; i < 4; ++i) {
        FCollators[i] = std::make_unique<QCollator>(i < 2 ? UserLocale : SystemLocale);
        FCollators[i]->setCaseSensitivity(i % 2 == 0 ? Qt::CaseSensitive : Qt::CaseInsensitive);
        // SQLite keeps the bare collator pointer, so FCollators must hold the object for as long
        // as the connection may compare texts. The aligned encoding is what lets CompareUtf16 cast
        // the text to char16_t.
        Check(sqlite3_create_collation(FDBHandle, CollationNames[i], SQLITE_UTF16_ALIGNED,
                                       FCollators[i].get(), CompareUtf16));
    }
}

// Expects a primary code, which is also the position in the table: 5 gives "The database file is
// locked". Entries must therefore not be reordered or left out. A code beyond the table, such as
// 24, gets the text with its number.
QString TSQLiteDB::ErrorText(int Code)
{
    static const char* const Texts[] = {
        "Successful result",
        "SQL error or missing database",
        "An internal logic error in SQLite",
        "Access permission denied",
        "Callback routine requested an abort",
        "The database file is locked",
        "A table in the database is locked",
        "A malloc() failed",
        "Attempt to write a readonly database",
        "Operation terminated by sqlite_interrupt()",
        "Disk I/O error occurred",
        "The database disk image is malformed",
        "(Internal Only) Table or record not found",
        "Insertion failed because database is full",
        "Unable to open the database file",
        "Database lock protocol error",
        "(Internal Only) Database table is empty",
        "The database schema changed",
        "Too much data for one row of a table",
        "Abort due to constraint violation",
        "Data type mismatch",
        "Library used incorrectly",
        "Used OS features not supported on host",
        "Authorization denied",
    };
    if (Code >= 0 && Code < static_cast<int>(std::size(Texts)))
        return QString::fromLatin1(Texts[Code]);
    if (Code == SQLITE_ROW)
        return QStringLiteral("sqlite_step() has another row ready");
    if (Code == SQLITE_DONE)
        return QStringLiteral("sqlite_step() has finished executing");
    return QStringLiteral("Unknown DB error (%1)").arg(Code);
}

void TSQLiteDB::Raise(int Code, const QString& Detail)
{
    // The low byte is the primary code; an extended code adds detail above it. A unique-constraint
    // failure, 2067, is 8 * 256 + 19 and is reported as 19.
    const int Primary = Code & 0xff;
    QString Message = FClassName + QStringLiteral(": ") + ErrorText(Primary);
    if (!Detail.isEmpty())
        Message += QStringLiteral(": ") + Detail;
    throw ESQLiteException(Message, Primary);
}

// Row and done are normal outcomes of a step and pass as success. The message is that of the
// connection's latest call, so check a code before making another SQLite call.
void TSQLiteDB::Check(int Code)
{
    if (Code == SQLITE_OK || Code == SQLITE_ROW || Code == SQLITE_DONE)
        return;
    Raise(Code, FDBHandle ? QString::fromUtf8(sqlite3_errmsg(FDBHandle)) : QString());
}

// Proves that some thread holds the lock, not that the calling thread does, because the count
// records no owner.
void TSQLiteDB::CheckLock() const
{
    if (FNeedLock && FLockCount.load() <= 0)
        throw EAssertionFailed(QString::fromLatin1(Unit),
                               QStringLiteral("the database is used without holding its lock"));
}

// The count is raised after the mutex is taken and lowered before it is released, so it changes
// only under the mutex.
void TSQLiteDB::Lock()
{
    FCriticalSection.lock();
    ++FLockCount;
}

void TSQLiteDB::Unlock()
{
    --FLockCount;
    FCriticalSection.unlock();
}

// Immediate claims the write lock at once, so a competing writer shows up here and not at the
// first write. The flag is set after the statement succeeds, so a failed BEGIN leaves it unset.
void TSQLiteDB::BeginTrans(bool Immediate)
{
    ExecSQL(Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    FInTransaction = true;
}

// If COMMIT fails, for example because the database is busy, the flag stays set: the transaction
// may still be open and has to be committed again or rolled back.
void TSQLiteDB::CommitTrans()
{
    ExecSQL(QStringLiteral("COMMIT"));
    FInTransaction = false;
}

void TSQLiteDB::RollbackTrans()
{
    // Cleared before the statement because SQLite may already have rolled back by itself after a
    // serious error. ROLLBACK then fails, yet no transaction is left.
    FInTransaction = false;
    ExecSQL(QStringLiteral("ROLLBACK"));
}

void TSQLiteDB::SetBusyTimeout(int TimeOutMs)
{
    CheckLock();
    Check(sqlite3_busy_timeout(FDBHandle, TimeOutMs));
}

// Runs each statement in the text in turn and stops at the first error; rows are discarded. The
// error text is SQLite's allocation and is copied before it is freed.
void TSQLiteDB::ExecSQL(const QString& SQL)
{
    CheckLock();
    char* Error = nullptr;
    const int Code = sqlite3_exec(FDBHandle, SQL.toUtf8().constData(), nullptr, nullptr, &Error);
    if (Code != SQLITE_OK) {
        const QString Detail = QString::fromUtf8(Error ? Error : "");
        sqlite3_free(Error);
        Raise(Code, Detail);
    }
}

// Loads the complete result into memory, so it suits small results. CloseTable must come before
// the next fetch. On failure the members go back to the empty state, so a later fetch is not
// refused.
void TSQLiteDB::FetchTable(const QString& SQL)
{
    CheckLock();
    Assert(FResultSet == nullptr, Unit, QStringLiteral("a fetched table is still open"));
    char* Error = nullptr;
    const int Code = sqlite3_get_table(FDBHandle, SQL.toUtf8().constData(), &FResultSet,
                                       &FResultRows, &FResultColumns, &Error);
    if (Code != SQLITE_OK) {
        const QString Detail = QString::fromUtf8(Error ? Error : "");
        sqlite3_free(Error);
        if (FResultSet)
            sqlite3_free_table(FResultSet);
        FResultSet = nullptr;
        FResultRows = FResultColumns = 0;
        Raise(Code, Detail);
    }
}

// Cells are numbered row after row, with the column names as row 0, hence the extra row in the
// limit. With 2 rows of 3 columns there are 9 cells, and the third column of the first data row is
// 1 * 3 + 2 = 5.
QString TSQLiteDB::GetResultSet(int Index) const
{
    Assert(FResultSet != nullptr && Index >= 0 && Index < (FResultRows + 1) * FResultColumns, Unit,
           QStringLiteral("result cell %1 out of range").arg(Index));
    return QString::fromUtf8(FResultSet[Index]); // NULL reads as an empty string
}

void TSQLiteDB::CloseTable()
{
    if (FResultSet)
        sqlite3_free_table(FResultSet);
    FResultSet = nullptr;
    FResultRows = FResultColumns = 0;
}

int TSQLiteDB::GetVersion()
{
    TTableGuard Table(*this, QStringLiteral("PRAGMA user_version"));
    // Cell 0 holds the column name, cell 1 the value.
    return GetResultSet(1).toInt();
}

void TSQLiteDB::SetVersion(int Value)
{
    ExecSQL(QStringLiteral("PRAGMA user_version = %1").arg(Value));
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE. Other statements leave the
// count as it was, so read it straight after the change.
int TSQLiteDB::GetRowsAffected()
{
    CheckLock();
    return sqlite3_changes(FDBHandle);
}

qint64 TSQLiteDB::GetLastInsertRowId()
{
    CheckLock();
    return sqlite3_last_insert_rowid(FDBHandle);
}

// Compiles the first statement of the text; anything after it is ignored. The statement stays open
// until FreeQuery, and the column names are kept for the lookups by name.
void TSQLiteDB::OpenQuery(const QString& SQL)
{
    CheckLock();
    Assert(FPrepStmt == nullptr, Unit, QStringLiteral("a prepared statement is still open"));
    Check(sqlite3_prepare16_v2(FDBHandle, SQL.utf16(), static_cast<int>(SQL.size() * 2), &FPrepStmt,
                               nullptr));
    // Blank text or a mere comment compiles without an error but yields no statement.
    Assert(FPrepStmt != nullptr, Unit, QStringLiteral("the statement text holds no statement"));
    FColumns.clear();
    const int Count = sqlite3_column_count(FPrepStmt);
    for (int i = 0; i < Count; ++i)
        FColumns.append(
            QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_name16(FPrepStmt, i))));
}

bool TSQLiteDB::Next()
{
    CheckLock();
    Assert(FPrepStmt != nullptr, Unit, QStringLiteral("no prepared statement"));
    const int Code = sqlite3_step(FPrepStmt);
    if (Code == SQLITE_ROW)
        return true;
    if (Code == SQLITE_DONE)
        return false;
    // An I/O or busy error must never look like the end of the rows.
    Check(Code);
    // Not reached in practice: Check raises for any code that gets this far.
    return false;
}

// Steps once and resets, so the same statement can be bound and run again. Both codes are
// collected before either is checked, so the statement is reset even when the step failed.
// Bindings survive, and a parameter not set again keeps its last value.
void TSQLiteDB::Exec()
{
    CheckLock();
    Assert(FPrepStmt != nullptr, Unit, QStringLiteral("no prepared statement"));
    const int StepCode = sqlite3_step(FPrepStmt);
    const int ResetCode = sqlite3_reset(FPrepStmt);
    Check(StepCode);
    Check(ResetCode);
}

// Rewinds the statement and sets its parameters back to NULL, so values from the previous run
// cannot slip into the next.
void TSQLiteDB::ResetQuery()
{
    CheckLock();
    Assert(FPrepStmt != nullptr, Unit, QStringLiteral("no prepared statement"));
    // The code of reset repeats the last step's error, which was raised already.
    sqlite3_reset(FPrepStmt);
    Check(sqlite3_clear_bindings(FPrepStmt));
}

// Neither checks the lock nor raises, which lets TQueryGuard call it from its destructor. Calling
// it with no open statement does nothing.
void TSQLiteDB::FreeQuery()
{
    if (!FPrepStmt)
        return;
    sqlite3_stmt* Statement = FPrepStmt;
    FPrepStmt = nullptr;
    FColumns.clear();
    // finalize repeats the error of a failed step; that error was raised already.
    sqlite3_finalize(Statement);
}

int TSQLiteDB::ParamCount()
{
    Assert(FPrepStmt != nullptr, Unit, QStringLiteral("no prepared statement"));
    return sqlite3_bind_parameter_count(FPrepStmt);
}

// Checks the statement and the column range, not that a row is current: read fields only after
// Next has returned true.
void TSQLiteDB::CheckField(int Index) const
{
    CheckLock();
    // The message is made only when it is needed: this runs for every field
    // of every row read.
    if (FPrepStmt == nullptr || Index < 0 || Index >= FColumns.size())
        throw EAssertionFailed(QString::fromLatin1(Unit),
                               QStringLiteral("column %1 out of range").arg(Index));
}

// Ignores case, and of several columns with the same name the first wins. Give such columns
// distinct aliases in the SQL.
int TSQLiteDB::ColumnIndex(const QString& Name) const
{
    for (int i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    throw EAssertionFailed(QString::fromLatin1(Unit), QStringLiteral("no column %1").arg(Name));
}

// NULL reads as 0, and a value beyond 32 bits keeps just its low 32 bits: 4294967297 reads as 1.
// Use GetFieldAsInt64 for large numbers.
int TSQLiteDB::GetFieldAsInt(int Index)
{
    CheckField(Index);
    return sqlite3_column_int(FPrepStmt, Index);
}

qint64 TSQLiteDB::GetFieldAsInt64(int Index)
{
    CheckField(Index);
    return sqlite3_column_int64(FPrepStmt, Index);
}

QString TSQLiteDB::GetFieldAsString(int Index)
{
    CheckField(Index);
    // The text is fetched before its length, because fetching may convert the value to UTF-16 and
    // the byte count must describe the converted form.
    const void* Text = sqlite3_column_text16(FPrepStmt, Index);
    return FromUtf16(Text, sqlite3_column_bytes16(FPrepStmt, Index));
}

QDateTime TSQLiteDB::GetFieldAsDateTime(int Index)
{
    return DBTextToDateTime(GetFieldAsString(Index));
}

// Ask this before reading the field as text or number: once SQLite has converted a value, the type
// it reports is undefined.
bool TSQLiteDB::GetFieldIsNull(int Index)
{
    CheckField(Index);
    return sqlite3_column_type(FPrepStmt, Index) == SQLITE_NULL;
}

// The name is searched for on each call. A loop over many rows can call ColumnIndex once and use
// the index.
int TSQLiteDB::GetFieldByNameAsInt(const QString& Name)
{
    return GetFieldAsInt(ColumnIndex(Name));
}
qint64 TSQLiteDB::GetFieldByNameAsInt64(const QString& Name)
{
    return GetFieldAsInt64(ColumnIndex(Name));
}
QString TSQLiteDB::GetFieldByNameAsString(const QString& Name)
{
    return GetFieldAsString(ColumnIndex(Name));
}
QDateTime TSQLiteDB::GetFieldByNameAsDateTime(const QString& Name)
{
    return GetFieldAsDateTime(ColumnIndex(Name));
}
bool TSQLiteDB::GetFieldByNameIsNull(const QString& Name)
{
    return GetFieldIsNull(ColumnIndex(Name));
}

// Parameters count from 1, whereas columns count from 0. Returning the index lets the check sit
// inside the bind call. Binding also needs a statement that is not in mid-run: after Next, call
// ResetQuery first; Exec has already reset it.
int TSQLiteDB::CheckParam(int Index)
{
    CheckLock();
    if (FPrepStmt == nullptr || Index < 1 || Index > sqlite3_bind_parameter_count(FPrepStmt))
        throw EAssertionFailed(QString::fromLatin1(Unit),
                               QStringLiteral("parameter %1 out of range").arg(Index));
    return Index;
}

// Takes the name without its colon, so "Id" finds ":Id". Unlike column names, parameter names must
// match in case. SQLite answers 0 for an unknown name.
int TSQLiteDB::ParamIndex(const QString& Name)
{
    Assert(FPrepStmt != nullptr, Unit, QStringLiteral("no prepared statement"));
    const int Index = sqlite3_bind_parameter_index(FPrepStmt, (':' + Name).toUtf8().constData());
    Assert(Index > 0, Unit, QStringLiteral("no parameter :%1").arg(Name));
    return Index;
}

void TSQLiteDB::SetParamAsInt(int Index, int Value)
{
    Check(sqlite3_bind_int(FPrepStmt, CheckParam(Index), Value));
}

void TSQLiteDB::SetParamAsInt64(int Index, qint64 Value)
{
    Check(sqlite3_bind_int64(FPrepStmt, CheckParam(Index), Value));
}

// With FNullEmptyStrings set, an empty text is stored as NULL; otherwise it is stored as a text of
// length zero, which SQL comparisons treat differently.
void TSQLiteDB::SetParamAsString(int Index, const QString& Value)
{
    CheckParam(Index);
    if (Value.isEmpty() && FNullEmptyStrings) {
        Check(sqlite3_bind_null(FPrepStmt, Index));
        return;
    }
    // An empty QString has no buffer; bind an empty text, not NULL.
    static const char16_t Empty[1] = {0};
    const void* Data = Value.isEmpty() ? static_cast<const void*>(Empty) : Value.utf16();
    // The length is in bytes, 6 for "abc". SQLITE_TRANSIENT makes SQLite copy the text, since the
    // caller's string may be gone before the statement runs.
    Check(sqlite3_bind_text16(FPrepStmt, Index, Data, static_cast<int>(Value.size() * 2),
                              SQLITE_TRANSIENT));
}

// Dates are bound as text, so an empty conversion result follows the same rule for empty strings.
void TSQLiteDB::SetParamAsDate(int Index, const QDate& Value)
{
    SetParamAsString(Index, DateToDBText(Value));
}

void TSQLiteDB::SetParamAsDateTime(int Index, const QDateTime& Value)
{
    SetParamAsString(Index, DateTimeToDBText(Value));
}

void TSQLiteDB::ParamSetNull(int Index)
{
    Check(sqlite3_bind_null(FPrepStmt, CheckParam(Index)));
}

void TSQLiteDB::SetParamByNameAsInt(const QString& Name, int Value)
{
    SetParamAsInt(ParamIndex(Name), Value);
}
void TSQLiteDB::SetParamByNameAsInt64(const QString& Name, qint64 Value)
{
    SetParamAsInt64(ParamIndex(Name), Value);
}
void TSQLiteDB::SetParamByNameAsString(const QString& Name, const QString& Value)
{
    SetParamAsString(ParamIndex(Name), Value);
}
void TSQLiteDB::SetParamByNameAsDateTime(const QString& Name, const QDateTime& Value)
{
    SetParamAsDateTime(ParamIndex(Name), Value);
}
void TSQLiteDB::ParamByNameSetNull(const QString& Name)
{
    ParamSetNull(ParamIndex(Name));
}

// Rolls back unless Commit succeeded, which covers an early return, an exception and a failed
// COMMIT. A rollback error is written out, because an exception escaping a destructor would end
// the program.
TTransaction::~TTransaction()
{
    if (FDone)
        return;
    try {
        FDB.RollbackTrans();
    } catch (const std::exception& E) {
        WriteErrorLine(QStringLiteral("%1: rollback failed: %2")
                           .arg(FDB.ClassName(), QString::fromLocal8Bit(E.what())));
    }
}

void TTransaction::Commit()
{
    FDB.CommitTrans();
    // Set after the commit has succeeded, so that a raised error still leads to the rollback.
    FDone = true;
}

// Frees the statement on every way out of the scope; otherwise the next OpenQuery would be
// refused.
TQueryGuard::~TQueryGuard()
{
    FDB.FreeQuery();
}
