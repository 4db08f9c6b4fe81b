// The resident monitor `tallbex` as a program, against the kernel's own
// counters, in the two namespaces of ResidentRig.h. Needs root (namespaces, sysctls) and iproute2,
// skipped otherwise; and the tools scripts/install-deps brings for tests: ethtool, nc (OpenBSD),
// sqlite3.

#include "ResidentRig.h"

#include <ostream>
#include <sys/stat.h>

namespace {

using namespace ResidentRig;

class ResidentTest : public TNamespaceTest<TTestNetwork>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (NetworkReady()) {
            ASSERT_TRUE(FDir.isValid());
            File = FDir.filePath(QStringLiteral("Tallbex.db"));
        }
    }

    // Started, and its first reading of the counters taken.
    void StartMonitor(TResidentProcess& Monitor)
    {
        Monitor.Start(Net().A, FDir.path());
        ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
        Pause(2000);
    }

    QTemporaryDir FDir;
    QString File;
};

TEST_F(ResidentTest, RecordsExactlyWhatTheKernelCounted)
{
    PrepareDatabase(File);
    TResidentProcess Monitor;
    StartMonitor(Monitor);
    const TCounters Before = Net().Counters();
    SendExactly(Net().A, Net().B, AddrB, 3000000);
    SendExactly(Net().B, Net().A, AddrA, 2000000);
    Pause(3000);
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const TCounters Moved = Net().Counters() - Before;

    ASSERT_GT(Moved.Out, 3000000u);
    ASSERT_GT(Moved.In, 2000000u);
    const TCounters Recorded = RecordedTotal(File);
    EXPECT_EQ(Recorded.In, Moved.In);
    EXPECT_EQ(Recorded.Out, Moved.Out);
}

// A change of links or addresses drops the second in which it is noticed,
// and the next reading is only a new baseline: at most two seconds of
// traffic per notice are lost, and never is more recorded than moved.
struct TLinkEvent
{
    const char* Name;
    int Notices; // changes the program is told about
    // Does it; the counters of a link it removed, if it did.
    std::optional<TCounters> (*Apply)(TTestNetwork& Net);
};

const TLinkEvent LinkEvents[] = {
    {"LinkDownAndUp", 2,
     [](TTestNetwork& Net) -> std::optional<TCounters> {
         EXPECT_EQ(Net.Ip({"-n", Net.A, "link", "set", "a0", "down"}), QString());
         Pause(1000);
         EXPECT_EQ(Net.Ip({"-n", Net.A, "link", "set", "a0", "up"}), QString());
         EXPECT_EQ(Net.StaticNeighbours(), QString());
         return std::nullopt;
     }},
    {"AddressAdded", 1,
     [](TTestNetwork& Net) -> std::optional<TCounters> {
         EXPECT_EQ(Net.Ip({"-n", Net.A, "addr", "add", QStringLiteral("%1/24").arg(OtherAddrA),
                           "dev", "a0"}),
                   QString());
         return std::nullopt;
     }},
    {"InterfaceRecreated", 2,
     [](TTestNetwork& Net) -> std::optional<TCounters> {
         TLinkRemovalWatch WatchA(Net.A), WatchB(Net.B);
         EXPECT_EQ(Net.Ip({"-n", Net.A, "link", "del", "a0"}), QString());
         // What a veth end received is what its peer sent; with the pair
         // torn apart only the peer's own notice still knows it.
         const auto LastA = WatchA.Removed("a0");
         const auto LastB = WatchB.Removed("b0");
         EXPECT_EQ(Net.CreateLink(), QString());
         if (!LastA || !LastB) {
             ADD_FAILURE() << "no removal notice with counters";
             return TCounters{};
         }
         return TCounters{LastB->tx_bytes, LastA->tx_bytes};
     }},
};

void PrintTo(const TLinkEvent& Event, std::ostream* Stream)
{
    *Stream << Event.Name;
}

