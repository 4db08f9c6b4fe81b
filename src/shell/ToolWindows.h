#pragma once

#include "shell/UserPrompts.h"

#include "tools/IcmpTools.h"

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QThread;
class QTreeWidget;

// Column widths of a list kept in OptionValues.ColumnLayouts under
// "<window>.<list>.Column-<n>"; a missing key keeps the built-in width.
void RestoreColumnWidths(QTreeWidget& List, const QString& Window);
void SaveColumnWidths(const QTreeWidget& List, const QString& Window);
// The row's caption and cells joined by TABs; the whole list as clipboard text.
QString TreeRowText(const QTreeWidget& List);
QString TreeText(const QTreeWidget& List);
// Copy Row (enabled with a selection) and Copy All (enabled with rows) in the
// list's context menu.
void AddCopyActions(QTreeWidget& List);

// The save dialog of the lists: filters "HTML (*.htm)", "Plain text (*.txt)",
// "CSV (*.csv)" (FilterIndex 1 to 3), a name typed without an extension
// getting the chosen filter's. ExportFilterIndex gives 0 for an unknown filter.
QStringList ExportFilters();
int ExportFilterIndex(const QString& NameFilter);
QString ExportSuffix(int FilterIndex);
TFileQuestion ExportQuestion(const QString& Title, const QString& Folder, int FilterIndex);

// What a ping run got back, as ping(8) sums it up at its end.
struct TPingTally
{
    int Sent = 0;
    int Received = 0;
    std::uint32_t Min = 0, Max = 0; // milliseconds, of the replies
    std::uint64_t Total = 0;

    // One request; RoundTripTime is empty when no reply came.
    void Add(std::optional<std::uint32_t> RoundTripTime);
};
// "4 sent, 3 received, 25% loss, round trip min/avg/max 1/1.7/3 ms"; without
// replies the loss alone. Empty before the first request.
QString PingSummaryText(const TPingTally& Tally);

// How a tool's worker hands a row to its window: the cells, the image and the
// round trip (empty without a reply).
using TToolPost = std::function<void(QStringList, int, std::optional<std::uint32_t>)>;

// A window that sends echo requests on a worker thread and lists what comes
// back: the ping and traceroute windows. Enter in the host field starts a
// run, as the Start button does. The worker's rows arrive in order on
// this window's thread; a run is stopped before the window goes.
class TIcmpToolForm : public QWidget
{
    Q_OBJECT

public:
    ~TIcmpToolForm() override;

    bool Running() const { return FThread != nullptr; }
    QTreeWidget& List() { return *FList; }
    QComboBox& HostBox() { return *FHost; }
    QSpinBox& TimeOutSpin() { return *FTimeOut; }
    QPushButton& StartButton() { return *FStart; }
    // The line under the list that sums up the last run (the ping window's).
    QLabel& SummaryLabel() { return *FSummary; }
    // The last message box shown (information, warning or error), if still open.
    QMessageBox* Message() const;

    void Start();
    void Stop();

Q_SIGNALS:
    void RunFinished(int ExitCode);

protected:
    TIcmpToolForm(const QString& Name, const QString& Title, const QString& Description,
                  const QStringList& Columns, const QString& StoredHosts, int TimeOutMs,
                  QWidget* Parent);
    // The rows above the list: those that only one of the windows has go
    // under the host and the time-out, their fields in line with them.
    QFormLayout* OptionsForm() { return FForm; }
    // On this thread, just before the worker starts: take the controls' values.
    virtual void BeforeRun() {}
    // Runs on the worker thread; Post hands a row (its cells, its image and
    // the round trip, empty without a reply) to the list.
    virtual TToolExit Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                           const TToolPost& Post, QString* SocketError) = 0;
    // On this thread, for each row of the run as it is shown.
    virtual void RowShown(int /*Image*/, std::optional<std::uint32_t> /*RoundTripTime*/) {}
    // The summary line once the run has ended or was stopped; empty: none.
    virtual QString RunSummary() const { return QString(); }
    virtual void StoreSettings() = 0;
    QStringList Hosts() const;
    void closeEvent(QCloseEvent* Event) override;

private:
    void AddRow(int Run, const QStringList& Cells, int Image,
                std::optional<std::uint32_t> RoundTripTime);
    void Finished(int Run, int ExitCode, const QString& SocketError);
    void ShowSummary();
    void ShowMessage(int Icon, const QString& Text);

    QString FName;
    QComboBox* FHost = nullptr;
    QSpinBox* FTimeOut = nullptr;
    QFormLayout* FForm = nullptr;
    QPushButton* FStart = nullptr;
    QTreeWidget* FList = nullptr;
    QLabel* FSummary = nullptr;
    QThread* FThread = nullptr;
    std::shared_ptr<std::atomic<bool>> FStop;
    int FRun = 0; // rows of an earlier run that was stopped are dropped
};

// "Tallbex Ping": a number of echo requests to a host, summed up at the end.
class TPingForm final : public TIcmpToolForm
{
    Q_OBJECT

public:
    explicit TPingForm(QWidget* Parent = nullptr);
    QSpinBox& AttemptsSpin() { return *FAttempts; }

protected:
    TToolExit Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                   const TToolPost& Post, QString* SocketError) override;
    void StoreSettings() override;
    void BeforeRun() override;
    void RowShown(int Image, std::optional<std::uint32_t> RoundTripTime) override;
    QString RunSummary() const override { return PingSummaryText(FTally); }

private:
    QSpinBox* FAttempts = nullptr;
    int FCount = 0;
    TPingTally FTally;
};

// "Tallbex Trace Route": echo requests with a growing time to live.
class TTraceRouteForm final : public TIcmpToolForm
{
    Q_OBJECT

public:
    explicit TTraceRouteForm(QWidget* Parent = nullptr);
    QCheckBox& ResolveBox() { return *FResolve; }

protected:
    TToolExit Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                   const TToolPost& Post, QString* SocketError) override;
    void StoreSettings() override;
    void BeforeRun() override;

private:
    QCheckBox* FResolve = nullptr;
    bool FResolveNames = true;
};
