/*
 * Tests the SQLite wrapper class through real databases, some in a temporary folder and some in
 * memory. Values go in through direct SQL or bound parameters and come back as a flat result table
 * or row by row, and for several file tests the sqlite3 command-line tool also reads or writes the
 * file, so an error shared by the class's writer and reader would still show. Guard objects open a
 * query, a result table, a lock or a transaction for one block, and that block's end matters to
 * what follows it. Two helpers turn an expected exception into a value, so a test can check its
 * unit, code or message.
 */
#include "core/SQLiteDB.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <type_traits>

namespace {

// What the sqlite3 command-line tool printed for one run.
struct TShellResult
{
    // Stays -1 when the tool did not start or finish in time, so a check for exit code 0 fails and
    // Err says why.
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Runs SQL against File with the sqlite3 command-line tool, so what the class
// stored is read back by code that is not ours.
TShellResult Sqlite3(const QString& File, const QString& SQL)
{
    QProcess Process;
    // The arguments go straight to the program, with no shell between, so quotes and spaces in SQL
    // need no further escaping.
    Process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), File, SQL});
    TShellResult Result;
    // Returns false for a program that could not be started as well as for one still running after
    // 60 seconds.
    if (!Process.waitForFinished(60000)) {
        Result.Err = QStringLiteral("sqlite3 did not run: ") + Process.errorString();
        return Result;
    }
    Result.ExitCode = Process.exitCode();
    // The tool ends its output with a newline; trimming it lets tests compare with the bare value.
    Result.Out = QString::fromUtf8(Process.readAllStandardOutput()).trimmed();
    Result.Err = QString::fromUtf8(Process.readAllStandardError()).trimmed();
    return Result;
}

// For SQL that must succeed. A failed run is reported with EXPECT, since ASSERT cannot be used in
// a function that returns a value, so the caller carries on with whatever was printed.
QString ShellOut(const QString& File, const QString& SQL)
{
    const TShellResult R = Sqlite3(File, SQL);
    EXPECT_EQ(R.ExitCode, 0) << "sqlite3 " << SQL.toStdString() << ": " << R.Err.toStdString();
    return R.Out;
}

// Runs Action and returns the assertion it raised; fails when it raised none.
EAssertionFailed CatchAssertion(const std::function<void()>& Action)
{
    // An exception of another type is not caught here; it reaches the test framework and fails the
    // test there.
    try {
        Action();
    } catch (const EAssertionFailed& E) {
        return E;
    }
    ADD_FAILURE() << "no EAssertionFailed raised";
    return EAssertionFailed(QString(), QString());
}

// The counterpart of CatchAssertion for errors from SQLite. If nothing is raised, the returned
// placeholder is built with -1, which is none of the result codes the tests compare with.
ESQLiteException CatchSQLite(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const ESQLiteException& E) {
        return E;
    }
    ADD_FAILURE() << "no ESQLiteException raised";
    return ESQLiteException(QString(), -1);
}

// The framework builds a new fixture for each test, so tests share no files. Databases are locals
// of the test body and are closed before FDir removes the folder.
class SQLiteDBTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    // The same name gives the same file within one test, which is how a second connection or the
    // sqlite3 tool reaches what the first one stored.
    QString Path(const QString& Name = QStringLiteral("test.db")) const
    {
        return FDir.filePath(Name);
    }

    QTemporaryDir FDir;
};

} // namespace

TEST_F(SQLiteDBTest, NewFileHasVersionZeroAndSetVersionIsStored)
{
    {
        // The inner block closes this connection, so the checks after it read what reached the
        // file, not state kept in the object.
        TSQLiteDB DB(Path(), false);
        EXPECT_EQ(DB.GetVersion(), 0);
        DB.SetVersion(42);
        EXPECT_EQ(DB.GetVersion(), 42);
    }
    // The version is SQLite's own user_version, so other programs can read it too.
    EXPECT_EQ(ShellOut(Path(), QStringLiteral("PRAGMA user_version")), QStringLiteral("42"));
    TSQLiteDB Again(Path(), false);
    EXPECT_EQ(Again.GetVersion(), 42);
}

