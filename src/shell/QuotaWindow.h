#pragma once

#include "quota/Quota.h"

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class TDiskDB;

// Which controls of the quota window can be used.
struct TQuotaOptionStates
{
    bool Warning = false;   // the warning option and its percentage
    bool Email = false;     // "Also send an e-mail to ..."
    bool EmailLink = false; // "Configure e-mail settings"
    bool Block = false;     // "Also block all network activity"
    friend bool operator==(const TQuotaOptionStates&, const TQuotaOptionStates&) = default;
};
// Unlocked: no settings password, or the window has been unlocked.
TQuotaOptionStates QuotaOptionStates(bool Unlocked, bool WarningChecked, bool EmailChecked,
                                     bool BlockerActive);

// The note under "Also block all network activity" while there is no
// blocker: how to get one where the packet filter can work (FilterAvailable),
// else that blocking is not available here.
QString QuotaBlockNote(bool FilterAvailable);

// The item data of the report list's third column: the bar in per cent (absent
// for a row without a bar) and the width of the period marker along it.
inline constexpr int QuotaBarRole = Qt::UserRole;
inline constexpr int QuotaMarkerRole = Qt::UserRole + 1;

// "Setup Quota": period kind, hours, traffic, unit and the two allowances.
// OK copies the six values into the set-up it was given.
class TQuotaModifyForm final : public QDialog
{
    Q_OBJECT

public:
    explicit TQuotaModifyForm(TQuotaSetup& Quota, QWidget* Parent = nullptr);

public Q_SLOTS:
    void accept() override;

private:
    void TrafficChanged();
    void HoursChanged();

    TQuotaSetup& FQuota;
    QComboBox* FType = nullptr;    // cmbQuotaType
    QComboBox* FHours = nullptr;   // cmbQuotaHours
    QComboBox* FTraffic = nullptr; // cmbQuotaTraffic
    QComboBox* FUnit = nullptr;    // cmbQuotaUnit
    QLineEdit* FOnPeak = nullptr;  // leOnPeakAllowance
    QLineEdit* FOffPeak = nullptr; // leOffPeakAllowance
    QLabel* FOnPeakLabel = nullptr;
    QLabel* FOffPeakLabel = nullptr;
};

// "My Quota": the quota's description, the current period's usage with bars,
// and the warning options. The set-up and the options live in OptionValues;
// when the window closes it stores the options there and sends Closed, on
// which the owner runs the quota check and saves the settings. It deletes
// itself when closed. BlockerActive: the packet filter can block; otherwise
// the blocking option stays disabled with BlockNote (QuotaBlockNote(false)
// when empty) under it.
//
// Controls: lblDescription, btnSetup, lvReport, chkQuotaWarning,
// seQuotaPercentage, chkSendEmail, lbEmailSettings, chkBlockInet,
// lblBlockNote, btnUnlock, btnRefresh, btnClose.
class TQuotaForm final : public QWidget
{
    Q_OBJECT

public:
    explicit TQuotaForm(TDiskDB& DB, QWidget* Parent = nullptr, bool BlockerActive = false,
                        const QString& BlockNote = QString());

    // Reads the usage again and rebuilds the list. Raises what the database
    // raises.
    void RefreshReport();
    bool Unlocked() const { return FUnlocked; }

Q_SIGNALS:
    void Closed();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void Refresh();
    void Setup();
    void Unlock();
    void ConfigureEmail();
    void UpdateStates();
    void UpdateEmailCaption();
    void StoreOptions();

    TDiskDB& FDB;
    TQuotaSetup FQuota;
    bool FUnlocked = true;
    bool FBlockerActive = false; // the packet filter can block
    QLabel* FDescription = nullptr;
    QPushButton* FSetup = nullptr;
    QTreeWidget* FReport = nullptr;
    QCheckBox* FWarning = nullptr;
    QSpinBox* FPercentage = nullptr;
    QCheckBox* FSendEmail = nullptr;
    QLabel* FEmailLink = nullptr;
    QCheckBox* FBlock = nullptr;
    QPushButton* FUnlock = nullptr;
};
