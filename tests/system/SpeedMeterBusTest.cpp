// The speed meter's automation object as its clients see it: `tallbex
// --headless` in namespace A of ResidentRig.h, on a session bus of its own
// from dbus-run-session, driven with gdbus; its counts against the kernel's.
// The activation test installs the service file with -regserver and lets the
// bus start the program. Needs root, iproute2, dbus-run-session and gdbus.

#include "ResidentRig.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

namespace {

using namespace ResidentRig;

// A string of gdbus's output, which prints values as GVariant text:
// "(<'text'>,)" for a property, with C-style escapes.
QString VariantString(const QString& Output)
{
    // The reply's line, whatever else the bus printed around it.
    const qsizetype Open = Output.indexOf(QRegularExpression(QStringLiteral("\\(<['\"]"))) + 2;
    if (Open < 2)
        return QString();
    const QChar Quote = Output.at(Open);
    QString Text;
    for (qsizetype I = Open + 1; I < Output.size() && Output.at(I) != Quote; ++I) {
        QChar Char = Output.at(I);
        if (Char == QLatin1Char('\\') && I + 1 < Output.size()) {
            const QChar Next = Output.at(++I);
            switch (Next.toLatin1()) {
            case 't':
                Char = QLatin1Char('\t');
                break;
            case 'r':
                Char = QLatin1Char('\r');
                break;
            case 'n':
                Char = QLatin1Char('\n');
                break;
            case 'u':
                Char = QChar(Output.mid(I + 1, 4).toUShort(nullptr, 16));
                I += 4;
                break;
            default:
                Char = Next;
            }
        }
        Text += Char;
    }
    return Text;
}

// The bytes of a "Received" or "Sent" row, shown in plain bytes.
std::optional<std::uint64_t> RowBytes(const QString& Text, const QString& Caption)
{
    const QRegularExpression Row(QStringLiteral("(?:^|\\r\\n)%1\\t(\\d+) bytes\\r\\n")
                                     .arg(QRegularExpression::escape(Caption)));
    const QRegularExpressionMatch Match = Row.match(Text);
    if (!Match.hasMatch())
        return std::nullopt;
    return Match.captured(1).toULongLong();
}

class SpeedMeterBusTest : public TNamespaceTest<TTestNetwork>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        for (const char* Tool : {"dbus-run-session", "gdbus"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                GTEST_SKIP() << Tool << " is not installed (dbus-bin, libglib2.0-bin)";
        ASSERT_TRUE(FDir.isValid());
        File = FDir.filePath(QStringLiteral("Tallbex.db"));
    }
    void TearDown() override { StopMonitor(); }

    // SIGTERM to the program itself (dbus-run-session does not pass signals
    // on): it writes its buffer and ends, and the session ends its bus.
    void StopMonitor()
    {
        if (FMonitor.state() == QProcess::NotRunning)
            return;
        QFile PidFile(FDir.filePath(QStringLiteral("monitor.pid")));
        if (PidFile.open(QIODevice::ReadOnly)) {
            const pid_t Pid = static_cast<pid_t>(PidFile.readAll().trimmed().toInt());
            if (Pid > 0)
                ::kill(Pid, SIGTERM);
        }
        if (!FMonitor.waitForFinished(10000)) {
            ADD_FAILURE() << "the monitor did not end on SIGTERM";
            FMonitor.kill();
            FMonitor.waitForFinished();
        }
    }

    // The monitor on a session bus of its own, in namespace A: the bus's
    // address is written where the test finds it. Volumes are shown in
    // plain bytes, so the meter's text holds the exact counts.
    void StartMonitor()
    {
        PrepareDatabase(File);
        ASSERT_EQ(::Run(FindTool(QStringLiteral("sqlite3")),
                        {File, "INSERT INTO config VALUES('Main', 'VolumeUnit', '4'), "
                               "('Main', 'UseThousandSeparator', '0');"}),
                  0);
        const QString AddressFile = FDir.filePath(QStringLiteral("bus-address"));
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath("config"));
        Environment.insert(QStringLiteral("XDG_DATA_HOME"), FDir.filePath("data"));
        Environment.remove(QStringLiteral("DISPLAY"));
        Environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        FMonitor.setProcessEnvironment(Environment);
        FMonitor.setProcessChannelMode(QProcess::MergedChannels);
        FMonitor.start(FindTool(QStringLiteral("ip")),
                       {"netns", "exec", Net().A, FindTool(QStringLiteral("dbus-run-session")),
                        "--", "sh", "-c",
                        "echo $$ > \"$2\"; printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1\"; "
                        "shift 2; exec \"$@\"",
                        "sh", AddressFile, FDir.filePath(QStringLiteral("monitor.pid")),
                        BinDir() + QStringLiteral("/tallbex"), "--headless", "--db-dir",
                        FDir.path(), "--interface", "a0"});
        ASSERT_TRUE(FMonitor.waitForStarted());
        for (int Waited = 0; Waited < 10000; Waited += 100) {
            FOutput += QString::fromLocal8Bit(FMonitor.readAll());
            if (FOutput.contains(QLatin1String("recording usage in")))
                break;
            FMonitor.waitForReadyRead(100);
        }
        ASSERT_TRUE(FOutput.contains(QLatin1String("recording usage in"))) << FOutput.toStdString();
        QFile Address(AddressFile);
        ASSERT_TRUE(Address.open(QIODevice::ReadOnly));
        FAddress = QString::fromUtf8(Address.readAll());
        ASSERT_FALSE(FAddress.isEmpty());
    }

