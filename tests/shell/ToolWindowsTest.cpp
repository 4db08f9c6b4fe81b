// The ping and traceroute windows on this computer's loopback: rows, the
// button, the messages and the settings they leave.

#include "TestUtil.h"
#include "platform/EventLoop.h"

#include "core/OptionValues.h"
#include "platform/IcmpEcho.h"
#include "shell/ToolWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Drives the ping and trace forms as a user would, with a click or the Enter key, then runs the
// event loop through ProcessEventsUntil until Running() turns false and reads the rows back as
// text with Row. Tests that need a real ICMP socket probe for one with IcmpAvailable and skip if
// it fails; the tally test needs neither socket nor window. The forms share the global
// OptionValues, so each window test declares a TOptionsGuard before touching it.
bool IcmpAvailable(QString* Why)
{
    try {
        // Constructing the socket is the whole probe: an exception means no. Why is written only
        // in that case, so read it only after a false result.
        TIcmpSocket Socket;
        return true;
    } catch (const Exception& E) {
        *Why = E.Message();
        return false;
    }
}

// Index must name an existing row, because topLevelItem gives null outside the range; callers
// assert the row count first.
QStringList Row(QTreeWidget& List, int Index)
{
    QStringList Cells;
    for (int Column = 0; Column < List.columnCount(); ++Column)
        Cells << List.topLevelItem(Index)->text(Column);
    return Cells;
}

TEST(ToolWindowsTest, PingListsEachReplyWithItsTtlAndKeepsTheSettings)
{
    TOptionsGuard Guard;
    // Set before the form is built, which takes its host list, split at the comma, and its attempt
    // count from here.
    OptionValues.PingHostName = QStringLiteral("example.org,router");
    OptionValues.PingEchoPackets = 2;
    auto* Form = new TPingForm;
    // A QPointer turns null when its object is destroyed, which lets the end of the test see that
    // closing deleted the form.
    QPointer<TPingForm> Alive(Form);
    EXPECT_EQ(Form->HostBox().itemText(0), QLatin1String("example.org"));
    EXPECT_EQ(Form->AttemptsSpin().value(), 2);

    // An empty host is refused with a message and no run. This needs no socket, so it is checked
    // before the skip.
    Form->HostBox().setCurrentText(QString());
    Form->StartButton().click();
    ASSERT_NE(Form->Message(), nullptr);
    EXPECT_EQ(Form->Message()->text(), QLatin1String("Please enter a host name or address"));
    EXPECT_FALSE(Form->Running());

    QString Why;
    if (!IcmpAvailable(&Why)) {
        // GTEST_SKIP returns from the test at once, so the heap-allocated form has to be closed
        // before it.
        Form->close();
        GTEST_SKIP() << "no ICMP socket may be opened here: " << Why.toStdString();
    }
    Form->HostBox().setCurrentText(QStringLiteral("127.0.0.1"));
    Form->StartButton().click();
    // No events have been processed since the click, so the run is still open and the button
    // offers to stop it.
    EXPECT_EQ(Form->StartButton().text(), QLatin1String("Stop"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Form->Running(); }));
    EXPECT_EQ(Form->StartButton().text(), QLatin1String("Start"));
    ASSERT_EQ(Form->List().topLevelItemCount(), 2);
    for (int I = 0; I < 2; ++I) {
        const QStringList Cells = Row(Form->List(), I);
        EXPECT_EQ(Cells[0], QString::number(I + 1));
        EXPECT_EQ(Cells[1], QLatin1String("127.0.0.1"));
        EXPECT_TRUE(Cells[2].endsWith(QLatin1String(" ms"))) << Cells[2].toStdString();
        EXPECT_EQ(Cells[3], QLatin1String("64")); // the loopback's reply, sent with 64
    }
    // Changed after the run, so the 2500 found in the settings cannot have been stored by Start.
    Form->TimeOutSpin().setValue(2500);
    Form->close();
    // Deletion on close is only posted as an event; delivering it here destroys the form before
    // Alive is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Alive.isNull());
    // The host just used goes in front of the earlier ones, and the refused empty entry leaves no
    // trace.
    EXPECT_EQ(OptionValues.PingHostName, QLatin1String("127.0.0.1,example.org,router"));
    EXPECT_EQ(OptionValues.PingTimeOut, 2500);
}

