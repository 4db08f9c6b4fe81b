/*
 * Shows the traffic of a series of periods as a sortable table over a bar chart and keeps the two
 * in step. A refresh runs through BeginUpdate, then AddItem for each period, then EndUpdate:
 * AddItem feeds the table, the chart and the running sums, and EndUpdate turns the sums into the
 * total row and restores the user's sort order. Sorting and quota marking work from the
 * TDataHolder in each row, not from the formatted cell texts. The rows also point at the panel's
 * allowance array, so a changed allowance needs only a repaint.
 */
#include "display/UsagePanel.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "display/Histogram.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScopeGuard>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

namespace {

const char* const Unit = "UsageFrame";

// The values are the column indexes of the list, and a value plus 1 is the sort tag CompareHolders
// switches on. A new or moved column therefore has to be changed in the header labels, SetCells,
// the quota rules and CompareHolders together.
enum TUsageColumn : int
{
    ucTitle = 0,
    ucReceived = 1,
    ucSent = 2,
    ucTotal = 3,
    ucDialUp = 4,
    ucCount = 5,
};

// Compares instead of subtracting, because the difference of two unsigned values wraps: 3 - 5
// would come out as a huge positive number.
template <typename T> int Order(const T& A, const T& B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

} // namespace

// The list has no grid of its own; the cells draw their right and bottom
// edges.
class TUsageGridDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Set by TUsagePanel::Init. The view does not notice a change here, so its viewport has to be
    // repainted afterwards.
    bool GridLines = true;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override
    {
        // The cell is painted first, so that its background, including a quota mark, does not
        // cover the lines.
        QStyledItemDelegate::paint(Painter, Option, Index);
        if (!GridLines)
            return;
        // The view goes on using the same painter for the next cells, so the pen must not leak out
        // of this one.
        Painter->save();
        Painter->setPen(Option.palette.color(QPalette::Mid));
        // QRect's right and bottom corners lie inside the rectangle, so the lines stay within this
        // cell. The left and top edges come from the neighbouring cells.
        const QRect& R = Option.rect;
        Painter->drawLine(R.topRight(), R.bottomRight());
        Painter->drawLine(R.bottomLeft(), R.bottomRight());
        Painter->restore();
    }
};

// --- Pure helpers

bool QuotaCellMarked(const TDataHolder& Holder, int Column, const TQuotaAllowances& Allowances)
{
    if (Holder.IsSum())
        return false;
    struct TRule
    {
        TQuotaTraffic Kind;
        int Column;
        std::uint64_t Value;
    };
    // Each kind of allowance watches one column. The title column has no rule, so it stays
    // unmarked.
    const TRule Rules[] = {
        {qtTotal, ucTotal, Holder.GetCombined()},
        {qtDownloadsOnly, ucReceived, Holder.TotalIn},
        {qtUploadsOnly, ucSent, Holder.TotalOut},
        {qtDialup, ucDialUp, Holder.DialupTime},
    };
    for (const TRule& Rule : Rules) {
        const std::uint64_t Allowance = Allowances[static_cast<std::size_t>(Rule.Kind)];
        // An allowance of 0 means no limit, and one that is just used up is not exceeded yet: with
        // an allowance of 100, a value of 100 stays plain and 101 is marked.
        if (Allowance != 0 && Rule.Column == Column && Allowance < Rule.Value)
            return true;
    }
    return false;
}

int CompareHolders(const TDataHolder& A, const TDataHolder& B, int Tag)
{
    if (Tag == 0)
        Tag = 1;
    // The column comes from the size of Tag and the direction from its sign. Tag -2 with TotalIn 5
    // and 9 gives Order -1, times Sign -1, so the result is 1 and the larger value goes first.
    const int Sign = Tag < 0 ? -1 : 1;
    int Result = 0;
    switch (Tag < 0 ? -Tag : Tag) {
    case 1:
        Result = Order(A.Key, B.Key);
        break;
    case 2:
        Result = Order(A.TotalIn, B.TotalIn);
        break;
    case 3:
        Result = Order(A.TotalOut, B.TotalOut);
        break;
    case 4:
        Result = Order(A.GetCombined(), B.GetCombined());
        break;
    case 5:
        Result = Order(A.DialupTime, B.DialupTime);
        break;
    default:
        Assert(false, Unit, QStringLiteral("no sort column %1").arg(Tag));
    }
    return Sign * Result;
}

