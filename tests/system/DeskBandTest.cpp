// The desk-band feed of the resident monitor on a veth link with known
// traffic, read by a Python reader written from the byte layout alone and by
// tallbex-band --json: every point they see is one of the monitor's seconds,
// so their sums equal the kernel's counters and the recorded usage. Needs root
// and the tools of ResidentRig.h, skipped otherwise.

#include "ResidentRig.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

using namespace ResidentRig;

// A program whose standard output is read line by line as JSON.
class TJsonLines final
{
public:
    void Start(const QString& Program, const QStringList& Args)
    {
        FProcess.start(Program, Args);
        ASSERT_TRUE(FProcess.waitForStarted()) << FProcess.errorString().toStdString();
    }
    ~TJsonLines()
    {
        FProcess.closeWriteChannel(); // the Python reader ends on it
        if (!FProcess.waitForFinished(3000)) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    // Waits up to TimeoutMs for a line, after those already matched, that
    // satisfies Match; returns it, or an empty object.
    QJsonObject WaitFor(const std::function<bool(const QJsonObject&)>& Match, int TimeoutMs = 10000)
    {
        QElapsedTimer Clock;
        Clock.start();
        while (true) {
            while (FNext < Lines.size()) {
                const QJsonObject& Line = Lines.at(FNext++);
                if (Match(Line))
                    return Line;
            }
            if (Clock.elapsed() > TimeoutMs || FProcess.state() == QProcess::NotRunning)
                return {};
            FProcess.waitForReadyRead(100);
            while (FProcess.canReadLine()) {
                const QByteArray Text = FProcess.readLine();
                QJsonParseError Error;
                const QJsonDocument Doc = QJsonDocument::fromJson(Text, &Error);
                EXPECT_EQ(Error.error, QJsonParseError::NoError) << Text.toStdString();
                Lines.push_back(Doc.object());
                Raw += Text;
            }
        }
    }
    std::string Errors() { return FProcess.readAllStandardError().toStdString(); }

    QList<QJsonObject> Lines;
    QByteArray Raw; // the lines as printed

private:
    QProcess FProcess;
    qsizetype FNext = 0;
};

std::uint64_t Number(const QJsonObject& O, const char* Key)
{
    return static_cast<std::uint64_t>(O.value(QLatin1String(Key)).toInteger());
}

bool IsPoint(const QJsonObject& O)
{
    return O.contains(QStringLiteral("stamp"));
}

class DeskBandTest : public TNamespaceTest<TTestNetwork>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        ASSERT_TRUE(FDir.isValid());
        File = FDir.filePath(QStringLiteral("Tallbex.db"));
        Runtime = FDir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(Runtime));
        ASSERT_EQ(::chmod(Runtime.toLocal8Bit().constData(), 0700), 0);
        FRuntimeEnv.Set(Runtime);
        PrepareDatabase(File);
        ASSERT_EQ(::Run(FindTool(QStringLiteral("sqlite3")),
                      {File, "INSERT INTO config VALUES('Graph', 'ColorDataIn', '255'), "
                             "('Graph', 'LineStep', '5');"}),
                  0);
    }

    QTemporaryDir FDir;
    QString File;
    QString Runtime;
    TEnvGuard FRuntimeEnv{"XDG_RUNTIME_DIR"};
};

} // namespace

