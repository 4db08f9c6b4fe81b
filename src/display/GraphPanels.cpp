/*
 * Paints a framed text box and a pair of vertical level bars, and moves the bars in small steps
 * between samples. A new level enters TBarPanel, which hands it to the mover of that bar; the
 * mover's timer turns it into steps, and these come back through UpdateSampleValue to the bar,
 * which checks them against its range. TBarPanel keeps colours and maxima itself too, so they can
 * be set before CreateBars has made the bars. Hiding the panel stops the movers and showing it
 * starts them again.
 */
#include "display/GraphPanels.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The gradient line runs straight down the left edge, so GradColor is at the top and BackColor at
// the bottom.
void FillBackground(QPainter& Painter, const QRect& Area, bool Gradient, const QColor& GradColor,
                    const QColor& BackColor)
{
    if (!Gradient) {
        Painter.fillRect(Area, BackColor);
        return;
    }
    QLinearGradient Fill(Area.topLeft(), Area.bottomLeft());
    Fill.setColorAt(0, GradColor);
    Fill.setColorAt(1, BackColor);
    Painter.fillRect(Area, Fill);
}

} // namespace

// ---------------------------------------------------------------------------
// TInfoPanel

int FittedInfoPanelWidth(int CurrentWidth, int WidestLine)
{
    // The 16 pixels cover the 3-pixel margin paintEvent keeps on each side, with 10 to spare,
    // which matches the tolerance below. At a current width of 100, a 94-pixel line needs 110,
    // keeps 100 and just fills the text area, while a 95-pixel line needs 111 and widens the
    // panel.
    const int Needed = WidestLine + 16;
    if (Needed >= CurrentWidth - 10 && Needed <= CurrentWidth + 10)
        return CurrentWidth;
    return Needed;
}

TInfoPanel::TInfoPanel(QWidget* Parent) : QWidget(Parent)
{
    QFont PanelFont(QStringLiteral("Tahoma"));
    PanelFont.setPointSize(7);
    setFont(PanelFont);
    setFixedWidth(FPanelWidth);
}

void TInfoPanel::SetPanelWidth(int Value)
{
    FPanelWidth = std::max(0, Value);
    setFixedWidth(FPanelWidth);
}

// Splits the text the same way as paintEvent, turning CRLF into a plain line feed first so that no
// carriage return is measured with the line. An empty text gives one empty line, which asks for a
// width of 16.
void TInfoPanel::SetText(const QString& Value)
{
    FText = Value;
    int Widest = 0;
    const QFontMetrics Metrics(font());
    const QStringList Lines = QString(Value)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .split(QLatin1Char('\n'));
    for (const QString& Line : Lines)
        Widest = std::max(Widest, FTextWidth ? FTextWidth(Line) : Metrics.horizontalAdvance(Line));
    SetPanelWidth(FittedInfoPanelWidth(FPanelWidth, Widest));
    update();
}

void TInfoPanel::SetBackColor(const QColor& Value)
{
    FBackColor = Value;
    update();
}

void TInfoPanel::SetTextColor(const QColor& Value)
{
    FTextColor = Value;
    update();
}

void TInfoPanel::SetFrameColor(const QColor& Value)
{
    FFrameColor = Value;
    update();
}

void TInfoPanel::SetGradColor(const QColor& Value)
{
    FGradColor = Value;
    update();
}

void TInfoPanel::SetEnableGradident(bool Value)
{
    FEnableGradident = Value;
    update();
}

void TInfoPanel::UpdateView(const QColor& BackColor, const QColor& TextColor,
                            const QColor& FrameColor, const QColor& GradColor, bool EnableGradient)
{
    FBackColor = BackColor;
    FTextColor = TextColor;
    FFrameColor = FrameColor;
    FGradColor = GradColor;
    FEnableGradident = EnableGradient;
    update();
}