TEST_F(SQLiteDBTest, FetchTableHoldsColumnNamesThenRowsAndNullReadsEmpty)
{
    TSQLiteDB DB(Path(), false);
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(a INTEGER, b TEXT, c TEXT);"
                              "INSERT INTO t VALUES (1, 'x', NULL), (2, 'y', 'z');"));
    TTableGuard Table(DB, QStringLiteral("SELECT a, b, c AS third FROM t ORDER BY a"));
    ASSERT_EQ(DB.ResultRows(), 2);
    ASSERT_EQ(DB.ResultColumns(), 3);
    // One flat list holds the column names, then the rows. With 3 columns, cells 0 to 2 are the
    // names, 3 to 5 the first row and 6 to 8 the second; the NULL in cell 5 reads as an empty
    // string.
    const QStringList Expected = {"a", "b", "third", "1", "x", "", "2", "y", "z"};
    for (int i = 0; i < Expected.size(); ++i)
        EXPECT_EQ(DB.GetResultSet(i), Expected[i]) << "cell " << i;
    const int Cols = DB.ResultColumns();
    // The cell of a row and column, both counted from 0, is (row + 1) * columns + column; the 1
    // skips the names. Here (1 + 1) * 3 + 2 = 8, the last cell, so 9 below is the first index out
    // of range.
    EXPECT_EQ(DB.GetResultSet((1 + 1) * Cols + 2), QStringLiteral("z")); // row 1, column 2
    EXPECT_EQ(CatchAssertion([&] { DB.GetResultSet(9); }).Unit(), QStringLiteral("SQLiteDB"));
}

TEST_F(SQLiteDBTest, NullFieldReadsAsZeroAndIsNullAndNamesIgnoreCase)
{
    TSQLiteDB DB(Path(), false);
    TQueryGuard Query(DB, QStringLiteral("SELECT NULL AS Missing, 5 AS Value, '' AS Blank"));
    ASSERT_TRUE(DB.Next());
    EXPECT_EQ(DB.GetFieldAsInt(0), 0);
    EXPECT_EQ(DB.GetFieldAsInt64(0), 0);
    // A NULL reads as 0 or as empty text, so this call is what tells it from a stored 0 or ''.
    EXPECT_TRUE(DB.GetFieldIsNull(0));
    EXPECT_TRUE(DB.GetFieldAsString(0).isEmpty());
    EXPECT_FALSE(DB.GetFieldIsNull(1));
    EXPECT_FALSE(DB.GetFieldIsNull(2)); // an empty text is not NULL

    EXPECT_TRUE(DB.GetFieldByNameIsNull(QStringLiteral("MISSING")));
    EXPECT_EQ(DB.GetFieldByNameAsInt(QStringLiteral("value")), 5);
    EXPECT_EQ(DB.GetFieldByNameAsInt64(QStringLiteral("VaLuE")), 5);
    EXPECT_EQ(DB.GetFieldByNameAsString(QStringLiteral("VALUE")), QStringLiteral("5"));

    EXPECT_EQ(CatchAssertion([&] { DB.GetFieldByNameAsInt(QStringLiteral("Other")); }).Unit(),
              QStringLiteral("SQLiteDB"));
    // Columns count from 0, so 3 is one past the last of the three.
    EXPECT_EQ(CatchAssertion([&] { DB.GetFieldAsInt(3); }).Unit(), QStringLiteral("SQLiteDB"));
    // The refused reads leave the query usable: its single row has been read, so this is a normal
    // end of the rows.
    EXPECT_FALSE(DB.Next());
}

TEST_F(SQLiteDBTest, NullEmptyStringsDecidesWhatAnEmptyTextBinds)
{
    struct TCase
    {
        bool NullEmpty;
        const char* StoredType; // typeof() of an empty string once stored
    };
    for (const TCase& C : {TCase{true, "null"}, TCase{false, "text"}}) {
        SCOPED_TRACE(C.NullEmpty ? "NullEmptyStrings on" : "NullEmptyStrings off");
        // Each case gets its own in-memory database, so the table can be created again and the
        // setting does not carry over.
        TSQLiteDB DB(QStringLiteral(":memory:"), false);
        DB.SetNullEmptyStrings(C.NullEmpty);
        // Column s has no declared type, so SQLite stores the bound value without converting it
        // and typeof() shows what was really bound.
        DB.ExecSQL(QStringLiteral("CREATE TABLE t(id INTEGER, s)"));
        {
            TQueryGuard Query(DB, QStringLiteral("INSERT INTO t VALUES (:id, :s)"));
            DB.SetParamAsInt(1, 1);
            DB.SetParamAsString(2, QString()); // null QString
            DB.Exec();
            DB.SetParamAsInt(1, 2);
            // The name addresses the same parameter as index 2. A null QString and an empty one
            // must be stored alike, as text or as NULL depending on the setting.
            DB.SetParamByNameAsString(QStringLiteral("s"), QStringLiteral("")); // empty, not null
            DB.Exec();
            DB.SetParamAsInt(1, 3);
            DB.SetParamAsString(2, QStringLiteral("x"));
            DB.Exec();
        }
        TTableGuard Table(DB, QStringLiteral("SELECT typeof(s), length(s) FROM t ORDER BY id"));
        ASSERT_EQ(DB.ResultRows(), 3);
        // With two columns, cells 0 and 1 are the names, so typeof(s) for ids 1, 2 and 3 is in
        // cells 2, 4 and 6, and the length of 'x' is in cell 7.
        EXPECT_EQ(DB.GetResultSet(2), QString::fromLatin1(C.StoredType));
        EXPECT_EQ(DB.GetResultSet(4), QString::fromLatin1(C.StoredType));
        EXPECT_EQ(DB.GetResultSet(6), QStringLiteral("text"));
        EXPECT_EQ(DB.GetResultSet(7), QStringLiteral("1"));
    }
}

