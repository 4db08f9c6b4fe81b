/*
 * Checks the usage table, its chart and their sorting, quota and column-width rules through their
 * public interface, with Google Test. Plain rule tests call free functions on hand-made rows; the
 * widget tests show real controls, send them clicks and read back what they display. The panel
 * fixture fills one panel through BeginUpdate, AddItem and EndUpdate, and its tests then change
 * options, refill or click headers. Widgets need a running QApplication, which has to exist before
 * these tests start. Where a layout change is posted rather than immediate, the posted events are
 * delivered before sizes are read.
 */
#include "display/UsagePanel.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"

#include "TestUtil.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitter>
#include <QStyle>
#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr std::uint64_t MaxU64 = std::numeric_limits<std::uint64_t>::max();

// Builds the data a row carries. DialUp defaults to 0, so cases about volumes alone can leave it
// out.
TDataHolder Holder(int Key, std::uint64_t In, std::uint64_t Out, std::uint32_t DialUp = 0)
{
    TDataHolder Result;
    Result.Key = Key;
    Result.TotalIn = In;
    Result.TotalOut = Out;
    Result.DialupTime = DialUp;
    return Result;
}

// SumKey is what makes a row the total row. All its values are at their maximum, so a rule that
// judged it by value would mark it over any smaller allowance and rank it above ordinary rows; the
// tests can then tell that it is recognised by key.
TDataHolder SumHolder()
{
    return Holder(TDataHolder::SumKey, MaxU64, MaxU64, std::numeric_limits<std::uint32_t>::max());
}

// Columns 1 to 4 stand for received, sent, received + sent and dial-up time. The comparison is
// strict: 1000001 against an allowance of 1000000 is marked, 1000000 is not. For the total, 6 + 5
// = 11 exceeds 10 while 5 + 5 = 10 does not.
TEST(UsagePanelRulesTest, CellsOverTheirAllowanceAreMarked)
{
    struct TCase
    {
        TQuotaTraffic Kind;
        std::uint64_t Allowance;
        TDataHolder Row;
        int Column;
        bool Marked;
    };
    const TCase Cases[] = {
        {qtDownloadsOnly, 1000000, Holder(1, 1000001, 0), 1, true},
        {qtDownloadsOnly, 1000000, Holder(1, 1000000, 0), 1, false},
        // Only the column of the kind.
        {qtDownloadsOnly, 1000000, Holder(1, 1000001, 5000000), 2, false},
        {qtDownloadsOnly, 1000000, Holder(1, 1000001, 5000000), 3, false},
        {qtUploadsOnly, 10, Holder(1, 0, 11), 2, true},
        {qtTotal, 10, Holder(1, 6, 5), 3, true},
        {qtTotal, 10, Holder(1, 5, 5), 3, false},
        {qtDialup, 60, Holder(1, 0, 0, 61), 4, true},
        {qtDialup, 60, Holder(1, 0, 0, 61), 0, false},
        // No allowance, nothing marked.
        {qtTotal, 0, Holder(1, MaxU64, 0), 3, false},
        // The total row carries the largest values but is never marked.
        {qtDownloadsOnly, 1, SumHolder(), 1, false},
        {qtTotal, 1, SumHolder(), 3, false},
    };
    int N = 0;
    for (const TCase& Case : Cases) {
        // The trace number is the index of the failing case in the table, counted from 0.
        SCOPED_TRACE(N++);
        // The braces zero every allowance, and zero means no allowance. Setting a single entry
        // afterwards makes sure that a mark can come from the kind under test alone.
        TQuotaAllowances Allowances{};
        Allowances[static_cast<std::size_t>(Case.Kind)] = Case.Allowance;
        EXPECT_EQ(QuotaCellMarked(Case.Row, Case.Column, Allowances), Case.Marked);
    }
}

