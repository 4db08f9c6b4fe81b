// tallbex-test-writer DBFILE NAME SECONDS
//
// One instance sharing a usage database with others, for the tests of the
// single-writer arbitration. It opens the database and waits for the writer
// role, which it takes only when it can write the file, as the monitor does;
// prints "ready" once both are open, "writer" when it gets the role, and
// "cannot write: REASON" whenever the reason it was refused changes.
// While it is the writer it books 1 received byte for user NAME in the
// current hour every 50 ms, each in a transaction of its own; otherwise it
// writes nothing. After SECONDS seconds or on SIGTERM it prints "writes N",
// the number of transactions it committed.

#include "core/DateTimeText.h"
#include "store/AccountingPeriods.h"
#include "store/DiskDB.h"
#include "store/MultiUserSync.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

volatile std::sig_atomic_t Stopping = 0;

void OnTerminate(int)
{
    Stopping = 1;
}

void Say(const char* Text)
{
    std::printf("%s\n", Text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tallbex-test-writer DBFILE NAME SECONDS\n");
        return 2;
    }
    std::signal(SIGTERM, OnTerminate);
    const QString FileName = QString::fromLocal8Bit(argv[1]);
    const QString UserName = QString::fromLocal8Bit(argv[2]);
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));

    long Writes = 0;
    int Result = 0;
    try {
        TDiskDB DB(FileName);
        TMultiUserSync Sync(TMultiUserSync::LockFileFor(FileName),
                            [&DB] { return DB.WriteProblem(); });
        Say("ready");
        bool Announced = false;
        QString Refused;
        while (!Stopping && std::chrono::steady_clock::now() < End) {
            if (const QString Problem = Sync.WriteProblem(); Problem != Refused) {
                Refused = Problem;
                if (!Problem.isEmpty())
                    Say(("cannot write: " + Problem).toLocal8Bit().constData());
            }
            if (Sync.CanWrite()) {
                if (!Announced) {
                    Say("writer");
                    Announced = true;
                }
                const QDateTime Now = ShiftedNow();
                TDBLock Lock(DB);
                TTransaction Transaction(DB);
                DB.FlushData(UserName, DayNumber(Now.date()), Now.time().hour(), 1, 0, 0, true);
                Transaction.Commit();
                ++Writes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "tallbex-test-writer: %s\n", E.what());
        Result = 1;
    }
    std::printf("writes %ld\n", Writes);
    std::fflush(stdout);
    return Result;
}
