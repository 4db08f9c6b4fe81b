/*
 * Shows usage figures as a paged bar chart, and wraps that chart in a frame with buttons for
 * paging and chart type. TUsageChart leaves data, pages and geometry to FModel; its appearance
 * setters store a value and schedule a repaint. Render gives the model the current size,
 * resolution and text height, takes a layout back and draws it into FImage, which paintEvent
 * copies to the screen and RenderImage returns. In TUsageChartControl clicks go down to the chart,
 * while NavButtonsChanged comes back up and enables the arrows.
 */
#include "display/UsageChart.h"

#include "core/Exceptions.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <cmath>

TUsageChart::TUsageChart(QWidget* Parent) : QWidget(Parent)
{
    // Every paint covers the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FLabelFont = QFont(QStringLiteral("Verdana"), 8);
    FModel.SetClientSize(width(), height());
    // Set directly, without UpdateNavButtons, because nobody can be connected to the signal while
    // the chart is still being constructed.
    FPreviousEnabled = FModel.CanShowPrevious();
    FNextEnabled = FModel.CanShowNext();
}

TUsageChart::~TUsageChart() = default;

void TUsageChart::Changed()
{
    // update() only queues a paint, so several setters in a row cost one rendering.
    update();
}

// --- Data and pages

void TUsageChart::AddPoint(std::uint64_t DataIn, std::uint64_t DataOut, const QString& Title,
                           int Key)
{
    // Unlike Clear and RandomValues, adding a point does not schedule a repaint, so that a long
    // series can be added without one per point; the bar appears with the next paint.
    FModel.AddPoint(DataIn, DataOut, Title, Key);
    UpdateNavButtons();
}

void TUsageChart::Clear()
{
    FModel.Clear();
    UpdateNavButtons();
    Changed();
}

void TUsageChart::RandomValues()
{
    FModel.RandomValues();
    UpdateNavButtons();
    Changed();
}

void TUsageChart::ShowPreviousPage()
{
    FModel.ShowPreviousPage();
    UpdateNavButtons();
    Changed();
}

void TUsageChart::ShowNextPage()
{
    FModel.ShowNextPage();
    UpdateNavButtons();
    Changed();
}

void TUsageChart::UpdateNavButtons()
{
    // The states are kept so that Render can tell whether a new layout has changed them. The
    // signal goes out on each call, changed or not, so receivers must cope with repeats.
    FPreviousEnabled = FModel.CanShowPrevious();
    FNextEnabled = FModel.CanShowNext();
    Q_EMIT NavButtonsChanged(FPreviousEnabled, FNextEnabled);
}

// --- Appearance

void TUsageChart::SetGradientColor(const QColor& Value)
{
    FGradientColor = Value;
    Changed();
}

void TUsageChart::SetInColor(const QColor& Value)
{
    FInColor = Value;
    Changed();
}

void TUsageChart::SetOutColor(const QColor& Value)
{
    FOutColor = Value;
    Changed();
}

void TUsageChart::SetOnAxisUnit(TAxisUnitEvent Value)
{
    FModel.SetOnAxisUnit(std::move(Value));
    Changed();
}

void TUsageChart::SetLegendTexts(const QString& Received, const QString& Sent)
{
    FModel.SetLegendTexts(Received, Sent);
    Changed();
}

void TUsageChart::SetTopBand(int ButtonsHeight, int ReservedRight)
{
    // Only remembered here. Render compares the height with that of the legend line and hands the
    // larger one to the model.
    FButtonsHeight = ButtonsHeight;
    FReservedRight = ReservedRight;
    Changed();
}

void TUsageChart::SetChartType(TUsageChartType Value)
{
    FModel.SetChartType(Value);
    Changed();
}

void TUsageChart::SetEnableGradient(bool Value)
{
    FEnableGradient = Value;
    Changed();
}

void TUsageChart::SetBackColor(const QColor& Value)
{
    FBackColor = Value;
    Changed();
}