void TInfoPanel::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    FillBackground(Painter, rect(), FEnableGradident, FGradColor, FBackColor);
    Painter.setPen(FFrameColor);
    Painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height;
    // without the -1 the right and bottom edges would fall outside the widget.
    Painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRect TextArea = rect().adjusted(3, 3, -3, -3);
    if (TextArea.width() <= 0 || TextArea.height() <= 0)
        return;
    Painter.setPen(FTextColor);
    Painter.setClipRect(TextArea);
    const QFontMetrics Metrics(font());
    int Y = TextArea.top();
    const QStringList Lines = QString(FText)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .split(QLatin1Char('\n'));
    for (const QString& Line : Lines) {
        if (Y > TextArea.bottom())
            break;
        const QString Shown = Metrics.elidedText(Line, Qt::ElideRight, TextArea.width());
        Painter.drawText(QRect(TextArea.left(), Y, TextArea.width(), Metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Shown);
        Y += Metrics.height();
    }
}

// ---------------------------------------------------------------------------
// TALProgressBar

TALProgressBar::TALProgressBar(QWidget* Parent) : QWidget(Parent) {}

bool TALProgressBar::AcceptsPosition(std::uint64_t Value, std::uint64_t Current, std::uint64_t Min,
                                     std::uint64_t Max)
{
    return Value != Current && Value <= Max && Value >= Min;
}

int TALProgressBar::FilledHeight(std::uint64_t Position, std::uint64_t Min, std::uint64_t Max,
                                 int Height)
{
    // Position - Min is unsigned and would wrap for a position below Min, and Max equal to Min
    // would divide by zero.
    if (Position <= Min || Max == Min || Height <= 0)
        return 0;
    // Max becomes a double before the subtraction, so a Max below Min gives a negative share,
    // which the clamp turns into 0. Position 50 in a range of 0 to 200 and 114 rows gives 0.25 *
    // 114 = 28.5, rounded to 29 rows.
    const double Share = static_cast<double>(Position - Min) / (static_cast<double>(Max) - Min);
    // A maximum lowered below the position draws a full bar, not beyond it.
    return static_cast<int>(std::clamp<long long>(std::llround(Share * Height), 0, Height));
}

void TALProgressBar::SetMin(std::uint64_t Value)
{
    FMin = Value;
    update();
}

void TALProgressBar::SetMax(std::uint64_t Value)
{
    FMax = Value;
    update();
}

bool TALProgressBar::SetPosition(std::uint64_t Value)
{
    if (!AcceptsPosition(Value, FPosition, FMin, FMax))
        return false;
    FPosition = Value;
    repaint();
    return true;
}

void TALProgressBar::ResetPosition()
{
    // Written directly because AcceptsPosition would refuse Min when Max has been set below it.
    FPosition = FMin;
    update();
}

void TALProgressBar::SetBarColor1(const QColor& Value)
{
    FBarColor1 = Value;
    update();
}

void TALProgressBar::SetBackgroundColor(const QColor& Value)
{
    FBackgroundColor = Value;
    update();
}

void TALProgressBar::SetTransparent(bool Value)
{
    FTransparent = Value;
    update();
}

void TALProgressBar::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    const int Filled = FilledHeight(FPosition, FMin, FMax, height());
    const int Empty = height() - Filled;
    if (!FTransparent && Empty > 0)
        Painter.fillRect(0, 0, width(), Empty, FBackgroundColor);
    if (Filled > 0)
        Painter.fillRect(0, Empty, width(), Filled, FBarColor1);
}

// ---------------------------------------------------------------------------
// TProgressBarMover

TProgressBarMover::TProgressBarMover(QObject* Parent) : QObject(Parent)
{
    FTimer.setInterval(SampleInterval / SampleEvents);
    connect(&FTimer, &QTimer::timeout, this, &TProgressBarMover::Step);
}

void TProgressBarMover::Start()
{
    FEnabled = true;
    if (FLastSampleValue != FCurrSampleValue)
        FTimer.start();
}

void TProgressBarMover::Stop()
{
    FEnabled = false;
    FTimer.stop();
}

