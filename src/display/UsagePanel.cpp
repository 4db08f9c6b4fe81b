/*
 * Fills a table of traffic periods, with received, sent, total and dial-up columns, and a chart
 * below it that gets the same rows. A refresh runs BeginUpdate, then AddItem for each period, then
 * EndUpdate, which adds the sum row if enabled, repeats the user's chosen sort, measures the texts
 * and sets the column widths. Rows keep their raw figures beside the formatted text, and sorting
 * and quota marks work from those figures. They also point to the panel's array of allowances, so
 * a changed allowance shows after a repaint, without a refill. The measured widths are kept, so a
 * resize shares out the space again without measuring any text.
 */
#include "display/UsagePanel.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "display/Histogram.h"

#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <numeric>

namespace {

const char* const Unit = "UsageFrame";

// The values are the list's column indexes and must match the order of the header labels. Sort
// tags are these indexes plus one, so a new or moved column also needs its case in CompareHolders.
enum TUsageColumn : int
{
    ucTitle = 0,
    ucReceived = 1,
    ucSent = 2,
    ucTotal = 3,
    ucDialUp = 4,
    ucCount = 5,
};

// Compares instead of subtracting, because the difference of two unsigned 64-bit counts would
// wrap: 5 - 9 gives a huge positive number, while this gives -1.
template <typename T> int Order(const T& A, const T& B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

// The column a kind of allowance marks.
int QuotaColumn(TQuotaTraffic Kind)
{
    switch (Kind) {
    case qtTotal:
        return ucTotal;
    case qtDownloadsOnly:
        return ucReceived;
    case qtUploadsOnly:
        return ucSent;
    case qtDialup:
        return ucDialUp;
    }
    // No column has this index, so a kind outside the enum matches no cell.
    return -1;
}

} // namespace

// The list has no grid of its own; the cells draw their right and bottom
// edges.
class TUsageGridDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Read at each paint. Changing it does not repaint by itself, so Init updates the viewport
    // after setting it.
    bool GridLines = true;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override
    {
        // The base class paints the background, selection and text first; lines drawn before it
        // would be covered.
        QStyledItemDelegate::paint(Painter, Option, Index);
        if (!GridLines)
            return;
        // The view uses one painter for many cells, so the pen must not leak into the next one.
        Painter->save();
        Painter->setPen(Option.palette.color(QPalette::Mid));
        // The right and bottom of a QRect lie inside it: a cell at x = 0 with width 100 gets its
        // line at x = 99, so the neighbouring cell does not paint over it.
        const QRect& R = Option.rect;
        Painter->drawLine(R.topRight(), R.bottomRight());
        Painter->drawLine(R.bottomLeft(), R.bottomRight());
        Painter->restore();
    }
};

// --- Pure helpers

bool QuotaCellMarked(const TDataHolder& Holder, int Column, const TQuotaAllowances& Allowances)
{
    // An allowance is held against a single period, so the sum over many periods is not compared
    // with it.
    if (Holder.IsSum())
        return false;
    struct TRule
    {
        TQuotaTraffic Kind;
        int Column;
        std::uint64_t Value;
    };
    const TRule Rules[] = {
        {qtTotal, ucTotal, Holder.GetCombined()},
        {qtDownloadsOnly, ucReceived, Holder.TotalIn},
        {qtUploadsOnly, ucSent, Holder.TotalOut},
        {qtDialup, ucDialUp, Holder.DialupTime},
    };
    for (const TRule& Rule : Rules) {
        const std::uint64_t Allowance = Allowances[static_cast<std::size_t>(Rule.Kind)];
        // An allowance of 0 means none is set. The limit itself is still within the allowance:
        // with 100 set, a value of 100 stays unmarked and 101 is marked.
        if (Allowance != 0 && Rule.Column == Column && Allowance < Rule.Value)
            return true;
    }
    return false;
}

