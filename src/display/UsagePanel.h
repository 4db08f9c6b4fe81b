#pragma once

#include "display/UsageChart.h"
#include "reports/TableExport.h"
#include "reports/UsageReport.h"
#include "store/AccountingPeriods.h"

#include <QColor>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>
#include <array>
#include <cstdint>

class QSplitter;
class QTreeView;
class TUsageGridDelegate;

// The allowances a usage table marks, indexed by TQuotaTraffic; 0 is none.
using TQuotaAllowances = std::array<std::uint64_t, 4>;

// The background of a cell over its allowance.
inline QColor QuotaMarkColor()
{
    return QColor(255, 204, 204);
}

// Whether the cell in Column (0 the title, 1 "Received", 2 "Sent", 3 "Total",
// 4 "Dial-up") of the row of Holder exceeds its allowance. The total row is
// never marked: it adds up periods the allowance does not apply to.
bool QuotaCellMarked(const TDataHolder& Holder, int Column, const TQuotaAllowances& Allowances);

// The order of two rows by the column Tag names (1 the period's key,
// 2 received, 3 sent, 4 received + sent, 5 dial-up; 0 counts as 1), reversed
// for a negative Tag: -1, 0 or 1.
int CompareHolders(const TDataHolder& A, const TDataHolder& B, int Tag);

// The pictures of the first column: a period row and the total row.
QIcon UsageRowIcon(bool TotalRow);

// Sets every column of List to the same width, the client width less a
// vertical scroll bar's width divided among them, with redrawing suspended.
void SpreadColumns(QTreeView* List);

// A row of the usage table: it carries what the row stands for, which both
// the sort order and the marking of its cells are taken from.
class TUsageListItem final : public QTreeWidgetItem
{
public:
    TUsageListItem(const TDataHolder& Holder, const TQuotaAllowances* Allowances);

    const TDataHolder& Holder() const { return FHolder; }

    QVariant data(int Column, int Role) const override;
    // By the holders, on the column the list is sorted by.
    bool operator<(const QTreeWidgetItem& Other) const override;

private:
    TDataHolder FHolder;
    const TQuotaAllowances* FAllowances; // the panel's, which outlives its rows
};

// One day-based page of the usage report: a table of periods (received,
// sent, total, dial-up time) with an optional bold total row and cells marked
// over a quota allowance, and below it, behind a splitter, the chart of the
// same periods. The report window fills it between BeginUpdate and
// EndUpdate on every refresh.
class TUsagePanel : public QWidget
{
    Q_OBJECT

public:
    explicit TUsagePanel(QWidget* Parent = nullptr);
    ~TUsagePanel() override;

    // Once, after creation: chart colours, value labels, grid lines and the
    // translated captions from the settings.
    void Init();

    // Empties the table and the chart.
    void BeginUpdate();
    // One period, in the order the rows are to appear. A ShortColumnTitle
    // names the chart's bar when the full title is too long for it.
    void AddItem(const QString& ColumnTitle, const QString& ShortColumnTitle, std::uint64_t DataIn,
                 std::uint64_t DataOut, std::uint32_t DialUp, const TDataHolder& CustomData);
    // Adds the total row (EnableSum) and shows the result.
    void EndUpdate();

    // The caption of the first column.
    void SetTitle(const QString& Value);
    bool EnableSum() const { return FEnableSum; }
    void SetEnableSum(bool Value) { FEnableSum = Value; }
    bool ShowTotalOnTop() const { return FShowTotalOnTop; }
    void SetShowTotalOnTop(bool Value) { FShowTotalOnTop = Value; }
    // The chart and its splitter.
    bool EnableChart() const;
    void SetEnableChart(bool Value);
    bool StackedChart() const;
    void SetStackedChart(bool Value);
    std::uint64_t QuotaTraffic(TQuotaTraffic Kind) const;
    void SetQuotaTraffic(TQuotaTraffic Kind, std::uint64_t Allowance);

    QTreeWidget* ListView() const { return FListView; }
    // The columns and rows as shown, in the order shown.
    TTextTable TextTable() const;
    TUsageChartControl* ChartControl() const { return FChart; }
    QSplitter* Splitter() const { return FSplitter; }
    QWidget* BottomPanel() const { return FBottomPanel; }
    // The sorted column, counted from 1, negative when descending; 0 while
    // the rows are in the order they were added.
    int SortTag() const { return FSortTag; }

    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void AddTotalRow();
    void ListViewColumnClick(int Column);
    void SortByTag();
    void SetCells(QTreeWidgetItem* Item, int Picture, const QString& Caption, std::uint64_t DataIn,
                  std::uint64_t DataOut, std::uint64_t DialUp);

    QTreeWidget* FListView = nullptr;
    TUsageGridDelegate* FGridDelegate = nullptr;
    QSplitter* FSplitter = nullptr;
    QWidget* FBottomPanel = nullptr;
    TUsageChartControl* FChart = nullptr;
    QIcon FPeriodIcon; // picture 0
    QIcon FTotalIcon;  // picture 1

    std::uint64_t FSumIn = 0;
    std::uint64_t FSumOut = 0;
    std::uint64_t FSumDialUp = 0; // seconds
    bool FUpdating = false;
    bool FEnableSum = false;
    bool FDontAlign = false; // the columns were spread once
    bool FShowTotalOnTop = false;
    TQuotaAllowances FQuotaTraffic{};
    int FSortTag = 0;
};
