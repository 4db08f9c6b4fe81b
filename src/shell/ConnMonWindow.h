#pragma once

#include "core/OwnedWorker.h"

#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class TConnMonHostList;
class TDiskDB;

// "Tallbex Connection Monitor": the hosts with their state, the log of
// offline and online events, and the controls of the monitor. The list belongs to the
// running program; the window only shows and edits it.
class TfmConnMon final : public QWidget
{
    Q_OBJECT

public:
    TfmConnMon(TConnMonHostList& Hosts, TDiskDB& DB, QWidget* Parent = nullptr);
    ~TfmConnMon() override;

    // Adds a host (a leading "http://" dropped) and pings at once.
    void AddHost(const QString& Name);
    void DeleteSelected();
    // Resolves and pings every host off this thread; the rows follow.
    void PingNow();
    bool Pinging() const { return FPinging; }
    void RefreshHosts();
    void RefreshLog();
    void ClearLog(); // without asking

    QTreeWidget& Hosts() { return *FHosts; }
    QPlainTextEdit& Log() { return *FLog; }
    QCheckBox& EnabledBox() { return *FEnabled; }

Q_SIGNALS:
    void PingDone();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    TConnMonHostList& FList;
    TDiskDB& FDB;
    QTreeWidget* FHosts = nullptr;
    QPlainTextEdit* FLog = nullptr;
    QCheckBox* FEnabled = nullptr;
    QPushButton* FPing = nullptr;
    QTimer* FTimer = nullptr;
    bool FPinging = false;
    int FLogLines = -1;
    TOwnedWorker FWorker; // the ping now; joined before the list can go
};