TEST_F(SQLiteDBTest, PositionalParametersBindEachType)
{
    TSQLiteDB DB(Path(), false);
    // ?4 refers back to the fourth parameter and adds none; the last ? then takes the next number,
    // 6. So there are 6 parameters but 7 columns, and day is parameter 6 yet column 6 counted from
    // 0.
    TQueryGuard Query(DB, QStringLiteral("SELECT ? AS i, ? AS big, ? AS s, ? AS n, ? AS at, "
                                         "typeof(?4) AS ntype, ? AS day"));
    ASSERT_EQ(DB.ParamCount(), 6);
    // Month, hour, minute and second have one digit, so the text forms below also show that they
    // are padded with zeros.
    const QDateTime At(QDate(2026, 3, 11), QTime(7, 5, 9));
    DB.SetParamAsInt(1, -7);
    // 2 to the power of 40 does not fit in 32 bits, so a value cut to int on the way in or out
    // would show.
    DB.SetParamAsInt64(2, Q_INT64_C(1) << 40);
    DB.SetParamAsString(3, QStringLiteral("text"));
    DB.ParamSetNull(4);
    DB.SetParamAsDateTime(5, At);
    DB.SetParamAsDate(6, At.date());
    ASSERT_TRUE(DB.Next());
    EXPECT_EQ(DB.GetFieldAsInt(0), -7);
    EXPECT_EQ(DB.GetFieldAsInt64(1), Q_INT64_C(1) << 40);
    EXPECT_EQ(DB.GetFieldAsString(2), QStringLiteral("text"));
    EXPECT_TRUE(DB.GetFieldIsNull(3));
    EXPECT_EQ(DB.GetFieldAsString(4), QStringLiteral("2026-03-11 07:05:09"));
    EXPECT_EQ(DB.GetFieldAsDateTime(4), At);
    // SQLite itself saw a NULL in parameter 4, not an empty text that merely reads back like one.
    EXPECT_EQ(DB.GetFieldAsString(5), QStringLiteral("null"));
    EXPECT_EQ(DB.GetFieldAsString(6), QStringLiteral("2026-03-11"));
}

TEST_F(SQLiteDBTest, NamedParametersAreGivenWithoutTheColon)
{
    TSQLiteDB DB(Path(), false);
    TQueryGuard Query(DB, QStringLiteral("SELECT :first AS f, :second AS s, :first + 1 AS again, "
                                         ":gone IS NULL AS gone, :big AS big"));
    ASSERT_EQ(DB.ParamCount(), 4); // a name used twice is one parameter
    // One call fills both places where :first stands, so the columns read 3 and 3 + 1 = 4.
    DB.SetParamByNameAsInt(QStringLiteral("first"), 3);
    DB.SetParamByNameAsString(QStringLiteral("second"), QStringLiteral("two"));
    DB.ParamByNameSetNull(QStringLiteral("gone"));
    // Below the smallest 32-bit integer, -2147483648, so this needs the 64-bit path.
    DB.SetParamByNameAsInt64(QStringLiteral("big"), Q_INT64_C(-5000000000));
    ASSERT_TRUE(DB.Next());
    EXPECT_EQ(DB.GetFieldByNameAsInt(QStringLiteral("f")), 3);
    EXPECT_EQ(DB.GetFieldByNameAsString(QStringLiteral("s")), QStringLiteral("two"));
    EXPECT_EQ(DB.GetFieldByNameAsInt(QStringLiteral("again")), 4);
    EXPECT_EQ(DB.GetFieldByNameAsInt(QStringLiteral("gone")), 1);
    EXPECT_EQ(DB.GetFieldByNameAsInt64(QStringLiteral("big")), Q_INT64_C(-5000000000));
}