// The size of Tag is the column index plus one and its sign the direction; counting from one lets
// the first column have a sign too. With Tag -3 the sent volumes are compared and the result is
// turned round: 5 against 9 gives -1, returned as 1. Tag 0 counts as 1, the key in ascending
// order.
int CompareHolders(const TDataHolder& A, const TDataHolder& B, int Tag)
{
    if (Tag == 0)
        Tag = 1;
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

// Serves both the cell's tooltip and the legend. The empty string for an allowance of 0 is a
// signal: UpdateQuotaLegend leaves out kinds that return it.
QString QuotaMarkText(TQuotaTraffic Kind, std::uint64_t Allowance)
{
    if (Allowance == 0)
        return QString();
    const char* Caption = "Total";
    switch (Kind) {
    case qtTotal:
        break;
    case qtDownloadsOnly:
        Caption = "Received";
        break;
    case qtUploadsOnly:
        Caption = "Sent";
        break;
    case qtDialup:
        Caption = "Dial-up";
        break;
    }
    // A dial-up allowance is a length of time and the others are volumes, hence the two
    // formatters. The caption is translated here, so the cases above hold the untranslated words.
    return FormatItem("%s over the quota allowance of %s", Tr(Caption),
                      Kind == qtDialup ? FormatDuration(Allowance) : FormatVolume(Allowance));
}

// Returns the number to divide byte counts by and the word for the result. A unit fixed in the
// options wins whatever Max is; otherwise the size of Max decides.
TUsageAxisUnit VolumeAxisUnit(std::uint64_t Max)
{
    const double M = static_cast<double>(VolumeMultiplier());
    // Inside this function the name hides the file's constant Unit.
    const auto Unit = [](double Divisor, const char* Word) {
        return TUsageAxisUnit{Divisor, Tr(Word)};
    };
    // The fixed units of FormatVolume, then its automatic choice.
    switch (OptionValues.VolumeUnit) {
    case 1:
        return Unit(M * M * M, "GB");
    case 2:
        return Unit(M * M, "MB");
    case 3:
        return Unit(M, "KB");
    case 4:
        return Unit(1, "bytes");
    case 5:
        return Unit(M * M * M * M, "TB");
    default:
        break;
    }
    // The limits are powers of UnitStepBase, the divisors powers of VolumeMultiplier(). Each
    // comparison is strict, so a Max of exactly T is already shown in KB.
    constexpr std::uint64_t T = UnitStepBase;
    if (Max < T)
        return Unit(1, "bytes");
    if (Max < T * T)
        return Unit(M, "KB");
    if (Max < T * T * T)
        return Unit(M * M, "MB");
    if (Max < T * T * T * T)
        return Unit(M * M * M, "GB");
    return Unit(M * M * M * M, "TB");
}

namespace {

// The widths of many texts in one font: first the sum of their characters'
// advances, a quick measure within a few pixels of the text's own (pairs of
// characters may kern), then, for the few that may be the widest, the text's
// own width.
class TTextMeasure
{
public:
    // -1 stands for "not measured yet"; 0 would not do, since a character can have an advance of
    // 0.
    explicit TTextMeasure(const QFont& Font) : FMetrics(Font) { FAscii.fill(-1); }

    // Advances are cached per character, in an array for codes below 128 and in a hash for the
    // rest, so a long list of figures made of the same few digits costs mostly additions.
    int Quick(const QString& Text)
    {
        int Width = 0;
        for (const QChar C : Text) {
            const char16_t U = C.unicode();
            if (U < FAscii.size()) {
                int& Advance = FAscii[U];
                if (Advance < 0)
                    Advance = FMetrics.horizontalAdvance(C);
                Width += Advance;
                continue;
            }
            // Drops the sum so far and measures the whole text, because the parts of a surrogate
            // pair or a combining mark have no meaningful width alone.
            if (C.isSurrogate() || C.isMark())
                return Exact(Text); // characters that combine: only the text says
            auto It = FOther.find(U);
            if (It == FOther.end())
                It = FOther.insert(U, FMetrics.horizontalAdvance(C));
            Width += *It;
        }
        return Width;
    }

    // Cached by the whole text, so equal texts in many rows are laid out once per font.
    int Exact(const QString& Text)
    {
        auto It = FExact.find(Text);
        if (It == FExact.end())
            It = FExact.insert(Text, FMetrics.horizontalAdvance(Text));
        return *It;
    }

private:
    QFontMetrics FMetrics;
    std::array<int, 128> FAscii;
    QHash<char16_t, int> FOther;
    QHash<QString, int> FExact;
};

} // namespace

struct TColumnMeasure::TImpl
{
    // Quick already includes Indent. Item is not owned: it must stay alive, and in the list, until
    // Widths has read its text and index.
    struct TCell
    {
        int Quick;
        int Indent;
        const QTreeWidgetItem* Item;
        // Points into ListMeasure or OtherMeasures. It stays valid as fonts are added because a
        // std::map does not move its elements; a vector or QHash in its place could leave it
        // dangling.
        TTextMeasure* Measure;
    };

    const QTreeWidget* List;
    TTextMeasure ListMeasure;
    std::map<QString, TTextMeasure> OtherMeasures; // by the font's key
    std::vector<std::vector<TCell>> Cells;

    explicit TImpl(const QTreeWidget* AList)
        : List(AList), ListMeasure(AList->font()),
          Cells(static_cast<std::size_t>(std::max(AList->columnCount(), 0)))
    {
    }

    // A row's font may set just some attributes, such as bold; resolve takes the others from the
    // list's font. Rows whose resolved fonts have the same key share one measure and its caches.
    TTextMeasure& MeasureOf(const QFont* Font)
    {
        if (!Font)
            return ListMeasure;
        const QFont Resolved = Font->resolve(List->font());
        return OtherMeasures.try_emplace(Resolved.key(), Resolved).first->second;
    }
};

TColumnMeasure::TColumnMeasure(const QTreeWidget* List) : FImpl(std::make_unique<TImpl>(List)) {}

// Defined here, where TImpl is complete, as the unique_ptr needs the full type to delete it.
TColumnMeasure::~TColumnMeasure() = default;

// Takes one row, with Texts in column order; texts beyond the list's columns are ignored. This
// step uses the quick measure alone and leaves the slower exact one to Widths.
void TColumnMeasure::Add(const QTreeWidgetItem* Item, const QStringList& Texts, const QFont* Font,
                         int Depth)
{
    TTextMeasure& Measure = FImpl->MeasureOf(Font);
    // Decorated roots are set in by one level themselves. With an indentation of 20, a child at
    // depth 1 starts at 20 in an undecorated list and at 40 in a decorated one.
    const int Indent =
        (FImpl->List->rootIsDecorated() ? Depth + 1 : Depth) * FImpl->List->indentation();
    const std::size_t Count = std::min(FImpl->Cells.size(), std::size_t(Texts.size()));
    for (std::size_t Column = 0; Column < Count; ++Column) {
        const QString& Text = Texts[qsizetype(Column)];
        if (Text.isEmpty())
            continue;
        // The tree indents its first column and no other.
        const int Shift = Column == 0 ? Indent : 0;
        FImpl->Cells[Column].push_back({Measure.Quick(Text) + Shift, Shift, Item, &Measure});
    }
}

// Call it after the last Add. Though const, it reorders the stored cells, which does no harm
// because their order carries no meaning.
std::vector<int> TColumnMeasure::Widths() const
{
    const QTreeWidget* List = FImpl->List;
    std::vector<int> Widths(FImpl->Cells.size(), 0);
    const QHeaderView* Header = List->header();
    // The header's own hint is the lower limit, so a caption fits even above short or empty cells.
    for (std::size_t Column = 0; Column < Widths.size(); ++Column)
        Widths[Column] = std::max(Header->sectionSizeHint(int(Column)), 0);

    // The widest texts by the quick measure, measured as they are: the
    // column takes the larger of the two, and the delegate adds the padding
    // of the widest cell.
    QStyleOptionViewItem Option;
    Option.initFrom(List);
    Option.font = List->font();
    Option.widget = List;
    const int Icon = List->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, List);
    Option.decorationSize = List->iconSize().isValid() ? List->iconSize() : QSize(Icon, Icon);
    // The quick measure can misjudge a text by a few pixels, so the widest cell may not come first
    // by it. Measuring the top 32 exactly covers such near ties at a fixed cost per column,
    // however many rows there are.
    constexpr std::size_t Candidates = 32;
    for (std::size_t Column = 0; Column < Widths.size(); ++Column) {
        std::vector<TImpl::TCell>& InColumn = FImpl->Cells[Column];
        if (InColumn.empty())
            continue;
        const std::size_t Top = std::min(Candidates, InColumn.size());
        std::partial_sort(
            InColumn.begin(), InColumn.begin() + std::ptrdiff_t(Top), InColumn.end(),
            [](const TImpl::TCell& A, const TImpl::TCell& B) { return A.Quick > B.Quick; });
        int Text = InColumn.front().Quick;
        const TImpl::TCell* Widest = &InColumn.front();
        int WidestExact = -1;
        for (std::size_t K = 0; K < Top; ++K) {
            const TImpl::TCell& Cell = InColumn[K];
            const int Exact = Cell.Measure->Exact(Cell.Item->text(int(Column))) + Cell.Indent;
            Text = std::max(Text, Exact);
            if (Exact > WidestExact) {
                WidestExact = Exact;
                Widest = &Cell;
            }
        }
        const QModelIndex Index = List->indexFromItem(Widest->Item, int(Column));
        const QAbstractItemDelegate* Delegate =
            Index.isValid() ? List->itemDelegateForIndex(Index) : nullptr;
        // The delegate's hint covers text and padding but no tree indentation, so the indent is
        // taken off before subtracting. Say the exact text is 60 and the indent 20: WidestExact is
        // 80, a hint of 66 leaves a padding of 6, and with Text at 82 the column gets 82 + 6 + 2 =
        // 90.
        const int Padding =
            Delegate ? Delegate->sizeHint(Option, Index).width() - (WidestExact - Widest->Indent)
                     : 0;
        // Two pixels for a text laid out at fractional widths.
        Widths[Column] = std::max(Widths[Column], Text + std::max(Padding, 0) + 2);
    }
    return Widths;
}

