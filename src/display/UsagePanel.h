#pragma once

#include "display/UsageChart.h"
#include "display/UsageChartModel.h"
#include "reports/TableExport.h"
#include "reports/UsageReport.h"
#include "store/AccountingPeriods.h"

#include <QColor>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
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

// The text that explains a marked cell: "<Column> over the quota allowance
// of <amount>"; empty without an allowance.
QString QuotaMarkText(TQuotaTraffic Kind, std::uint64_t Allowance);

// The unit of the chart's value axis for volumes up to Max bytes: the one
// FormatVolume shows Max in, or the fixed unit of the settings.
TUsageAxisUnit VolumeAxisUnit(std::uint64_t Max);

// The width each column of a list needs to show its caption and every cell
// whole, in the row's own font (a bold total row is wider), with the cell's
// padding and, in the first column, the indentation of child rows. The rows
// are told as they are made, with their texts: the hours of years are too
// many to read back cell by cell. An icon beside a text is not counted.
class TColumnMeasure
{
public:
    explicit TColumnMeasure(const QTreeWidget* List);
    ~TColumnMeasure();
    TColumnMeasure(const TColumnMeasure&) = delete;
    TColumnMeasure& operator=(const TColumnMeasure&) = delete;

    // A row of Item with these cell texts, in Font (nullptr: the list's), at
    // Depth (0 for a top-level row).
    void Add(const QTreeWidgetItem* Item, const QStringList& Texts, const QFont* Font, int Depth);
    // Once the rows are in the list.
    std::vector<int> Widths() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The widths of TColumnMeasure for the rows List holds. Rows that span every
// column (group captions) count for none.
std::vector<int> ColumnContentWidths(const QTreeWidget* List);

// Gives every column at least its width in Widths and shares out what the
// viewport has beyond that: the columns are made as even as their contents
// allow. Without room for all of them the list scrolls sideways rather than
// cut a text. Redrawing is suspended meanwhile.
void FitColumns(QTreeView* List, const std::vector<int>& Widths);

// Right-aligns the columns whose Numeric entry is true, captions included.
void AlignNumberColumns(QTreeWidget* List, const std::vector<bool>& Numeric);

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
// sent, total, dial-up time; numbers right-aligned, every column as wide as
// its texts) with an optional bold total row and cells marked over a quota
// allowance, explained by a line under the table and by the marked cells'
// tooltips, and below it, behind a splitter, the chart of the same periods
// in time order. The two share the panel's height as it grows. The report
// window fills it between BeginUpdate and EndUpdate on every refresh.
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
    // names the chart's bar when the full title is too long for it; the
    // chart places the bar by CustomData.Key, the period's first day.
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
    // The line under the table that explains the marked cells; hidden
    // without an allowance.
    QLabel* QuotaLegend() const { return FQuotaLegend; }
    // The sorted column, counted from 1, negative when descending; 0 while
    // the rows are in the order they were added.
    int SortTag() const { return FSortTag; }

    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void AddTotalRow();
    void ListViewColumnClick(int Column);
    void SortByTag();
    void SetCells(QTreeWidgetItem* Item, const QString& Caption, std::uint64_t DataIn,
                  std::uint64_t DataOut, std::uint64_t DialUp);
    void UpdateQuotaLegend();

    QTreeWidget* FListView = nullptr;
    QLabel* FQuotaLegend = nullptr;
    TUsageGridDelegate* FGridDelegate = nullptr;
    QSplitter* FSplitter = nullptr;
    QWidget* FBottomPanel = nullptr;
    TUsageChartControl* FChart = nullptr;
    std::vector<int> FColumnWidths; // what the rows shown need

    std::uint64_t FSumIn = 0;
    std::uint64_t FSumOut = 0;
    std::uint64_t FSumDialUp = 0; // seconds
    bool FUpdating = false;
    bool FEnableSum = false;
    bool FShowTotalOnTop = false;
    TQuotaAllowances FQuotaTraffic{};
    int FSortTag = 0;
};
