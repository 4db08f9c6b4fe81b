// tallbex-screenshots: the program's desktop (TDesktop) on a prepared
// database, driven through its tray menu and its windows' own controls, with
// a picture of every window and page saved as it appears on the X server,
// the window manager's frame included.
//
// scripts/screenshots starts it on Xvfb with a window manager and a tray
// host; run by hand it needs the same. Each picture is taken once its window
// is mapped, framed, exposed and has kept its place for a moment, and is
// taken again until two takes agree (a live window that never keeps still is
// kept after a few). A window that does not come within its time is listed at
// the end and makes the exit code 1; so does a picture of a single colour.

#include "VersionServer.h"
#include "XWindows.h"

#include "core/ConfigStore.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/SQLiteConfig.h"
#include "core/TerminalText.h"
#include "display/GraphWindow.h"
#include "platform/Dialup.h"
#include "shell/AboutWindow.h"
#include "shell/CommandLine.h"
#include "shell/ConnMonWindow.h"
#include "shell/Desktop.h"
#include "shell/EmailSettings.h"
#include "shell/HiddenOptions.h"
#include "shell/ManageIP.h"
#include "shell/ManageIPEdit.h"
#include "shell/NetSelection.h"
#include "shell/NetStatWindow.h"
#include "shell/QuotaWindow.h"
#include "shell/RouterSelect.h"
#include "shell/SettingsWindow.h"
#include "shell/SetupWizard.h"
#include "shell/SpeedMeterWindow.h"
#include "shell/ThemeIcons.h"
#include "shell/TimedMessage.h"
#include "shell/ToolWindows.h"
#include "shell/TotalsWindow.h"
#include "core/Translation.h"
#include "shell/ProgressJob.h"
#include "shell/UpdateCheckWindows.h"
#include "store/DBLocation.h"
#include "store/DiskDB.h"
#include "tools/UpdateCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// Drives the real desktop through a list of steps and has ImageMagick's import photograph the
// windows each one shows. The steps are built in advance as bundles of functions, and a runner on
// a timer carries them out one at a time, looking windows up afresh at each tick. A step that
// fails is noted and skipped, so the rest of the run goes on. The main function writes the
// settings, puts a made-up phone book in place, creates the desktop and starts the runner before
// the desktop, since the first-start wizard already runs an event loop in there.
void Print(const QString& Text)
{
    std::fprintf(stderr, "tallbex-screenshots: %s\n", TerminalText(Text).toLocal8Bit().constData());
}

// --- Finding the program's windows -----------------------------------------

template <typename T> T* Shown()
{
    // Hidden windows are passed over, so one that was closed but not yet deleted counts as gone.
    // Null tells a waiting step to look again at the next tick.
    for (QWidget* Widget : QApplication::topLevelWidgets())
        if (auto* Window = qobject_cast<T*>(Widget); Window && Window->isVisible())
            return Window;
    return nullptr;
}

