// The resident monitor with its windows, on a private X server (Xvfb) with a
// real tray host (trayer), measuring the namespace link of ResidentRig.h
// while A sends steadily: the screen is photographed with ImageMagick and the
// graph window and the tray icon are checked pixel by pixel; the global hot
// key is sent with xdotool. The last screenshot is kept as
// desktop-screenshot.png in the build folder. Needs root (namespaces) and the
// X tools scripts/install-deps brings for tests; skipped otherwise.

#include "ResidentRig.h"

#include <QDeadlineTimer>
#include <QImage>

namespace {

using namespace ResidentRig;

// Settings of the test: the graph at a known place with solid colours, the
// tray graph as thick bars, Ctrl+Alt+N as the graph hot key (0x4E | Ctrl |
// Alt), and a language, so that no set-up wizard waits for an answer.
constexpr int GraphLeft = 100, GraphTop = 120;
constexpr int GraphHotKey = 0x4E | 0x4000 | 0x8000;

const QRgb Back = qRgb(220, 220, 220);   // ColorBack
const QRgb Upload = qRgb(139, 0, 0);     // ColorDataOut
const QRgb Download = qRgb(85, 107, 47); // ColorDataIn
const QRgb Both = qRgb(255, 140, 0);     // ColorDataBoth

void PrepareDesktopDatabase(const QString& File, bool ShowGraph)
{
    PrepareDatabase(File);
    const QString Rows =
        QStringLiteral("INSERT INTO config VALUES('Main','UserLanguage','English'),"
                       "('Main','DisplayOnStartup','%1'),('Main','EnableGradient','0'),"
                       "('AutoUpdate','QueryForAutoCheck','0'),('Graph','ShowInTray','1'),"
                       "('Graph','GraphIconType','1'),('Graph','Left','%2'),"
                       "('Graph','Top','%3'),('Graph','GraphShortCut','%4');")
            .arg(ShowGraph ? 1 : 0)
            .arg(GraphLeft)
            .arg(GraphTop)
            .arg(GraphHotKey);
    ASSERT_EQ(Run(FindTool(QStringLiteral("sqlite3")), {File, Rows}), 0);
}

// A private X server, and optionally a tray host on it.
class TXServer final
{
public:
    // Empty on success, else why not.
    QString Start()
    {
        for (const char* Tool : {"Xvfb", "xdotool", "trayer", "import", "xdpyinfo"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                return QStringLiteral("the %1 tool is not installed").arg(QLatin1String(Tool));
        // The monitor runs in another network namespace, where the server's
        // abstract socket is not seen: it reaches the server by its socket in
        // /tmp alone. A display just given up may still have the socket of
        // the server that had it for a moment, which the next server would
        // not get, so displays are not taken lowest first (as -displayfd
        // does) but from a place of this process's own; a display whose lock
        // another server holds makes Xvfb end, and the next one is tried.
        FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int First = 200 + static_cast<int>(getpid() % 500);
        for (int Attempt = 0; Attempt < 50; ++Attempt) {
            Display = QStringLiteral(":%1").arg(First + Attempt * 7);
            FServer.start(FindTool(QStringLiteral("Xvfb")),
                          {Display, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
            if (!FServer.waitForStarted())
                break;
            for (QDeadlineTimer Deadline(30000);
                 !Deadline.hasExpired() && FServer.state() == QProcess::Running; Pause(50))
                if (X({FindTool(QStringLiteral("xdpyinfo"))}) == 0 &&
                    QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + Display.mid(1)))
                    return QString();
            if (FServer.state() == QProcess::Running)
                break;
            FServer.waitForFinished();
        }
        FServer.kill();
        FServer.waitForFinished();
        return QStringLiteral("no X server could be started");
    }

    void StartTray()
    {
        FTray.setProcessEnvironment(Environment());
        FTray.setStandardOutputFile(QProcess::nullDevice());
        FTray.setStandardErrorFile(QProcess::nullDevice());
        FTray.start(FindTool(QStringLiteral("trayer")),
                    {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                     "--height", "28", "--transparent", "false"});
        FTray.waitForStarted();
        // Ready once its panel is mapped; a tray host that comes later is
        // taken up by the program too.
        for (QDeadlineTimer Deadline(30000);
             !Deadline.hasExpired() &&
             X({FindTool(QStringLiteral("xdotool")), "search", "--onlyvisible", "--class",
                "trayer"}) != 0;)
            Pause(100);
    }

    ~TXServer()
    {
        for (QProcess* Process : {&FTray, &FServer})
            if (Process->state() != QProcess::NotRunning) {
                Process->terminate();
                if (!Process->waitForFinished(3000)) {
                    Process->kill();
                    Process->waitForFinished();
                }
            }
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment Result = QProcessEnvironment::systemEnvironment();
        Result.insert(QStringLiteral("DISPLAY"), Display);
        Result.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return Result;
    }

    // Runs an X client to its end; its exit code.
    int X(const QStringList& Command, QString* Output = nullptr) const
    {
        QProcess Process;
        Process.setProcessEnvironment(Environment());
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(Command.first(), Command.mid(1));
        if (!Process.waitForFinished(20000))
            return -1;
        if (Output)
            *Output = QString::fromLocal8Bit(Process.readAll());
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }

    QImage Screenshot(const QString& File) const
    {
        X({FindTool(QStringLiteral("import")), "-window", "root", File});
        return QImage(File).convertToFormat(QImage::Format_RGB32);
    }

    // The shown windows of the program whose title begins with Title (all
    // its shown windows when Title is empty).
    int VisibleWindows(const QString& Title = QString()) const
    {
        QString Output;
        const QStringList Args = Title.isEmpty()
                                     ? QStringList{FindTool(QStringLiteral("xdotool")), "search",
                                                   "--onlyvisible", "--class", "tallbex"}
                                     : QStringList{FindTool(QStringLiteral("xdotool")), "search",
                                                   "--onlyvisible", "--name", "^" + Title};
        X(Args, &Output);
        return static_cast<int>(Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
    }

    // Waits for the number of such windows to be Count; the limit only keeps
    // a broken program from holding the test up.
    bool WaitForWindows(int Count, const QString& Title = QString(), bool AtLeast = false) const
    {
        for (int Waited = 0; Waited < 30000; Waited += 200) {
            const int Shown = VisibleWindows(Title);
            if (Shown == Count || (AtLeast && Shown > Count))
                return true;
            Pause(200);
        }
        return false;
    }

    void Key(const QString& Keys) const { X({FindTool(QStringLiteral("xdotool")), "key", Keys}); }

    QString Display;

private:
    QProcess FServer, FTray;
};

// Pixels of Colour inside Area, and all of them.
int CountColour(const QImage& Image, const QRect& Area, QRgb Colour)
{
    int Count = 0;
    const QRect Inside = Area.intersected(Image.rect());
    for (int Y = Inside.top(); Y <= Inside.bottom(); ++Y)
        for (int X = Inside.left(); X <= Inside.right(); ++X)
            Count += (Image.pixel(X, Y) & 0xFFFFFF) == (Colour & 0xFFFFFF);
    return Count;
}

class DesktopTest : public TNamespaceTest<TTestNetwork>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        if (const QString Error = FX.Start(); !Error.isEmpty())
            GTEST_SKIP() << Error.toStdString();
        ASSERT_TRUE(FDir.isValid());
        File = FDir.filePath(QStringLiteral("Tallbex.db"));
    }

    // A second start of the program on the same database; its exit code.
    int SecondStart()
    {
        QProcess Second;
        QProcessEnvironment Environment = FX.Environment();
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath("config-0"));
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        Second.setProcessEnvironment(Environment);
        Second.setProcessChannelMode(QProcess::MergedChannels);
        Second.start(FindTool(QStringLiteral("ip")),
                     {"netns", "exec", Net().A, BinDir() + QStringLiteral("/tallbex"), "--db-dir",
                      FDir.path(), "--interface", "a0"});
        if (!Second.waitForFinished(20000))
            return -1;
        return Second.exitStatus() == QProcess::NormalExit ? Second.exitCode() : -1;
    }

    TXServer FX;
    QTemporaryDir FDir;
    QString File;
};

TEST_F(DesktopTest, GraphWindowAndTrayIconShowTheTrafficAndTheHotKeyTogglesTheGraph)
{
    PrepareDesktopDatabase(File, true);
    FX.StartTray();
    TResidentProcess Monitor;
    Monitor.Start(Net().A, FDir.path(), nullptr, FX.Display);
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    TSteadyTransfer Transfer(Net());

    // The graph window: its background, and upload bars above the overlap
    // with the acknowledgements that come back; the tray host's corner: the
    // icon's level bars, upload lit. Photographed until the bars have grown,
    // however slowly a busy machine sends.
    const QString Shot = BinDir() + QStringLiteral("/../desktop-screenshot.png");
    const QRect Graph(GraphLeft, GraphTop, 290, 114);
    const QRect Tray(800 - 120, 0, 120, 28);
    const int GraphPixels = Graph.width() * Graph.height();
    QImage Screen;
    const auto Drawn = [&] {
        return CountColour(Screen, Graph, Back) > GraphPixels / 10 &&
               CountColour(Screen, Graph, Upload) > 300 && CountColour(Screen, Graph, Both) > 0 &&
               CountColour(Screen, Tray, Back) > 10 && CountColour(Screen, Tray, Upload) > 6;
    };
    for (QDeadlineTimer Deadline(60000); !Deadline.hasExpired(); Pause(500)) {
        Screen = FX.Screenshot(Shot);
        ASSERT_FALSE(Screen.isNull()) << "no screenshot in " << Shot.toStdString();
        if (Drawn())
            break;
    }
    EXPECT_GT(CountColour(Screen, Graph, Back), GraphPixels / 10) << Monitor.Errors();
    EXPECT_GT(CountColour(Screen, Graph, Upload), 300) << Monitor.Errors();
    EXPECT_GT(CountColour(Screen, Graph, Both), 0) << Monitor.Errors();
    EXPECT_GT(CountColour(Screen, Tray, Back), 10) << Monitor.Errors();
    EXPECT_GT(CountColour(Screen, Tray, Upload), 6) << Monitor.Errors();
    // Nothing of the graph is drawn anywhere else than in its window or icon.
    EXPECT_EQ(CountColour(Screen, QRect(0, 300, 800, 300), Upload), 0);

    // The graph hot key hides the graph; with NumLock on it shows it again.
    ASSERT_TRUE(FX.WaitForWindows(1, QStringLiteral("Tallbex - ")));
    FX.Key(QStringLiteral("ctrl+alt+n"));
    EXPECT_TRUE(FX.WaitForWindows(0, QStringLiteral("Tallbex - "))) << Monitor.Errors();
    FX.Key(QStringLiteral("Num_Lock"));
    FX.Key(QStringLiteral("ctrl+alt+n"));
    EXPECT_TRUE(FX.WaitForWindows(1, QStringLiteral("Tallbex - "))) << Monitor.Errors();
    FX.Key(QStringLiteral("Num_Lock"));

    // A second start pops up the first instance's menu and ends.
    const int Before = FX.VisibleWindows();
    EXPECT_EQ(SecondStart(), 0);
    // Another window of the program (a balloon, a tooltip) may come or go
    // meanwhile: the menu is one more than there were.
    EXPECT_TRUE(FX.WaitForWindows(Before + 1, QString(), true)) << "no menu appeared";
    FX.Key(QStringLiteral("Escape"));

    Transfer.Stop();
    EXPECT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
}

TEST_F(DesktopTest, WithoutATrayTheSecondStartShowsTheGraphAndALaterTrayGetsTheIcon)
{
    PrepareDesktopDatabase(File, false);
    TResidentProcess Monitor;
    Monitor.Start(Net().A, FDir.path(), nullptr, FX.Display);
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("no notification area"))) << Monitor.Errors();
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    EXPECT_EQ(FX.VisibleWindows(QStringLiteral("Tallbex - ")), 0);

