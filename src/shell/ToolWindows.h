#pragma once

#include "shell/UserPrompts.h"

#include "tools/IcmpTools.h"

#include <QWidget>
#include <atomic>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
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

// A window that sends echo requests on a worker thread and lists what comes
// back: the ping and traceroute windows. The worker's rows arrive in order on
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
    // The controls above the list that only one of the windows has.
    QWidget* OptionsArea() { return FOptions; }
    // On this thread, just before the worker starts: take the controls' values.
    virtual void BeforeRun() {}
    // Runs on the worker thread; Post hands a row (its cells) to the list.
    virtual TToolExit Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                           const std::function<void(QStringList, int)>& Post,
                           QString* SocketError) = 0;
    virtual void StoreSettings() = 0;
    QStringList Hosts() const;
    void closeEvent(QCloseEvent* Event) override;

private:
    void AddRow(int Run, const QStringList& Cells, int Image);
    void Finished(int Run, int ExitCode, const QString& SocketError);
    void ShowMessage(int Icon, const QString& Text);

    QString FName;
    QComboBox* FHost = nullptr;
    QSpinBox* FTimeOut = nullptr;
    QWidget* FOptions = nullptr;
    QPushButton* FStart = nullptr;
    QTreeWidget* FList = nullptr;
    QThread* FThread = nullptr;
    std::shared_ptr<std::atomic<bool>> FStop;
    int FRun = 0; // rows of an earlier run that was stopped are dropped
};

// "Ping": a number of echo requests to a host.
class TPingForm final : public TIcmpToolForm
{
    Q_OBJECT

public:
    explicit TPingForm(QWidget* Parent = nullptr);
    QSpinBox& AttemptsSpin() { return *FAttempts; }

protected:
    TToolExit Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                   const std::function<void(QStringList, int)>& Post,
                   QString* SocketError) override;
    void StoreSettings() override;
    void BeforeRun() override;

private:
    QSpinBox* FAttempts = nullptr;
    int FCount = 0;
};

// "Trace Route": echo requests with a growing time to live.
class TTraceRouteForm final : public TIcmpToolForm
{
    Q_OBJECT

public:
    explicit TTraceRouteForm(QWidget* Parent = nullptr);
    QCheckBox& ResolveBox() { return *FResolve; }

protected:
    TToolExit Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                   const std::function<void(QStringList, int)>& Post,
                   QString* SocketError) override;
    void StoreSettings() override;
    void BeforeRun() override;

private:
    QCheckBox* FResolve = nullptr;
    bool FResolveNames = true;
};
