// The connections window on this machine's own sockets (a child process
// holding a listener, ended from the list) and the connection monitor window
// over a scripted host list.

#include "TestUtil.h"
#include "WholeText.h"
#include "platform/EventLoop.h"

#include "core/Clock.h"
#include "core/OptionValues.h"
#include "platform/IcmpEcho.h"
#include "shell/ConnMonWindow.h"
#include "shell/NetStatWindow.h"
#include "store/DiskDB.h"
#include "tools/ConnMon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs one refresh from start to end and returns with the new list in place. The tests look at
// rows straight after it.
void Refresh(TNetStatForm& Form)
{
    // The signal of a refresh that is still running would set Done too early, and the caller would
    // look at the older list. So that one is waited for before the signal is connected.
    EXPECT_TRUE(ProcessEventsUntil([&Form] { return !Form.Refreshing(); })); // one still running
    bool Done = false;
    const auto Connection =
        QObject::connect(&Form, &TNetStatForm::Refreshed, [&Done] { Done = true; });
    Form.RefreshList();
    EXPECT_TRUE(ProcessEventsUntil([&] { return Done; }));
    // The slot refers to the local Done, so it must not outlive this call. The checks above are
    // EXPECTs and do not return, so this line is reached after a timeout too.
    QObject::disconnect(Connection);
}

TEST(NetStatWindowTest, ListsAChildsListenerEndsItAndSavesTheList)
{
    TOptionsGuard Guard;
    // The item pointers and row numbers used below hold while nothing refills the list, so
    // refreshing is left to the test.
    OptionValues.NetStatAutoRefresh = false;
    QProcess Child;
    // Port 0 lets the system choose a free port, which the child then prints. It prints after
    // listen(), so the socket is listening once the line arrives. Without the flush the line would
    // stay in the pipe's buffer, and the sleep both keeps the socket open and limits the child's
    // life.
    Child.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import socket, time\ns = socket.socket()\ns.bind(('127.0.0.1', "
                                "0))\ns.listen()\nprint(s.getsockname()[1], flush=True)\n"
                                "time.sleep(60)")});
    ASSERT_TRUE(Child.waitForReadyRead(20000));
    const QString Local =
        QStringLiteral("127.0.0.1:") + QString::fromLatin1(Child.readLine()).trimmed();

    auto* Form = new TNetStatForm;
    Refresh(*Form);
    QTreeWidget& List = Form->List();
    QTreeWidgetItem* Row = nullptr;
    // The local end, with a port that was just handed out, tells this row from those of other
    // programs on the machine.
    for (int I = 0; I < List.topLevelItemCount(); ++I)
        if (List.topLevelItem(I)->text(2) == Local)
            Row = List.topLevelItem(I);
    ASSERT_NE(Row, nullptr);
    EXPECT_EQ(Row->text(0), QLatin1String("python3"));
    EXPECT_EQ(Row->text(1), QLatin1String("TCP"));
    EXPECT_EQ(Row->text(4), QLatin1String("LISTENING"));

    // Sorting: the same column twice turns the order round.
    Form->SortBy(2);
    // The texts are compared and not the items, because several connections can have the same
    // local end.
    const QString First = List.topLevelItem(0)->text(2);
    Form->SortBy(2);
    EXPECT_EQ(List.topLevelItem(List.topLevelItemCount() - 1)->text(2), First);

    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Csv = Dir.filePath(QStringLiteral("list.csv"));
    ASSERT_TRUE(Form->SaveTo(Csv, 2));
    QFile Saved(Csv);
    ASSERT_TRUE(Saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(Saved.readAll().contains(Local.toUtf8()));
    // The missing directory makes the save fail. SaveTo still returns instead of waiting for an
    // answer, and leaves the message open for Message() to give.
    EXPECT_FALSE(Form->SaveTo(Dir.filePath(QStringLiteral("no/such/list.csv")), 2));
    ASSERT_NE(Form->Message(), nullptr);
    Form->Message()->close();

    // Looked up again by its text, since sorting has moved the rows.
    for (int I = 0; I < List.topLevelItemCount(); ++I)
        if (List.topLevelItem(I)->text(2) == Local)
            List.setCurrentItem(List.topLevelItem(I));
    ASSERT_TRUE(Form->TerminateAction().isEnabled());
    Form->TerminateSelected();
    // The child would sleep for 60 seconds, so an end within ten comes from the signal. Qt reports
    // a process killed by a signal as CrashExit, while a normal end would give NormalExit.
    EXPECT_TRUE(Child.waitForFinished(10000));
    EXPECT_EQ(Child.exitStatus(), QProcess::CrashExit); // ended by SIGTERM

    Form->OnlyEstablishedBox().setChecked(true);
    Refresh(*Form);
    // Passes on an empty list as well, as the machine may have no established connection at this
    // moment.
    for (int I = 0; I < List.topLevelItemCount(); ++I)
        EXPECT_EQ(List.topLevelItem(I)->text(4), QLatin1String("ESTABLISHED"));
    Form->close();
    EXPECT_TRUE(OptionValues.NetStatOnlyEstablished);
}