void TProgressBarMover::SetSampleValue(std::uint64_t Value)
{
    // The new move starts from the old target, not from the level last shown. The limit below
    // keeps the stored values non-negative as signed numbers, so their difference may be negative
    // for a falling level but cannot overflow.
    FLastSampleValue = FCurrSampleValue;
    FCurrSampleValue = static_cast<std::int64_t>(
        std::min<std::uint64_t>(Value, std::numeric_limits<std::int64_t>::max()));
    // The timer only runs while there is a way to go: a resident monitor
    // should not wake up five times a second to find nothing to move.
    if (FEnabled && FLastSampleValue != FCurrSampleValue && !FTimer.isActive())
        FTimer.start();
}

void TProgressBarMover::Reset(std::uint64_t Value)
{
    // SetSampleValue applies the limit but may start the timer, so the stop has to come last. The
    // callback is not called, which is why TBarPanel::Clear resets the bars itself.
    SetSampleValue(Value);
    FLastSampleValue = FCurrSampleValue;
    FTimer.stop();
}

void TProgressBarMover::Step()
{
    if (FLastSampleValue == FCurrSampleValue || !OnUpdateSampleValue) {
        FTimer.stop();
        return;
    }
    // Only the phase within the five steps matters; keeping the counter
    // reduced lets it run for ever without overflowing.
    FSampleCount = (FSampleCount + 1) % SampleEvents;
    // The wrap to 0 is the fifth step and delivers the exact target. The values are settled and
    // the timer stopped before the callback, so a new target set from inside it would start a
    // fresh move and not be undone.
    if (FSampleCount == 0) {
        FLastSampleValue = FCurrSampleValue;
        FTimer.stop();
        OnUpdateSampleValue(this, static_cast<std::uint64_t>(FCurrSampleValue));
        return;
    }
    const double X = static_cast<double>(FSampleCount) / SampleEvents;
    const double Difference = static_cast<double>(FCurrSampleValue - FLastSampleValue);
    // From 100 to 200, counts 1 to 4 give 120, 140, 160 and 180. If the count stood at 3 when the
    // sample came, the first step is count 4 and shows 180 at once.
    const std::int64_t Value = FLastSampleValue + std::llround(Difference * X);
    OnUpdateSampleValue(this, static_cast<std::uint64_t>(std::max<std::int64_t>(0, Value)));
}

// ---------------------------------------------------------------------------
// TBarPanel

TBarPanel::TBarPanel(QWidget* Parent) : QWidget(Parent)
{
    FDLMover = new TProgressBarMover(this);
    FULMover = new TProgressBarMover(this);
    FDLMover->OnUpdateSampleValue = [this](TProgressBarMover* Sender, std::uint64_t Value) {
        UpdateSampleValue(Sender, Value);
    };
    FULMover->OnUpdateSampleValue = FDLMover->OnUpdateSampleValue;
    // Both values are still 0, so this only enables the movers; no timer runs until a level is
    // set.
    FDLMover->Start();
    FULMover->Start();
}

TBarPanel::~TBarPanel()
{
    // A step must not reach a bar that is being destroyed.
    FDLMover->OnUpdateSampleValue = nullptr;
    FULMover->OnUpdateSampleValue = nullptr;
    // Deleting a child takes it out of its parent's list, so the QWidget destructor does not
    // delete it again. The bar pointers are null if CreateBars never ran, which delete accepts.
    delete FDLBar;
    delete FULBar;
    FDLBar = FULBar = nullptr;
    delete FDLMover;
    delete FULMover;
}

void TBarPanel::CreateBars()
{
    if (FDLBar)
        return;
    const auto MakeBar = [this](const QColor& Color, std::uint64_t MaxValue) {
        auto* Bar = new TALProgressBar(this);
        Bar->SetBarColor1(Color);
        Bar->SetBackgroundColor(FBackColor);
        Bar->SetTransparent(FEnableGradident);
        // While the maximum is 0 the bar keeps its own default of 100.
        if (MaxValue != 0)
            Bar->SetMax(MaxValue);
        Bar->show();
        return Bar;
    };
    FDLBar = MakeBar(FInColor, FMaxValueIn);
    FULBar = MakeBar(FOutColor, FMaxValueOut);
    PlaceBars();
}

