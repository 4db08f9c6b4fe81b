/*
 * Runs the driver against a fake helper on a local socket and a real SQLite file, with a fixed
 * clock. A test sets the helper's running sums, activates the driver, which takes those sums as
 * its baseline, and flushes; the growth since then must appear in the application table. Other
 * tests break the connection, restart the helper, make the database or the helper refuse, and
 * check what the driver keeps, asks for again or reports.
 */
#include "measure/NFDriver.h"

#include "core/SQLiteDB.h"
#include "store/DiskDB.h"

#include "FakeHelper.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace HelperApi;

namespace {

// The helper's sums carry a user id. Programs under this one are counted for the user of the test;
// Me + 1 plays somebody else.
const std::uint32_t Me = static_cast<std::uint32_t>(getuid());
const std::uint64_t GiB = 1ull << 30;

// Members are destroyed in reverse order, so the driver goes first, then the database and the
// helper, and last the clock and the folder they were given. Keep that order when adding members.
class NFDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Helper = std::make_unique<TFakeHelper>(Dir.filePath(QStringLiteral("helper.sock")));
        DB = std::make_unique<TDiskDB>(File(), TOpenMode::omReadWriteCreate, &Clock);
        Driver = std::make_unique<TNFDriver>(std::make_unique<THelperClient>(Helper->SocketPath()),
                                             nullptr, &Clock);
    }

    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }

    void SetApps(std::vector<TWireApp> Apps)
    {
        // These are running totals, not increments: a test passes the new sum of each process and
        // the driver works out the difference.
        Helper->With([&](TFakeHelper::TData& D) { D.Apps = std::move(Apps); });
    }

    void Flush() { Driver->FlushAppUsage(*DB, QStringLiteral("alice")); }

    // The application table as an outside tool reads it.
    QString Rows()
    {
        // The nameless row sorts first, because an empty IMAGE_NAME comes before any path.
        return Sqlite3(File(), QStringLiteral("SELECT USER_NAME, IMAGE_NAME, DATA_IN, DATA_OUT, "
                                              "LAST_USED FROM application ORDER BY IMAGE_NAME"));
    }

    std::vector<std::pair<int, bool>> BlockRequests()
    {
        // Each pair holds the number of the connection that asked and whether it asked to block or
        // to unblock.
        return Helper->With([](TFakeHelper::TData& D) { return D.BlockRequests; });
    }

    QTemporaryDir Dir;
    // Standing still, this makes LAST_USED a known text in the expected rows.
    TFakeClock Clock{QDateTime(QDate(2026, 3, 11), QTime(10, 30, 0))};
    std::unique_ptr<TFakeHelper> Helper;
    std::unique_ptr<TDiskDB> DB;
    std::unique_ptr<TNFDriver> Driver;
};

struct TFlushCase
{
    const char* Name;
    std::vector<TWireApp> AtActivation;           // the helper's sums when switched on
    std::vector<std::vector<TWireApp>> AtFlushes; // and at each write after that
    const char* Rows;
};

TEST_F(NFDriverTest, ProgramsBytesReachTheApplicationTable)
{
    // In the first case the baseline is 1000/100, so the flushes add 500/50 and then 200/10,
    // giving 700/60. In the nameless case the first flush writes 5 + 7 = 12 in and 1 + 2 = 3 out;
    // the second adds only the growth, ending at 17/5, and LAST_USED stays empty. The 4 GiB case
    // would lose its upper bits in a 32-bit counter.
    const std::vector<TFlushCase> Cases = {
        {"what ran before the activation is not counted; writes add to one row",
         {{Me, "/usr/bin/curl", 1000, 100}},
         {{{Me, "/usr/bin/curl", 1500, 150}}, {{Me, "/usr/bin/curl", 1700, 160}}},
         "alice|/usr/bin/curl|700|60|2026-03-11 10:30:00"},
        {"two processes of one program: one row",
         {},
         {{{Me, "/usr/bin/firefox", 100, 10}, {Me, "/usr/bin/firefox", 200, 20}}},
         "alice|/usr/bin/firefox|300|30|2026-03-11 10:30:00"},
        {"programs without a name share one row without a name, holding the sum",
         {},
         {{{Me, "", 5, 1}, {Me, "", 7, 2}}, {{Me, "", 10, 3}, {Me, "", 7, 2}}},
         "alice||17|5|"},
        {"more than 4 GiB is kept to the byte",
         {},
         {{{Me, "/usr/bin/rsync", 5 * GiB + 7, 4 * GiB + 1}}},
         "alice|/usr/bin/rsync|5368709127|4294967297|2026-03-11 10:30:00"},
        {"another user's programs are not this user's",
         {},
         {{{Me + 1, "/usr/bin/curl", 100, 10}}},
         ""},
    };
    for (const TFlushCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        {
            // The cases share one database, so earlier rows must go. The inner block releases the
            // lock before the driver is used.
            TDBLock Lock(*DB);
            DB->ExecSQL(QStringLiteral("DELETE FROM application"));
        }
        // The driver is switched off first so that switching it on takes a new baseline. The sums
        // must be set before that, or they would count as new traffic.
        Driver->SetActive(false);
        SetApps(Case.AtActivation);
        Driver->SetActive(true);
        for (const std::vector<TWireApp>& Apps : Case.AtFlushes) {
            SetApps(Apps);
            Flush();
        }
        EXPECT_EQ(Rows(), QString::fromUtf8(Case.Rows));
        EXPECT_TRUE(Driver->PendingItems().empty());
    }
}