TEST_F(SQLiteDBTest, UnknownParameterIsAnAssertionFailure)
{
    TSQLiteDB DB(Path(), false);
    TQueryGuard Query(DB, QStringLiteral("SELECT :a, :b"));
    // Parameters count from 1, unlike columns, so 1 and 2 are valid here while 0 and 3 are not. A
    // name that already has its colon matches no parameter.
    const std::pair<const char*, std::function<void()>> Cases[] = {
        {"index 0", [&] { DB.SetParamAsInt(0, 1); }},
        {"index past the last", [&] { DB.SetParamAsString(3, QStringLiteral("x")); }},
        {"null at index past the last", [&] { DB.ParamSetNull(3); }},
        {"unknown name", [&] { DB.SetParamByNameAsInt(QStringLiteral("c"), 1); }},
        {"name given with its colon", [&] { DB.SetParamByNameAsInt(QStringLiteral(":a"), 1); }},
    };
    for (const auto& [Name, Action] : Cases) {
        SCOPED_TRACE(Name);
        const EAssertionFailed E = CatchAssertion(Action);
        EXPECT_EQ(E.Unit(), QStringLiteral("SQLiteDB"));
        EXPECT_TRUE(E.Message().contains(QStringLiteral("SQLiteDB"))) << E.what();
    }
}

TEST_F(SQLiteDBTest, TextRoundTripsThroughEveryPath)
{
    // Quotes, letters outside Latin-1 and a character outside the BMP (a surrogate pair).
    const QString Text = QStringLiteral("O'Brien \"Zoë\" 日本語 \U0001D11E");
    TSQLiteDB DB(Path(), false);
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT)"));
    {
        TQueryGuard Query(DB, QStringLiteral("INSERT INTO t VALUES (1, ?)"));
        DB.SetParamAsString(1, Text);
        DB.Exec();
    }
    // ExecSQL gets this text inside a quoted SQL literal, where a single quote must be doubled;
    // the bound parameter above needs no such step.
    QString Literal = Text;
    Literal.replace(QStringLiteral("'"), QStringLiteral("''"));
    DB.ExecSQL(QStringLiteral("INSERT INTO t VALUES (2, '%1')").arg(Literal)); // UTF-8 path
    {
        TQueryGuard Query(DB, QStringLiteral("SELECT s, length(s), 'Zoë' FROM t ORDER BY id"));
        for (int Row = 1; Row <= 2; ++Row) {
            ASSERT_TRUE(DB.Next());
            EXPECT_EQ(DB.GetFieldAsString(0), Text) << "row " << Row;
            // SQLite's length() counts code points, while QString counts UTF-16 units. The text
            // has 19 code points but 20 units, as its last character is a surrogate pair; size()
            // of the QString would therefore be wrong here.
            EXPECT_EQ(DB.GetFieldAsInt(1), Text.toUcs4().size()) << "row " << Row;
            EXPECT_EQ(DB.GetFieldAsString(2), QStringLiteral("Zoë")); // statement text itself
        }
        EXPECT_FALSE(DB.Next());
    }
    {
        TTableGuard Table(DB, QStringLiteral("SELECT s FROM t WHERE id = 1"));
        EXPECT_EQ(DB.GetResultSet(1), Text);
    }
    // The bound row and the literal row must be equal for the distinct count to be 1; two
    // encodings of the text would give 2.
    EXPECT_EQ(ShellOut(Path(), QStringLiteral("SELECT count(DISTINCT s) || '|' || s FROM t")),
              QStringLiteral("1|") + Text);
}

