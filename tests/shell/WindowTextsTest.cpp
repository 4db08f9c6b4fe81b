// The tools' windows and the small windows around them as the user first
// sees them: at their default size every text whole (labels, buttons,
// toolbars, list captions and cells, the title) and a title that says which
// window it is, with the texts a window shows when it has something to show.

#include "TestUtil.h"
#include "WholeText.h"
#include "platform/EventLoop.h"

#include "core/Clock.h"
#include "core/OptionValues.h"
#include "platform/IcmpEcho.h"
#include "shell/AboutWindow.h"
#include "shell/ConnMonWindow.h"
#include "shell/NetStatWindow.h"
#include "shell/SpeedMeterWindow.h"
#include "shell/TimedMessage.h"
#include "shell/ToolWindows.h"
#include "shell/UpdateCheckWindows.h"
#include "store/DiskDB.h"
#include "tools/ConnMon.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Only the two addresses differ between rows. The other texts are fairly long, such as the ten
// characters of 1023.99 MB, so the columns are measured against wide contents.
TNetStatRow ConnectionRow(const QString& Local, const QString& Remote)
{
    TNetStatRow Row;
    Row.Application = QStringLiteral("firefox-esr");
    Row.Protocol = QStringLiteral("TCP");
    Row.Local = Local;
    Row.Remote = Remote;
    Row.State = QStringLiteral("ESTABLISHED");
    Row.Received = QStringLiteral("1023.99 MB");
    Row.Sent = QStringLiteral("12.3 KB");
    return Row;
}

// What the windows need around them while they show.
struct TWindowRig
{
    // Declared first because DB takes its path from it. Members are destroyed in reverse order, so
    // the database goes before its folder is removed.
    QTemporaryDir Dir;
    TDiskDB DB{Dir.filePath(QStringLiteral("Tallbex.db"))};
    // The host list pings and looks up names through the two functions given here, so neither
    // touches the network. A name starting with "up." resolves to 1, which succeeds with 12;
    // another name resolves to 2, which is reported unreachable.
    TConnMonHostList Hosts{
        CurrentClock(),
        [](const std::vector<std::uint32_t>& Addresses) {
            std::vector<TEchoOutcome> Out;
            for (const std::uint32_t Address : Addresses)
                Out.push_back(Address == 1 ? TEchoOutcome{isSuccess, 12}
                                           : TEchoOutcome{isDestHostUnreachable, 0});
            return Out;
        },
        [](const QString& Name) { return Name.startsWith(QLatin1String("up.")) ? 1u : 2u; }};
};

struct TWindowCase
{
    const char* Title; // the whole title, or its start where a name follows
    // Returns a new window that the caller owns. It may still be hidden: ExpectTextsWhole shows
    // it.
    std::function<QWidget*(TWindowRig&)> Make;
};