// Measures the rows already in the list, including the sum row if it has been added.
std::vector<int> ColumnContentWidths(const QTreeWidget* List)
{
    TColumnMeasure Measure(List);
    const int Count = List->columnCount();
    const auto AddRow = [&](const QTreeWidgetItem* Item, int Depth) {
        // A spanned row draws its text across all columns, so its length must not widen the first
        // one.
        if (Item->isFirstColumnSpanned())
            return;
        QStringList Texts;
        Texts.reserve(Count);
        for (int Column = 0; Column < Count; ++Column)
            Texts << Item->text(Column);
        // The first column's font stands for the whole row. That holds for TUsageListItem, whose
        // sum rows report bold in each column.
        const QVariant Font = Item->data(0, Qt::FontRole);
        const QFont Own = Font.isValid() ? Font.value<QFont>() : QFont();
        Measure.Add(Item, Texts, Font.isValid() ? &Own : nullptr, Depth);
    };
    // By index: the item iterator looks every step's place up anew, which
    // over the hours of years is quadratic. Rows are one level deep here.
    for (int I = 0; I < List->topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Item = List->topLevelItem(I);
        AddRow(Item, 0);
        for (int J = 0; J < Item->childCount(); ++J)
            AddRow(Item->child(J), 1);
    }
    return Measure.Widths();
}