TEST_F(SQLiteDBTest, ExecRunsOneStatementAgainWithNewParameters)
{
    TSQLiteDB DB(Path(), false);
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL)"));
    {
        TQueryGuard Query(DB, QStringLiteral("INSERT INTO t VALUES (:id, :name)"));
        const QStringList Names = {"one", "two", "three"};
        // Exec leaves the statement reset after each run. SQLite refuses to bind parameters on a
        // statement that is still in the middle of one.
        for (int i = 0; i < Names.size(); ++i) {
            DB.SetParamByNameAsInt(QStringLiteral("id"), i + 1);
            DB.SetParamByNameAsString(QStringLiteral("name"), Names[i]);
            DB.Exec();
            EXPECT_EQ(DB.GetRowsAffected(), 1);
            EXPECT_EQ(DB.GetLastInsertRowId(), i + 1);
        }
        // A failed run raises and leaves the statement ready for the next one.
        DB.SetParamByNameAsInt(QStringLiteral("id"), 1);
        DB.SetParamByNameAsString(QStringLiteral("name"), QStringLiteral("again"));
        // Id 1 was inserted in the loop, so the primary key refuses this row. 19 is SQLite's code
        // for a violated constraint.
        const ESQLiteException E = CatchSQLite([&] { DB.Exec(); });
        EXPECT_EQ(E.Code(), 19);
        EXPECT_TRUE(E.Message().startsWith(
            QStringLiteral("TSQLiteDB: Abort due to constraint violation: ")))
            << E.what();
        // The name is not set again: bindings outlive a failed Exec, so this row gets "again", as
        // the final check of the table confirms.
        DB.SetParamByNameAsInt(QStringLiteral("id"), 4);
        DB.Exec();
        // ResetQuery clears the parameters: name is NULL now and violates NOT NULL.
        DB.ResetQuery();
        // With the name cleared this is a new id without a name, so the same code 19 now comes
        // from NOT NULL instead of the key.
        DB.SetParamByNameAsInt(QStringLiteral("id"), 5);
        EXPECT_EQ(CatchSQLite([&] { DB.Exec(); }).Code(), 19);
    }
    // The inner SELECT sorts the rows before they are joined. Neither failed insert has left a
    // row: there are four, and none with id 5.
    EXPECT_EQ(ShellOut(Path(), QStringLiteral("SELECT group_concat(id || '=' || name, ',') FROM "
                                              "(SELECT * FROM t ORDER BY id)")),
              QStringLiteral("1=one,2=two,3=three,4=again"));
}

// An error while stepping must raise; it must never read as the end of the rows.
TEST_F(SQLiteDBTest, StepErrorRaisesInsteadOfEndingTheRows)
{
    TSQLiteDB DB(Path(), false);
    // The values are chosen to overflow 64-bit integers: the two in big exceed the maximum when
    // added, and the third in t is the minimum, whose absolute value is one above the maximum.
    DB.ExecSQL(QStringLiteral("CREATE TABLE big(v INTEGER);"
                              "INSERT INTO big VALUES (9223372036854775807), (1);"
                              "CREATE TABLE t(v INTEGER);"
                              "INSERT INTO t VALUES (1), (2), (-9223372036854775808), (4);"));
    struct TCase
    {
        const char* SQL;
        int GoodRows; // rows delivered before the failing one
    };
    // SUM must read all its input before it can give a row, so it fails at the first step. The
    // last query gives the rows for 1 and 2 and then fails on the third.
    const TCase Cases[] = {
        {"SELECT abs(-9223372036854775808)", 0},
        {"SELECT SUM(v) FROM big", 0},
        {"SELECT v, abs(v) FROM t ORDER BY rowid", 2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.SQL);
        TQueryGuard Query(DB, QString::fromLatin1(C.SQL));
        for (int i = 0; i < C.GoodRows; ++i)
            ASSERT_TRUE(DB.Next());
        // Returning false here would look like a complete result, and a caller would take partial
        // data for the whole.
        const ESQLiteException E = CatchSQLite([&] { DB.Next(); });
        EXPECT_EQ(E.Code(), 1);
        EXPECT_EQ(E.Message(), QStringLiteral("TSQLiteDB: SQL error or missing database: "
                                              "integer overflow"));
    }
    // Exec of a statement that fails while stepping raises too, and changes nothing.
    {
        // abs(v) fails on the third value. SQLite undoes a failed statement as a whole, so no
        // copies of the first two values stay and the count below is still 4.
        TQueryGuard Query(DB, QStringLiteral("INSERT INTO t SELECT abs(v) FROM t"));
        EXPECT_EQ(CatchSQLite([&] { DB.Exec(); }).Code(), 1);
    }
    TTableGuard Table(DB, QStringLiteral("SELECT count(*) FROM t"));
    EXPECT_EQ(DB.GetResultSet(1), QStringLiteral("4"));
}