void TUsageChart::SetLineColor(const QColor& Value)
{
    FLineColor = Value;
    Changed();
}

void TUsageChart::SetTextColor(const QColor& Value)
{
    FTextColor = Value;
    Changed();
}

// --- Paint

void TUsageChart::PaintBackground(QPainter& Painter, int Width, int Height)
{
    // The whole area has to be filled: Qt does not erase behind an opaque widget, and FImage still
    // holds the previous picture.
    const QRect Area(0, 0, Width, Height);
    if (!FEnableGradient) {
        Painter.fillRect(Area, FBackColor);
        return;
    }
    // The gradient runs from FGradientColor at the top to white at the bottom; FBackColor plays no
    // part in it.
    QLinearGradient Gradient(0, 0, 0, Height);
    Gradient.setColorAt(0, FGradientColor);
    Gradient.setColorAt(1, Qt::white);
    Painter.fillRect(Area, Gradient);
}

// Outlined, then shaded from the colour at both edges to its light tint in
// the middle, so that a bar looks round.
void TUsageChart::DrawBar(QPainter& Painter, const QRect& Bar, const QColor& Color)
{
    if (Bar.isEmpty())
        return;
    // The plain fill comes first because both early returns below rely on it: a low bar, or one
    // that cannot be halved, keeps this colour.
    Painter.fillRect(Bar, Color);
    // A bar of a pixel or two would be all outline: it shows its colour.
    if (Bar.height() < 4)
        return;
    Painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    Painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect covers one column and one row more than the rectangle's size;
    // without the adjustment the outline would stick out at the right and bottom.
    Painter.drawRect(Bar.adjusted(0, 0, -1, -1));
    QRect LeftHalf, RightHalf;
    if (!TUsageChartModel::BarHalves(Bar, LeftHalf, RightHalf))
        return;
    const QColor Tint = TUsageChartModel::LightTint(Color);
    // Gradient ends on the centres of the outer columns: those get the pure
    // colours.
    const auto Shade = [&](const QRect& Half, const QColor& From, const QColor& To) {
        // QRect::right() is the last column inside the rectangle. For columns 3 to 7 the gradient
        // runs from 3.5 to 7.5.
        QLinearGradient Gradient(QPointF(Half.left() + 0.5, 0), QPointF(Half.right() + 0.5, 0));
        Gradient.setColorAt(0, From);
        Gradient.setColorAt(1, To);
        Painter.fillRect(Half, Gradient);
    };
    Shade(LeftHalf, Color, Tint);
    Shade(RightHalf, Tint, Color);
}

