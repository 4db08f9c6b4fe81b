#pragma once

#include "core/OwnedWorker.h"
#include "tools/NetStat.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QMessageBox;
class QTimer;
class QTreeWidget;

// The note at the bottom of the connections window while usage per
// application is not tracked: neither IgnoreLAN is on nor packet capture
// active (empty otherwise). FilterAvailable: the option can be turned on
// here; without it the note says so rather than send the user to look for
// an option that is greyed.
QString AppTrackingNote(bool IgnoreLAN, bool CaptureActive, bool FilterAvailable);

// How the window reads the list (ReadNetStat unless told otherwise); called
// on the worker thread.
using TNetStatReader =
    std::function<std::vector<TNetStatRow>(const TNetStatOptions&, const TNameResolver&)>;

// An end of a connection as the list shows it: "127.0.0.1:8080",
// "[fd00::2]:53", "host.example:https"; "*:*" as it is. The rows give
// "address: port".
QString ConnectionEndText(const QString& RowText);

// "Tallbex Connections": every TCP and UDP endpoint of the system with its
// program. The list is read on a worker thread (owners from /proc, names when
// asked for), so the window never waits on a name server. Note, when not
// empty, is shown under the list (lblAppTrackingUnavailable). The columns
// follow their content, never narrower than the widest IPv6 address with a
// port, except where the user made one narrower.
class TNetStatForm final : public QWidget
{
    Q_OBJECT

public:
    explicit TNetStatForm(QWidget* Parent = nullptr,
                          const QString& Note = AppTrackingNote(false, false, false),
                          TNetStatReader Reader = {});
    ~TNetStatForm() override;

    // Starts reading the list; a refresh asked for while one runs follows it.
    void RefreshList();
    bool Refreshing() const { return FRefreshing; }
    // A click on column Column's header.
    void SortBy(int Column);
    void TerminateSelected();
    // Writes the list as Filter (0 HTML, 1 text, 2 CSV) to FileName; false
    // with an error box when it cannot.
    bool SaveTo(const QString& FileName, int Filter);

    QTreeWidget& List() { return *FList; }
    const std::vector<TNetStatRow>& Rows() const { return FRows; }
    QCheckBox& ResolveBox() { return *FResolve; }
    QCheckBox& OnlyEstablishedBox() { return *FOnlyEstablished; }
    QCheckBox& AutoRefreshBox() { return *FAutoRefresh; }
    QAction& TerminateAction() { return *FTerminate; }
    QMessageBox* Message() const;

Q_SIGNALS:
    void Refreshed();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void Fill();
    void FitColumns();
    void FitWindowToColumns();
    void UpdateActions();
    void ShowError(const QString& Text);
    void ClosePidFds();

    QTreeWidget* FList = nullptr;
    QCheckBox* FResolve = nullptr;
    QCheckBox* FOnlyEstablished = nullptr;
    QCheckBox* FAutoRefresh = nullptr;
    QAction* FSave = nullptr;
    QAction* FCopyAll = nullptr;
    QAction* FCopyRow = nullptr;
    QAction* FTerminate = nullptr;
    QTimer* FTimer = nullptr;
    TNetStatReader FReader;
    std::vector<TNetStatRow> FRows;
    std::vector<bool> FUserWidth; // columns the user has resized since the window opened
    bool FFitting = false;
    bool FFirstFill = true;
    // Process handles taken when the list was read: ending a process goes to
    // the one that was listed, never to a later one with a reused number.
    QHash<std::uint32_t, int> FPidFds;
    int FColumn = 0;
    bool FAscending = true;
    bool FRefreshing = false;
    bool FRefreshAgain = false;
    QString FHostName;
    // What the worker read, until this window takes it on its own thread.
    std::vector<TNetStatRow> FReadRows;
    QHash<std::uint32_t, int> FReadPidFds;
    TOwnedWorker FWorker; // reads the list; joined before the window goes
};