// The summary ping(8) ends with, from what came back.
TEST(ToolWindowsTest, PingSumsUpSentReceivedLossAndRoundTrips)
{
    using R = std::optional<std::uint32_t>;
    const struct
    {
        std::vector<R> Replies; // one per request; empty: no reply
        const char* Summary;
    } Cases[] = {
        {{}, ""},
        {{R(3), R(1), R(2)}, "3 sent, 3 received, 0% loss, round trip min/avg/max 1/2/3 ms"},
        {{R(), R(7), R(8), R()}, "4 sent, 2 received, 50% loss, round trip min/avg/max 7/7.5/8 ms"},
        {{R(0), R(), R()}, "3 sent, 1 received, 67% loss, round trip min/avg/max 0/0/0 ms"},
        {{R(), R()}, "2 sent, 0 received, 100% loss"},
    };
    for (const auto& Case : Cases) {
        // A fresh tally for each case. Replies of none, 7, 8, none give 2 of 4 lost, 50%, and an
        // average of 15/2 = 7.5; one reply in three loses 66.7%, shown as 67%. R(0) is a reply
        // that took 0 ms, unlike the empty R().
        TPingTally Tally;
        for (const R& Reply : Case.Replies)
            Tally.Add(Reply);
        EXPECT_EQ(PingSummaryText(Tally), QString::fromLatin1(Case.Summary));
    }
}

// Enter in the host field starts the ping; the run ends with its summary
// under the list, for the loopback's answers and for requests that get none
// (the limited broadcast, which the kernel does not send for a socket that
// did not ask to broadcast).
TEST(ToolWindowsTest, EnterStartsThePingWhichEndsWithItsSummary)
{
    TOptionsGuard Guard;
    QString Why;
    if (!IcmpAvailable(&Why))
        GTEST_SKIP() << "no ICMP socket may be opened here: " << Why.toStdString();
    const struct
    {
        const char* Host;
        int Count, TimeOutMs;
        const char* Summary; // a pattern
    } Cases[] = {
        {"127.0.0.1", 3, 1000,
         "^3 sent, 3 received, 0% loss, round trip min/avg/max \\d+/\\d+(\\.\\d)?/\\d+ ms$"},
        {"255.255.255.255", 2, 100, "^2 sent, 0 received, 100% loss$"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Host);
        TPingForm Form;
        // The form lives on the stack, so closing it must not delete it as well.
        Form.setAttribute(Qt::WA_DeleteOnClose, false);
        // isVisible() is true only if the parents are shown too, so the summary checks need a
        // shown window.
        Form.show();
        Form.AttemptsSpin().setValue(Case.Count);
        Form.TimeOutSpin().setValue(Case.TimeOutMs);
        QLineEdit* Edit = Form.HostBox().lineEdit();
        ASSERT_NE(Edit, nullptr);
        Edit->setText(QString::fromLatin1(Case.Host));
        Edit->setFocus();
        QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so Running() can be checked without
        // processing events.
        QApplication::sendEvent(Edit, &Press);
        QKeyEvent Release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(Edit, &Release);
        EXPECT_TRUE(Form.Running()) << "Enter did not start the ping";
        EXPECT_FALSE(Form.SummaryLabel().isVisible()) << "a summary before the run has ended";
        ASSERT_TRUE(ProcessEventsUntil([&] { return !Form.Running(); }));
        // A request without an answer gets a row too: the broadcast case expects 2 rows with 0
        // received.
        EXPECT_EQ(Form.List().topLevelItemCount(), Case.Count);
        EXPECT_TRUE(Form.SummaryLabel().isVisible());
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(Case.Summary))
                        .match(Form.SummaryLabel().text())
                        .hasMatch())
            << Form.SummaryLabel().text().toStdString();
        Form.close();
    }
}

TEST(ToolWindowsTest, TraceToOwnAddressIsOneHopThenComplete)
{
    TOptionsGuard Guard;
    QString Why;
    if (!IcmpAvailable(&Why))
        GTEST_SKIP() << "no ICMP socket may be opened here: " << Why.toStdString();
    auto* Form = new TTraceRouteForm;
    Form->ResolveBox().setChecked(false);
    // A whole URL is accepted: the trace goes to the host inside it, as the hop's address shows.
    Form->HostBox().setCurrentText(QStringLiteral("http://127.0.0.1/index.html"));
    Form->StartButton().click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Form->Running(); }));
    // One row for the hop and one for the closing message.
    ASSERT_EQ(Form->List().topLevelItemCount(), 2);
    const QStringList Hop = Row(Form->List(), 0);
    EXPECT_EQ(Hop[0], QLatin1String("1"));
    EXPECT_EQ(Hop[1], QLatin1String("127.0.0.1"));
    EXPECT_TRUE(Hop[2].isEmpty()); // no names asked for
    EXPECT_EQ(Row(Form->List(), 1),
              (QStringList{QString(), QStringLiteral("Trace complete"), QString(), QString()}));
    Form->close();
    EXPECT_FALSE(OptionValues.TraceRouteEnableResolving);
    // The history keeps the text as typed, not the address taken from it.
    EXPECT_EQ(OptionValues.TraceRouteHostName, QLatin1String("http://127.0.0.1/index.html"));
}

} // namespace