TEST_F(DeskBandTest, OutsideReadersSeeTheMonitorsSeconds)
{
    const QString Folder = Runtime + QStringLiteral("/tallbex");
    TJsonLines Band;
    Band.Start(BinDir() + QStringLiteral("/tallbex-band"), {"--json"});
    const auto NotRunning = [](const QJsonObject& O) {
        return O.value(QStringLiteral("class")).toString() == QStringLiteral("not-running") &&
               O.value(QStringLiteral("text")).toString() == QStringLiteral("not running");
    };
    ASSERT_FALSE(Band.WaitFor(NotRunning).isEmpty()) << Band.Errors();

    TResidentProcess Monitor;
    Monitor.Start(Net().A, FDir.path());
    TJsonLines Reader;
    Reader.Start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TALLBEX_DESK_BAND_READER), Folder});
    const QJsonObject Prefs = Reader.WaitFor([](const QJsonObject& O) { return !IsPoint(O); });
    ASSERT_FALSE(Prefs.isEmpty()) << Reader.Errors() << Monitor.Errors();
    EXPECT_EQ(Number(Prefs, "command"), 1u);
    EXPECT_EQ(Number(Prefs, "ColorIn"), 255u);
    EXPECT_EQ(Number(Prefs, "LineStep"), 5u);
    EXPECT_EQ(Number(Prefs, "FontSize"), 8u);

    // Sampling: two points, the link quiet.
    for (int I = 0; I < 2; ++I)
        ASSERT_FALSE(Reader.WaitFor(IsPoint).isEmpty()) << Reader.Errors() << Monitor.Errors();
    const qsizetype First = Reader.Lines.size();
    const TCounters Before = Net().Counters();
    SendExactly(Net().A, Net().B, AddrB, 300000);
    SendExactly(Net().B, Net().A, AddrA, 200000);
    // Quiet again: two empty seconds in a row after the traffic.
    int Empty = 0;
    while (Empty < 2) {
        const QJsonObject P = Reader.WaitFor(IsPoint);
        ASSERT_FALSE(P.isEmpty()) << Reader.Errors();
        Empty = Number(P, "in") + Number(P, "out") == 0 ? Empty + 1 : 0;
    }
    const TCounters Moved = Net().Counters() - Before;
    TCounters Fed;
    std::map<std::uint64_t, TCounters> ByStamp;
    for (qsizetype I = 0; I < Reader.Lines.size(); ++I) {
        const QJsonObject& P = Reader.Lines.at(I);
        if (!IsPoint(P))
            continue;
        ByStamp[Number(P, "stamp")] = {Number(P, "in"), Number(P, "out")};
        if (I >= First)
            Fed = Fed + TCounters{Number(P, "in"), Number(P, "out")};
    }
    ASSERT_GT(Moved.Out, 300000u);
    ASSERT_GT(Moved.In, 200000u);
    EXPECT_EQ(Fed.In, Moved.In);
    EXPECT_EQ(Fed.Out, Moved.Out);
    const QString Hint = Reader.Lines.last().value(QStringLiteral("hint")).toString();
    EXPECT_TRUE(Hint.contains(QStringLiteral("a0"))) << Hint.toStdString(); // the tooltip names the source

    // The band's lines carry the same seconds, and the same tooltip.
    const std::uint64_t LastStamp = Number(Reader.Lines.last(), "stamp");
    ASSERT_FALSE(Band.WaitFor([&](const QJsonObject& O) { return Number(O, "stamp") == LastStamp; })
                     .isEmpty())
        << Band.Errors();
    // Every second the Python reader saw from the traffic on, the band printed.
    std::map<std::uint64_t, TCounters> Printed;
    for (const QJsonObject& Line : Band.Lines)
        if (Line.contains(QStringLiteral("stamp")))
            Printed[Number(Line, "stamp")] = {Number(Line, "in"), Number(Line, "out")};
    TCounters BandSum;
    int Compared = 0;
    for (qsizetype I = First; I < Reader.Lines.size(); ++I) {
        const std::uint64_t Stamp = Number(Reader.Lines.at(I), "stamp");
        const auto Found = Printed.find(Stamp);
        ASSERT_NE(Found, Printed.end()) << "no line for the point at " << Stamp;
        EXPECT_EQ(Found->second.In, ByStamp[Stamp].In);
        EXPECT_EQ(Found->second.Out, ByStamp[Stamp].Out);
        BandSum = BandSum + Found->second;
        ++Compared;
    }
    EXPECT_GE(Compared, 3);
    EXPECT_EQ(BandSum.In, Moved.In);
    EXPECT_EQ(BandSum.Out, Moved.Out);
    EXPECT_EQ(Band.Lines.last().value(QStringLiteral("tooltip")).toString(),
              QString(Hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    // Python's json reads every line with the keys and types waybar expects.
    QTemporaryFile Printout;
    ASSERT_TRUE(Printout.open());
    Printout.write(Band.Raw);
    Printout.close();
    QString Checked;
    EXPECT_EQ(::Run(QStringLiteral("/usr/bin/python3"),
                    {"-c",
                     "import json,sys\n"
                     "for l in open(sys.argv[1], encoding='utf-8'):\n"
                     "  o = json.loads(l)\n"
                     "  assert isinstance(o['text'], str) and isinstance(o['tooltip'], str)\n"
                     "  assert o['class'] in ('active', 'idle', 'not-running')\n"
                     "  assert 0 <= o['percentage'] <= 100\n"
                     "  if 'in' in o: assert o['text'] and o['in'] >= 0 and o['out'] >= 0\n",
                     Printout.fileName()},
                    &Checked),
              0)
        << Checked.toStdString();

    // The recorded usage is the same seconds again.
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const TCounters Recorded = RecordedTotal(File);
    EXPECT_EQ(Recorded.In, Moved.In);
    EXPECT_EQ(Recorded.Out, Moved.Out);

    // The band says so while the monitor is gone, and follows its next start.
    ASSERT_FALSE(Band.WaitFor(NotRunning).isEmpty()) << Band.Errors();
    TResidentProcess Again;
    Again.Start(Net().A, FDir.path());
    ASSERT_FALSE(Band.WaitFor([](const QJsonObject& O) {
                         return O.value(QStringLiteral("class")).toString() == QStringLiteral("idle");
                     })
                     .isEmpty())
        << Band.Errors() << Again.Errors();
    ASSERT_EQ(Again.Stop(), 0) << Again.Errors();
}