// The size of the tag picks the column plus one and its sign the direction, because column 0 could
// not carry a minus sign. For Small and Big, tag 3 compares 300 with 100 sent and gives 1, and -3
// gives -1. Tag 4 compares the sums 310 and 120, and tag 5 the dial-up times 7 and 9. Equal rows
// give 0 in either direction.
TEST(UsagePanelRulesTest, CompareHoldersBySignedTag)
{
    const TDataHolder Small = Holder(-5, 10, 300, 7);
    const TDataHolder Big = Holder(40, 20, 100, 9);
    // Received + sent wraps: MaxU64 + 2 is 1, below 4.
    const TDataHolder Wrapped = Holder(1, MaxU64, 2);
    const TDataHolder Four = Holder(1, 2, 2);
    struct TCase
    {
        TDataHolder A, B;
        int Tag, Result;
    };
    const TCase Cases[] = {
        {Small, Big, 0, -1}, {Small, Big, 1, -1},  {Small, Big, -1, 1},    {Small, Big, 2, -1},
        {Small, Big, 3, 1},  {Small, Big, -3, -1}, {Small, Big, 4, 1},     {Small, Big, 5, -1},
        {Big, Big, 4, 0},    {Big, Big, -2, 0},    {Wrapped, Four, 4, -1},
    };
    int N = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(N++);
        EXPECT_EQ(CompareHolders(Case.A, Case.B, Case.Tag), Case.Result);
    }
    // The total row is last ascending and first descending on every column.
    for (int Tag = 1; Tag <= 5; ++Tag) {
        // Here the sign matters even though the total row has its own place: it moves to the other
        // end with the direction instead of staying at the bottom.
        SCOPED_TRACE(Tag);
        EXPECT_EQ(CompareHolders(SumHolder(), Big, Tag), 1);
        EXPECT_EQ(CompareHolders(SumHolder(), Big, -Tag), -1);
    }
    // Tags run from -5 to 5 for the five columns, so 6 is the first value out of range and must
    // raise the assertion instead of picking some order.
    EXPECT_THROW(CompareHolders(Small, Big, 6), EAssertionFailed);
}

// A shown panel with three periods whose "Sent" and "Total" orders differ
// from the order they are added in.
class UsagePanelTest : public ::testing::Test
{
protected:
    // The member order matters, as Periods fills this aggregate by position. An empty Short is
    // allowed and makes the chart use Title.
    struct TPeriod
    {
        QString Title, Short;
        std::uint64_t In, Out;
        std::uint32_t DialUp;
        int Key;
    };

    // Members are initialised before this body runs, so Periods is ready when Fill reads it. The
    // panel is sized and shown first, so the rows arrive in a visible list with real dimensions.
    UsagePanelTest()
    {
        Panel.Init();
        Panel.SetTitle(QStringLiteral("Date"));
        Panel.SetEnableSum(true);
        Panel.resize(500, 400);
        Panel.show();
        Fill();
    }

    // Rows can be added only between BeginUpdate and EndUpdate; AddItem asserts otherwise. A
    // second call replaces the rows instead of appending to them, so tests call it again as a
    // refresh after changing an option. The holder repeats the numbers passed to AddItem, because
    // sorting and marking work on the holder and not on the cell text.
    void Fill()
    {
        Panel.BeginUpdate();
        for (const TPeriod& P : Periods)
            Panel.AddItem(P.Title, P.Short, P.In, P.Out, P.DialUp,
                          Holder(P.Key, P.In, P.Out, P.DialUp));
        Panel.EndUpdate();
    }

    QTreeWidget* List() const { return Panel.ListView(); }

    // Reads the first column from top to bottom, total row included, so the result is the order in
    // which the rows now stand.
    QStringList Captions() const
    {
        QStringList Result;
        for (int Row = 0; Row < List()->topLevelItemCount(); ++Row)
            Result.append(List()->topLevelItem(Row)->text(0));
        return Result;
    }