// The note under the list says why no usage per application is tracked; it
// sends nobody to look for an option no window offers.
TEST(NetStatWindowTest, TheApplicationNoteNamesNoOptionToLookFor)
{
    TOptionsGuard Guard;
    OptionValues.NetStatAutoRefresh = false;
    TNetStatForm Form;
    Refresh(Form);
    const auto* Note = Form.findChild<QLabel*>(QStringLiteral("lblAppTrackingUnavailable"));
    ASSERT_NE(Note, nullptr);
    EXPECT_EQ(Note->text(), QStringLiteral("Usage per application is not tracked: it needs "
                                           "leaving out LAN traffic, which is not available on "
                                           "this system."));
    // "option on" is how the other note, the one that sends the user to an option, ends. No label
    // of the window may contain it, under whatever name.
    for (const QLabel* Label : Form.findChildren<QLabel*>())
        EXPECT_FALSE(Label->text().contains(QStringLiteral("option on")))
            << Label->text().toStdString();
    Form.show();
    Form.grab().save(QStringLiteral("netstat-window.png"));
    Form.close();
}

// While usage per application is tracked no note is shown; otherwise it
// sends the user to the option only where that option can be turned on.
TEST(NetStatWindowTest, TheApplicationNoteFollowsWhatTracksApplications)
{
    const QString TurnOn = QStringLiteral(
        "To enable application usage tracking you need to turn the Ignore LAN traffic option on.");
    // Taken from the function instead of being written out again; the wording itself is checked on
    // the window's label in the test above.
    const QString Unavailable =
        AppTrackingNote(false, false, false); // the text the window shows by default
    struct TCase
    {
        // Either of the first two flags means usage is tracked, and the note is empty then.
        // FilterAvailable decides between the two texts when neither is set.
        bool IgnoreLAN, Capture, FilterAvailable;
        QString Note;
    };
    const TCase Cases[] = {
        {true, false, true, QString()},
        {false, true, false, QString()},
        {false, false, true, TurnOn},
        {false, false, false, Unavailable},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(AppTrackingNote(C.IgnoreLAN, C.Capture, C.FilterAvailable), C.Note)
            << C.IgnoreLAN << C.Capture << C.FilterAvailable;
    TOptionsGuard Guard;
    OptionValues.NetStatAutoRefresh = false;
    TNetStatForm Tracked(nullptr, QString());
    // An empty note means that no label is made at all, not that an empty one takes up room under
    // the list.
    EXPECT_EQ(Tracked.findChild<QLabel*>(QStringLiteral("lblAppTrackingUnavailable")), nullptr);
}

// The ends of the connections as the list, its copy and its export give
// them: "address:port", an IPv6 address in brackets, every one whole at the
// window's default width, the widest IPv6 address with a port too.
TEST(NetStatWindowTest, EndsShowAsAddressAndPortAndWholeAtTheDefaultWidth)
{
    TOptionsGuard Guard;
    OptionValues.NetStatAutoRefresh = false;
    // Has to be stored before the window is built. A width of 60 is far too narrow for the longest
    // end, so the window must not simply take it over.
    OptionValues.ColumnLayouts.insert(QStringLiteral("TNetStatForm.ListView.Column-3"), 60);
    const struct
    {
        // The blank after a colon marks where the port begins, which an address full of colons
        // would not tell otherwise: "fd00::2: 53" is fd00::2 and port 53. Brackets are added to a
        // bare IPv6 address and not doubled on one that has them. "*:*" has no blank and stays as
        // it is.
        const char* Row;   // as the rows give it
        const char* Shown; // as the list shows it
    } Ends[] = {
        {"127.0.0.1: 8080", "127.0.0.1:8080"},
        {"[::1]: 8080", "[::1]:8080"},
        {"[::]: 0", "[::]:0"},
        {"fd00::2: 53", "[fd00::2]:53"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff: 65535",
         "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535"},
        {"2001:db8:85a3:1234:5678:8a2e:370:7334: 443",
         "[2001:db8:85a3:1234:5678:8a2e:370:7334]:443"},
        {"mirror.example.org: https", "mirror.example.org:https"},
        {"*:*", "*:*"},
    };
    std::vector<TNetStatRow> Rows;
    for (const auto& End : Ends) {
        TNetStatRow Row;
        Row.Application = QStringLiteral("firefox-esr");
        Row.Protocol = QStringLiteral("TCP");
        // Both ends get the same text, so the two columns must agree in each row and are both
        // tested with the widest address.
        Row.Local = Row.Remote = QString::fromLatin1(End.Row);
        Row.State = QStringLiteral("ESTABLISHED");
        Rows.push_back(Row);
    }
    // The last argument supplies the rows in place of the machine's sockets. It holds its own copy
    // of Rows, so it does not depend on the local vector.
    TNetStatForm Form(nullptr, QString(),
                      [Rows](const TNetStatOptions&, const TNameResolver&) { return Rows; });
    Form.show();
    Refresh(Form);
    QTreeWidget& List = Form.List();
    ASSERT_EQ(List.topLevelItemCount(), static_cast<int>(std::size(Ends)));
    QStringList Shown;
    for (int I = 0; I < List.topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Item = List.topLevelItem(I);
        EXPECT_EQ(Item->text(2), Item->text(3));
        Shown << Item->text(2);
        // Strictly wider than the text, as a cell needs some room around it.
        for (const int Column : {2, 3})
            EXPECT_GT(List.columnWidth(Column),
                      List.fontMetrics().horizontalAdvance(Item->text(Column)))
                << Item->text(Column).toStdString();
    }
    // Looks for each text anywhere in the list, because the order of the rows is not part of this
    // test.
    for (const auto& End : Ends)
        EXPECT_TRUE(Shown.contains(QString::fromLatin1(End.Shown))) << End.Shown;
    ExpectCellsWhole(List); // a narrower width stored by an earlier window included

    // The exports say it as the list does.
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Csv = Dir.filePath(QStringLiteral("list.csv"));
    ASSERT_TRUE(Form.SaveTo(Csv, 2));
    QFile Saved(Csv);
    ASSERT_TRUE(Saved.open(QIODevice::ReadOnly));
    const QString Text = QString::fromUtf8(Saved.readAll());
    for (const auto& End : Ends)
        EXPECT_TRUE(Text.contains(QString::fromLatin1(End.Shown))) << End.Shown;
    // ": 8080" is the spelling of the source rows, so finding it would mean the export bypassed
    // what the list shows.
    EXPECT_FALSE(Text.contains(QLatin1String(": 8080")));
}

TEST(ConnMonWindowTest, HostsStatesAndTheLog)
{
    TOptionsGuard Guard;
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // Declared after Dir, so the database is closed before its directory is removed.
    TDiskDB DB(Dir.filePath(QStringLiteral("Tallbex.db")));
    // The pings and name lookups are scripted, so no network is used. The name up.example becomes
    // address 1, which answers after 12 ms; other names become 2, which is unreachable. The ping
    // function returns one outcome per address, in the order of the addresses.
    TConnMonHostList List(
        CurrentClock(),
        [](const std::vector<std::uint32_t>& Addresses) {
            std::vector<TEchoOutcome> Out;
            for (std::uint32_t A : Addresses)
                Out.push_back(A == 1 ? TEchoOutcome{isSuccess, 12}
                                     : TEchoOutcome{isDestHostUnreachable, 0});
            return Out;
        },
        [](const QString& Name) { return Name == QLatin1String("up.example") ? 1u : 2u; });
    auto* Form = new TfmConnMon(List, DB);
    bool Done = false;
    QObject::connect(Form, &TfmConnMon::PingDone, [&Done] { Done = true; });
    // The scheme is cut off in any case of letters before the name is looked up. Had it stayed,
    // the lookup would have given 2 and the host would show as unreachable.
    Form->AddHost(QStringLiteral("HTTP://up.example"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Done; }));
    // Reset before the second host is added, or the next wait would end at once on the first
    // ping's signal.
    Done = false;
    Form->AddHost(QStringLiteral("down.example"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Done; }));
    QTreeWidget& Hosts = Form->Hosts();
    ASSERT_EQ(Hosts.topLevelItemCount(), 2);
    EXPECT_EQ(Hosts.topLevelItem(0)->text(0), QLatin1String("up.example"));
    EXPECT_EQ(Hosts.topLevelItem(0)->text(1), QLatin1String("12 ms"));
    EXPECT_EQ(Hosts.topLevelItem(1)->text(1), IcmpStatusText(isDestHostUnreachable));
    EXPECT_EQ(Hosts.topLevelItem(1)->foreground(0).color(), QColor(Qt::red));
    EXPECT_TRUE(Hosts.topLevelItem(0)->text(2).isEmpty()); // monitoring is off
    // Whole in the tooltip, however narrow the user makes the columns.
    EXPECT_EQ(Hosts.topLevelItem(1)->toolTip(1), IcmpStatusText(isDestHostUnreachable));
    EXPECT_EQ(Hosts.topLevelItem(0)->toolTip(0), QLatin1String("up.example"));
    // The log is named, and Alt with the label's letter goes to it.
    const QLabel* LogLabel = nullptr;
    // Found through its buddy, the widget that gets the focus when the label's access key is
    // pressed.
    for (const QLabel* Label : Form->findChildren<QLabel*>())
        if (Label->buddy() == &Form->Log())
            LogLabel = Label;
    ASSERT_NE(LogLabel, nullptr);
    EXPECT_FALSE(LogLabel->text().isEmpty());

    // Written straight to the database, so the window does not know of them until RefreshLog. The
    // earlier event comes first; 'E' reads as Online and 'S' as Offline.
    RecordConnMonEvent(DB, 'E', QDateTime(QDate(2026, 12, 1), QTime(8, 0)));
    RecordConnMonEvent(DB, 'S', QDateTime(QDate(2026, 12, 1), QTime(9, 30)));
    Form->RefreshLog();
    const QStringList Lines = Form->Log().toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(Lines.size(), 2);
    EXPECT_TRUE(Lines[0].endsWith(QLatin1String("Online")));
    EXPECT_TRUE(Lines[1].endsWith(QLatin1String("Offline")));
    Form->ClearLog();
    // Clearing the log must empty the database too, not just the text on show.
    EXPECT_EQ(ConnMonEventCount(DB), 0);

    Hosts.setCurrentItem(Hosts.topLevelItem(1));
    Form->DeleteSelected();
    // Deleting a row takes the host out of the shared list itself, which outlives the window.
    EXPECT_EQ(List.Count(), 1);
    Form->EnabledBox().setChecked(true);
    Form->close();
    EXPECT_TRUE(List.Enabled);
}