// A period is a calendar sheet, the total a sum sign.
QIcon UsageRowIcon(bool TotalRow)
{
    QPixmap Picture(16, 16);
    Picture.fill(Qt::transparent);
    QPainter Painter(&Picture);
    if (TotalRow) {
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.setPen(QPen(QColor(128, 0, 0), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        const QPointF Sigma[] = {{12, 3}, {4, 3}, {9, 8}, {4, 13}, {12, 13}};
        Painter.drawPolyline(Sigma, 5);
    } else {
        Painter.fillRect(QRect(2, 2, 12, 12), Qt::white);
        Painter.fillRect(QRect(2, 2, 12, 4), QColor(0, 0, 128));
        // A one-pixel pen makes drawRect cover one pixel more than the given size, so 11 by 11
        // outlines exactly the 12 by 12 sheet filled above.
        Painter.setPen(QColor(96, 96, 96));
        Painter.drawRect(QRect(2, 2, 11, 11));
        // Y takes 8 and 11, X takes 4, 7 and 10: six day squares, all inside the outline.
        for (int Y = 8; Y <= 11; Y += 3)
            for (int X = 4; X <= 10; X += 3)
                Painter.fillRect(QRect(X, Y, 2, 2), QColor(0, 0, 128));
    }
    return QIcon(Picture);
}

void SpreadColumns(QTreeView* List)
{
    const int Count = List->header()->count();
    if (Count <= 0)
        return;
    const int ScrollBar = List->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, List);
    // Whole pixels only: a viewport of 320 with a scroll bar of 16 and 5 columns gives 304 / 5 =
    // 60 each, and the rest stays empty on the right. The lower bound of 0 covers a list narrower
    // than its scroll bar.
    const int Width = std::max(0, (List->viewport()->width() - ScrollBar) / Count);
    // The earlier state is put back instead of plain true, because a resize can arrive between
    // BeginUpdate and EndUpdate, when the list has to stay frozen.
    const bool WasEnabled = List->updatesEnabled();
    List->setUpdatesEnabled(false);
    const auto Restore = qScopeGuard([List, WasEnabled] { List->setUpdatesEnabled(WasEnabled); });
    for (int Column = 0; Column < Count; ++Column)
        List->setColumnWidth(Column, Width);
}

// --- Rows

TUsageListItem::TUsageListItem(const TDataHolder& Holder, const TQuotaAllowances* Allowances)
    : QTreeWidgetItem(UserType), FHolder(Holder), FAllowances(Allowances)
{
}

// Overrides only the font of the total row and the background of marked cells; texts and icons
// come from what SetCells stored in the base class.
QVariant TUsageListItem::data(int Column, int Role) const
{
    // Worked out when drawn, so that a new allowance applies to the rows
    // already shown.
    if (Role == Qt::FontRole && FHolder.IsSum()) {
        // An item that is not in a list yet has no treeWidget, so it falls back to the default
        // font.
        QFont Font = treeWidget() ? treeWidget()->font() : QFont();
        Font.setBold(true);
        return Font;
    }
    if (Role == Qt::BackgroundRole && FAllowances && QuotaCellMarked(FHolder, Column, *FAllowances))
        return QBrush(QuotaMarkColor());
    return QTreeWidgetItem::data(Column, Role);
}

// Qt calls this while sortItems runs and handles descending order itself, so the tag passed on is
// always the ascending one. A sortColumn of -1 becomes tag 0, which CompareHolders treats as the
// period's key.
bool TUsageListItem::operator<(const QTreeWidgetItem& Other) const
{
    const auto* OtherRow = dynamic_cast<const TUsageListItem*>(&Other);
    Assert(OtherRow != nullptr, Unit, QStringLiteral("a row without its period cannot be sorted"));
    const int Column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return CompareHolders(FHolder, OtherRow->FHolder, Column + 1) < 0;
}

// --- Panel

TUsagePanel::TUsagePanel(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("UsagePanel"));
    FPeriodIcon = UsageRowIcon(false);
    FTotalIcon = UsageRowIcon(true);

    // Created without a parent: adding it to the splitter, and the splitter to the layout, makes
    // the panel its owner in the end.
    FListView = new QTreeWidget;
    FListView->setObjectName(QStringLiteral("ListView"));
    FListView->setRootIsDecorated(false);
    FListView->setItemsExpandable(false);
    FListView->setUniformRowHeights(true);
    FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FListView->setSelectionMode(QAbstractItemView::SingleSelection);
    FListView->setAllColumnsShowFocus(true);
    FListView->setIconSize(QSize(16, 16));
    FListView->setColumnCount(ucCount);
    FListView->setHeaderLabels({QStringLiteral("%TITLE%"), QStringLiteral("Received"),
                                QStringLiteral("Sent"), QStringLiteral("Total"),
                                QStringLiteral("Dial-up")});
    for (int Column = 0; Column < ucCount; ++Column)
        FListView->resizeColumnToContents(Column);
    QHeaderView* Header = FListView->header();
    Header->setStretchLastSection(false);
    Header->setSectionsClickable(true);
    // The rows start in the order they were added, so no arrow is shown until the first click.
    // Qt's own sorting stays off, and the clicks go to ListViewColumnClick instead.
    Header->setSortIndicatorShown(false);
    connect(Header, &QHeaderView::sectionClicked, this, &TUsagePanel::ListViewColumnClick);
    // A view does not own its delegate, so the list is made its parent to have it deleted.
    FGridDelegate = new TUsageGridDelegate(FListView);
    FListView->setItemDelegate(FGridDelegate);
    // The width the columns share is that of the viewport, so the filter watches the viewport and
    // not the list itself.
    FListView->viewport()->installEventFilter(this);

    FBottomPanel = new QWidget;
    FBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    FBottomPanel->setMinimumSize(100, 50);
    FChart = new TUsageChartControl(FBottomPanel);
    auto* BottomLayout = new QVBoxLayout(FBottomPanel);
    BottomLayout->setContentsMargins(0, 0, 0, 0);
    BottomLayout->addWidget(FChart);

    FSplitter = new QSplitter(Qt::Vertical);
    FSplitter->setObjectName(QStringLiteral("Splitter"));
    FSplitter->setHandleWidth(5);
    FSplitter->setChildrenCollapsible(false);
    FSplitter->addWidget(FListView);
    FSplitter->addWidget(FBottomPanel);
    // The chart keeps its height when the panel grows.
    FSplitter->setStretchFactor(0, 1);
    FSplitter->setStretchFactor(1, 0);
    // 120 and 115 plus the handle of 5 fill the initial height of 240.
    FSplitter->setSizes({120, 115});

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(FSplitter);
    resize(320, 240);
}