TEST_F(SQLiteDBTest, ErrorMessageNamesClassErrorAndSQLiteText)
{
    struct TCase
    {
        const char* Name;
        QString ClassName;
        // Takes the database as an argument because the loop opens a new one for each case, under
        // that case's ClassName.
        std::function<void(TSQLiteDB&)> Action;
        QString Message;
        int Code;
    };
    const QString SyntaxError =
        QStringLiteral(": SQL error or missing database: near \"SELEC\": syntax error");
    const TCase Cases[] = {
        {"ExecSQL", QStringLiteral("TSQLiteDB"),
         [](TSQLiteDB& DB) { DB.ExecSQL(QStringLiteral("SELEC 1")); },
         QStringLiteral("TSQLiteDB") + SyntaxError, 1},
        {"OpenQuery", QStringLiteral("TDiskDB"),
         [](TSQLiteDB& DB) { DB.OpenQuery(QStringLiteral("SELEC 1")); },
         QStringLiteral("TDiskDB") + SyntaxError, 1},
        {"FetchTable", QStringLiteral("TDiskDB"),
         [](TSQLiteDB& DB) { DB.FetchTable(QStringLiteral("SELECT * FROM nothere")); },
         QStringLiteral("TDiskDB: SQL error or missing database: no such table: nothere"), 1},
        {"CommitTrans without BeginTrans", QStringLiteral("TSQLiteDB"),
         [](TSQLiteDB& DB) { DB.CommitTrans(); },
         QStringLiteral("TSQLiteDB: SQL error or missing database: cannot commit - no "
                        "transaction is active"),
         1},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // ClassName is the prefix expected in the message; it lets an error say which kind of
        // database raised it.
        TSQLiteDB DB(QStringLiteral(":memory:"), false, TOpenMode::omReadWriteCreate, C.ClassName);
        const ESQLiteException E = CatchSQLite([&] { C.Action(DB); });
        EXPECT_EQ(E.Message(), C.Message);
        // what() must carry the same full text as Message(), for handlers that know only the
        // standard exception interface.
        EXPECT_EQ(QString::fromStdString(E.what()), C.Message);
        EXPECT_EQ(E.Code(), C.Code);
        // The failure leaves the connection usable.
        EXPECT_NO_THROW(DB.ExecSQL(QStringLiteral("SELECT 1")));
    }
}

// ErrorText is static, so this test needs neither the fixture nor an open database.
TEST(SQLiteDBErrorText, KnownAndUnknownCodes)
{
    // Includes both sides of the gap in the known codes: 23 has a text and 24 does not, while 100
    // and 101 do again. An unknown code is named by its number, also when negative.
    const std::pair<int, const char*> Cases[] = {
        {0, "Successful result"},
        {1, "SQL error or missing database"},
        {5, "The database file is locked"},
        {14, "Unable to open the database file"},
        {19, "Abort due to constraint violation"},
        {23, "Authorization denied"},
        {24, "Unknown DB error (24)"},
        {100, "sqlite_step() has another row ready"},
        {101, "sqlite_step() has finished executing"},
        {999, "Unknown DB error (999)"},
        {-1, "Unknown DB error (-1)"},
    };
    for (const auto& [Code, Text] : Cases)
        EXPECT_EQ(TSQLiteDB::ErrorText(Code), QString::fromLatin1(Text)) << "code " << Code;
}

TEST_F(SQLiteDBTest, UsingTheDatabaseWithoutItsLockIsAnAssertionFailure)
{
    // True makes the object demand that its lock is held during use; the tests that pass false
    // call the same methods without locking.
    TSQLiteDB DB(Path(), true);
    const std::pair<const char*, std::function<void()>> Cases[] = {
        {"ExecSQL", [&] { DB.ExecSQL(QStringLiteral("SELECT 1")); }},
        {"FetchTable", [&] { DB.FetchTable(QStringLiteral("SELECT 1")); }},
        {"OpenQuery", [&] { DB.OpenQuery(QStringLiteral("SELECT 1")); }},
        {"GetVersion", [&] { DB.GetVersion(); }},
        {"BeginTrans", [&] { DB.BeginTrans(); }},
    };
    for (const auto& [Name, Action] : Cases) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(CatchAssertion(Action).Unit(), QStringLiteral("SQLiteDB"));
    }
    // Asking this needs no lock, and the refused BeginTrans has not started a transaction.
    EXPECT_FALSE(DB.InTransaction());
    TDBLock Lock(DB);
    EXPECT_NO_THROW(DB.ExecSQL(QStringLiteral("CREATE TABLE t(x)")));
}