// Each case makes one window with sample contents, and the loop at the end checks its texts and
// its title. To cover another window, add a case with the title it must start with.
TEST(WindowTextsTest, EveryWindowAtItsDefaultSizeShowsItsTextsWholeUnderATitleOfItsOwn)
{
    TOptionsGuard Guard;
    OptionValues.NetStatAutoRefresh = false;
    const TWindowCase Cases[] = {
        {"Tallbex Connections",
         [](TWindowRig&) -> QWidget* {
             auto* Form = new TNetStatForm(
                 nullptr, AppTrackingNote(false, false, true),
                 [](const TNetStatOptions&, const TNameResolver&) {
                     // Two fixed rows take the place of the system's connections: a long IPv6 pair
                     // and a long IPv4 pair.
                     return std::vector<TNetStatRow>{
                         ConnectionRow(QStringLiteral("2001:db8:85a3:1234:5678:8a2e:370:7334: 443"),
                                       QStringLiteral("2a00:1450:4001:82b::200e: 52144")),
                         ConnectionRow(QStringLiteral("192.168.100.200: 8080"),
                                       QStringLiteral("203.0.113.254: 65535"))};
                 });
             bool Done = false;
             // Connected before the form is shown, so a refresh that ends during show() is noticed
             // too.
             QObject::connect(Form, &TNetStatForm::Refreshed, [&Done] { Done = true; });
             Form->show();
             // The rows must be there before the cells are measured, as an empty list would pass.
             // This is EXPECT and not ASSERT because ASSERT returns without a value, and this
             // function returns a pointer.
             EXPECT_TRUE(ProcessEventsUntil([&Done] { return Done; }));
             return Form;
         }},
        {"Tallbex Connection Monitor",
         [](TWindowRig& Rig) -> QWidget* {
             auto* Form = new TfmConnMon(Rig.Hosts, Rig.DB);
             // The first name gets an answer and the second does not, so both kinds of result are
             // in the list when it is measured.
             for (const char* Host : {"up.mirror.example.org", "down.example.net"}) {
                 bool Done = false;
                 QObject::connect(Form, &TfmConnMon::PingDone, [&Done] { Done = true; });
                 Form->AddHost(QString::fromLatin1(Host));
                 EXPECT_TRUE(ProcessEventsUntil([&Done] { return Done; }));
             }
             return Form;
         }},
        {"Tallbex Speed Meter (Wired connection 1)",
         [](TWindowRig&) -> QWidget* {
             auto* Form = new TSpeedMeterForm(QStringLiteral("Wired connection 1"));
             Form->Counter().Start();
             // The ticks are made by hand, without waiting for a clock. Each passes the large
             // amounts 999,000,000 and 1,023,000.
             for (int Second = 0; Second < 75; ++Second)
                 Form->Counter().Tick(1000u * 1000u * 999u, 1000u * 1023u);
             return Form;
         }},
        {"Tallbex Ping", [](TWindowRig&) -> QWidget* { return new TPingForm; }},
        {"Tallbex Trace Route", [](TWindowRig&) -> QWidget* { return new TTraceRouteForm; }},
        {"About Tallbex", [](TWindowRig&) -> QWidget* { return new TAboutWindow; }},
        {"Tallbex Notification",
         [](TWindowRig&) -> QWidget* {
             return new TTimedMessageForm(nullptr, 30,
                                          QStringLiteral("This is a test notification"), false);
         }},
        {"Tallbex Notification",
         [](TWindowRig&) -> QWidget* {
             return new TTimedMessageWithRemindOptionForm(
                 nullptr, QStringLiteral("You have used 80% of your quota."), [] {});
         }},
        {"Tallbex Update Check",
         [](TWindowRig&) -> QWidget* {
             auto* Wait = new TOnlineVersionCheckWaitForm;
             Wait->SetLabelText(QStringLiteral("Checking for Update ..."));
             return Wait;
         }},
        {"Tallbex Update Found",
         [](TWindowRig&) -> QWidget* {
             return new TUpdateFoundForm(
                 QStringLiteral("New version of Tallbex is available!\r\n\r\nYour version: "
                                "2.0.5\r\nNew version: 2.1"),
                 QStringLiteral("https://tallbex.example/product"));
         }},
    };
    for (const TWindowCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        // A fresh rig for each case, so no hosts or stored data carry over. It is declared before
        // the window and therefore outlives it.
        TWindowRig Rig;
        ASSERT_TRUE(Rig.Dir.isValid());
        const std::unique_ptr<QWidget> Window(Case.Make(Rig));
        // The unique_ptr owns the window. With this attribute set, close() below would ask Qt to
        // delete it as well.
        Window->setAttribute(Qt::WA_DeleteOnClose, false);
        ExpectTextsWhole(*Window);
        EXPECT_TRUE(Window->windowTitle().startsWith(QString::fromLatin1(Case.Title)))
            << Window->windowTitle().toStdString();
        Window->close();
    }
}

} // namespace