class ResidentLinkEventTest : public ResidentTest, public ::testing::WithParamInterface<TLinkEvent>
{
};

TEST_P(ResidentLinkEventTest, CostsAtMostTwoSecondsPerNoticeAndNeverOvercounts)
{
    const TLinkEvent& Event = GetParam();
    PrepareDatabase(File);
    TResidentProcess Monitor;
    StartMonitor(Monitor);
    const TCounters Before = Net().Counters();
    TSteadyTransfer Transfer(Net());
    Pause(3000);
    const std::optional<TCounters> Removed = Event.Apply(Net());
    const TCounters AfterEvent = Net().Counters();
    Pause(7000);
    Transfer.Stop();
    Pause(3000);
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const TCounters End = Net().Counters();
    // A recreated link counts from nothing again.
    const TCounters Moved = Removed ? (*Removed - Before) + End : End - Before;

    // Per notice: two seconds at the bucket's rate plus a full bucket; a
    // fifth of a second more for a tick the busy machine ran late; and A's
    // acknowledgements, at most one 66-byte frame per 1514-byte one received
    // by B (under 5 %). A third lost second would exceed it.
    const std::uint64_t Allowance = Event.Notices * (2 * Rate + Rate / 5 + Burst) * 105 / 100;
    // Without it the allowance would hide a monitor that stopped counting.
    ASSERT_GT((End - AfterEvent).Total(), Allowance) << "the transfer did not go on";

    const TCounters Recorded = RecordedTotal(File);
    EXPECT_LE(Recorded.In, Moved.In);
    EXPECT_LE(Recorded.Out, Moved.Out);
    EXPECT_LE(Moved.Total() - Recorded.Total(), Allowance)
        << "moved " << Moved.Total() << ", recorded " << Recorded.Total() << "\n"
        << Monitor.Errors();
}