// Brings the model up to date, recomputes FLayout and redraws FImage completely. It is used for
// paints and for RenderImage alike, so it must not depend on a paint event being under way.
void TUsageChart::Render()
{
    const int W = width(), H = height();
    // Lengths given for 96 pixels per inch (the title band, the label font)
    // follow the screen's resolution.
    const int Dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    FModel.SetClientSize(W, H);
    FModel.SetPixelsPerInch(Dpi);
    // The model already has the new size at this point, so its paging answers stay current even
    // when there is nothing to draw.
    if (W <= 0 || H <= 0) {
        FLayout = TUsageChartLayout();
        return;
    }

    const qreal Ratio = devicePixelRatioF();
    // Rounded up, so that a fractional ratio loses no edge: 101 units at 1.5 need 152 pixels.
    const QSize Size(static_cast<int>(std::ceil(W * Ratio)),
                     static_cast<int>(std::ceil(H * Ratio)));
    // The image is reused from paint to paint and replaced only when its size or ratio differs.
    // With the ratio set on it, the drawing below can use widget coordinates.
    if (FImage.size() != Size || FImage.devicePixelRatio() != Ratio) {
        FImage = QImage(Size, QImage::Format_RGB32);
        FImage.setDevicePixelRatio(Ratio);
    }
    // The label font is sized in points for the screen, not for the image's
    // default resolution.
    const int DotsPerMeter = static_cast<int>(std::lround(Dpi / 0.0254));
    // An inch is 0.0254 metres, so 96 dots per inch become 3780 per metre. This has to precede
    // Painter and Metrics, which take their resolution from the image.
    FImage.setDotsPerMeterX(DotsPerMeter);
    FImage.setDotsPerMeterY(DotsPerMeter);

    QPainter Painter(&FImage);
    PaintBackground(Painter, W, H);
    // Measured against the image rather than the widget, so that the widths given to the layout
    // match the text drawn later.
    const QFontMetrics Metrics(FLabelFont, &FImage);
    FModel.SetTextHeight(Metrics.height());
    // The legend's line, and the buttons beside it.
    FModel.SetTopBand(std::max(FButtonsHeight, Metrics.height() + 6), FReservedRight);
    // The model measures text only through this callback. Size, resolution, text height and top
    // band have been handed over above, and that order has to be kept for the layout to fit this
    // paint.
    FLayout = FModel.ComputeLayout(
        [&Metrics](const QString& Text) { return Metrics.horizontalAdvance(Text); });
    // A new label column can change how many bars fit.
    if (FModel.CanShowPrevious() != FPreviousEnabled || FModel.CanShowNext() != FNextEnabled)
        UpdateNavButtons();
    // Without a plot the image holds just the background.
    if (!FLayout.HasPlot)
        return;

    const TUsageChartLayout& L = FLayout;
    // Flat caps end a line exactly at its end points; the default square cap would let the
    // two-pixel axis stick out.
    const QPen AxisPen(FTextColor, 2, Qt::SolidLine, Qt::FlatCap);
    const QPen GridPen(FLineColor, 1, Qt::DotLine, Qt::FlatCap);
    const QPen TextPen(FTextColor);
    Painter.setFont(FLabelFont);
    Painter.setBackgroundMode(Qt::TransparentMode);

    Painter.setPen(AxisPen);
    Painter.drawLine(L.Axis, L.Top, L.Axis, L.Bottom);
    const int TextHeight = Metrics.height();
    for (const TUsageChartGridLine& Line : L.Grid) {
        Painter.setPen(GridPen);
        Painter.setBrush(Qt::NoBrush);
        Painter.drawLine(L.Axis, Line.Y, L.Width, Line.Y);
        // Right-aligned, so that the units line up beside the axis.
        Painter.setPen(TextPen);
        // The rectangle is centred on the grid line. Its width is kept at 1 or more, and text
        // wider than that is still drawn because clipping is off.
        Painter.drawText(QRect(TUsageChartModel::LabelsLeft, Line.Y - TextHeight / 2,
                               std::max(L.LabelsWidth, 1), TextHeight),
                         Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                         Line.Label);
    }
    // Drawn after the grid, so that the solid base line covers a dotted one at the same height.
    Painter.setPen(AxisPen);
    Painter.drawLine(L.Axis, L.Bottom, L.Width, L.Bottom);

    for (const TUsageChartBar& Bar : L.Bars) {
        DrawBar(Painter, Bar.InBar, FInColor);
        DrawBar(Painter, Bar.OutBar, FOutColor);
        // A negative DividerX stands for a bar without a divider.
        if (Bar.DividerX >= 0) {
            Painter.setPen(GridPen);
            Painter.drawLine(Bar.DividerX, L.Top, Bar.DividerX, L.Bottom);
        }
        if (!Bar.TitleText.isEmpty()) {
            Painter.setPen(TextPen);
            Painter.drawText(Bar.TitleRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                             Bar.TitleText);
        }
    }

    for (const TUsageChartLegendEntry& Entry : L.Legend) {
        // The same two colours as for the bars above, so the legend follows SetInColor and
        // SetOutColor.
        const QColor& Color = Entry.Received ? FInColor : FOutColor;
        Painter.fillRect(Entry.Swatch, Color);
        Painter.setPen(QPen(Qt::black, 1));
        Painter.setBrush(Qt::NoBrush);
        Painter.drawRect(Entry.Swatch.adjusted(0, 0, -1, -1));
        Painter.setPen(TextPen);
        Painter.drawText(Entry.TextRect,
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                         Entry.Text);
    }
}