// Widths may be shorter than the column count or empty; the missing entries count as 0. Before the
// first measurement all columns therefore get equal shares.
void FitColumns(QTreeView* List, const std::vector<int>& Widths)
{
    const int Count = List->header()->count();
    if (Count <= 0)
        return;
    std::vector<int> Result(static_cast<std::size_t>(Count), 0);
    for (int Column = 0; Column < Count && std::size_t(Column) < Widths.size(); ++Column)
        Result[std::size_t(Column)] = std::max(Widths[std::size_t(Column)], 0);
    // Room for a vertical scroll bar that more rows would bring.
    const int ScrollBar =
        List->verticalScrollBar()->isVisible()
            ? 0
            : List->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, List);
    int Room = std::max(0, List->viewport()->width() - ScrollBar);
    // The widest columns keep their width; the others share the rest evenly,
    // and never below their own.
    std::vector<int> Order(Result.size());
    std::iota(Order.begin(), Order.end(), 0);
    std::stable_sort(Order.begin(), Order.end(),
                     [&](int A, int B) { return Result[std::size_t(A)] > Result[std::size_t(B)]; });
    std::size_t Fixed = 0;
    int Left = Room;
    // A column keeps its width if it is wider than an even share of what is left. With room for
    // 300 and widths 150, 40, 40, 30 and 20: 150 * 5 > 300 leaves 150, 40 * 4 > 150 leaves 110, 40
    // * 3 > 110 leaves 70, and 30 * 2 fits, so the last two get 35 each. If the widths add up to
    // more than the room, all columns keep their own and the list scrolls sideways.
    while (Fixed < Order.size() &&
           Result[std::size_t(Order[Fixed])] * int(Order.size() - Fixed) > Left) {
        Left -= Result[std::size_t(Order[Fixed])];
        ++Fixed;
    }
    if (Fixed < Order.size() && Left > 0) {
        const int Shared = int(Order.size() - Fixed);
        // Rounds down, so a few pixels may stay free at the right, but the shares never exceed the
        // room.
        const int Even = Left / Shared;
        for (std::size_t K = Fixed; K < Order.size(); ++K)
            Result[std::size_t(Order[K])] = std::max(Result[std::size_t(Order[K])], Even);
    }
    // The earlier state is put back, not simply switched on, so a caller that has turned updates
    // off keeps them off.
    const bool WasEnabled = List->updatesEnabled();
    List->setUpdatesEnabled(false);
    const auto Restore = qScopeGuard([List, WasEnabled] { List->setUpdatesEnabled(WasEnabled); });
    for (int Column = 0; Column < Count; ++Column)
        List->setColumnWidth(Column, Result[std::size_t(Column)]);
}

