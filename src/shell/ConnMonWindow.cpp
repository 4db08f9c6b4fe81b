/*
 * Shows a host list owned by the program, together with the event log kept in the database. The
 * window holds no copy of the hosts: a timer and each edit rebuild the rows from a snapshot of the
 * list. Pings run on a worker thread and report back through a queued call, so widgets are touched
 * only on the window's thread. The destructor waits for that worker.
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
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr("Connection Monitor"));
    auto* Layout = new QVBoxLayout(this);
    FHosts = new QTreeWidget(this);
    FHosts->setObjectName(QStringLiteral("lvHosts"));
    FHosts->setRootIsDecorated(false);
    FHosts->setHeaderLabels({Tr("Host Name"), Tr("Status"), Tr("Duration")});
    Layout->addWidget(FHosts, 1);

    auto* Buttons = new QHBoxLayout;
    auto* Add = new QPushButton(Tr("&Add..."), this);
    connect(Add, &QPushButton::clicked, this, [this] {
        const std::optional<QString> Name = UserPrompts().AskText(
            this, Tr("Host Name"), Tr("Enter a host name"), QLineEdit::Normal, QString());
        if (Name && !Name->trimmed().isEmpty())
            AddHost(*Name);
    });
    auto* Delete = new QPushButton(Tr("&Delete"), this);
    connect(Delete, &QPushButton::clicked, this, &TfmConnMon::DeleteSelected);
    // Connected while the tree is still empty, so the button has to be disabled by hand just
    // below.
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
    FEnabled->setChecked(FList.Enabled);
    // Connected after setChecked, so taking over the stored state does not count as a change.
    // RefreshHosts follows because the durations depend on this box.
    connect(FEnabled, &QCheckBox::toggled, this, [this](bool On) {
        FList.Enabled = On;
        RefreshHosts();
    });
    Layout->addWidget(FEnabled);
    FLog = new QPlainTextEdit(this);
    FLog->setObjectName(QStringLiteral("mmLog"));
    FLog->setReadOnly(true);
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
            // Only the number of events is compared, so the text is set again, and the reader's
            // place in it lost, only when that number has changed.
            if (ConnMonEventCount(FDB) != FLogLines)
                RefreshLog();
        } catch (const Exception&) {
            // shown again at the next refresh that works
        }
    });
    FTimer->start();
    RefreshHosts();
    try {
        // At opening, a failed read is shown in the log pane; the timer's later failures leave the
        // pane as it is.
        RefreshLog();
    } catch (const Exception& E) {
        FLog->setPlainText(E.Message());
    }
    resize(460, 420);
}

// Rebuilds every row, since state and duration may change with each call. The selection is carried
// over by row number, not by host name.
void TfmConnMon::RefreshHosts()
{
    const std::vector<TConnMonHostItem> Items = FList.Snapshot();
    const QDateTime Now = CurrentClock().Now();
    const int Selected = FHosts->indexOfTopLevelItem(FHosts->currentItem());
    FHosts->clear();
    for (const TConnMonHostItem& Host : Items) {
        QString Status;
        if (Host.Status == hsSuccess)
            Status = QStringLiteral("%1 %2").arg(Host.RTT).arg(Tr("ms"));
        else if (Host.Status == hsError)
            Status = IcmpStatusText(Host.RTT);
        // Empty while monitoring is off. A negative span, as after the clock was set back, is
        // shown as 0.
        const QString Duration = FEnabled->isChecked()
                                     ? FormatDuration(static_cast<std::uint64_t>(
                                           std::max<std::int64_t>(Host.Duration(Now), 0)))
                                     : QString();
        auto* Item = new QTreeWidgetItem(FHosts, {Host.HostName, Status, Duration});
        if (Host.Status == hsError)
            for (int Column = 0; Column < 3; ++Column)
                Item->setForeground(Column, Qt::red);
    }
    if (Selected >= 0 && Selected < FHosts->topLevelItemCount())
        FHosts->setCurrentItem(FHosts->topLevelItem(Selected));
    FPing->setEnabled(!FPinging && !Items.empty());
}

void TfmConnMon::RefreshLog()
{
    const QStringList Lines = ConnMonLog(FDB);
    FLog->setPlainText(Lines.join(QLatin1Char('\n')));
    // Compared by the timer with ConnMonEventCount, which works as long as the log gives one line
    // per event.
    FLogLines = static_cast<int>(Lines.size());
}

void TfmConnMon::ClearLog()
{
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
    // The row number serves as the index in the list, because RefreshHosts adds one row per item
    // in list order. Without a current row it is -1.
    const int Index = FHosts->indexOfTopLevelItem(FHosts->currentItem());
    if (Index < 0)
        return;
    FList.Delete(Index);
    RefreshHosts();
}

// One run at a time. FPinging is read and written only on the window's thread: it is set here and
// cleared by the queued call, so a second request in between is dropped.
void TfmConnMon::PingNow()
{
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
        QMetaObject::invokeMethod(
            this,
            [this] {
                FPinging = false;
                RefreshHosts();
                Q_EMIT PingDone();
            },
            Qt::QueuedConnection);
    });
}

// Joined while the members are still alive, because the worker posts to this object. An echo under
// way can therefore delay the closing.
TfmConnMon::~TfmConnMon()
{
    FWorker.Join();
}

void TfmConnMon::closeEvent(QCloseEvent* Event)
{
    FList.Enabled = FEnabled->isChecked();
    Event->accept();
}