// Works without the widget being shown. The returned image shares its pixels with FImage, but the
// next Render detaches before it draws, so the caller's picture does not change.
QImage TUsageChart::RenderImage()
{
    Render();
    return FImage;
}

void TUsageChart::paintEvent(QPaintEvent* Event)
{
    Q_UNUSED(Event);
    Render();
    // FImage stays null until a Render has found a size above zero.
    if (FImage.isNull())
        return;
    QPainter Painter(this);
    // The image carries its device pixel ratio, so it covers the widget at its logical size
    // without a scale being given here.
    Painter.drawImage(0, 0, FImage);
}

// The number of bars that fit follows the width, and with it the buttons.
void TUsageChart::resizeEvent(QResizeEvent* Event)
{
    // The model needs the new size before UpdateNavButtons asks it whether there are further
    // pages.
    FModel.SetClientSize(Event->size().width(), Event->size().height());
    UpdateNavButtons();
    QWidget::resizeEvent(Event);
}

// --- Chart control

namespace {

const QColor PictureIn(0, 0, 128);
const QColor PictureOut(0, 128, 0);

QPixmap BlankPicture()
{
    QPixmap Picture(12, 12);
    // A new pixmap has undefined contents, and the parts between the columns are never painted.
    Picture.fill(Qt::transparent);
    return Picture;
}

} // namespace

// Two columns, each received at the bottom and sent on top.
QPixmap TUsageChartControl::StackedPicture()
{
    QPixmap Picture = BlankPicture();
    QPainter Painter(&Picture);
    // In each column the received part ends on the bottom row 11, and the sent part ends where the
    // received one begins: here rows 6 to 11 and 3 to 5.
    Painter.fillRect(QRect(1, 6, 4, 6), PictureIn);
    Painter.fillRect(QRect(1, 3, 4, 3), PictureOut);
    Painter.fillRect(QRect(7, 4, 4, 8), PictureIn);
    Painter.fillRect(QRect(7, 0, 4, 4), PictureOut);
    return Picture;
}

// Two pairs of columns side by side, received left of sent.
QPixmap TUsageChartControl::RegularPicture()
{
    QPixmap Picture = BlankPicture();
    QPainter Painter(&Picture);
    // Top and height add up to 12 in each of the four calls, so the columns stand on a common
    // base.
    Painter.fillRect(QRect(0, 3, 2, 9), PictureIn);
    Painter.fillRect(QRect(2, 7, 2, 5), PictureOut);
    Painter.fillRect(QRect(6, 1, 2, 11), PictureIn);
    Painter.fillRect(QRect(8, 5, 2, 7), PictureOut);
    return Picture;
}

TUsageChartControl::TUsageChartControl(QWidget* Parent) : QFrame(Parent)
{
    // A raised outer and a lowered inner line, one pixel each.
    setFrameStyle(QFrame::Box | QFrame::Raised);
    setLineWidth(1);
    setMidLineWidth(0);

    // Fills the frame; placed with the buttons on every resize.
    FUsageChart = new TUsageChart(this);

    // Both pictures have to exist before the chart type button is given its icon below.
    FBitmapStacked = StackedPicture();
    FBitmapRegular = RegularPicture();

    // Without focus, a click on a button leaves the keyboard where it was. The size is fixed here,
    // so PlaceButtons only has to move the buttons.
    const auto MakeButton = [this](const QString& ToolTip) {
        auto* Button = new QToolButton(this);
        Button->setAutoRaise(true);
        Button->setFocusPolicy(Qt::NoFocus);
        Button->setToolTip(ToolTip);
        Button->setFixedSize(ButtonSize, ButtonSize);
        Button->setIconSize(QSize(12, 12));
        return Button;
    };
    FPrevButton = MakeButton(QString());
    FPrevButton->setArrowType(Qt::LeftArrow);
    connect(FPrevButton, &QToolButton::clicked, this, &TUsageChartControl::OnClickPrev);
    FNextButton = MakeButton(QString());
    FNextButton->setArrowType(Qt::RightArrow);
    connect(FNextButton, &QToolButton::clicked, this, &TUsageChartControl::OnClickNext);
    FChartTypeButton = MakeButton(QString());
    FChartTypeButton->setIcon(QIcon(FBitmapStacked));
    connect(FChartTypeButton, &QToolButton::clicked, this, &TUsageChartControl::OnClickChartType);
    // Over the chart, which is created first.
    FChartTypeButton->raise();
    FPrevButton->raise();
    FNextButton->raise();

    // Connected before PlaceButtons and RandomValues, both of which emit the signal; made later,
    // the connection would miss the arrows' first state.
    connect(FUsageChart, &TUsageChart::NavButtonsChanged, this,
            [this](bool PreviousEnabled, bool NextEnabled) {
                FPrevButton->setEnabled(PreviousEnabled);
                FNextButton->setEnabled(NextEnabled);
            });
    PlaceButtons();
    FUsageChart->RandomValues();
}