    // gdbus on the monitor's bus; its exit code, and its output in Output.
    int Gdbus(const QStringList& Args, QString* Output)
    {
        QProcess Process;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FAddress);
        Process.setProcessEnvironment(Environment);
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(FindTool(QStringLiteral("ip")),
                      QStringList{"netns", "exec", Net().A, FindTool(QStringLiteral("gdbus"))} +
                          Args);
        if (!Process.waitForFinished(30000))
            return -1;
        *Output = QString::fromLocal8Bit(Process.readAll());
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }
    int Call(const QString& Method, const QStringList& Args, QString* Output)
    {
        return Gdbus(QStringList{"call", "--session", "--dest", "org.tallbex.Tallbex",
                                 "--object-path", "/SpeedMeter", "--method",
                                 "org.tallbex.ISpeedMeter." + Method} +
                         Args,
                     Output);
    }
    QString Text()
    {
        QString Output;
        EXPECT_EQ(Gdbus({"call", "--session", "--dest", "org.tallbex.Tallbex", "--object-path",
                         "/SpeedMeter", "--method", "org.freedesktop.DBus.Properties.Get",
                         "org.tallbex.ISpeedMeter", "Text"},
                        &Output),
                  0)
            << Output.toStdString();
        return VariantString(Output);
    }

    QTemporaryDir FDir;
    QString File;
    QProcess FMonitor;
    QString FOutput;
    QString FAddress;
};

TEST_F(SpeedMeterBusTest, CountsWhatTheKernelCountedAndSavesTheSameText)
{
    StartMonitor();
    EXPECT_EQ(Text(), QStringLiteral("Speed meter is inactive"));

    QString Output;
    ASSERT_EQ(Call("Start", {}, &Output), 0) << Output.toStdString();
    Pause(1500);
    const TCounters Before = Net().Counters();
    SendExactly(Net().A, Net().B, AddrB, 300000);
    SendExactly(Net().B, Net().A, AddrA, 200000);
    Pause(3000);
    const TCounters Moved = Net().Counters() - Before;
    ASSERT_EQ(Call("Stop", {}, &Output), 0) << Output.toStdString();

    const QString Counted = Text();
    ASSERT_GT(Moved.In, 200000u);
    ASSERT_GT(Moved.Out, 300000u);
    EXPECT_EQ(RowBytes(Counted, "Received"), Moved.In) << Counted.toStdString();
    EXPECT_EQ(RowBytes(Counted, "Sent"), Moved.Out) << Counted.toStdString();
    EXPECT_EQ(RowBytes(Counted, "Total Data Transferred"), Moved.Total());
    EXPECT_TRUE(
        Counted.contains(QRegularExpression(QStringLiteral("\r\nElapsed time: 00:00:0\\d$"))))
        << Counted.toStdString();

    // Stopped, the figures hold still: the file has the same text.
    const QString Saved = FDir.filePath(QStringLiteral("meter.txt"));
    ASSERT_EQ(Call("SaveToFile", {Saved}, &Output), 0) << Output.toStdString();
    QFile SavedFile(Saved);
    ASSERT_TRUE(SavedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(SavedFile.readAll()), Counted + QStringLiteral("\r\n"));

    EXPECT_NE(Call("SaveToFile", {"meter.txt"}, &Output), 0);
    EXPECT_TRUE(Output.contains(QLatin1String("org.freedesktop.DBus.Error.InvalidArgs")))
        << Output.toStdString();
    EXPECT_NE(Call("SaveToFile", {FDir.filePath("no-such-folder/meter.txt")}, &Output), 0);
    EXPECT_TRUE(Output.contains(QLatin1String("org.freedesktop.DBus.Error.Failed")))
        << Output.toStdString();

    // Reset zeroes the figures; Start counts from zero again.
    ASSERT_EQ(Call("Reset", {}, &Output), 0) << Output.toStdString();
    EXPECT_EQ(RowBytes(Text(), "Received"), 0u);
    EXPECT_TRUE(Text().endsWith(QLatin1String("Elapsed time: 00:00:00")));
}