TUsagePanel::~TUsagePanel()
{
    // The child widgets are deleted later, in QWidget's destructor, when the members of this class
    // are already gone. Events sent by the viewport on that way must no longer reach eventFilter.
    FListView->viewport()->removeEventFilter(this);
}

void TUsagePanel::Init()
{
    const TOptionValues& O = OptionValues;
    TUsageChart* Chart = FChart->UsageChart();
    Chart->SetInColor(ColorFromRef(O.ColorDataIn));
    Chart->SetOutColor(ColorFromRef(O.ColorDataOut));
    Chart->SetGradientColor(ColorFromRef(O.GradientColor));
    Chart->SetEnableGradient(O.EnableGradient);
    Chart->SetBackColor(ColorFromRef(O.ColorBack));
    Chart->SetLineColor(ColorFromRef(O.ColorDataFrame));
    Chart->SetTextColor(ColorFromRef(O.ColorDataText));
    // The lambda captures nothing, so the chart may keep it for as long as it likes.
    Chart->SetOnFormatValue([](std::uint64_t Value) { return FormatVolume(Value, false); });

    FGridDelegate->GridLines = O.EnableGridLines;
    FListView->viewport()->update();

    // The caption of the title column is left out here, as it depends on the page and comes from
    // SetTitle.
    QTreeWidgetItem* Captions = FListView->headerItem();
    Captions->setText(ucReceived, Tr("Received"));
    Captions->setText(ucSent, Tr("Sent"));
    Captions->setText(ucTotal, Tr("Total"));
    Captions->setText(ucDialUp, Tr("Dial-up"));
}