// Captions are set to right or left, while row cells are touched in numeric columns alone and
// otherwise keep their alignment. It reaches rows that exist at the time of the call; rows added
// later must align themselves, as SetCells does.
void AlignNumberColumns(QTreeWidget* List, const std::vector<bool>& Numeric)
{
    const int Count = std::min(List->columnCount(), int(Numeric.size()));
    QTreeWidgetItem* Captions = List->headerItem();
    for (int Column = 0; Column < Count; ++Column)
        Captions->setTextAlignment(Column, (Numeric[std::size_t(Column)] ? Qt::AlignRight
                                                                         : Qt::AlignLeft) |
                                               Qt::AlignVCenter);
    const auto AlignRow = [&](QTreeWidgetItem* Item) {
        if (Item->isFirstColumnSpanned())
            return;
        for (int Column = 0; Column < Count; ++Column)
            if (Numeric[std::size_t(Column)])
                Item->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    };
    for (int I = 0; I < List->topLevelItemCount(); ++I) {
        QTreeWidgetItem* Item = List->topLevelItem(I);
        AlignRow(Item);
        for (int J = 0; J < Item->childCount(); ++J)
            AlignRow(Item->child(J));
    }
}

// --- Rows

TUsageListItem::TUsageListItem(const TDataHolder& Holder, const TQuotaAllowances* Allowances)
    : QTreeWidgetItem(UserType), FHolder(Holder), FAllowances(Allowances)
{
}