void TBarPanel::PlaceBars()
{
    if (!FDLBar)
        return;
    // At a width of 30 each bar gets 13 pixels and the right one starts at 17, leaving a gap of 4.
    const int BarWidth = std::max(0, width() / 2 - 2);
    FDLBar->setGeometry(0, 0, BarWidth, height());
    FULBar->setGeometry(width() - BarWidth, 0, BarWidth, height());
}

void TBarPanel::setVisible(bool Visible)
{
    QWidget::setVisible(Visible);
    // A panel hidden before it ever appeared may get no hide event, so the movers are stopped here
    // too. hideEvent covers the case where the window around the panel is hidden.
    if (!Visible)
        StopMovers();
}

void TBarPanel::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    FDLMover->Start();
    FULMover->Start();
}

void TBarPanel::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    StopMovers();
}

// Hidden bars are not moved, so their movers need not run.
void TBarPanel::StopMovers()
{
    FDLMover->Stop();
    FULMover->Stop();
}

void TBarPanel::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    PlaceBars();
}

void TBarPanel::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    FillBackground(Painter, rect(), FEnableGradident, FGradColor, FBackColor);
}

void TBarPanel::SetBackColor(const QColor& Value)
{
    FBackColor = Value;
    if (FDLBar) {
        FDLBar->SetBackgroundColor(Value);
        FULBar->SetBackgroundColor(Value);
    }
    update();
}

void TBarPanel::SetGradColor(const QColor& Value)
{
    FGradColor = Value;
    update();
}

void TBarPanel::SetEnableGradident(bool Value)
{
    FEnableGradident = Value;
    // The gradient is the panel's; transparent bars let it show above the
    // filled part.
    if (FDLBar) {
        FDLBar->SetTransparent(Value);
        FULBar->SetTransparent(Value);
    }
    update();
}

void TBarPanel::SetInColor(const QColor& Value)
{
    FInColor = Value;
    if (FDLBar)
        FDLBar->SetBarColor1(Value);
}

void TBarPanel::SetOutColor(const QColor& Value)
{
    FOutColor = Value;
    if (FULBar)
        FULBar->SetBarColor1(Value);
}

void TBarPanel::SetMaxValueIn(std::uint64_t Value)
{
    // TGraphForm::Step passes the maximum with each sample; an unchanged one costs no repaint.
    if (Value == FMaxValueIn)
        return;
    FMaxValueIn = Value;
    if (FDLBar)
        FDLBar->SetMax(Value);
}

void TBarPanel::SetMaxValueOut(std::uint64_t Value)
{
    if (Value == FMaxValueOut)
        return;
    FMaxValueOut = Value;
    if (FULBar)
        FULBar->SetMax(Value);
}

void TBarPanel::SetDLValue(std::uint64_t Value)
{
    FDLMover->SetSampleValue(Value);
}

void TBarPanel::SetULValue(std::uint64_t Value)
{
    FULMover->SetSampleValue(Value);
}

void TBarPanel::Clear()
{
    FDLMover->Reset();
    FULMover->Reset();
    if (FDLBar) {
        FDLBar->ResetPosition();
        FULBar->ResetPosition();
    }
}

// Last stage of a move, called from a mover's step. The bar can still refuse the value if it lies
// above its maximum.
void TBarPanel::UpdateSampleValue(TProgressBarMover* Sender, std::uint64_t Value)
{
    // A hidden panel keeps its bars where they are; the next visible steps
    // bring them up to date.
    if (!isVisible() || !FDLBar)
        return;
    if (Sender == FDLMover)
        FDLBar->SetPosition(Value);
    else if (Sender == FULMover)
        FULBar->SetPosition(Value);
}