INSTANTIATE_TEST_SUITE_P(Events, ResidentLinkEventTest, ::testing::ValuesIn(LinkEvents),
                         [](const ::testing::TestParamInfo<TLinkEvent>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(ResidentTest, TwoUsersOnOneDatabaseRecordTrafficOnceAndTakeOver)
{
    const passwd* Nobody = getpwnam("nobody");
    if (!Nobody || FindTool(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs the user nobody and setpriv";
    // Either user writes the file; SQLite gives its -wal and -shm files the
    // database's own mode and owner.
    const auto Shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    ASSERT_TRUE(QFile::setPermissions(FDir.path(), Shared | QFileDevice::ExeOwner |
                                                       QFileDevice::ExeGroup |
                                                       QFileDevice::ExeOther));
    PrepareDatabase(File);
    ASSERT_TRUE(QFile::setPermissions(File, Shared));
    const QString OtherUser = QString::fromLocal8Bit(Nobody->pw_name);

    // Root's instance writes, the other user's only samples. The reader ends
    // first, so anything it held would reach the file.
    TResidentProcess Writer, Reader;
    StartMonitor(Writer);
    Reader.Start(Net().A, FDir.path(), Nobody);
    ASSERT_TRUE(Reader.WaitFor(QStringLiteral("measuring a0"))) << Reader.Errors();
    Pause(2000);
    const TCounters Before = Net().Counters();
    SendExactly(Net().A, Net().B, AddrB, 2000000);
    SendExactly(Net().B, Net().A, AddrA, 1000000);
    Pause(3000);
    ASSERT_EQ(Reader.Stop(), 0) << Reader.Errors();
    ASSERT_EQ(Writer.Stop(), 0) << Writer.Errors();
    const TCounters Moved = Net().Counters() - Before;
    const TCounters Once = RecordedTotal(File);
    EXPECT_EQ(Once.In, Moved.In);
    EXPECT_EQ(Once.Out, Moved.Out);
    EXPECT_EQ(RecordedUsage(File).count(OtherUser), 0u) << "the reader wrote\n" << Reader.Errors();

    // The writer dies during a transfer without writing its buffer; the
    // other user's instance takes over.
    TResidentProcess Killed, Heir;
    StartMonitor(Killed);
    Heir.Start(Net().A, FDir.path(), Nobody);
    ASSERT_TRUE(Heir.WaitFor(QStringLiteral("measuring a0"))) << Heir.Errors();
    Pause(2000);
    const TCounters Start = Net().Counters();
    TSteadyTransfer Transfer(Net());
    Pause(3000);
    Killed.Kill();
    ASSERT_TRUE(Heir.WaitFor(QStringLiteral("recording usage in"))) << Heir.Errors();
    Pause(2000);
    const TCounters TakenOver = Net().Counters();
    Pause(3000);
    Transfer.Stop();
    Pause(3000);
    ASSERT_EQ(Heir.Stop(), 0) << Heir.Errors();
    const TCounters End = Net().Counters();

    const TCounters Grown = RecordedTotal(File) - Once;
    const TCounters Span = End - Start;
    EXPECT_LE(Grown.In, Span.In) << "counted twice";
    EXPECT_LE(Grown.Out, Span.Out) << "counted twice";
    // Everything from two seconds after the takeover on is the heir's.
    const std::map<QString, TCounters> After = RecordedUsage(File);
    const TCounters HeirRecorded = After.count(OtherUser) != 0 ? After.at(OtherUser) : TCounters{};
    const TCounters SinceTakeOver = End - TakenOver;
    ASSERT_GT(SinceTakeOver.Out, Rate) << "the transfer did not go on";
    EXPECT_GE(HeirRecorded.In, SinceTakeOver.In);
    EXPECT_GE(HeirRecorded.Out, SinceTakeOver.Out);
}

// The file was made 0644 by root in a folder every user may write: another
// user's instance can take the lock but not write the file. When root's
// instance dies it must not take the writer role, so that root's next
// instance records from its start exactly what the kernel counted.
TEST_F(ResidentTest, AnInstanceThatCannotWriteTheFileNeverTakesTheWriterRole)
{
    const passwd* Nobody = getpwnam("nobody");
    if (!Nobody || FindTool(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs the user nobody and setpriv";
    ASSERT_EQ(::chmod(FDir.path().toLocal8Bit().constData(), 0777), 0);
    PrepareDatabase(File);
    ASSERT_EQ(::chmod(File.toLocal8Bit().constData(), 0644), 0);

    TResidentProcess First, Other;
    StartMonitor(First);
    Other.Start(Net().A, FDir.path(), Nobody);
    ASSERT_TRUE(Other.WaitFor(QStringLiteral("another instance records usage in")))
        << Other.Errors();
    First.Kill();
    // It takes the lock, finds that it may not write the file, and lets go.
    ASSERT_TRUE(Other.WaitFor(QStringLiteral("this instance cannot write %1 (%1: Permission "
                                             "denied), so it does not record usage")
                                  .arg(File)))
        << Other.Errors();
    const TCounters Base = RecordedTotal(File);

    TResidentProcess Second;
    StartMonitor(Second);
    const TCounters Before = Net().Counters();
    SendExactly(Net().A, Net().B, AddrB, 2000000);
    SendExactly(Net().B, Net().A, AddrA, 1000000);
    Pause(3000);
    ASSERT_EQ(Other.Stop(), 0) << Other.Errors();
    ASSERT_EQ(Second.Stop(), 0) << Second.Errors();
    const TCounters Moved = Net().Counters() - Before;

    const TCounters Recorded = RecordedTotal(File) - Base;
    EXPECT_EQ(Recorded.In, Moved.In);
    EXPECT_EQ(Recorded.Out, Moved.Out);
    EXPECT_EQ(Other.Errors().find("recording usage"), std::string::npos) << Other.Errors();
    EXPECT_EQ(Other.Errors().find("usage could not be written"), std::string::npos)
        << Other.Errors();
}

} // namespace