TEST_F(NFDriverTest, AFailedWriteKeepsTheItemsAndALaterOneWritesThemOnce)
{
    Driver->SetActive(true);
    {
        TDBLock Lock(*DB);
        // A TEMP trigger belongs to the connection that made it, so it has to be created through
        // DB, the connection the flush writes with. ABORT makes the insert fail and the flush
        // throw.
        DB->ExecSQL(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.application "
                                   "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    }
    SetApps({{Me, "/usr/bin/curl", 1000, 100}, {Me, "", 40, 4}});
    EXPECT_THROW(Flush(), ESQLiteException);
    EXPECT_EQ(Driver->PendingItems().size(), 2u);
    {
        TDBLock Lock(*DB);
        DB->ExecSQL(QStringLiteral("DROP TRIGGER refuse"));
    }
    // While the first 1000/100 still waits, curl grows by 500/50. The row must hold both parts,
    // 1500/150, and the unchanged nameless sum must be written once as 40/4.
    SetApps({{Me, "/usr/bin/curl", 1500, 150}, {Me, "", 40, 4}});
    Flush();
    Flush(); // nothing new: nothing is added again
    EXPECT_EQ(Rows(),
              QStringLiteral("alice||40|4|\nalice|/usr/bin/curl|1500|150|2026-03-11 10:30:00"));
    EXPECT_TRUE(Driver->PendingItems().empty());
}

TEST_F(NFDriverTest, ANewRunOfTheHelperCountsFromZeroAndIsANewBaseline)
{
    // Set before activation, so the first helper run receives these ranges; the request count at
    // the end depends on it.
    Driver->SetFilter({TIPAddrPair(TIPAddr(QStringLiteral("10.0.0.0")),
                                   TIPAddr(QStringLiteral("10.255.255.255")))});
    Helper->With([](TFakeHelper::TData& D) {
        D.State.WorldBytesIn = 5000;
        D.State.WorldBytesOut = 500;
    });
    SetApps({{Me, "/usr/bin/curl", 1000, 100}});
    Driver->SetActive(true);
    std::uint64_t In = 0, Out = 0;
    EXPECT_TRUE(Driver->ReadWorldCounters(In, Out));
    EXPECT_EQ(In, 5000u);
    EXPECT_EQ(Out, 500u);
    SetApps({{Me, "/usr/bin/curl", 1500, 150}});
    Flush();

    // Started anew: its world counters began again below the old ones, and
    // its sums from zero, though they already passed the old ones.
    Helper->DropConnections();
    // The new sum of 2000 is above the old 1500, so a falling counter cannot reveal the restart;
    // the generation does. The row becomes 500 + 2000 = 2500 in and 50 + 200 = 250 out. Taken as a
    // continuation, it would reach only 1000.
    Helper->With([](TFakeHelper::TData& D) {
        D.State.Generation = 2;
        D.State.WorldBytesIn = 40;
        D.State.WorldBytesOut = 4;
        D.Apps = {{Me, "/usr/bin/curl", 2000, 200}};
    });
    Flush(); // the connection broke here: nothing is read
    Flush();
    EXPECT_EQ(Rows(), QStringLiteral("alice|/usr/bin/curl|2500|250|2026-03-11 10:30:00"));
    // The first read after a restart fails once with the reason, so that nobody subtracts the old
    // world counters from the new, lower ones. The next read gives the new baseline.
    EXPECT_FALSE(Driver->ReadWorldCounters(In, Out));
    EXPECT_EQ(Driver->ReadProblem(), QStringLiteral("the helper started anew"));
    EXPECT_TRUE(Driver->ReadWorldCounters(In, Out));
    EXPECT_EQ(In, 40u);
    EXPECT_EQ(Out, 4u);
    // The new run has its default ranges: it was given ours again.
    EXPECT_EQ(Helper->With([](TFakeHelper::TData& D) { return D.FilterRequests; }), 2);
}

TEST_F(NFDriverTest, TheBlockIsAskedForAgainOnANewConnection)
{
    Driver->SetActive(true);
    Driver->SetBlocked(true);
    Driver->SetBlocked(true); // the quota says so every minute: asked once
    EXPECT_EQ(BlockRequests(), (std::vector<std::pair<int, bool>>{{1, true}}));

    Helper->DropConnections(); // and with the connection the block ended
    std::uint64_t In = 0, Out = 0;
    // Reading is what leads the driver to connect again, and that may take more than one read. The
    // limit of five makes a missing request fail below instead of looping for ever.
    for (int Second = 0; Second < 5 && BlockRequests().size() < 2; ++Second)
        Driver->ReadWorldCounters(In, Out);
    EXPECT_EQ(BlockRequests(), (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
    EXPECT_TRUE(Driver->BlockProblem().isEmpty());

    Driver->SetBlocked(false);
    // The release must go out on the second connection, the one that now holds the block.
    EXPECT_EQ(BlockRequests().back(), std::make_pair(2, false));
}

TEST_F(NFDriverTest, ARefusedBlockIsKeptAsTheProblem)
{
    Helper->With([](TFakeHelper::TData& D) { D.RefuseBlocking = true; });
    Driver->SetActive(true);
    Driver->SetBlocked(true);
    // Blocked tells what was asked for, not what took effect; the refusal shows only in
    // BlockProblem.
    EXPECT_TRUE(Driver->Blocked());
    EXPECT_EQ(Driver->BlockProblem(),
              QStringLiteral("the helper refused: blocking network access is for root and the "
                             "group tallbex"));
}

TEST_F(NFDriverTest, ActivationFailsWithTheReasonWhenNothingCountsPerApplication)
{
    struct TCase
    {
        const char* Name;
        bool HelperRuns;
        QString Reason;
    };
    // The case without a helper must stay last: it destroys the fixture's helper, which the start
    // of each round uses.
    const std::vector<TCase> Cases = {
        {"the helper cannot count", true,
         QStringLiteral("the helper counts no applications: no cgroup v2 hierarchy")},
        {"no helper", false, QStringLiteral("the helper tallbex-helper is not running")},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Helper->With([](TFakeHelper::TData& D) {
            D.State.Mode = TAppMode::Unavailable;
            D.State.Reason = "no cgroup v2 hierarchy";
        });
        if (!Case.HelperRuns)
            Helper.reset();
        // A driver of its own, built after the helper's state is set or the helper is gone.
        TNFDriver Filter(
            std::make_unique<THelperClient>(Dir.filePath(QStringLiteral("helper.sock"))), nullptr,
            &Clock);
        EXPECT_FALSE(Filter.IsInstalled());
        EXPECT_TRUE(Filter.UnavailableReason().startsWith(Case.Reason))
            << Filter.UnavailableReason().toStdString();
        // Caught by hand because the message is checked too; ADD_FAILURE covers an activation that
        // does not throw.
        try {
            Filter.SetActive(true);
            ADD_FAILURE() << "activated";
        } catch (const ENFDriverError& E) {
            EXPECT_TRUE(
                E.Message().startsWith(QStringLiteral("Driver operation error: ") + Case.Reason))
                << E.Message().toStdString();
        }
        EXPECT_FALSE(Filter.Active());
        EXPECT_FALSE(Filter.CanBlock());
    }
}

} // namespace