// The modal window on top when it is a T.
template <typename T> T* Modal()
{
    // Only the topmost modal window is asked: while a box of another type lies over a T, the
    // answer is null.
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Searches all levels below Parent by object name. A null Parent gives null, so the result of a
// window lookup can go straight in.
template <typename T> T* Child(QWidget* Parent, const char* Name)
{
    return Parent ? Parent->findChild<T*>(QString::fromLatin1(Name)) : nullptr;
}

// Takes a copy, since remove edits in place. "&Quota..." becomes "Quota...".
QString Plain(QString Caption)
{
    return Caption.remove(QLatin1Char('&'));
}

// The action of the menu (or a submenu of it) captioned Caption, without
// its access key.
QAction* MenuAction(QMenu* Menu, const QString& Caption)
{
    if (!Menu)
        return nullptr;
    for (QAction* Action : Menu->actions()) {
        if (Plain(Action->text()) == Caption)
            return Action;
        // An item's own caption is compared first, then its submenu is searched to the bottom
        // before the next item, so the first match in that order wins.
        if (Action->menu())
            if (QAction* Found = MenuAction(Action->menu(), Caption))
                return Found;
    }
    return nullptr;
}

// What a picture shows: a window of ours, or another program's X window (the
// tray host's panel).
struct TTarget
{
    // When set, it decides and Window is ignored.
    QWidget* Widget = nullptr;
    std::uint32_t Window = 0;
};
using TTargets = std::vector<TTarget>;

// --- The run ---------------------------------------------------------------

// One step of the run: something done to the program, then, for a step with
// a name, the picture of the windows it shows.
struct TStep
{
    QString Name;                    // the picture's file name without ".png"; empty: none
    std::function<void()> Do;        // posted, so that a modal dialog it opens runs its own loop
    std::function<TTargets()> Shows; // the windows of the picture, empty until they are there
    std::function<bool()> Until;     // what else must hold first (before the next step, for one
                                     // without a picture)
    std::function<void()> Then;      // after the picture
    bool Region = false;             // a cut of the screen around all of them
    // Runs from the tick that starts the step, so it covers Do, the wait for the window and any
    // retakes.
    int TimeoutMs = 30000;
};

// A small state machine. FIndex names the current step and FStarted tells whether its Do has been
// posted. The first tick of a step clears what was kept of the one before and posts Do; later
// ticks look for an error from Do, then at the deadline, then try to finish. A step ends through
// Next or Fail, and both move FIndex on.
class TShotRunner final : public QObject
{
public:
    TShotRunner(QString Folder, std::vector<TStep> Steps)
        : FFolder(std::move(Folder)), FSteps(std::move(Steps))
    {
        // import writes into this folder but does not create it.
        QDir().mkpath(FFolder);
        // A timer rather than a loop of our own: whichever event loop runs,
        // a modal dialog's too, drives the next look.
        FTimer.setInterval(50);
        connect(&FTimer, &QTimer::timeout, this, &TShotRunner::Tick);
    }

    void Start() { FTimer.start(); }
    void Append(std::vector<TStep> Steps)
    {
        for (TStep& Step : Steps)
            FSteps.push_back(std::move(Step));
    }

    int Taken() const { return FTaken; }
    const QStringList& Failed() const { return FFailed; }

private:
    void Tick()
    {
        // The timer stops first, so no tick follows the end. The code given to exit comes back in
        // main as the result of exec.
        if (FIndex >= FSteps.size()) {
            FTimer.stop();
            QCoreApplication::exit(FFailed.isEmpty() ? 0 : 1);
            return;
        }
        TStep& Step = FSteps[FIndex];
        try {
            if (!FStarted) {
                FStarted = true;
                FDeadline = QDeadlineTimer(Step.TimeoutMs);
                // Nothing of the step before may count for this one: an old picture left in
                // FPrevious could pass as the first of two agreeing takes.
                FLastRects.clear();
                FSteadyTicks = 0;
                FTakes = 0;
                FPrevious = QImage();
                // Qt does not deliver a timer's next event while its handler is still running. A
                // modal dialog opened from within Tick would therefore stop the very ticks that
                // are to photograph it; posted, Do runs after Tick has returned.
                if (Step.Do)
                    QTimer::singleShot(0, this, [this, Do = Step.Do, Index = FIndex] {
                        // Exceptions must not travel through Qt's event loop, so the message is
                        // kept for the next tick to report.
                        try {
                            Do();
                        } catch (const Exception& E) {
                            // Do can return long after its own step: one that opens a modal dialog
                            // comes back when the dialog closes, perhaps several pictures later.
                            // An error from then does not belong to the step now running and is
                            // dropped.
                            if (Index == FIndex)
                                FDoError = E.Message();
                        }
                    });
                // The first look waits for the next tick, so that Do has its turn before anything
                // is judged.
                return;
            }
            // Comes before the deadline, so the report gives the cause and not just the time that
            // passed.
            if (!FDoError.isEmpty()) {
                Fail(Step, FDoError);
                return;
            }
            if (FDeadline.hasExpired()) {
                Fail(Step,
                     Step.Name.isEmpty()
                         ? QStringLiteral("did not end within %1 s").arg(Step.TimeoutMs / 1000)
                         : QStringLiteral("not shown within %1 s").arg(Step.TimeoutMs / 1000));
                return;
            }
            // A step without a name ends when Until holds, or at its second tick if it has none.
            // One with a name ends when its picture is saved.
            if (Step.Name.isEmpty() ? (!Step.Until || Step.Until()) : TryPicture(Step))
                Next(Step);
        } catch (const Exception& E) {
            Fail(Step, E.Message());
        }
    }

    // FStarted goes back to false so that the next tick begins the following step from scratch.
    // Then runs last, when the picture is on disk and the window may be closed.
    void Next(TStep& Step)
    {
        FStarted = false;
        ++FIndex;
        if (Step.Then)
            Step.Then();
    }

    void Fail(TStep& Step, const QString& Why)
    {
        // A step without a name is reported by its place, counted from one: index 0 reads "step
        // 1".
        const QString Name =
            Step.Name.isEmpty() ? QStringLiteral("step %1").arg(FIndex + 1) : Step.Name;
        Print(QStringLiteral("%1: %2").arg(Name, Why));
        FFailed << QStringLiteral("%1: %2").arg(Name, Why);
        // The start of a step does not clear this, so an error left here would fail the next step
        // as well.
        FDoError.clear();
        FStarted = false;
        ++FIndex;
        // Whatever it left open goes, so that the rest can be taken.
        try {
            // Then may well stumble over the window that did not come. The step is already
            // recorded as failed, so a second error is dropped.
            if (Step.Then)
                Step.Then();
        } catch (const Exception&) {
        }
        if (QWidget* Modal = QApplication::activeModalWidget())
            Modal->close();
    }

    // True once the picture is saved.
    bool TryPicture(const TStep& Step)
    {
        // Asked before the windows are looked up, so an Until that needs its window has to cope
        // with its absence or rely on Do having shown it.
        if (Step.Until && !Step.Until())
            return false;
        const TTargets Targets = Step.Shows ? Step.Shows() : TTargets{};
        if (Targets.empty())
            return false;
        std::vector<QRect> Rects;
        std::vector<std::uint32_t> TopLevels;
        for (const TTarget& Target : Targets) {
            XWindows::TState State;
            if (QWidget* Widget = Target.Widget) {
                if (!Widget->isVisible() || !Widget->windowHandle() ||
                    !Widget->windowHandle()->isExposed())
                    return false;
                State = XWindows::StateOf(*Widget);
                // Menus, tooltips and balloons bypass the window manager and get no frame; waiting
                // for one would run into the deadline.
                if (!State.OverrideRedirect && !State.Framed)
                    return false; // not yet taken over by the window manager
                // The outermost X window is the one captured, which brings the frame into the
                // picture.
                TopLevels.push_back(XWindows::TopLevelOf(XWindows::WindowOf(*Widget)));
            } else {
                State = XWindows::StateOf(Target.Window);
                TopLevels.push_back(XWindows::TopLevelOf(Target.Window));
            }
            if (!State.Viewable || State.Rect.isEmpty())
                return false;
            Rects.push_back(State.Rect);
        }
        // The window manager and the window's own layout may still move or
        // size it just after it appears.
        if (Rects != FLastRects) {
            // The list is empty at the start of a step, so the first sighting lands here as well
            // and starts the count.
            FLastRects = Rects;
            FSteadyTicks = 0;
            return false;
        }
        // The place has to hold for three ticks after the one that first saw it, about 150 ms at
        // 50 ms a tick. The count then stays above the limit, so a retake follows at the next tick
        // unless the window moves.
        if (++FSteadyTicks < 3)
            return false;

        for (const TTarget& Target : Targets)
            if (Target.Widget)
                Target.Widget->repaint();
        // import is a client of its own on the X server: drawing still queued on our connection
        // would be missing from its picture.
        XWindows::Sync();

        const QString File = FFolder + QLatin1Char('/') + Step.Name + QStringLiteral(".png");
        QStringList Args;
        if (Step.Region || Targets.size() > 1) {
            // Starts as a null rectangle, which united ignores, so the corner of the screen is not
            // drawn in. 100x50 at 0,0 with 40x40 at 100,30 gives 140x70 at 0,0.
            QRect Union;
            for (const QRect& Rect : Rects)
                Union = Union.united(Rect);
            // Several windows cannot be captured by one id, so the screen is cut instead, as in
            // "140x70+0+0". The repage drops the offset that a crop leaves in the file.
            Args << QStringLiteral("-window") << QStringLiteral("root") << QStringLiteral("-crop")
                 << QStringLiteral("%1x%2+%3+%4")
                        .arg(Union.width())
                        .arg(Union.height())
                        .arg(Union.x())
                        .arg(Union.y())
                 << QStringLiteral("+repage");
        } else {
            // The id goes as hexadecimal: 31457287 becomes 0x1e00007.
            Args << QStringLiteral("-window")
                 << QStringLiteral("0x%1").arg(TopLevels.front(), 0, 16);
        }
        Args << File;
        QProcess Import;
        Import.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Import.start(QStringLiteral("import"), Args);
        // Waiting here does not run the event loop, so our own windows stand still while the
        // screen is read. The wait also returns false when import could not be started.
        if (!Import.waitForFinished(20000) || Import.exitStatus() != QProcess::NormalExit ||
            Import.exitCode() != 0)
            throw Exception(QStringLiteral("import failed for %1").arg(File));
        // One format without transparency for both takes, so that the comparison is about colours
        // alone.
        const QImage Picture = QImage(File).convertToFormat(QImage::Format_RGB32);
        if (Picture.isNull())
            throw Exception(QStringLiteral("import wrote no picture to %1").arg(File));
        // Two takes that agree: nothing was still being drawn. A window that
        // changes every second is kept after a few takes.
        const bool Same = !FPrevious.isNull() && Picture == FPrevious;
        FPrevious = Picture;
        // The first take has nothing to agree with, so there are at least two. If no two in a row
        // agree, the sixth is kept. Each take overwrites the same file, so the last one stays.
        if (!Same && ++FTakes < 6)
            return false;
        // Judged on the final take, since an early one may come before the window has drawn
        // itself.
        if (SingleColour(Picture))
            throw Exception(QStringLiteral("the picture is of a single colour"));
        ++FTaken;
        Print(QStringLiteral("%1 (%2x%3)").arg(File).arg(Picture.width()).arg(Picture.height()));
        return true;
    }

    // The caller has ruled out a null image, so the pixel at 0,0 exists. The search stops at the
    // first pixel that differs.
    static bool SingleColour(const QImage& Image)
    {
        const QRgb First = Image.pixel(0, 0);
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                if (Image.pixel(X, Y) != First)
                    return false;
        return true;
    }

    QString FFolder;
    std::vector<TStep> FSteps;
    // Moves only when a step ends, which is how a posted Do can tell whether its own step is still
    // running.
    size_t FIndex = 0;
    bool FStarted = false;
    // Carries an error from the posted Do to the next tick; empty means none.
    QString FDoError;
    QTimer FTimer;
    QDeadlineTimer FDeadline;
    std::vector<QRect> FLastRects;
    int FSteadyTicks = 0;
    // Takes of this step that did not agree with the one before, the first included.
    int FTakes = 0;
    QImage FPrevious;
    int FTaken = 0;
    QStringList FFailed;
};

// --- Helpers for the steps -------------------------------------------------

TStep Picture(QString Name, std::function<void()> Do, std::function<TTargets()> Shows,
              std::function<bool()> Until = {}, std::function<void()> Then = {})
{
    // Region and TimeoutMs are not among the parameters; a step that needs them sets them on the
    // result.
    TStep Step;
    Step.Name = std::move(Name);
    Step.Do = std::move(Do);
    Step.Shows = std::move(Shows);
    Step.Until = std::move(Until);
    Step.Then = std::move(Then);
    return Step;
}

// With no name the runner takes no picture. An empty Do makes the step a pure wait, as in
// Action({}, NoModal).
TStep Action(std::function<void()> Do, std::function<bool()> Until = {})
{
    TStep Step;
    Step.Do = std::move(Do);
    Step.Until = std::move(Until);
    return Step;
}

// Null becomes an empty list, which the runner reads as not there yet, so a lookup needs no test
// of its own.
TTargets Of(QWidget* Widget)
{
    return Widget ? TTargets{{Widget, 0}} : TTargets{};
}

// Gives back a function, not a window: the steps are built before the windows exist, and the
// lookup has to be made anew at each tick.
template <typename T> std::function<TTargets()> ShownWindow()
{
    return [] { return Of(Shown<T>()); };
}

template <typename T> std::function<TTargets()> ModalWindow()
{
    return [] { return Of(Modal<T>()); };
}

// A missing window is no error here, because Fail runs Then too, perhaps for a window that never
// came.
template <typename T> std::function<void()> CloseShown()
{
    return [] {
        if (T* Window = Shown<T>())
            Window->close();
    };
}

// Rejecting ends the dialog's own loop, and the Do that opened it can then return. As above, no
// dialog is no error.
template <typename T> std::function<void()> RejectModal()
{
    return [] {
        if (T* Window = Modal<T>())
            Window->reject();
    };
}

// For a wait after closing: windows are found by type, so a later lookup of the same type could
// otherwise still find the old one.
template <typename T> std::function<bool()> Gone()
{
    return [] { return Shown<T>() == nullptr; };
}

bool NoModal()
{
    return QApplication::activeModalWidget() == nullptr;
}

// A shown window of Qt's own class Class (a tooltip, a balloon). Qt keeps a
// tooltip it has done with for a while, still shown to itself: the one the
// server has mapped is the one on the screen.
QWidget* ShownByClass(const char* Class)
{
    // Qt's tooltip and balloon classes are private, so they can be asked for by name but not used
    // in a cast.
    for (QWidget* Widget : QApplication::topLevelWidgets())
        if (Widget->isVisible() && Widget->inherits(Class) && XWindows::StateOf(*Widget).Viewable)
            return Widget;
    return nullptr;
}

// Qt gives geometry in logical pixels, while xdotool works in those of the X server: at a ratio of
// 2, logical 100 is 200 there.
qreal PixelRatio()
{
    QScreen* Screen = QGuiApplication::primaryScreen();
    return Screen ? Screen->devicePixelRatio() : 1.0;
}

void XDoTool(const QStringList& Args)
{
    QProcess Tool;
    Tool.start(QStringLiteral("xdotool"), Args);
    // Also false when xdotool is not installed. Thrown from a Do, the error becomes the reason the
    // step failed.
    if (!Tool.waitForFinished(10000) || Tool.exitStatus() != QProcess::NormalExit ||
        Tool.exitCode() != 0)
        throw Exception(QStringLiteral("xdotool %1 failed").arg(Args.join(QLatin1Char(' '))));
}

// The pointer out of the way, in a corner where no window of the run appears.
void PointerAway()
{
    QScreen* Screen = QGuiApplication::primaryScreen();
    const int Height = Screen ? int(Screen->geometry().height() * PixelRatio()) : 600;
    // The bottom row is the height less one: 799 on a screen 800 high.
    XDoTool({QStringLiteral("mousemove"), QStringLiteral("0"), QString::number(Height - 1)});
}

// --- The settings the run starts from --------------------------------------

using TSetting = std::array<QString, 3>;

void WriteSettings(const QString& DBFile, const QList<TSetting>& Rows)
{
    // The database object lives for this call only, so main can write the settings before the
    // desktop opens the same file.
    TDiskDB DB(DBFile);
    TSQLIniFile Ini(DB, QStringLiteral("config"));
    for (const auto& [Section, Key, Value] : Rows)
        Ini.WriteString(Section, Key, Value);
}

QList<TSetting> DesktopSettings(const QString& VersionUrl, const QString& InfoUrl)
{
    const auto S = [](const char* Section, const char* Key, QString Value) {
        return TSetting{QString::fromLatin1(Section), QString::fromLatin1(Key), std::move(Value)};
    };
    // Read once, so that both dates below count from the same day even when the run passes
    // midnight.
    const QDate Today = QDate::currentDate();
    // The values are stored as text, numbers included. The network keys end in an index that runs
    // from 0 to Count less one, so the count and the rows have to be changed together.
    return {
        // A language: no first-start wizard waits.
        S("Main", "UserLanguage", QStringLiteral("English")),
        // The namespace's veth end is no hardware.
        S("Main", "PhysicalAdaptersOnly", QStringLiteral("0")),
        S("AutoUpdate", "QueryForAutoCheck", QStringLiteral("0")),
        S("AutoUpdate", "VersionFileURL", VersionUrl),
        S("AutoUpdate", "InfoPageURL", InfoUrl),
        // A quota of the last 30 days with on-peak and off-peak allowances.
        S("Quota", "QuotaType", QStringLiteral("3")),
        S("Quota", "SlidingWindowHours", QStringLiteral("720")),
        S("Quota", "QuotaHours", QStringLiteral("1")),
        S("Quota", "QuotaTraffic", QStringLiteral("0")),
        S("Quota", "QuotaUnit", QStringLiteral("2")),
        S("Quota", "OnPeakAllowance", QStringLiteral("25")),
        S("Quota", "OffPeakAllowance", QStringLiteral("10")),
        S("Quota", "EmailServer", QStringLiteral("mail.example.org")),
        S("Quota", "EmailRecipient", QStringLiteral("me@example.org")),
        // Two known networks for the Networks window.
        S("GWCache", "Count", QStringLiteral("2")),
        S("GWCache", "Enabled-0", QStringLiteral("1")),
        S("GWCache", "Name-0", QStringLiteral("Home")),
        S("GWCache", "MAC-0", QStringLiteral("02:00:00:20:59:01")),
        S("GWCache", "LastUse-0", Today.toString(Qt::ISODate)),
        S("GWCache", "Enabled-1", QStringLiteral("0")),
        S("GWCache", "Name-1", QStringLiteral("Phone hotspot")),
        S("GWCache", "MAC-1", QStringLiteral("02:00:00:20:59:02")),
        S("GWCache", "LastUse-1", Today.addDays(-3).toString(Qt::ISODate)),
        // The dial-up page: an entry of the phone book below chosen, and two
        // programs started after it. Not dialled at the start: the programs
        // do not exist, and their failure would be shown in a box.
        S("Main", "DialRasEntry", QStringLiteral("0")),
        S("Main", "DialRasName", QStringLiteral("Mobile broadband")),
        S("Main", "DialLaunchApps",
          ListToCommaText({QStringLiteral("gvim -f notes.txt"),
                           QStringLiteral("\"/opt/Sync Tool/sync\" --quiet")})),
    };
}

// A phone book of three entries, one of them connected, in place of the
// system's; what is asked of it is left undone.
class TPictureDialup final : public IDialupConnections
{
public:
    // An empty reason: dial-up does not count as unavailable.
    QString UnavailableReason() const override { return {}; }
    bool HangUpConnections(QString*) override { return true; }
    bool HangUpConnection(const QString&, QString*) override { return true; }
    QStringList ListPhonebookEntries(QString*) override
    {
        // The first name is also the entry chosen in the settings and the one reported as
        // connected, so the three have to stay the same.
        return {QStringLiteral("Mobile broadband"), QStringLiteral("Office dial-in"),
                QStringLiteral("Home DSL (PPPoE)")};
    }
    QStringList ConnectedEntries() override { return {QStringLiteral("Mobile broadband")}; }
    TDialState EntryState(const QString& Name) override
    {
        // Worked out from the list of connected entries, so the two answers cannot disagree.
        return ConnectedEntries().contains(Name) ? TDialState::dsConnected
                                                 : TDialState::dsDisconnected;
    }
    bool DialEntry(const QString&, QString*) override { return true; }
    bool EditEntry(const QString&, QString*) override { return true; }
};

// --- The steps -------------------------------------------------------------

std::vector<TStep> WizardSteps()
{
    // No Do is needed: the wizard comes up by itself while the desktop starts. The second step
    // waits until its loop has ended.
    return {Picture(QStringLiteral("setup-wizard"), {}, ModalWindow<TSetupWizard>(), {},
                    RejectModal<TSetupWizard>()),
            Action({}, NoModal)};
}

// Builds the desktop's steps group by group. Most of what they need is looked up when they run,
// but many of the functions keep a pointer to this object, so it has to live until the runner is
// done. It also counts seconds with traffic, which the tray, speed meter and graph steps wait for.
class TDesktopSteps final
{
public:
    TDesktopSteps(TDesktop& Desktop, TVersionServer& Server, QString ExportFolder)
        : D(Desktop), FServer(Server), FExportFolder(std::move(ExportFolder))
    {
        QObject::connect(&D, &TResident::SecondSampled, &D,
                         [this](std::uint64_t In, std::uint64_t Out) {
                             // An idle second adds nothing, so the steps that wait for this count
                             // need traffic on the monitored interface.
                             if (In + Out > 0)
                                 ++FBusySeconds;
                         });
    }

    std::vector<TStep> Steps()
    {
        std::vector<TStep> S;
        Tray(S);
        Settings(S);
        Statistics(S);
        Quota(S);
        Tools(S);
        SpeedMeter(S);
        Graph(S);
        AboutAndUpdates(S);
        Help(S);
        return S;
    }

private:
    // The menu is searched when the step runs, by its English captions, which the language setting
    // written beforehand provides. An unknown caption fails the step and is named in the report.
    void Trigger(const char* Caption)
    {
        QAction* Action = MenuAction(D.TrayMenu(), QString::fromLatin1(Caption));
        if (!Action)
            throw Exception(
                QStringLiteral("the tray menu has no \"%1\"").arg(QLatin1String(Caption)));
        Action->trigger();
    }

    // Keeps the bare pointer, so Caption has to outlive the steps; a string literal does.
    std::function<void()> Triggers(const char* Caption)
    {
        return [this, Caption] { Trigger(Caption); };
    }

    static QMenu* Submenu(QMenu* Menu, int Index)
    {
        int Seen = 0;
        // Items without a submenu are not counted, because the increment is reached only for those
        // that have one. Index 0 is thus the first submenu wherever it stands.
        for (QAction* Action : Menu->actions())
            if (Action->menu() && Seen++ == Index)
                return Action->menu();
        throw Exception(QStringLiteral("the menu has no submenu %1").arg(Index));
    }

    // The tray host's panel, with Popup (a tooltip or balloon of ours) when
    // given; empty until all of them are there.
    static TTargets Panel(const char* Popup = nullptr)
    {
        // 0 while the tray host has no window yet, which the runner takes as a reason to wait.
        const std::uint32_t Window = XWindows::FindByClass(QStringLiteral("trayer"));
        if (!Window)
            return {};
        TTargets Result{{nullptr, Window}};
        if (Popup) {
            QWidget* Shown = ShownByClass(Popup);
            if (!Shown)
                return {};
            Result.push_back({Shown, 0});
        }
        return Result;
    }

    QPoint IconCentre() const
    {
        // Half the width is kept as a fraction until the scaling is done: x 1000, width 21 and
        // ratio 2 give 1010.5 * 2 = 2021.
        const QRect Logical = D.TrayIcon()->geometry();
        return QPoint(int((Logical.x() + Logical.width() / 2.0) * PixelRatio()),
                      int((Logical.y() + Logical.height() / 2.0) * PixelRatio()));
    }

    // All or nothing: one hidden menu empties the list, so a picture with a submenu is not taken
    // while its parent alone is up.
    static TTargets Menus(const std::vector<QMenu*>& List)
    {
        TTargets Result;
        for (QMenu* Menu : List) {
            if (!Menu->isVisible())
                return {};
            Result.push_back({Menu, 0});
        }
        return Result;
    }

    void Tray(std::vector<TStep>& S)
    {
        // The icon, once the tray host has taken it.
        TStep Icon = Picture(
            QStringLiteral("tray-icon"), {}, [] { return Panel(); },
            // A few seconds of the transfer, so that the tooltip and the
            // balloon have rates to tell.
            [this] { return D.TrayIconVisible() && FBusySeconds >= 3; });
        // A single target would be captured by its window id; this makes it a cut of the screen,
        // like the two pictures with a popup that follow.
        Icon.Region = true;
        S.push_back(Icon);

        TStep Tip = Picture(
            QStringLiteral("tray-tooltip"),
            [this] {
                // Asked when the step runs, since the icon has its place only after the tray host
                // has taken it. The pointer is really moved, so Qt brings up the tooltip by
                // itself.
                const QPoint Centre = IconCentre();
                XDoTool({QStringLiteral("mousemove"), QString::number(Centre.x()),
                         QString::number(Centre.y())});
            },
            [] { return Panel("QTipLabel"); }, {}, [] { PointerAway(); });
        Tip.Region = true;
        S.push_back(Tip);
        // A tooltip still up would get into the balloon's picture.
        S.push_back(Action({}, [] { return !ShownByClass("QTipLabel"); }));

        // A click shows the balloon of the click setting.
        TStep Balloon = Picture(
            QStringLiteral("tray-balloon"),
            [this] {
                const QPoint Centre = IconCentre();
                // Button 1 is the left one. Move and click go in a single call, so the click lands
                // where the pointer has just been put.
                XDoTool({QStringLiteral("mousemove"), QString::number(Centre.x()),
                         QString::number(Centre.y()), QStringLiteral("click"),
                         QStringLiteral("1")});
                // Left on the icon, the pointer could call up the tooltip beside the balloon.
                PointerAway();
            },
            [] { return Panel("QBalloonTip"); }, {},
            [] {
                if (QWidget* Tip = ShownByClass("QBalloonTip"))
                    Tip->close();
            });
        Balloon.Region = true;
        S.push_back(Balloon);
        S.push_back(
            Action({}, [] { return !ShownByClass("QBalloonTip") && !ShownByClass("QTipLabel"); }));

        // The menu where a right click on the icon opens it, then with its
        // submenus open.
        TStep Menu = Picture(
            QStringLiteral("tray-menu"),
            [this] { D.TrayMenu()->popup(D.TrayIcon()->geometry().bottomLeft() + QPoint(0, 1)); },
            [this] { return Menus({D.TrayMenu()}); });
        // popup returns at once and this step hides nothing: the menu stays open for the three
        // pictures after it, and the last of those hides it.
        S.push_back(Menu);
        // Making a submenu's item the active one opens the submenu, as hovering does. The numbers
        // follow the tray menu: 0 tools, 1 dial-up, 2 Tallbex.
        S.push_back(Picture(
            QStringLiteral("tray-menu-tools"),
            [this] { D.TrayMenu()->setActiveAction(Submenu(D.TrayMenu(), 0)->menuAction()); },
            [this] {
                return Menus({D.TrayMenu(), Submenu(D.TrayMenu(), 0)});
            }));
        S.push_back(Picture(
            QStringLiteral("tray-menu-dialup"),
            [this] { D.TrayMenu()->setActiveAction(Submenu(D.TrayMenu(), 1)->menuAction()); },
            [this] {
                return Menus({D.TrayMenu(), Submenu(D.TrayMenu(), 1)});
            }));
        S.push_back(Picture(
            QStringLiteral("tray-menu-tallbex"),
            [this] {
                QMenu* Tallbex = Submenu(D.TrayMenu(), 2);
                D.TrayMenu()->setActiveAction(Tallbex->menuAction());
                // The inner submenu is opened one turn of the event loop later, when the outer one
                // has had its chance to appear. With the menu as context, the call lapses if the
                // menu is deleted first.
                QTimer::singleShot(0, Tallbex, [Tallbex] {
                    Tallbex->setActiveAction(Submenu(Tallbex, 0)->menuAction());
                });
            },
            [this] {
                QMenu* Tallbex = Submenu(D.TrayMenu(), 2);
                return Menus({D.TrayMenu(), Tallbex, Submenu(Tallbex, 0)});
            },
            {}, [this] { D.TrayMenu()->hide(); }));
        S.push_back(Action({}, [this] { return !D.TrayMenu()->isVisible(); }));
    }

    static TMainTallbexForm* SettingsForm() { return Shown<TMainTallbexForm>(); }

    static QWidget* SettingsChild(const char* Name)
    {
        // Works without a settings window as well: Child passes null through, and the exception
        // names the control that was wanted.
        QWidget* Found = Child<QWidget>(SettingsForm(), Name);
        if (!Found)
            throw Exception(
                QStringLiteral("the settings window has no %1").arg(QLatin1String(Name)));
        return Found;
    }

    static void ShowSettingsPage(const char* Name)
    {
        TMainTallbexForm* Form = SettingsForm();
        QWidget* Page = SettingsChild(Name);
        // The page's index is not known here, so pages are shown in turn until the named one is
        // visible. A page inside a hidden parent does not count as visible, so the test holds for
        // the current page alone.
        for (int I = 0; I < Form->PageCount(); ++I) {
            Form->ShowPage(I);
            if (Page->isVisible())
                return;
        }
        throw Exception(QStringLiteral("no page shows %1").arg(QLatin1String(Name)));
    }

    static void ActivateLink(const char* Name)
    {
        auto* Link = qobject_cast<QLabel*>(SettingsChild(Name));
        if (!Link)
            throw Exception(QStringLiteral("%1 is no link").arg(QLatin1String(Name)));
        // A label has no click to call, so its signal is sent directly, with an empty link; what
        // is connected to it runs as after a real click.
        Q_EMIT Link->linkActivated(QString());
    }

    void Settings(std::vector<TStep>& S)
    {
        S.push_back(Action(Triggers("Settings..."), [] { return SettingsForm() != nullptr; }));
        // Every page, in the list's order.
        static const std::pair<const char*, const char*> Pages[] = {
            {"PageGeneral", "general"},
            {"PageUnits", "units"},
            {"PageTray", "notification-area"},
            {"PageGraph", "graph"},
            {"PageNotifications", "notifications"},
            {"PageReports", "reports"},
            {"PageTariff", "tariff-hours"},
            {"PageDialup", "dial-up"},
        };
        // Compares the window's own count with the list above, so a page added to the window
        // without a name here shows up as a failed step.
        S.push_back(Action([] {
            if (SettingsForm()->PageCount() != int(std::size(Pages)))
                throw Exception(QStringLiteral("the settings window has %1 pages, not %2")
                                    .arg(SettingsForm()->PageCount())
                                    .arg(std::size(Pages)));
        }));
        for (const auto& [Object, Name] : Pages)
            S.push_back(Picture(
                QStringLiteral("settings-%1").arg(QLatin1String(Name)),
                [Object] { ShowSettingsPage(Object); }, [] { return Of(SettingsForm()); }));

        // The windows its buttons and links open.
        S.push_back(Action([] { ShowSettingsPage("PageGeneral"); }));
        S.push_back(Picture(
            QStringLiteral("settings-networks"),
            [] { qobject_cast<QPushButton*>(SettingsChild("btnNetworks"))->click(); },
            ModalWindow<TNetworkSelectionForm>(),
            [] {
                // Until is asked before the window is known to be there, hence the test for null
                // ahead of the lookup's state.
                return Modal<TNetworkSelectionForm>() &&
                       Modal<TNetworkSelectionForm>()->LookupDone();
            },
            RejectModal<TNetworkSelectionForm>()));
        S.push_back(Action({}, NoModal));
        // Has no closing step of its own: the window stays open under the dialog that the next
        // step opens from it.
        S.push_back(Picture(
            QStringLiteral("settings-ip-ranges"), [] { SettingsForm()->ShowIgnoreRanges(); },
            ModalWindow<TManageIPForm>()));
        S.push_back(Picture(
            QStringLiteral("settings-ip-ranges-add"), [] { Modal<TManageIPForm>()->Add(atIPv4); },
            ModalWindow<TManageIPEditForm>(), {}, RejectModal<TManageIPEditForm>()));
        // Once the inner dialog has gone, the list of ranges is the top modal window again, and
        // the step after can reject it.
        S.push_back(Action({}, [] { return Modal<TManageIPForm>() != nullptr; }));
        S.push_back(Action(RejectModal<TManageIPForm>(), NoModal));

        // Shared by the three pictures of the same dialog. The null test is needed because this is
        // asked before the dialog is known to be open.
        const auto RouterIdle = [] {
            return Modal<TRouterSelectForm>() && !Modal<TRouterSelectForm>()->Busy();
        };
        S.push_back(Picture(
            QStringLiteral("settings-router"), [] { ActivateLink("lbRouter"); },
            ModalWindow<TRouterSelectForm>(), RouterIdle));
        S.push_back(Picture(
            QStringLiteral("settings-router-snmp-v3"),
            [] {
                // The version is chosen by position, the last in the box, so a version added after
                // it would change this picture.
                auto* Version = Child<QComboBox>(Modal<TRouterSelectForm>(), "cmbSNMPVersion");
                Version->setCurrentIndex(Version->count() - 1);
            },
            ModalWindow<TRouterSelectForm>(), RouterIdle));
        S.push_back(Picture(
            QStringLiteral("settings-router-upnp"),
            [] { Child<QRadioButton>(Modal<TRouterSelectForm>(), "rbUPnP")->click(); },
            ModalWindow<TRouterSelectForm>(), RouterIdle, RejectModal<TRouterSelectForm>()));
        S.push_back(Action({}, NoModal));

        // "Set Password...": a dialog of the window's own.
        const auto PasswordDialog = [] {
            // The dialog has no class of its own to look for, so it is known by its English title.
            auto* Dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return Dialog && Dialog->windowTitle() == QStringLiteral("Settings password") ? Dialog
                                                                                          : nullptr;
        };
        S.push_back(Picture(
            QStringLiteral("settings-password"),
            [] { qobject_cast<QPushButton*>(SettingsChild("btnSetPassword"))->click(); },
            [PasswordDialog] { return Of(PasswordDialog()); }, {},
            [PasswordDialog] { PasswordDialog()->reject(); }));
        S.push_back(Action({}, NoModal));

        // "Hidden Options" (Ctrl+O), with a boolean row's choice open, and
        // its last rows.
        S.push_back(Picture(
            QStringLiteral("settings-hidden-options"),
            [] { SettingsForm()->ActionHiddenOptions->trigger(); },
            ModalWindow<THiddenOptionsForm>()));
        S.push_back(Picture(
            QStringLiteral("settings-hidden-options-boolean"),
            [] {
                // The dialog from the step before is still open and is used again. Column 1 holds
                // the value, and editing the cell opens its choice.
                QTableWidget& List = Modal<THiddenOptionsForm>()->ListEditor();
                List.setCurrentCell(0, 1);
                List.editItem(List.item(0, 1));
            },
            ModalWindow<THiddenOptionsForm>()));
        S.push_back(Picture(
            QStringLiteral("settings-hidden-options-end"),
            [] {
                QTableWidget& List = Modal<THiddenOptionsForm>()->ListEditor();
                List.setCurrentCell(List.rowCount() - 1, 1);
                List.scrollToBottom();
            },
            ModalWindow<THiddenOptionsForm>(), {}, RejectModal<THiddenOptionsForm>()));
        S.push_back(Action({}, NoModal));

        S.push_back(Action([] { ShowSettingsPage("PageNotifications"); }));
        S.push_back(Picture(
            QStringLiteral("settings-email"), [] { ActivateLink("lbEmailSettings"); },
            ModalWindow<TfmEmailSettings>(), {}, RejectModal<TfmEmailSettings>()));
        S.push_back(Action({}, NoModal));
        // The test of the notification's message: its controls work once
        // notifications are on (never applied: the window is cancelled).
        S.push_back(Picture(
            QStringLiteral("notification-test"),
            [] {
                qobject_cast<QCheckBox*>(SettingsChild("EnableNotifications"))->setChecked(true);
                qobject_cast<QPushButton*>(SettingsChild("btnTestSound"))->click();
            },
            ShownWindow<TTimedMessageForm>(), {}, CloseShown<TTimedMessageForm>()));
        S.push_back(Action({}, Gone<TTimedMessageForm>()));

        S.push_back(Action([] { ShowSettingsPage("PageReports"); }));
        S.push_back(Picture(
            QStringLiteral("settings-reports-email"), [] { ActivateLink("lbReportEmailSettings"); },
            ModalWindow<TfmEmailSettings>(), {}, RejectModal<TfmEmailSettings>()));
        S.push_back(Action({}, NoModal));
        S.push_back(Action([] { SettingsForm()->reject(); }, Gone<TMainTallbexForm>()));
    }

    static TTotalsForm* Totals() { return Shown<TTotalsForm>(); }

    void Statistics(std::vector<TStep>& S)
    {
        S.push_back(Action(Triggers("Usage Statistics"), [] { return Totals() != nullptr; }));
        // The place in the list is the page number, so the order has to follow the window's. The
        // array's size is fixed by the page count: a name too many does not compile, one too few
        // leaves a null at the end.
        static const char* const Pages[TotalsPageCount] = {
            "general", "daily",   "weekly", "monthly",     "at-a-glance",
            "custom",  "dial-up", "hourly", "applications"};
        for (int Page = 0; Page < TotalsPageCount; ++Page)
            S.push_back(Picture(
                QStringLiteral("usage-statistics-%1").arg(QLatin1String(Pages[Page])),
                [Page] { Totals()->SetCurrentPage(Page); }, [] { return Of(Totals()); },
                [Page] {
                    // A page without a list is ready as soon as it is current; one with a list
                    // needs a row, so the database has to hold some usage.
                    QTreeWidget* List = Totals()->CurrentList();
                    return Totals()->CurrentPage() == Page &&
                           (!List || List->topLevelItemCount() > 0);
                }));
        // The Users menu over the daily page.
        TStep Users = Picture(
            QStringLiteral("usage-statistics-users-menu"),
            [] {
                TTotalsForm* Form = Totals();
                Form->SetCurrentPage(pgDaily);
                for (QToolButton* Button : Form->findChildren<QToolButton*>())
                    if (Button->menu() == Form->UsersMenu()) {
                        // showMenu does not return until the menu is closed. That works because Do
                        // is posted: the ticks go on meanwhile, and hiding the menu after the
                        // picture lets this call end.
                        Button->showMenu();
                        return;
                    }
                throw Exception(QStringLiteral("no Users button"));
            },
            [] {
                // Both are wanted before the picture is taken; the two targets then make it a cut
                // of the screen around the window and its menu.
                TTotalsForm* Form = Totals();
                if (!Form || !Form->UsersMenu()->isVisible())
                    return TTargets{};
                return TTargets{{Form, 0}, {Form->UsersMenu(), 0}};
            },
            {}, [] { Totals()->UsersMenu()->hide(); });
        S.push_back(Users);
        S.push_back(Action({}, [] { return !Totals()->UsersMenu()->isVisible(); }));

        // The export's questions: the file, then the volume unit.
        S.push_back(Picture(
            QStringLiteral("export-file"), [] { Totals()->acExportExecute(); },
            ModalWindow<QFileDialog>(), {},
            [this] {
                // The field is found by the object name it has in Qt's own file dialog, which a
                // dialog supplied by the system would not have.
                QFileDialog* Dialog = Modal<QFileDialog>();
                // As typed: the name in its field, then Save.
                auto* Name = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!Name)
                    throw Exception(QStringLiteral("the file dialog has no name field"));
                Name->setText(FExportFolder + QStringLiteral("/daily.htm"));
                // accept is protected in QFileDialog but public in QDialog, hence the cast. The
                // call is virtual, so the file dialog's own accept still runs.
                static_cast<QDialog*>(Dialog)->accept();
            }));
        S.push_back(Picture(
            QStringLiteral("export-volume-unit"), {},
            [] {
                // This question has no class to look for either. It follows from the same export
                // once the file dialog is accepted, so that dialog is ruled out by type before the
                // title is compared.
                QWidget* Dialog = QApplication::activeModalWidget();
                if (!Dialog || qobject_cast<QFileDialog*>(Dialog) ||
                    Dialog->windowTitle() != QStringLiteral("Export"))
                    return TTargets{};
                return Of(Dialog);
            },
            {},
            [] {
                // Accepting lets the export go on with the unit offered.
                if (auto* Dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    Dialog->accept();
            }));
        S.push_back(Action({}, NoModal));

        // Restore's question, then its progress window (over a job that
        // waits until the picture is taken).
        S.push_back(Picture(QStringLiteral("restore-file"), [] { Totals()->acRestoreExecute(); },
                            ModalWindow<QFileDialog>(), {}, RejectModal<QFileDialog>()));
        S.push_back(Action({}, NoModal));
        // Static, since the steps run after this function has returned; atomic, so that a job on
        // another thread sees the change.
        static std::atomic<bool> Photographed{false};
        S.push_back(Picture(
            QStringLiteral("restore-progress"),
            [] {
                Photographed = false;
                RunWithProgress(Totals(), Tr("Restoring the backup..."),
                                [](const TUsageFileProgress& Progress) {
                                    // Holds the bar at 420 of 1000 until the picture is taken or
                                    // Progress answers false. Fail runs Then as well, so the job
                                    // also ends when no picture came about.
                                    while (!Photographed && Progress(420, 1000))
                                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                });
            },
            [] {
                // A progress dialog can exist for a while before it shows itself, and a value
                // above 0 means the job's report has arrived.
                auto* Dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
                return Dialog && Dialog->isVisible() && Dialog->value() > 0 ? Of(Dialog)
                                                                           : TTargets{};
            },
            {}, [] { Photographed = true; }));
        S.push_back(Action({}, NoModal));
        S.push_back(Action([] { Totals()->close(); }, Gone<TTotalsForm>()));
    }

    static TQuotaForm* QuotaForm() { return Shown<TQuotaForm>(); }

    void Quota(std::vector<TStep>& S)
    {
        // Stays open after its picture, because the two dialogs that follow are opened by its own
        // button and link.
        S.push_back(
            Picture(QStringLiteral("my-quota"), Triggers("Quota..."), ShownWindow<TQuotaForm>()));
        S.push_back(Picture(
            QStringLiteral("quota-setup"),
            [] { Child<QPushButton>(QuotaForm(), "btnSetup")->click(); },
            ModalWindow<TQuotaModifyForm>(), {}, RejectModal<TQuotaModifyForm>()));
        S.push_back(Action({}, NoModal));
        S.push_back(Picture(
            QStringLiteral("quota-email"),
            [] { Q_EMIT Child<QLabel>(QuotaForm(), "lbEmailSettings")->linkActivated(QString()); },
            ModalWindow<TfmEmailSettings>(), {}, RejectModal<TfmEmailSettings>()));
        S.push_back(Action({}, NoModal));
        S.push_back(Action(CloseShown<TQuotaForm>(), Gone<TQuotaForm>()));
    }

    // An echo tool run against this computer's own address, pictured when
    // it has ended.
    template <typename T>
    void IcmpTool(std::vector<TStep>& S, const char* Caption, const char* Name)
    {
        // The window is opened in a step of its own, since the Do of the next one uses it at once.
        S.push_back(Action(Triggers(Caption), [] { return Shown<T>() != nullptr; }));
        // A tool that has not begun is not running either, so a row in the list is asked for as
        // well.
        S.push_back(Picture(
            QString::fromLatin1(Name),
            [] {
                T* Form = Shown<T>();
                Form->HostBox().setCurrentText(QStringLiteral("127.0.0.1"));
                Form->Start();
            },
            ShownWindow<T>(),
            [] { return !Shown<T>()->Running() && Shown<T>()->List().topLevelItemCount() > 0; },
            CloseShown<T>()));
        S.push_back(Action({}, Gone<T>()));
    }

    void Tools(std::vector<TStep>& S)
    {
        IcmpTool<TTraceRouteForm>(S, "Trace Route...", "trace-route");
        IcmpTool<TPingForm>(S, "Ping...", "ping");
        S.push_back(Picture(
            QStringLiteral("connections"), Triggers("Connections"), ShownWindow<TNetStatForm>(),
            [] {
                return !Shown<TNetStatForm>()->Refreshing() &&
                       !Shown<TNetStatForm>()->Rows().empty();
            },
            CloseShown<TNetStatForm>()));
        S.push_back(Action({}, Gone<TNetStatForm>()));
        S.push_back(Picture(
            QStringLiteral("connection-monitor"), Triggers("Connection Monitor"),
            ShownWindow<TfmConnMon>(), [] { return !Shown<TfmConnMon>()->Pinging(); },
            CloseShown<TfmConnMon>()));
        S.push_back(Action({}, Gone<TfmConnMon>()));
    }

    void SpeedMeter(std::vector<TStep>& S)
    {
        S.push_back(
            Action(Triggers("Speed Meter..."), [] { return Shown<TSpeedMeterForm>() != nullptr; }));
        S.push_back(Picture(
            QStringLiteral("speed-meter"),
            [this] {
                // Marks where the count stands, so that the wait is for fresh traffic: started at
                // 12 busy seconds, the meter is pictured from 17 on.
                FMeterFrom = FBusySeconds;
                Shown<TSpeedMeterForm>()->StartClick(true);
            },
            ShownWindow<TSpeedMeterForm>(), [this] { return FBusySeconds >= FMeterFrom + 5; },
            CloseShown<TSpeedMeterForm>()));
        S.push_back(Action({}, Gone<TSpeedMeterForm>()));
    }

    void Graph(std::vector<TStep>& S)
    {
        // Shown once half a minute of the transfer has been drawn.
        TStep Graph = Picture(
            QStringLiteral("graph"),
            [this] {
                // The default action shows or hides the graph by turns. Triggered while the graph
                // is up it would hide it, so it is used here only when the graph is hidden, and
                // again after the picture to put it away.
                if (!D.GraphForm()->isVisible())
                    D.TrayMenu()->defaultAction()->trigger();
            },
            [this] { return Of(D.GraphForm()->isVisible() ? D.GraphForm() : nullptr); },
            [this] { return FBusySeconds >= 30; },
            [this] { D.TrayMenu()->defaultAction()->trigger(); });
        // The busy seconds count from the start of the run, so part of the 30 may be over already;
        // if few are, the usual 30 s would not be enough.
        Graph.TimeoutMs = 60000;
        S.push_back(Graph);
        S.push_back(Action({}, [this] { return !D.GraphForm()->isVisible(); }));
    }

    void AboutAndUpdates(std::vector<TStep>& S)
    {
        // Left open, since the next step presses a button in it.
        S.push_back(
            Picture(QStringLiteral("about"), Triggers("About..."), ShownWindow<TAboutWindow>()));
        // "Check Updates": the wait window while the server holds its answer,
        // then a newer version found.
        S.push_back(Picture(
            QStringLiteral("update-check-wait"),
            [] { Child<QPushButton>(Shown<TAboutWindow>(), "btnCheckUpdates")->click(); },
            ShownWindow<TOnlineVersionCheckWaitForm>(), [this] { return FServer.Waiting() > 0; },
            [this] { FServer.Answer(QByteArrayLiteral("9.9.9")); }));
        // Has no Do: the answer given after the last picture makes this window appear.
        S.push_back(Picture(QStringLiteral("update-found"), {}, ShownWindow<TUpdateFoundForm>(), {},
                            CloseShown<TUpdateFoundForm>()));
        S.push_back(Action({}, [] {
            return !Shown<TUpdateFoundForm>() && !Shown<TOnlineVersionCheckWaitForm>();
        }));
        // And once more with this very version.
        S.push_back(Action(Triggers("About..."), [] { return Shown<TAboutWindow>() != nullptr; }));
        S.push_back(Picture(
            QStringLiteral("update-none"),
            [this] {
                // The answer is the program's own version, so there is nothing newer to find. It
                // is set before the click, so that the check does not wait for it.
                FServer.AnswerAtOnce(GetLocalVersion().toLatin1());
                Child<QPushButton>(Shown<TAboutWindow>(), "btnCheckUpdates")->click();
            },
            [] {
                // While the wait window is up the result is not there, so a message box is not yet
                // looked for.
                return Of(Shown<TOnlineVersionCheckWaitForm>() ? nullptr : Shown<QMessageBox>());
            },
            {}, CloseShown<QMessageBox>()));
        S.push_back(Action({}, Gone<QMessageBox>()));
    }

    void Help(std::vector<TStep>& S)
    {
        // The help is a plain message box, found by type alone, so the one from the update check
        // has to be gone first; the step before this has waited for that.
        S.push_back(Picture(QStringLiteral("help"), Triggers("Help"), ShownWindow<QMessageBox>(),
                            {}, CloseShown<QMessageBox>()));
        S.push_back(Action({}, Gone<QMessageBox>()));
    }

    TDesktop& D;
    TVersionServer& FServer;
    QString FExportFolder;
    int FBusySeconds = 0; // sampled seconds with traffic
    // The value of FBusySeconds when the speed meter was started.
    int FMeterFrom = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication App(argc, argv);
    // Windows are opened and closed throughout the run. Without this, closing the last visible one
    // could end the event loop with steps still to come.
    App.setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QStringLiteral("Tallbex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALLBEX_VERSION));

    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral(
        "Pictures of every window of Tallbex's desktop, taken on the running X server."));
    Parser.addHelpOption();
    Parser.addOptions({
        {QStringLiteral("db-dir"), QStringLiteral("Folder of the database to run on."),
         QStringLiteral("dir")},
        {QStringLiteral("interface"), QStringLiteral("Interface the program monitors."),
         QStringLiteral("name")},
        {QStringLiteral("out"), QStringLiteral("Folder the pictures go to."),
         QStringLiteral("dir")},
        {QStringLiteral("wizard"),
         QStringLiteral("Picture the first-start wizard only (the database holds no settings).")},
    });
    Parser.process(App);
    const QString DBDir = Parser.value(QStringLiteral("db-dir"));
    const QString Out = Parser.value(QStringLiteral("out"));
    // Code 2 stands for a run that could not be set up from outside, by its options or for want of
    // an X server; 1 is for failures after that.
    if (DBDir.isEmpty() || Out.isEmpty()) {
        Print(QStringLiteral("--db-dir and --out are required"));
        return 2;
    }
    if (!XWindows::Available()) {
        Print(QStringLiteral("this needs an X server (QT_QPA_PLATFORM=xcb)"));
        return 2;
    }
    const bool Wizard = Parser.isSet(QStringLiteral("wizard"));

    // Made before the settings are written, because its port goes into the two addresses they
    // hold.
    TVersionServer Server;
    // The program's own command line, put together from our options and read below by its own
    // parser.
    QStringList Words{QStringLiteral("--db-dir"), DBDir};
    if (!Parser.value(QStringLiteral("interface")).isEmpty())
        Words << QStringLiteral("--interface") << Parser.value(QStringLiteral("interface"));
    try {
        // The wizard appears only while no language is set, so its run must not write these
        // settings.
        if (!Wizard) {
            const QString Base = QStringLiteral("http://127.0.0.1:%1/").arg(Server.Port());
            WriteSettings(DBLocation::FilePath(DBDir),
                          DesktopSettings(Base + QStringLiteral("version"),
                                          Base + QStringLiteral("download")));
        }
    } catch (const Exception& E) {
        Print(E.Message());
        return 1;
    }

    UseIconTheme();
    // Has to be in place before the desktop is made, so that the menu and the dial-up page ask
    // this phone book and not the system's.
    SetDialupConnectionsFactory([] { return std::make_unique<TPictureDialup>(); });
    TDesktop Desktop(ParseCommandLine(Words));
    const QString ExportFolder = QDir(DBDir).filePath(QStringLiteral("exports"));
    QDir().mkpath(ExportFolder);
    TDesktopSteps Steps(Desktop, Server, ExportFolder);
    // Steps are only built here; nothing in them looks for a window until the runner reaches it.
    TShotRunner Runner(Out, Wizard ? WizardSteps() : Steps.Steps());
    Runner.Start();
    // The wizard's own loop runs inside Start; the runner's timer runs in it.
    const int Started = Desktop.Start();
    // Zero or more is the code of a program that has already ended; a negative value means it is
    // up and needs the event loop.
    if (Started >= 0) {
        Print(QStringLiteral("the program did not start (exit code %1)").arg(Started));
        return 1;
    }
    const int Code = QCoreApplication::exec();
    // The number of pictures is all that this function prints to standard output itself; messages
    // go to standard error, so a script can read the number by itself.
    std::printf("%d\n", Runner.Taken());
    // Failures were printed as they happened, but between the lines of the other pictures; here
    // they stand together at the end.
    for (const QString& Failure : Runner.Failed())
        Print(QStringLiteral("not photographed: %1").arg(Failure));
    return Code;
}