// Bold, mark colour and tooltip are computed on request and not stored in the item; other roles,
// and cells without a mark, fall through to the base class. FAllowances is not owned and must
// outlive the row; null means no marks.
QVariant TUsageListItem::data(int Column, int Role) const
{
    // Worked out when drawn, so that a new allowance applies to the rows
    // already shown.
    if (Role == Qt::FontRole && FHolder.IsSum()) {
        QFont Font = treeWidget() ? treeWidget()->font() : QFont();
        Font.setBold(true);
        return Font;
    }
    if (Role == Qt::BackgroundRole && FAllowances && QuotaCellMarked(FHolder, Column, *FAllowances))
        return QBrush(QuotaMarkColor());
    if (Role == Qt::ToolTipRole && FAllowances && QuotaCellMarked(FHolder, Column, *FAllowances))
        for (const TQuotaTraffic Kind : {qtTotal, qtDownloadsOnly, qtUploadsOnly, qtDialup})
            if (QuotaColumn(Kind) == Column)
                return QuotaMarkText(Kind, (*FAllowances)[static_cast<std::size_t>(Kind)]);
    return QTreeWidgetItem::data(Column, Role);
}

// The base class would compare the displayed texts, which puts "10 MB" before "9 KB"; this
// compares the raw figures. It uses a positive tag because the sort order passed to sortItems
// takes care of the direction.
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

    FListView = new QTreeWidget;
    FListView->setObjectName(QStringLiteral("ListView"));
    FListView->setRootIsDecorated(false);
    FListView->setItemsExpandable(false);
    FListView->setUniformRowHeights(true);
    FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FListView->setSelectionMode(QAbstractItemView::SingleSelection);
    FListView->setAllColumnsShowFocus(true);
    FListView->setColumnCount(ucCount);
    // These captions are there for the first layout: SetTitle replaces the first, and Init puts in
    // translations of the others.
    FListView->setHeaderLabels({QStringLiteral("%TITLE%"), QStringLiteral("Received"),
                                QStringLiteral("Sent"), QStringLiteral("Total"),
                                QStringLiteral("Dial-up")});
    AlignNumberColumns(FListView, {false, true, true, true, true});
    for (int Column = 0; Column < ucCount; ++Column)
        FListView->resizeColumnToContents(Column);
    QHeaderView* Header = FListView->header();
    // FitColumns shares out the width itself, and a stretching last section would work against it.
    Header->setStretchLastSection(false);
    Header->setSectionsClickable(true);
    // Rows stand in the order they were added until the user clicks a header, so there is no sort
    // to indicate yet.
    Header->setSortIndicatorShown(false);
    connect(Header, &QHeaderView::sectionClicked, this, &TUsagePanel::ListViewColumnClick);
    // The list is its parent and deletes it; setItemDelegate does not take ownership.
    FGridDelegate = new TUsageGridDelegate(FListView);
    FListView->setItemDelegate(FGridDelegate);
    // The filter sits on the viewport because its width, without frame and scroll bar, is what the
    // columns share.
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
    // The table with the line that explains its marked cells.
    auto* TopPanel = new QWidget;
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    auto* TopLayout = new QVBoxLayout(TopPanel);
    TopLayout->setContentsMargins(0, 0, 0, 0);
    TopLayout->setSpacing(2);
    TopLayout->addWidget(FListView, 1);
    FQuotaLegend = new QLabel;
    FQuotaLegend->setObjectName(QStringLiteral("QuotaLegend"));
    FQuotaLegend->setWordWrap(true);
    FQuotaLegend->setTextFormat(Qt::RichText);
    FQuotaLegend->setVisible(false);
    TopLayout->addWidget(FQuotaLegend);

    FSplitter->addWidget(TopPanel);
    FSplitter->addWidget(FBottomPanel);
    // Both grow with the panel, the table a little more: in a maximised
    // window the chart is as readable as the table.
    FSplitter->setStretchFactor(0, 3);
    FSplitter->setStretchFactor(1, 2);
    FSplitter->setSizes({180, 120});

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(FSplitter);
    resize(320, 240);
}