// Freezes the list until EndUpdate, so each call needs its EndUpdate or the table stays unpainted.
// Clearing the list deletes its rows; pointers to items kept from an earlier refresh are invalid
// afterwards.
void TUsagePanel::BeginUpdate()
{
    FSumIn = 0;
    FSumOut = 0;
    FSumDialUp = 0;
    FListView->setUpdatesEnabled(false);
    FListView->clear();
    FChart->UsageChart()->Clear();
    FUpdating = true;
}

// Fills in display text only. Neither sorting nor marking reads it back.
void TUsagePanel::SetCells(QTreeWidgetItem* Item, int Picture, const QString& Caption,
                           std::uint64_t DataIn, std::uint64_t DataOut, std::uint64_t DialUp)
{
    Item->setIcon(ucTitle, Picture == 0 ? FPeriodIcon : FTotalIcon);
    Item->setText(ucTitle, Caption);
    Item->setText(ucReceived, FormatVolume(DataIn));
    Item->setText(ucSent, FormatVolume(DataOut));
    Item->setText(ucTotal, FormatVolume(DataIn + DataOut));
    Item->setText(ucDialUp, FormatDuration(DialUp));
}

// The cells, the sums and the chart use the separate numbers, while sorting and marking use
// CustomData, so the caller must pass figures that agree.
void TUsagePanel::AddItem(const QString& ColumnTitle, const QString& ShortColumnTitle,
                          std::uint64_t DataIn, std::uint64_t DataOut, std::uint32_t DialUp,
                          const TDataHolder& CustomData)
{
    Assert(FUpdating, Unit, QStringLiteral("a row added outside BeginUpdate and EndUpdate"));
    FSumIn += DataIn;
    FSumOut += DataOut;
    // Added up in 64 bits, as many 32-bit durations could exceed the range of one.
    FSumDialUp += DialUp;
    auto* Item = new TUsageListItem(CustomData, &FQuotaTraffic);
    SetCells(Item, 0, ColumnTitle, DataIn, DataOut, DialUp);
    FListView->addTopLevelItem(Item);
    FChart->UsageChart()->AddPoint(DataIn, DataOut,
                                   ShortColumnTitle.isEmpty() ? ColumnTitle : ShortColumnTitle);
}

void TUsagePanel::AddTotalRow()
{
    auto* Item = new TUsageListItem(TDataHolder::Sum(), &FQuotaTraffic);
    SetCells(Item, 1, Tr("Total"), FSumIn, FSumOut, FSumDialUp);
    if (FShowTotalOnTop)
        FListView->insertTopLevelItem(0, Item);
    else
        FListView->addTopLevelItem(Item);
}

// The order matters: the total row goes in before the sort and so takes part in it, and painting
// resumes only when the rows are in their final places.
void TUsagePanel::EndUpdate()
{
    Assert(FUpdating, Unit, QStringLiteral("EndUpdate without BeginUpdate"));
    FChart->UsageChart()->update();
    if (FEnableSum)
        AddTotalRow();
    // Once the user has chosen a column, a refresh keeps that order.
    if (FSortTag != 0)
        SortByTag();
    FListView->setUpdatesEnabled(true);
    // Only the first refresh spreads the columns, so widths the user dragged survive later ones
    // until the list is resized.
    if (!FDontAlign) {
        SpreadColumns(FListView);
        FDontAlign = true;
    }
    FUpdating = false;
}