    // A mouse click in the middle of the header section, as the user does it.
    void ClickHeader(int Section)
    {
        QHeaderView* Header = List()->header();
        // The position is in viewport coordinates, which is where a header receives its mouse
        // events. Aiming at the middle keeps clear of the section edges, where a press would start
        // a resize instead of a click.
        const QPointF Where(Header->sectionViewportPosition(Section) +
                                Header->sectionSize(Section) / 2,
                            Header->height() / 2);
        const QPointF Global = Header->viewport()->mapToGlobal(Where);
        QMouseEvent Press(QEvent::MouseButtonPress, Where, Global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // The buttons argument is the state after the event, so it is LeftButton for the press and
        // NoButton for the release. sendEvent delivers at once, and the sort has been done when
        // this method returns.
        QMouseEvent Release(QEvent::MouseButtonRelease, Where, Global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(Header->viewport(), &Press);
        QApplication::sendEvent(Header->viewport(), &Release);
    }

    // Declared ahead of the panel, so it is constructed before it and destroyed after it.
    TOptionsGuard Options;
    // Each column gives its own order: sent ranks b, c, a (100, 300, 500), received + sent ranks
    // c, b, a (310, 1000100, 1000501), and dial-up ranks a, b, c (0, 30, 4000). The received
    // values of a and b lie one above and exactly on the allowance of 1000000 used below.
    const std::vector<TPeriod> Periods{
        {QStringLiteral("a"), QStringLiteral("A"), 1000001, 500, 0, 100},
        {QStringLiteral("b"), QString(), 1000000, 100, 30, 101},
        {QStringLiteral("c"), QStringLiteral("C"), 10, 300, 4000, 102},
    };
    TUsagePanel Panel;
};

// The last row adds up the periods: 1000001 + 1000000 + 10 = 2000011 received, 500 + 100 + 300 =
// 900 sent, and 0 + 30 + 4000 = 4030 of dial-up.
TEST_F(UsagePanelTest, RowsCellsAndTotalAsShown)
{
    const QString Total = QStringLiteral("Total");
    const TTextTable Table = Panel.TextTable();
    EXPECT_EQ(Table.Columns,
              (QStringList{QStringLiteral("Date"), QStringLiteral("Received"),
                           QStringLiteral("Sent"), Total, QStringLiteral("Dial-up")}));
    // An assertion and not an expectation, since the lines below index the rows and would read
    // past the end of a shorter table.
    ASSERT_EQ(Table.Rows.size(), 4);
    EXPECT_EQ(Table.Rows[1],
              (QStringList{QStringLiteral("b"), FormatVolume(1000000), FormatVolume(100),
                           FormatVolume(1000100), FormatDuration(30)}));
    EXPECT_EQ(Table.Rows[3], (QStringList{Total, FormatVolume(2000011), FormatVolume(900),
                                          FormatVolume(2000911), FormatDuration(4030)}));
    // What the list shows, cell for cell.
    for (int Row = 0; Row < 4; ++Row)
        for (int Column = 0; Column < 5; ++Column)
            EXPECT_EQ(Table.Rows[Row][Column], List()->topLevelItem(Row)->text(Column));
    const auto* TotalRow = dynamic_cast<TUsageListItem*>(List()->topLevelItem(3));
    ASSERT_NE(TotalRow, nullptr);
    EXPECT_TRUE(TotalRow->Holder().IsSum());
    // The numbers line up on the right, captions too; the periods on the
    // left, without a picture.
    for (int Column = 0; Column < 5; ++Column) {
        SCOPED_TRACE(Column);
        const Qt::Alignment Side = Column == 0 ? Qt::AlignLeft : Qt::AlignRight;
        EXPECT_EQ(Qt::Alignment(List()->headerItem()->textAlignment(Column)) & Qt::AlignHorizontal_Mask,
                  Side);
        for (int Row = 0; Row < 4; ++Row) {
            const QTreeWidgetItem* Item = List()->topLevelItem(Row);
            // Period cells carry no alignment of their own, so column 0 yields empty flags here,
            // whereas its header states AlignLeft outright.
            EXPECT_EQ(Qt::Alignment(Item->textAlignment(Column)) & Qt::AlignHorizontal_Mask,
                      Column == 0 ? Qt::Alignment() : Qt::Alignment(Qt::AlignRight))
                << Row;
            EXPECT_TRUE(Item->icon(Column).isNull()) << Row;
        }
    }

    // The total row leads on the next refresh; without sums there is none.
    Panel.SetShowTotalOnTop(true);
    Fill();
    EXPECT_EQ(Captions(),
              (QStringList{Total, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    Panel.SetEnableSum(false);
    Fill();
    EXPECT_EQ(Captions(),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(UsagePanelTest, ReceivedOverTheAllowanceIsMarkedTotalIsBold)
{
    // No allowance has been set yet, so the legend has nothing to explain and stays hidden.
    EXPECT_FALSE(Panel.QuotaLegend()->isVisible());
    Panel.SetQuotaTraffic(qtDownloadsOnly, 1000000);
    EXPECT_EQ(Panel.QuotaTraffic(qtDownloadsOnly), 1000000u);
    // Returns the raw variant. An invalid one means that no background was ever set or that it was
    // removed, which a default brush could not tell apart.
    const auto Background = [this](int Row, int Column) {
        return List()->topLevelItem(Row)->data(Column, Qt::BackgroundRole);
    };
    EXPECT_EQ(Background(0, 1).value<QBrush>().color(), QColor(255, 204, 204));
    EXPECT_FALSE(Background(0, 2).isValid());
    EXPECT_FALSE(Background(1, 1).isValid()); // exactly the allowance
    for (int Column = 0; Column < 5; ++Column) {
        SCOPED_TRACE(Column);
        // The total of 2000011 received is well over the allowance, yet the row stays unmarked and
        // stands out by its bold font instead.
        EXPECT_FALSE(Background(3, Column).isValid());
        EXPECT_TRUE(List()->topLevelItem(3)->data(Column, Qt::FontRole).value<QFont>().bold());
        EXPECT_FALSE(List()->topLevelItem(0)->font(Column).bold());
    }
    // The line under the table and the marked cell's tip say what the mark
    // means.
    const QString Meaning = QuotaMarkText(qtDownloadsOnly, 1000000);
    EXPECT_EQ(Meaning, QStringLiteral("Received over the quota allowance of ") +
                           FormatVolume(1000000));
    EXPECT_TRUE(Panel.QuotaLegend()->isVisible());
    EXPECT_TRUE(Panel.QuotaLegend()->text().contains(Meaning));
    EXPECT_EQ(List()->topLevelItem(0)->data(1, Qt::ToolTipRole).toString(), Meaning);
    EXPECT_FALSE(List()->topLevelItem(0)->data(2, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(List()->topLevelItem(1)->data(1, Qt::ToolTipRole).isValid());
    EXPECT_EQ(QuotaMarkText(qtDialup, 3600), QStringLiteral("Dial-up over the quota allowance of ") +
                                                 FormatDuration(3600));
    // A later allowance applies to the rows shown.
    Panel.SetQuotaTraffic(qtDownloadsOnly, 0);
    // Setting the allowance to 0 takes the mark and the legend away without a refill, so the rows
    // already in the list are restyled in place.
    EXPECT_FALSE(Background(0, 1).isValid());
    EXPECT_FALSE(Panel.QuotaLegend()->isVisible());
}

// Periods of every length, a bold total and a caption wider than its
// numbers: every text fits its column, which is at least as wide as the
// widest text in its own font and the cell's padding.
TEST_F(UsagePanelTest, EveryColumnIsAsWideAsItsTexts)
{
    const QStringList Titles = {QStringLiteral("12/28/26 - 1/3/27"), QStringLiteral("1/1/27"),
                                QStringLiteral("Week 52 of the year 2026, Monday to Sunday")};
    for (const int Width : {300, 500, 900}) {
        SCOPED_TRACE(Width);
        Panel.resize(Width, 400);
        Panel.BeginUpdate();
        // Keys fall from 200 to 198, so the rows go in newest first. The volumes and the 359999
        // seconds, one short of 100 hours, make long numbers, and their totals in bold are longer
        // still.
        for (int I = 0; I < Titles.size(); ++I)
            Panel.AddItem(Titles[I], QString(), 999999999999ULL, 1000ULL * I, 359999,
                          Holder(200 - I, 999999999999ULL, 1000ULL * I, 359999));
        Panel.EndUpdate();
        // Delivers pending resize and layout events, so that the widths read below belong to the
        // new panel size.
        QApplication::sendPostedEvents();
        // Qt's item views pad cell text by the focus frame margin plus one pixel on either side,
        // hence the factor 2.
        const int Margin =
            2 * (List()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List()) + 1);
        for (int Column = 0; Column < 5; ++Column)
            for (int Row = 0; Row < List()->topLevelItemCount(); ++Row) {
                const QTreeWidgetItem* Item = List()->topLevelItem(Row);
                // Period cells have no font of their own and are drawn in the list's font; the
                // total row has a bold one. Measuring the total in the plain font would let a
                // column that is too narrow pass.
                const QFont Font = Item->data(Column, Qt::FontRole).isValid()
                                       ? Item->data(Column, Qt::FontRole).value<QFont>()
                                       : List()->font();
                EXPECT_GE(List()->columnWidth(Column),
                          QFontMetrics(Font).horizontalAdvance(Item->text(Column)) + Margin)
                    << Column << ": " << Item->text(Column).toStdString();
            }
        // With room to spare the columns fill the list.
        int Sum = 0;
        for (int Column = 0; Column < 5; ++Column)
            Sum += List()->columnWidth(Column);
        // Space for a vertical scroll bar and five pixels of slack may stay unused. The check is
        // one-sided, so columns wider than a narrow viewport pass too.
        EXPECT_GE(Sum + List()->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 5,
                  List()->viewport()->width());
    }
}

// The first click on a section sorts ascending with tag section + 1, a second click on it flips
// the sign, and another section starts ascending again. Section 2 thus gives 3 and then -3, and
// section 3 gives 4. The steps depend on each other, because the sort state carries over from
// click to click.
TEST_F(UsagePanelTest, HeaderClicksSortByHolderTotalLastThenFirst)
{
    const QString Total = QStringLiteral("Total");
    const auto Rows = [](std::initializer_list<const char*> Names) {
        QStringList Result;
        for (const char* Name : Names)
            Result.append(QString::fromLatin1(Name));
        return Result;
    };
    // Until a column is clicked, rows stay as added.
    EXPECT_EQ(Captions(), Rows({"a", "b", "c", "Total"}));
    EXPECT_EQ(Panel.SortTag(), 0);

    ClickHeader(2); // "Sent"
    EXPECT_EQ(Panel.SortTag(), 3);
    EXPECT_EQ(Captions(), Rows({"b", "c", "a", "Total"}));
    ClickHeader(2);
    EXPECT_EQ(Panel.SortTag(), -3);
    EXPECT_EQ(Captions(), Rows({"Total", "a", "c", "b"}));
    ClickHeader(3); // "Total": by received + sent
    EXPECT_EQ(Panel.SortTag(), 4);
    EXPECT_EQ(Captions(), Rows({"c", "b", "a", "Total"}));
    ClickHeader(4); // "Dial-up"
    EXPECT_EQ(Captions(), Rows({"a", "b", "c", "Total"}));

    // A refresh keeps the chosen order, whatever ShowTotalOnTop says, and the
    // export follows what is shown.
    ClickHeader(4);
    // The sort is now descending by dial-up after the second click on section 4, which puts the
    // total first and then c, b, a.
    Panel.SetShowTotalOnTop(true);
    Fill();
    EXPECT_EQ(Captions(), Rows({"Total", "c", "b", "a"}));
    const TTextTable Table = Panel.TextTable();
    ASSERT_EQ(Table.Rows.size(), 4);
    EXPECT_EQ(Table.Rows[1][0], QStringLiteral("c"));
    EXPECT_EQ(Table.Rows[0][0], Total);
}

TEST_F(UsagePanelTest, ChartGetsOnePointPerPeriod)
{
    TUsageChart* Chart = Panel.ChartControl()->UsageChart();
    // A reference into the live model: it is taken once and shows the new points after the refill
    // further down.
    const TUsageChartSeries& Data = Chart->Model().Data();
    ASSERT_EQ(Data.Count(), 3); // no point for the total row
    EXPECT_EQ(Data.GetItem(0).Title, QStringLiteral("A"));
    EXPECT_EQ(Data.GetItem(1).Title, QStringLiteral("b")); // no short title
    EXPECT_EQ(Data.GetItem(2).DataIn, 10u);
    EXPECT_EQ(Data.GetItem(2).DataOut, 300u);
    // Labelled in the volume unit of the largest value.
    EXPECT_EQ(Chart->Model().AxisUnit(2048).Name, QStringLiteral("KB"));
    EXPECT_EQ(Chart->Model().AxisUnit(5'000'000'000).Name, QStringLiteral("GB"));

    // Newest first in the table, oldest first in the chart.
    Panel.BeginUpdate();
    // Adds keys 30, 29 and 28. The table is unsorted and keeps that order, while the chart ends
    // with 28 at index 0. Fill adds its keys in rising order and they keep it, so the lowest key
    // comes first in the chart either way.
    for (int Key = 30; Key > 27; --Key)
        Panel.AddItem(QString::number(Key), QString(), 1, 1, 0, Holder(Key, 1, 1));
    Panel.EndUpdate();
    EXPECT_EQ(Panel.TextTable().Rows[0][0], QStringLiteral("30"));
    ASSERT_EQ(Data.Count(), 3);
    EXPECT_EQ(Data.GetItem(0).Title, QStringLiteral("28"));
    EXPECT_EQ(Data.GetItem(2).Title, QStringLiteral("30"));

    Panel.SetStackedChart(false);
    EXPECT_EQ(Chart->ChartType(), ctSeparateBars);
    EXPECT_FALSE(Panel.StackedChart());
}

TEST_F(UsagePanelTest, HidingTheChartGivesTheTableThePanel)
{
    ASSERT_TRUE(Panel.EnableChart());
    // Kept as the reference for both directions: the table must grow beyond it without the chart
    // and return to exactly this height with it.
    const int WithChart = List()->height();
    Panel.SetEnableChart(false);
    QApplication::sendPostedEvents();
    EXPECT_FALSE(Panel.EnableChart());
    EXPECT_FALSE(Panel.ChartControl()->isVisible());
    // A splitter's handle at index 1 lies between its first and second widget; the one at index 0
    // is always hidden and would prove nothing.
    EXPECT_FALSE(Panel.Splitter()->handle(1)->isVisible());
    EXPECT_EQ(List()->height(), Panel.height());
    EXPECT_GT(List()->height(), WithChart);

    Panel.SetEnableChart(true);
    QApplication::sendPostedEvents();
    EXPECT_TRUE(Panel.ChartControl()->isVisible());
    EXPECT_TRUE(Panel.Splitter()->handle(1)->isVisible());
    EXPECT_EQ(List()->height(), WithChart);
}

// A panel that has never been filled shows 15 sample points. BeginUpdate already clears them, so
// an update that adds no rows leaves the chart empty.
TEST(UsagePanelLifeTest, SampleBarsGoOnFirstUpdateAndRowsNeedOne)
{
    TOptionsGuard Options;
    TUsagePanel Panel;
    const TUsageChartSeries& Data = Panel.ChartControl()->UsageChart()->Model().Data();
    ASSERT_EQ(Data.Count(), 15);
    EXPECT_EQ(Data.GetItem(14).Title, QStringLiteral("Sample"));
    Panel.BeginUpdate();
    EXPECT_EQ(Data.Count(), 0);
    Panel.EndUpdate();

    // EXPECT_THROW could not look into the exception, and the unit name it carries is checked as
    // well. The counts afterwards show that the refused row left no trace in the list or in the
    // chart.
    try {
        Panel.AddItem(QStringLiteral("x"), QString(), 1, 1, 0, Holder(1, 1, 1));
        ADD_FAILURE() << "AddItem outside an update was accepted";
    } catch (const EAssertionFailed& Error) {
        EXPECT_EQ(Error.Unit(), QStringLiteral("UsageFrame"));
    }
    EXPECT_EQ(Panel.ListView()->topLevelItemCount(), 0);
    EXPECT_EQ(Data.Count(), 0);
}

// Frame 2 pixels wide: a control 459 wide holds a chart 455 wide, eight
// 50-pixel slots before the labels are first measured.
TEST(UsageChartControlTest, ButtonsPageAndSwitchTheChart)
{
    TUsageChartControl Control;
    Control.resize(459, 130);
    Control.show();
    const QRect Client = Control.contentsRect();
    // One past the last pixel, unlike QRect::right(), so the offsets below count from the true
    // edge. Buttons 17 pixels wide at steps of 20 leave gaps of 3 pixels.
    const int Right = Client.x() + Client.width();
    EXPECT_EQ(Control.UsageChart()->geometry(), Client);
    struct TPlace
    {
        QAbstractButton* Button;
        int Offset;
    };
    for (const TPlace& P : {TPlace{Control.ChartTypeButton(), 60}, TPlace{Control.PrevButton(), 40},
                            TPlace{Control.NextButton(), 20}})
        EXPECT_EQ(P.Button->geometry(), QRect(Right - P.Offset, Client.y() + 2, 17, 17));

    TUsageChart* Chart = Control.UsageChart();
    // Starts from an empty chart, so that the indices 0 to 19 expected below are exactly the
    // points added here.
    Chart->Clear();
    for (int I = 0; I < 20; ++I)
        Chart->AddPoint(1000, 500, QString::number(I), I);
    ASSERT_EQ(Chart->VisibleBarCount(), 8);
    struct TStep
    {
        QAbstractButton* Click;
        int First, Last;
        bool Previous, Next;
    };
    QAbstractButton* const Prev = Control.PrevButton();
    QAbstractButton* const Next = Control.NextButton();
    // The newest page first; back in time with the left arrow.
    const TStep Steps[] = {
        {nullptr, 12, 19, true, false}, {Prev, 4, 11, true, true},  {Prev, 0, 7, false, true},
        {Prev, 0, 7, false, true},      {Next, 8, 15, true, true},  {Next, 12, 19, true, false},
    };
    int N = 0;
    // A page moves by the eight visible bars and stops at either end. From 12 to 19 one step back
    // gives 4 to 11, and the next would start at -4 and is held at 0 to 7. Going forward gives 8
    // to 15, and then 12 to 19 instead of 16 to 23. An arrow is enabled only while there are
    // points on its side.
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(N++);
        // The first step has no button and checks the state right after the points were added.
        if (Step.Click)
            Step.Click->click(); // does nothing while disabled
        EXPECT_EQ(Chart->FirstVisibleIndex(), Step.First);
        EXPECT_EQ(Chart->LastVisibleIndex(), Step.Last);
        EXPECT_EQ(Prev->isEnabled(), Step.Previous);
        EXPECT_EQ(Next->isEnabled(), Step.Next);
    }

    // The buttons sit above the plot, right of the legend: they cover no bar.
    Chart->RenderImage();
    // The layout is the one left by the rendering just above; it holds the rectangles that were
    // really drawn.
    const TUsageChartLayout& L = Chart->LastLayout();
    ASSERT_TRUE(L.HasPlot);
    for (QAbstractButton* Button : {Control.ChartTypeButton(), Prev, Next}) {
        // Button geometry is relative to the control but the layout is relative to the chart, so
        // the corner is converted before the two are compared.
        const QRect Place(Chart->mapFrom(&Control, Button->geometry().topLeft()),
                          Button->size());
        EXPECT_LE(Place.bottom(), L.Top);
        for (const TUsageChartLegendEntry& Entry : L.Legend)
            EXPECT_FALSE(Place.intersects(Entry.TextRect.united(Entry.Swatch)));
        for (const TUsageChartBar& Bar : L.Bars)
            EXPECT_FALSE(Place.intersects(Bar.OutBar.united(Bar.InBar)));
    }

    // The chart-type button switches the chart and shows the type's picture.
    const auto Glyph = [&Control] {
        // Images in different formats compare as unequal, so both sides are brought to ARGB32
        // first.
        return Control.ChartTypeButton()->icon().pixmap(12, 12).toImage().convertToFormat(
            QImage::Format_ARGB32);
    };
    const QImage Stacked =
        TUsageChartControl::StackedPicture().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage Regular =
        TUsageChartControl::RegularPicture().toImage().convertToFormat(QImage::Format_ARGB32);
    // If the two pictures were the same, the checks on the button's icon could not tell the chart
    // types apart.
    ASSERT_NE(Stacked, Regular);
    EXPECT_EQ(Glyph(), Stacked);
    Control.ChartTypeButton()->click();
    EXPECT_EQ(Control.ChartType(), ctSeparateBars);
    EXPECT_EQ(Chart->ChartType(), ctSeparateBars);
    EXPECT_EQ(Glyph(), Regular);
    Control.ChartTypeButton()->click();
    EXPECT_EQ(Chart->ChartType(), ctStacked);
    EXPECT_EQ(Glyph(), Stacked);
    EXPECT_THROW(Control.SetChartType(static_cast<TUsageChartType>(2)), EAssertionFailed);
}

// Columns get what their texts need; the room beyond is shared so that the
// columns are as even as their texts allow; without room the list scrolls.
TEST(FitColumnsTest, ContentWidthsFirstThenEvenShares)
{
    QTreeWidget List;
    List.setColumnCount(3);
    // Otherwise Qt would stretch the last column over the remaining width, and its width would not
    // be the one that was set.
    List.header()->setStretchLastSection(false);
    List.resize(400, 200);
    List.show();
    QApplication::sendPostedEvents();
    const int ScrollBar = List.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &List);
    // Space for a vertical scroll bar is held back even though this empty list shows none, so the
    // columns need not change when one appears.
    const int Room = List.viewport()->width() - ScrollBar;
    // The cases rely on this: an even share is then at least 100, above the small contents, and
    // Room - 100 is the widest column of its case. Three times 300 is still more than a list 400
    // wide can hold.
    ASSERT_GT(Room, 300);
    const int Even = Room / 3;
    // Expected follows from Room. With Room - 100 taken by one column, 100 remains for two small
    // ones, which get 50 each. An empty Content means that no column asks for a width, so the
    // shares are even.
    struct TCase
    {
        std::vector<int> Content, Expected;
    };
    const TCase Cases[] = {
        {{10, 20, 30}, {Even, Even, Even}},
        {{Room - 100, 20, 30}, {Room - 100, 50, 50}},
        {{40, Room - 90, 50}, {40, Room - 90, 50}}, // 90 left: 50 keeps its own, 40 for 40
        {{300, 300, 300}, {300, 300, 300}}, // wider than the list
        {{}, {Even, Even, Even}},
    };
    // The list may come with updates switched off by its caller. FitColumns has to leave that
    // setting as it found it, not simply turn updates on at the end.
    for (bool Updates : {true, false}) {
        List.setUpdatesEnabled(Updates);
        for (const TCase& Case : Cases) {
            SCOPED_TRACE(testing::Message() << Updates << ": case " << &Case - Cases);
            FitColumns(&List, Case.Content);
            for (int Column = 0; Column < 3; ++Column)
                EXPECT_EQ(List.columnWidth(Column), Case.Expected[std::size_t(Column)]) << Column;
            EXPECT_EQ(List.updatesEnabled(), Updates);
        }
    }
}

// A child row's first cell is indented; a caption spanning the row counts
// for no column.
TEST(FitColumnsTest, ContentWidthsCountIndentationAndSkipCaptions)
{
    QTreeWidget List;
    List.setColumnCount(2);
    List.setHeaderLabels({QStringLiteral("A"), QStringLiteral("B")});
    // The list owns the caption and the caption owns the child, so both are deleted with the list.
    auto* Caption = new QTreeWidgetItem(&List, {QStringLiteral("A very long group caption here")});
    auto* Child = new QTreeWidgetItem(Caption, {QStringLiteral("name"), QStringLiteral("1 MB")});
    // Spanning is a property of the view's row, so it can be set only once the item belongs to a
    // tree.
    Caption->setFirstColumnSpanned(true);
    List.expandAll();
    const std::vector<int> Widths = ColumnContentWidths(&List);
    ASSERT_EQ(Widths.size(), 2u);
    const QFontMetrics Metrics(List.font());
    // The widths are checked as lower bounds, since padding and style may add to the text. One
    // level of indentation is the least a child's first cell needs.
    EXPECT_GE(Widths[0], List.indentation() + Metrics.horizontalAdvance(Child->text(0)));
    // Staying below the caption's bare text shows that the spanning row was left out of the
    // measurement.
    EXPECT_LT(Widths[0], Metrics.horizontalAdvance(Caption->text(0)));
    EXPECT_GE(Widths[1], Metrics.horizontalAdvance(Child->text(1)));
}

} // namespace