TUsagePanel::~TUsagePanel()
{
    // The list is a child and is deleted later, by the QWidget destructor. Without this, events
    // from its viewport could still be sent to a panel whose own part is already gone.
    FListView->viewport()->removeEventFilter(this);
}

// Passes the current options and translations to the chart, grid and captions. Texts of rows
// already in the list were formatted when added and change at the next refill.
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
    Chart->SetOnAxisUnit(VolumeAxisUnit);
    Chart->SetLegendTexts(Tr("Received"), Tr("Sent"));

    FGridDelegate->GridLines = O.EnableGridLines;
    FListView->viewport()->update();

    QTreeWidgetItem* Captions = FListView->headerItem();
    Captions->setText(ucReceived, Tr("Received"));
    Captions->setText(ucSent, Tr("Sent"));
    Captions->setText(ucTotal, Tr("Total"));
    Captions->setText(ucDialUp, Tr("Dial-up"));
}

// Resets the sums, rows and chart points, but keeps the sort tag and the allowances, which outlast
// a refresh. Painting of the list stays off until EndUpdate, so each BeginUpdate needs its
// EndUpdate.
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

// Sets the visible text and alignment only. Sorting and marks read the row's holder, so the
// figures passed here should agree with it.
void TUsagePanel::SetCells(QTreeWidgetItem* Item, const QString& Caption, std::uint64_t DataIn,
                           std::uint64_t DataOut, std::uint64_t DialUp)
{
    Item->setText(ucTitle, Caption);
    for (const int Column : {ucReceived, ucSent, ucTotal, ucDialUp})
        Item->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    Item->setText(ucReceived, FormatVolume(DataIn));
    Item->setText(ucSent, FormatVolume(DataOut));
    Item->setText(ucTotal, FormatVolume(DataIn + DataOut));
    Item->setText(ucDialUp, FormatDuration(DialUp));
}

void TUsagePanel::AddItem(const QString& ColumnTitle, const QString& ShortColumnTitle,
                          std::uint64_t DataIn, std::uint64_t DataOut, std::uint32_t DialUp,
                          const TDataHolder& CustomData)
{
    Assert(FUpdating, Unit, QStringLiteral("a row added outside BeginUpdate and EndUpdate"));
    FSumIn += DataIn;
    FSumOut += DataOut;
    FSumDialUp += DialUp;
    // Gets the address of the allowances, not a copy, so SetQuotaTraffic reaches this row too.
    auto* Item = new TUsageListItem(CustomData, &FQuotaTraffic);
    SetCells(Item, ColumnTitle, DataIn, DataOut, DialUp);
    FListView->addTopLevelItem(Item);
    FChart->UsageChart()->AddPoint(DataIn, DataOut,
                                   ShortColumnTitle.isEmpty() ? ColumnTitle : ShortColumnTitle,
                                   CustomData.Key);
}

// Needs the sums complete, so it runs after the last AddItem. The Sum holder makes the row bold
// and keeps it unmarked, and the chart gets no point for it, as a total would dwarf the single
// periods.
void TUsagePanel::AddTotalRow()
{
    auto* Item = new TUsageListItem(TDataHolder::Sum(), &FQuotaTraffic);
    SetCells(Item, Tr("Total"), FSumIn, FSumOut, FSumDialUp);
    if (FShowTotalOnTop)
        FListView->insertTopLevelItem(0, Item);
    else
        FListView->addTopLevelItem(Item);
}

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
    // Measured after the sum row is in, since its larger figures in bold are often the widest
    // texts.
    FColumnWidths = ColumnContentWidths(FListView);
    FitColumns(FListView, FColumnWidths);
    FUpdating = false;
}