TEST_F(SQLiteDBTest, LockIsReentrantAndMakesOtherThreadsWait)
{
    TSQLiteDB DB(Path(), true);
    // Locked twice by one thread, so it takes two calls of Unlock to release it. After the first,
    // this thread still holds the lock and may use the database.
    DB.Lock();
    DB.Lock();
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(x)"));
    DB.Unlock();
    EXPECT_NO_THROW(DB.ExecSQL(QStringLiteral("INSERT INTO t VALUES (1)"))); // still held once

    // Atomic because one thread writes it while the other reads it.
    std::atomic<bool> Entered{false};
    std::thread Other([&] {
        TDBLock Lock(DB);
        Entered = true;
    });
    // Gives the other thread time to start and reach the lock, where it has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Entered.load()) << "another thread entered while the lock was held";
    // Must come before join: the other thread cannot end until it gets the lock, so joining first
    // would hang the test.
    DB.Unlock();
    Other.join();
    EXPECT_TRUE(Entered.load());
    // Both threads have released the lock by now, so use without it is refused again.
    EXPECT_EQ(CatchAssertion([&] { DB.ExecSQL(QStringLiteral("SELECT 1")); }).Unit(),
              QStringLiteral("SQLiteDB"));
}

TEST_F(SQLiteDBTest, TransactionRollsBackUnlessCommitted)
{
    TSQLiteDB DB(Path(), true);
    TDBLock Lock(DB);
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(x)"));
    {
        // Left without Commit, so the end of the block rolls the insert back. Lock was declared
        // earlier and outlives Trans, so the rollback still runs under the lock.
        TTransaction Trans(DB);
        DB.ExecSQL(QStringLiteral("INSERT INTO t VALUES (1)"));
        EXPECT_TRUE(DB.InTransaction());
    }
    EXPECT_FALSE(DB.InTransaction());
    try {
        TTransaction Trans(DB);
        DB.ExecSQL(QStringLiteral("INSERT INTO t VALUES (2)"));
        // Raises before Commit is reached. Trans is destroyed as the exception leaves the try
        // block, which also takes back the insert of 2 that had succeeded.
        DB.ExecSQL(QStringLiteral("INSERT INTO nothere VALUES (3)"));
        Trans.Commit();
        ADD_FAILURE() << "the insert into a missing table did not raise";
    } catch (const ESQLiteException&) {
    }
    EXPECT_FALSE(DB.InTransaction());
    {
        TTransaction Trans(DB);
        DB.ExecSQL(QStringLiteral("INSERT INTO t VALUES (4)"));
        Trans.Commit();
    }
    EXPECT_FALSE(DB.InTransaction());
    // Read by another process while DB is still open, so it sees committed rows: 4, but not 1 or
    // 2.
    EXPECT_EQ(ShellOut(Path(), QStringLiteral("SELECT group_concat(x) FROM t")),
              QStringLiteral("4"));
}