// The number of threads of this process.
int ThreadCount()
{
    // Linux keeps one directory per thread here. "." and ".." are left out, as they would add to
    // the count.
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// A window that goes while its worker runs waits for the worker: nothing
// the worker reads or posts to may go before it ends.
TEST(NetToolsWindowsTest, AWindowGoneWhileItsWorkerRunsLeavesNoThreadBehind)
{
    TOptionsGuard Guard;
    OptionValues.NetStatAutoRefresh = false;
    OptionValues.NetStatResolveHost = true; // reverse lookups make the read slow
    const int Before = ThreadCount();
    auto* NetStat = new TNetStatForm;
    NetStat->RefreshList();
    // Makes sure the worker is still busy; otherwise deleting the window would prove nothing.
    EXPECT_TRUE(NetStat->Refreshing());
    delete NetStat;
    // Checked without any waiting, so the thread has to be gone by the time the destructor
    // returns.
    EXPECT_EQ(ThreadCount(), Before);

    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    TDiskDB DB(Dir.filePath(QStringLiteral("Tallbex.db")));
    // Shared between the worker, the releasing thread and this one, hence atomic. They stand
    // before the list whose ping refers to them, so they are destroyed after it.
    std::atomic<bool> Started{false}, Release{false}, Finished{false};
    TConnMonHostList List(
        CurrentClock(),
        [&](const std::vector<std::uint32_t>& Addresses) {
            Started = true;
            // Holds the ping until Release is set, so the window is certain to be deleted in the
            // middle of it. Finished is set just before the return.
            while (!Release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Finished = true;
            return std::vector<TEchoOutcome>(Addresses.size(), TEchoOutcome{isSuccess, 1});
        },
        [](const QString&) { return 1u; });
    auto* ConnMon = new TfmConnMon(List, DB);
    ConnMon->AddHost(QStringLiteral("host.example"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Started.load(); }));
    // The delete below blocks this thread until the ping ends, so another thread has to release
    // it. The 100 ms leave time for the destructor to begin; one that did not wait would return
    // while Finished is still false.
    std::thread Releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Release = true;
    });
    delete ConnMon;
    // An EXPECT, because an early return would destroy Releaser before its join, and that ends the
    // whole program.
    EXPECT_TRUE(Finished) << "the window went before its ping ended";
    Releaser.join();
}

} // namespace
