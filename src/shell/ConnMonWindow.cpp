/*
 * Shows the monitored hosts and the uptime log, and lets the user change both. The host list and
 * the database are held by reference and must outlive the window; the rows are filled anew from a
 * snapshot of the list. A timer refreshes them every two seconds and reloads the log when its
 * number of events has changed. Pings run in a worker that reports its end through a call queued
 * to the window's thread, and FPinging, written on that thread only, keeps a second ping from
 * starting meanwhile.
 */
#include "shell/ConnMonWindow.h"

#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/Translation.h"
#include "platform/IcmpEcho.h"
#include "shell/UserPrompts.h"
#include "store/DiskDB.h"
#include "tools/ConnMon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

TfmConnMon::TfmConnMon(TConnMonHostList& Hosts, TDiskDB& DB, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FList(Hosts), FDB(DB)
{
    setObjectName(QStringLiteral("TfmConnMon"));
    // Closing destroys the window, so its destructor, which waits for a running ping, runs soon
    // after.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr("Tallbex Connection Monitor"));
    auto* Layout = new QVBoxLayout(this);
    FHosts = new QTreeWidget(this);
    FHosts->setObjectName(QStringLiteral("lvHosts"));
    FHosts->setRootIsDecorated(false);
    FHosts->setUniformRowHeights(true);
    FHosts->setAllColumnsShowFocus(true);
    FHosts->setHeaderLabels({Tr("Host Name"), Tr("Status"), Tr("Duration")});
    // Room from the start for a longer name, a failure's text and a day's
    // duration; wider still when a row needs it.
    const QFontMetrics Metrics = FHosts->fontMetrics();
    const int Margin = Metrics.averageCharWidth() * 2;
    FHosts->setColumnWidth(0, Metrics.averageCharWidth() * 30);
    FHosts->setColumnWidth(1, Metrics.horizontalAdvance(IcmpStatusText(isDestHostUnreachable)) +
                                  Margin);
    // The yardstick is 999 hours and 59 minutes, 3599940 seconds; the heading's own width counts
    // when it is larger.
    FHosts->setColumnWidth(
        2, std::max(FHosts->header()->sectionSizeHint(2),
                    Metrics.horizontalAdvance(FormatDuration(999 * 3600 + 59 * 60)) + Margin));
    const int ListWidth = FHosts->columnWidth(0) + FHosts->columnWidth(1) + FHosts->columnWidth(2) +
                          FHosts->frameWidth() * 2;
    Layout->addWidget(FHosts, 1);

    auto* Buttons = new QHBoxLayout;
    auto* Add = new QPushButton(Tr("&Add..."), this);
    connect(Add, &QPushButton::clicked, this, [this] {
        const std::optional<QString> Name = UserPrompts().AskText(
            this, Tr("Host Name"), Tr("Enter a host name"), QLineEdit::Normal, QString());
        // Trimming serves the test only: AddHost gets the text as it was typed. A cancelled
        // question gives no value at all.
        if (Name && !Name->trimmed().isEmpty())
            AddHost(*Name);
    });
    auto* Delete = new QPushButton(Tr("&Delete"), this);
    connect(Delete, &QPushButton::clicked, this, &TfmConnMon::DeleteSelected);
    // RefreshHosts empties the tree and selects the row again, so this runs at each refresh and
    // the button follows the selection.
    connect(FHosts, &QTreeWidget::currentItemChanged, Delete,
            [Delete](QTreeWidgetItem* Current) { Delete->setEnabled(Current != nullptr); });
    Delete->setEnabled(false);
    FPing = new QPushButton(Tr("Ping Now"), this);
    connect(FPing, &QPushButton::clicked, this, &TfmConnMon::PingNow);
    Buttons->addWidget(Add);
    Buttons->addWidget(Delete);
    Buttons->addWidget(FPing);
    Buttons->addStretch(1);
    Layout->addLayout(Buttons);

    FEnabled = new QCheckBox(
        Tr("Ping the above hosts periodically to monitor my connection status"), this);
    FEnabled->setObjectName(QStringLiteral("cbGoneOffline"));
    // Set before the signal is connected, so that showing the stored state does not count as a
    // change by the user.
    FEnabled->setChecked(FList.Enabled);
    // The refresh is needed because the duration column is filled only while the box is ticked.
    connect(FEnabled, &QCheckBox::toggled, this, [this](bool On) {
        FList.Enabled = On;
        RefreshHosts();
    });
    Layout->addWidget(FEnabled);
    FLog = new QPlainTextEdit(this);
    FLog->setObjectName(QStringLiteral("mmLog"));
    FLog->setReadOnly(true);
    auto* LogLabel = new QLabel(Tr("Connection &uptime log"), this);
    LogLabel->setObjectName(QStringLiteral("lblLog"));
    LogLabel->setBuddy(FLog);
    Layout->addSpacing(fontMetrics().height() / 2);
    Layout->addWidget(LogLabel);
    Layout->addWidget(FLog, 1);
    auto* Clear = new QPushButton(Tr("Clear Log"), this);
    connect(Clear, &QPushButton::clicked, this, [this] {
        if (Confirm(this, Tr("Clear the connection uptime log?"), windowTitle(),
                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok))
            ClearLog();
    });
    auto* Bottom = new QHBoxLayout;
    Bottom->addWidget(Clear);
    Bottom->addStretch(1);
    auto* Close = new QPushButton(Tr("Close"), this);
    connect(Close, &QPushButton::clicked, this, &QWidget::close);
    Bottom->addWidget(Close);
    Layout->addLayout(Bottom);

    FTimer = new QTimer(this);
    FTimer->setInterval(2000);
    connect(FTimer, &QTimer::timeout, this, [this] {
        RefreshHosts();
        try {
            // FLogLines starts at -1, which no count equals, so a log that could not be read when
            // the window opened is tried again here.
            if (ConnMonEventCount(FDB) != FLogLines)
                RefreshLog();
        } catch (const Exception&) {
            // shown again at the next refresh that works
        }
    });
    FTimer->start();
    RefreshHosts();
    try {
        RefreshLog();
    } catch (const Exception& E) {
        FLog->setPlainText(E.Message());
    }
    resize(std::max(sizeHint().width(), ListWidth + Layout->contentsMargins().left() +
                                            Layout->contentsMargins().right()),
           fontMetrics().height() * 28);
}

void TfmConnMon::RefreshHosts()
{
    const std::vector<TConnMonHostItem> Items = FList.Snapshot();
    const QDateTime Now = CurrentClock().Now();
    // Remembered as a row number, since clear() deletes the items themselves; it is -1 when no row
    // is current.
    const int Selected = FHosts->indexOfTopLevelItem(FHosts->currentItem());
    FHosts->clear();
    for (const TConnMonHostItem& Host : Items) {
        QString Status;
        // The RTT field has two meanings: milliseconds after a success, the echo's status code
        // after an error. Any other state leaves the column empty.
        if (Host.Status == hsSuccess)
            Status = QStringLiteral("%1 %2").arg(Host.RTT).arg(Tr("ms"));
        else if (Host.Status == hsError)
            Status = IcmpStatusText(Host.RTT);
        // A clock set back can make the duration negative. It is raised to 0 before the cast,
        // which would turn -5 into an enormous unsigned number.
        const QString Duration = FEnabled->isChecked()
                                     ? FormatDuration(static_cast<std::uint64_t>(
                                           std::max<std::int64_t>(Host.Duration(Now), 0)))
                                     : QString();
        auto* Item = new QTreeWidgetItem(FHosts, {Host.HostName, Status, Duration});
        // Whole in the tooltip where the user made a column narrower.
        Item->setToolTip(0, Host.HostName);
        Item->setToolTip(1, Status);
        if (Host.Status == hsError)
            for (int Column = 0; Column < 3; ++Column)
                Item->setForeground(Column, Qt::red);
    }
    // After the last of three rows is deleted, row 2 no longer exists among the two left, and
    // nothing is selected.
    if (Selected >= 0 && Selected < FHosts->topLevelItemCount())
        FHosts->setCurrentItem(FHosts->topLevelItem(Selected));
    // Wider where a name or a status needs it, never narrower: the list is
    // filled anew every two seconds and keeps its columns in place.
    for (int Column = 0; Column < 2; ++Column) {
        const int Width = FHosts->columnWidth(Column);
        FHosts->resizeColumnToContents(Column);
        if (FHosts->columnWidth(Column) < Width)
            FHosts->setColumnWidth(Column, Width);
    }
    // PingNow relies on this to give the button back: it clears FPinging before it calls here.
    FPing->setEnabled(!FPinging && !Items.empty());
}

void TfmConnMon::RefreshLog()
{
    const QStringList Lines = ConnMonLog(FDB);
    FLog->setPlainText(Lines.join(QLatin1Char('\n')));
    // Kept for the timer, which compares it with the number of events in the database.
    FLogLines = static_cast<int>(Lines.size());
}

void TfmConnMon::ClearLog()
{
    // The database goes first: if that throws, the text and the count still show what is stored.
    ClearConnMonLog(FDB);
    FLog->clear();
    FLogLines = 0;
}

void TfmConnMon::AddHost(const QString& Name)
{
    FList.AddHostName(Name);
    RefreshHosts();
    PingNow();
}

void TfmConnMon::DeleteSelected()
{
    // The row number serves as the index into the list, which holds as long as the snapshot keeps
    // the list's order; the tree must therefore not be sorted.
    const int Index = FHosts->indexOfTopLevelItem(FHosts->currentItem());
    if (Index < 0)
        return;
    FList.Delete(Index);
    RefreshHosts();
}

void TfmConnMon::PingNow()
{
    // A request made during a ping is dropped, not queued; AddHost comes through here as well.
    if (FPinging || FList.Count() == 0)
        return;
    FPinging = true;
    FPing->setEnabled(false);
    // Name lookups and the echoes take up to seconds: never on this thread.
    // The list belongs to the program, which outlives this window; the
    // window joins the worker before it goes, and what is posted to a window
    // that has gone is dropped with it.
    TConnMonHostList* List = &FList;
    FWorker.Start([this, List](const std::atomic<bool>&) {
        List->UpdateIPInfo();
        List->SendEchos();
        // Passing the window as context runs the inner function on the window's thread, where
        // widgets may be touched; the worker itself must not do so.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the refresh, which reads it to enable the button. The signal
                // comes last, so its receivers find the new rows.
                FPinging = false;
                RefreshHosts();
                Q_EMIT PingDone();
            },
            Qt::QueuedConnection);
    });
}

TfmConnMon::~TfmConnMon()
{
    // Waits while the window's members still exist, as the worker uses the list and posts to this
    // object.
    FWorker.Join();
}

void TfmConnMon::closeEvent(QCloseEvent* Event)
{
    FList.Enabled = FEnabled->isChecked();
    Event->accept();
}