void TUsagePanel::SetTitle(const QString& Value)
{
    FListView->headerItem()->setText(ucTitle, Value);
}

bool TUsagePanel::EnableChart() const
{
    // isHidden tells whether the chart itself was switched off; isVisible would also be false
    // while the window around it is not shown.
    return !FBottomPanel->isHidden();
}

void TUsagePanel::SetEnableChart(bool Value)
{
    // Handle 1 is the one between the list and the chart; handle 0 belongs to the first pane and
    // is never shown by Qt.
    FBottomPanel->setVisible(Value);
    // The splitter hides the handle of a hidden pane itself, but only when
    // it next lays out; the handle goes with the chart at once.
    if (QSplitterHandle* Handle = FSplitter->handle(1))
        Handle->setVisible(Value);
}

bool TUsagePanel::StackedChart() const
{
    return FChart->ChartType() == ctStacked;
}

void TUsagePanel::SetStackedChart(bool Value)
{
    FChart->SetChartType(Value ? ctStacked : ctSeparateBars);
}

std::uint64_t TUsagePanel::QuotaTraffic(TQuotaTraffic Kind) const
{
    // Kind is used as an array index, so it is checked before the cast.
    Assert(Kind >= qtTotal && Kind <= qtDialup, Unit,
           QStringLiteral("no quota traffic kind %1").arg(static_cast<int>(Kind)));
    return FQuotaTraffic[static_cast<std::size_t>(Kind)];
}

void TUsagePanel::SetQuotaTraffic(TQuotaTraffic Kind, std::uint64_t Allowance)
{
    Assert(Kind >= qtTotal && Kind <= qtDialup, Unit,
           QStringLiteral("no quota traffic kind %1").arg(static_cast<int>(Kind)));
    FQuotaTraffic[static_cast<std::size_t>(Kind)] = Allowance;
    // The rows work out their marks in data() through the shared array, so a repaint is enough and
    // no row is touched.
    FListView->viewport()->update();
}

// Takes the formatted texts, with the total row if there is one. Reading the top level is enough,
// because no row has children.
TTextTable TUsagePanel::TextTable() const
{
    TTextTable Result;
    const int Columns = FListView->columnCount();
    const QTreeWidgetItem* Captions = FListView->headerItem();
    for (int Column = 0; Column < Columns; ++Column)
        Result.Columns.append(Captions->text(Column));
    for (int Row = 0; Row < FListView->topLevelItemCount(); ++Row) {
        const QTreeWidgetItem* Item = FListView->topLevelItem(Row);
        QStringList Cells;
        for (int Column = 0; Column < Columns; ++Column)
            Cells.append(Item->text(Column));
        Result.Rows.append(Cells);
    }
    return Result;
}

void TUsagePanel::ListViewColumnClick(int Column)
{
    // A click on the sorted column flips the sign, another column starts ascending. From 0, clicks
    // on column 1 give 2, then -2, then 2; a click on column 3 then gives 4. Counting from 1 lets
    // column 0 carry a sign too.
    FSortTag = std::abs(FSortTag) == Column + 1 ? -FSortTag : Column + 1;
    FListView->header()->setSortIndicatorShown(true);
    SortByTag();
}

// Needs FSortTag other than 0, which both callers ensure. Tag -3 sorts column 2 in descending
// order.
void TUsagePanel::SortByTag()
{
    FListView->sortItems(std::abs(FSortTag) - 1,
                         FSortTag > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The columns share the list's width whenever it changes.
bool TUsagePanel::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::Resize && Watched == FListView->viewport())
        SpreadColumns(FListView);
    // The event is passed on, so that the list still handles its own resize.
    return QWidget::eventFilter(Watched, Event);
}