void TUsagePanel::SetTitle(const QString& Value)
{
    // A new caption changes the header's size hint, so the stored widths must be measured again.
    FListView->headerItem()->setText(ucTitle, Value);
    FColumnWidths = ColumnContentWidths(FListView);
    FitColumns(FListView, FColumnWidths);
}

bool TUsagePanel::EnableChart() const
{
    // Tests for an explicit hide. isVisible would also be false while the panel itself is not
    // shown, and so report an enabled chart as disabled.
    return !FBottomPanel->isHidden();
}

void TUsagePanel::SetEnableChart(bool Value)
{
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
    // The kind is used as an array index below, so the range is checked first.
    Assert(Kind >= qtTotal && Kind <= qtDialup, Unit,
           QStringLiteral("no quota traffic kind %1").arg(static_cast<int>(Kind)));
    return FQuotaTraffic[static_cast<std::size_t>(Kind)];
}

// An allowance of 0 removes the mark. Storing the value is enough for the rows, which read it
// through their pointer; the repaint makes them ask again.
void TUsagePanel::SetQuotaTraffic(TQuotaTraffic Kind, std::uint64_t Allowance)
{
    Assert(Kind >= qtTotal && Kind <= qtDialup, Unit,
           QStringLiteral("no quota traffic kind %1").arg(static_cast<int>(Kind)));
    FQuotaTraffic[static_cast<std::size_t>(Kind)] = Allowance;
    FListView->viewport()->update();
    UpdateQuotaLegend();
}

// A sample of the mark's colour and what it stands for.
void TUsagePanel::UpdateQuotaLegend()
{
    QStringList Lines;
    for (const TQuotaTraffic Kind : {qtTotal, qtDownloadsOnly, qtUploadsOnly, qtDialup}) {
        const QString Text = QuotaMarkText(Kind, FQuotaTraffic[static_cast<std::size_t>(Kind)]);
        // The label shows rich text, so characters such as "<" or "&" in a translation must be
        // escaped.
        if (!Text.isEmpty())
            Lines << Text.toHtmlEscaped();
    }
    FQuotaLegend->setVisible(!Lines.isEmpty());
    if (Lines.isEmpty()) {
        FQuotaLegend->clear();
        return;
    }
    // One swatch stands before the first line and serves them all, as each kind uses the same mark
    // colour.
    const QString Swatch =
        QStringLiteral("<span style=\"background-color: %1; border: 1px solid %2;\">"
                       "&nbsp;&nbsp;&nbsp;&nbsp;</span>&nbsp;")
            .arg(QuotaMarkColor().name(), palette().color(QPalette::Mid).name());
    FQuotaLegend->setText(Swatch + Lines.join(QStringLiteral("<br>")));
}

// Copies what the table shows: formatted texts, in the current row order, with the sum row if
// there is one.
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
    // A click on a new column sorts ascending, and another on the same column turns the order
    // round. Clicking column 2 twice gives 3, then -3; clicking column 0 next gives 1. The
    // starting tag 0 matches no column, so the first click is ascending.
    FSortTag = std::abs(FSortTag) == Column + 1 ? -FSortTag : Column + 1;
    FListView->header()->setSortIndicatorShown(true);
    SortByTag();
}

// Must not run with tag 0, which would ask for column -1. Tag -3 sorts column 2 in descending
// order.
void TUsagePanel::SortByTag()
{
    FListView->sortItems(std::abs(FSortTag) - 1,
                         FSortTag > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The columns share the list's width whenever it changes.
bool TUsagePanel::eventFilter(QObject* Watched, QEvent* Event)
{
    // Uses the stored widths, so dragging the window edge stays cheap with many rows. The event is
    // not consumed: the viewport must still handle its own resize.
    if (Event->type() == QEvent::Resize && Watched == FListView->viewport())
        FitColumns(FListView, FColumnWidths);
    return QWidget::eventFilter(Watched, Event);
}