TUsageChartControl::~TUsageChartControl() = default;

TUsageChartType TUsageChartControl::ChartType() const
{
    return FUsageChart->ChartType();
}

void TUsageChartControl::SetChartType(TUsageChartType Value)
{
    Assert(Value == ctStacked || Value == ctSeparateBars, "UsageChart",
           QStringLiteral("unknown chart type %1").arg(static_cast<int>(Value)));
    // The icon shows the type in force, not the one that a click would bring.
    FChartTypeButton->setIcon(QIcon(Value == ctStacked ? FBitmapStacked : FBitmapRegular));
    FUsageChart->SetChartType(Value);
}

// This button and the two arrows are children of the control, which deletes them; callers must
// not.
QAbstractButton* TUsageChartControl::ChartTypeButton() const
{
    return FChartTypeButton;
}

QAbstractButton* TUsageChartControl::PrevButton() const
{
    return FPrevButton;
}

QAbstractButton* TUsageChartControl::NextButton() const
{
    return FNextButton;
}

void TUsageChartControl::OnClickChartType()
{
    // Goes through the control's own SetChartType instead of the chart's, so that the icon changes
    // too.
    SetChartType(ChartType() == ctStacked ? ctSeparateBars : ctStacked);
}

void TUsageChartControl::OnClickPrev()
{
    // Nothing is enabled or disabled here: the chart reports its new page through
    // NavButtonsChanged.
    FUsageChart->ShowPreviousPage();
}

void TUsageChartControl::OnClickNext()
{
    FUsageChart->ShowNextPage();
}

void TUsageChartControl::PlaceButtons()
{
    // The frame lines lie outside contentsRect, so the chart does not cover them.
    const QRect Client = contentsRect();
    FUsageChart->setGeometry(Client);
    // The buttons sit in the band above the plot, right of the legend.
    FUsageChart->SetTopBand(ButtonSize + 2 * ButtonTop, ChartTypeButtonOffset + 4);
    // One past the last column inside the frame, since QRect::right() would be one less. The three
    // offsets count leftwards from here, so the buttons keep to the right edge at any width.
    const int Right = Client.x() + Client.width();
    const int Top = Client.y() + ButtonTop;
    FChartTypeButton->move(Right - ChartTypeButtonOffset, Top);
    FPrevButton->move(Right - PrevButtonOffset, Top);
    FNextButton->move(Right - NextButtonOffset, Top);
    // A hidden chart hears of its new size only when shown; the page buttons
    // must follow the new width now.
    FUsageChart->Model().SetClientSize(FUsageChart->width(), FUsageChart->height());
    // Asked after the model has the new width, since the width decides how many bars fit on a
    // page.
    FUsageChart->UpdateNavButtons();
}

void TUsageChartControl::resizeEvent(QResizeEvent* Event)
{
    QFrame::resizeEvent(Event);
    PlaceButtons();
}