    EXPECT_EQ(SecondStart(), 0);
    EXPECT_TRUE(FX.WaitForWindows(1, QStringLiteral("Tallbex - "))) << Monitor.Errors();

    // Long past the start, a tray host appears: the icon goes into it.
    FX.StartTray();
    EXPECT_TRUE(Monitor.WaitFor(QStringLiteral("the tray icon is shown"))) << Monitor.Errors();
    EXPECT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
}

} // namespace

// tallbex-band beside the graph window: the same graph, in the colours the
// monitor publishes, from the desk-band feed. Its picture is kept as
// desktop-band-screenshot.png in the build folder.
TEST_F(DesktopTest, TheBandBesideTheGraphWindowDrawsTheTraffic)
{
    const QString Runtime = FDir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(Runtime));
    ASSERT_EQ(::chmod(Runtime.toLocal8Bit().constData(), 0700), 0);
    const TEnvGuard RuntimeEnv("XDG_RUNTIME_DIR", Runtime);
    PrepareDesktopDatabase(File, true);
    FX.StartTray();
    TResidentProcess Monitor;
    Monitor.Start(Net().A, FDir.path(), nullptr, FX.Display);
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();

    constexpr int BandLeft = 450, BandTop = 120, BandWidth = 300, BandHeight = 60;
    QProcess Band;
    QProcessEnvironment Environment = FX.Environment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Band.setProcessEnvironment(Environment);
    Band.setProcessChannelMode(QProcess::ForwardedChannels);
    Band.start(BinDir() + QStringLiteral("/tallbex-band"),
               {"--place", QStringLiteral("%1x%2+%3+%4")
                                 .arg(BandWidth)
                                 .arg(BandHeight)
                                 .arg(BandLeft)
                                 .arg(BandTop)});
    ASSERT_TRUE(Band.waitForStarted());
    ASSERT_TRUE(FX.WaitForWindows(1, QStringLiteral("Tallbex band")));
    TSteadyTransfer Transfer(Net());

    const QString Shot = BinDir() + QStringLiteral("/../desktop-band-screenshot.png");
    const QRect Strip(BandLeft, BandTop, BandWidth, BandHeight);
    const QRect Graph(GraphLeft, GraphTop, 290, 114);
    QImage Screen;
    const auto Drawn = [&] {
        return CountColour(Screen, Strip, Back) > BandWidth * BandHeight / 10 &&
               CountColour(Screen, Strip, Upload) > 100 && CountColour(Screen, Graph, Upload) > 300;
    };
    for (QDeadlineTimer Deadline(60000); !Deadline.hasExpired(); Pause(500)) {
        Screen = FX.Screenshot(Shot);
        ASSERT_FALSE(Screen.isNull()) << "no screenshot in " << Shot.toStdString();
        if (Drawn())
            break;
    }
    EXPECT_GT(CountColour(Screen, Strip, Back), BandWidth * BandHeight / 10) << Monitor.Errors();
    EXPECT_GT(CountColour(Screen, Strip, Upload), 100) << Monitor.Errors();
    EXPECT_GT(CountColour(Screen, Graph, Upload), 300) << Monitor.Errors();

    Transfer.Stop();
    EXPECT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    Band.terminate();
    EXPECT_TRUE(Band.waitForFinished(5000));
}