// A change of addresses makes a second without a valid reading: the meter
// counts it as nothing, as the usage record does, and never counts the
// second before it again. Over the meter's run both hold the same bytes.
TEST_F(SpeedMeterBusTest, CountsTheSecondsTheUsageRecordCountsAcrossALinkChange)
{
    StartMonitor();
    QString Output;
    ASSERT_EQ(Call("Start", {}, &Output), 0) << Output.toStdString();
    {
        TSteadyTransfer Transfer(Net());
        Pause(3000);
        ASSERT_EQ(Net().Ip({"-n", Net().A, "addr", "add", QStringLiteral("%1/24").arg(OtherAddrA),
                            "dev", "a0"}),
                  QString());
        Pause(3000);
    }
    Pause(2000);
    ASSERT_EQ(Call("Stop", {}, &Output), 0) << Output.toStdString();
    const QString Counted = Text();
    Pause(1500);
    StopMonitor();
    EXPECT_EQ(Net().Ip({"-n", Net().A, "addr", "del", QStringLiteral("%1/24").arg(OtherAddrA),
                        "dev", "a0"}),
              QString());

    const TCounters Recorded = RecordedTotal(File);
    ASSERT_GT(Recorded.Out, 3 * Rate) << "the transfer did not run";
    EXPECT_EQ(RowBytes(Counted, "Received"), Recorded.In) << Counted.toStdString();
    EXPECT_EQ(RowBytes(Counted, "Sent"), Recorded.Out) << Counted.toStdString();
}

// -regserver writes the activation file; a call to the bus name then starts
// the program, whose object answers; -unregserver removes the file again.
TEST(SpeedMeterActivationTest, RegisteredServiceIsStartedByTheBus)
{
    for (const char* Tool : {"dbus-run-session", "gdbus"})
        if (FindTool(QString::fromLatin1(Tool)).isEmpty())
            GTEST_SKIP() << Tool << " is not installed (dbus-bin, libglib2.0-bin)";
    const QString Program = BuiltProgram(QStringLiteral("tallbex"));
    ASSERT_TRUE(QFile::exists(Program)) << Program.toStdString();
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // The bus reads the service file's command line with its own quoting
    // rules: a folder name with blanks, both quotes, a dollar and a backslash.
    const QString DBDir = Dir.filePath(QStringLiteral("it's \"$HOME\" \\data"));
    const QString DataHome = Dir.filePath(QStringLiteral("data"));
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("XDG_DATA_HOME"), DataHome);
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir.filePath(QStringLiteral("run")));
    QDir().mkpath(Dir.filePath(QStringLiteral("run")));
    QFile(Dir.filePath(QStringLiteral("run")))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Environment.remove(QStringLiteral("DISPLAY"));
    Environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    Environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    const auto RunProgram = [&](const QString& Command, const QStringList& Args, QString* Output) {
        QProcess Process;
        Process.setProcessEnvironment(Environment);
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(Command, Args);
        if (!Process.waitForFinished(60000))
            return -1;
        *Output = QString::fromLocal8Bit(Process.readAll());
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    };

    QString Output;
    ASSERT_EQ(RunProgram(Program, {"-regserver", "--db-dir", DBDir}, &Output), 0)
        << Output.toStdString();
    const QString ServiceFile =
        DataHome + QStringLiteral("/dbus-1/services/org.tallbex.Tallbex.service");
    ASSERT_TRUE(QFile::exists(ServiceFile)) << Output.toStdString();

    // Inside one session: the call activates the program; the program is
    // then asked for its process and ended, so nothing outlives the bus.
    const QString Script = QStringLiteral(
        "gdbus call --session --dest org.tallbex.Tallbex --object-path /SpeedMeter "
        "--method org.freedesktop.DBus.Properties.Get org.tallbex.ISpeedMeter Text || exit 3\n"
        "pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path "
        "/org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID "
        "org.tallbex.Tallbex | sed -e 's/.*uint32 \\([0-9]*\\).*/\\1/')\n"
        "kill \"$pid\" || exit 4\n"
        "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done\n");
    ASSERT_EQ(RunProgram(FindTool(QStringLiteral("dbus-run-session")), {"--", "sh", "-c", Script},
                         &Output),
              0)
        << Output.toStdString();
    EXPECT_EQ(VariantString(Output), QStringLiteral("Speed meter is inactive"))
        << Output.toStdString();
    EXPECT_TRUE(QFile::exists(DBDir + QStringLiteral("/Tallbex.db")))
        << "the started program did not use the registered database folder";

    ASSERT_EQ(RunProgram(Program, {"-unregserver"}, &Output), 0) << Output.toStdString();
    EXPECT_FALSE(QFile::exists(ServiceFile));
}

} // namespace