TEST_F(SQLiteDBTest, CollationsCompareByLocaleWithAndWithoutCase)
{
    TSQLiteDB DB(Path(), false);
    const std::pair<const char*, bool> Cases[] = {
        {"USER", false},
        {"USERNOCASE", true},
        {"SYSTEM", false},
        {"SYSTEMNOCASE", true},
    };
    for (const auto& [Name, NoCase] : Cases) {
        SCOPED_TRACE(Name);
        // Four columns put the names in cells 0 to 3 and the results in 4 to 7. A COLLATE after
        // the right operand governs the whole comparison. The ë pair matters because SQLite's
        // built-in NOCASE folds ASCII letters only.
        TTableGuard Table(DB, QStringLiteral("SELECT 'abc' = 'ABC' COLLATE %1, "
                                             "'abc' = 'abc' COLLATE %1, 'abc' < 'abd' COLLATE %1, "
                                             "'zoë' = 'ZOË' COLLATE %1")
                                  .arg(QLatin1String(Name)));
        EXPECT_EQ(DB.GetResultSet(4), NoCase ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(DB.GetResultSet(5), QStringLiteral("1"));
        EXPECT_EQ(DB.GetResultSet(6), QStringLiteral("1"));
        EXPECT_EQ(DB.GetResultSet(7), NoCase ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // In the user's locale letters sort alphabetically first: 'B' does not come before 'a'
    // as it does byte-wise.
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(s TEXT);"
                              "INSERT INTO t VALUES ('b'), ('B'), ('a'), ('A');"));
    for (const char* Name : {"USER", "USERNOCASE"}) {
        SCOPED_TRACE(Name);
        TTableGuard Table(DB, QStringLiteral("SELECT group_concat(s, '') FROM "
                                             "(SELECT s FROM t ORDER BY s COLLATE %1)")
                                  .arg(QLatin1String(Name)));
        const QString Order = DB.GetResultSet(1);
        ASSERT_EQ(Order.size(), 4);
        // Compared in lower case, since either of 'a' and 'A' may come first; what counts is that
        // both precede the two forms of b. Byte order would give A, B, a, b and fail.
        EXPECT_EQ(QStringView(Order).left(2).toString().toLower(), QStringLiteral("aa"))
            << Order.toStdString();
        EXPECT_EQ(QStringView(Order).mid(2).toString().toLower(), QStringLiteral("bb"))
            << Order.toStdString();
    }
}

TEST_F(SQLiteDBTest, ReadOnlyModeNeitherCreatesNorWrites)
{
    const QString Missing = Path(QStringLiteral("missing.db"));
    // The constructor itself raises, so there is no half-open object to deal with. 14 is SQLite's
    // code for a file it cannot open.
    const ESQLiteException E =
        CatchSQLite([&] { TSQLiteDB DB(Missing, false, TOpenMode::omReadOnly); });
    EXPECT_EQ(E.Code(), 14);
    EXPECT_TRUE(
        E.Message().startsWith(QStringLiteral("TSQLiteDB: Unable to open the database file")))
        << E.what();
    EXPECT_FALSE(QFile::exists(Missing));

    // The tool makes the file, as a read-only connection cannot create one.
    ShellOut(Path(), QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    TSQLiteDB DB(Path(), false, TOpenMode::omReadOnly);
    EXPECT_TRUE(DB.ReadOnly());
    TTableGuard Table(DB, QStringLiteral("SELECT x FROM t"));
    EXPECT_EQ(DB.GetResultSet(1), QStringLiteral("1"));
    // 8 is SQLite's code for an attempt to write to a read-only database.
    EXPECT_EQ(CatchSQLite([&] { DB.ExecSQL(QStringLiteral("INSERT INTO t VALUES (2)")); }).Code(),
              8);
}

TEST_F(SQLiteDBTest, CloseFinalisesAnOpenStatementFirst)
{
    TSQLiteDB DB(Path(), false);
    DB.ExecSQL(QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);"));
    // Neither this table nor the query below is closed by the test, so Close has to release both.
    // SQLite does not fully close a connection that still has an unfinished statement.
    DB.FetchTable(QStringLiteral("SELECT x FROM t"));
    DB.OpenQuery(QStringLiteral("SELECT x FROM t"));
    ASSERT_TRUE(DB.Next()); // mid-way through the rows, holding a read lock
    EXPECT_NO_THROW(DB.Close());
    EXPECT_NO_THROW(DB.Close()); // a second Close does nothing
    // No statement of ours holds the file any more: another process can write.
    const TShellResult R = Sqlite3(Path(), QStringLiteral("INSERT INTO t VALUES (3)"));
    EXPECT_EQ(R.ExitCode, 0) << R.Err.toStdString();
}

TEST_F(SQLiteDBTest, DestructorNeverThrows)
{
    // Checked at compile time. An exception leaving a destructor while another is being handled
    // would end the program.
    static_assert(std::is_nothrow_destructible_v<TSQLiteDB>);
    {
        TSQLiteDB DB(Path(), false);
        DB.ExecSQL(QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
        DB.FetchTable(QStringLiteral("SELECT x FROM t"));
        // The table has one row, so the overflow in abs() comes at the first Next, not when the
        // query is opened.
        DB.OpenQuery(QStringLiteral("SELECT abs(-9223372036854775808) FROM t"));
        EXPECT_THROW(DB.Next(), ESQLiteException); // the statement is left in its failed state
    }
    // The block's end destroyed the object with a table open and a failed statement; the write
    // from outside succeeds only if that also gave up its locks on the file.
    const TShellResult R = Sqlite3(Path(), QStringLiteral("INSERT INTO t VALUES (2)"));
    EXPECT_EQ(R.ExitCode, 0) << R.Err.toStdString();
}
