/*
 * Runs the graph window: a histogram with a text panel on its left and level bars on its right,
 * fed by Step and configured from the global OptionValues by ApplyOptions. Window flags are
 * computed by GraphWindowFlags and go through ApplyWindowFlags, which rebuilds the native window
 * only when they change. A see-through, click-through window fades under the pointer: FTimer looks
 * up the pointer, TimerTimer picks a target opacity, and FFadeTimer drives TAlphaFader towards it.
 * Mouse events of the children come in through eventFilter and share HandleMouse with the window's
 * own, so a drag can begin on any of them.
 */
#include "display/GraphWindow.h"

#include "core/ConfigStore.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "display/GraphPanels.h"
#include "display/Histogram.h"
#include "display/TrayGraphIcon.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

bool GraphShown = false;

namespace {

constexpr int DefaultGraphWidth = 290;
constexpr int DefaultGraphHeight = 114;
constexpr int InfoPanelWidth = 100;
constexpr int BarPanelWidth = 30;
constexpr int ScrollPage = 60; // samples
constexpr int ScrollStep = 10;
constexpr int TransparencyStep = 10; // per cent

QRect PrimaryScreenGeometry()
{
    const QScreen* Primary = QGuiApplication::primaryScreen();
    return Primary ? Primary->geometry() : QRect(0, 0, 1920, 1080);
}

} // namespace

// ---------------------------------------------------------------------------
// Rules

QRect RepositionedGraphBounds(const QRect& Stored, const QList<QRect>& Screens,
                              const QRect& Primary)
{
    return GraphBoundsOnScreens(Stored, Screens, Primary);
}

QPoint SnapToScreenEdges(const QRect& Window, const QRect& Available, int SnapBuffer)
{
    QPoint Corner = Window.topLeft();
    // Right and bottom as the first pixel past the edge, so a window snapped
    // to the right edge ends exactly where the work area ends.
    const int WindowRight = Window.left() + Window.width();
    const int WindowBottom = Window.top() + Window.height();
    const int AreaRight = Available.left() + Available.width();
    const int AreaBottom = Available.top() + Available.height();

    // Left and top are tried first and win if both edges are within reach. With a work area 1920
    // wide starting at 0 and a buffer of 10, a window 290 wide at x = 1625 ends at 1915 and is
    // moved to 1630.
    if (std::abs(Window.left() - Available.left()) <= SnapBuffer)
        Corner.setX(Available.left());
    else if (std::abs(WindowRight - AreaRight) <= SnapBuffer)
        Corner.setX(AreaRight - Window.width());
    if (std::abs(Window.top() - Available.top()) <= SnapBuffer)
        Corner.setY(Available.top());
    else if (std::abs(WindowBottom - AreaBottom) <= SnapBuffer)
        Corner.setY(AreaBottom - Window.height());
    return Corner;
}

int OpacityFromPercent(int Percent)
{
    // The integer division rounds down: 80 per cent gives 204, 50 per cent gives 127.
    return std::clamp(Percent, 0, 100) * 255 / 100;
}

TGraphKeyAction GraphKeyAction(int Key, bool Keypad, bool LeftToRight, bool Transparent,
                               int TransparentValue)
{
    TGraphKeyAction Action;
    int TowardsLeft = 0; // samples; negative: towards the right edge
    switch (Key) {
    case Qt::Key_PageUp:
        TowardsLeft = ScrollPage;
        break;
    case Qt::Key_Left:
        TowardsLeft = ScrollStep;
        break;
    case Qt::Key_PageDown:
        TowardsLeft = -ScrollPage;
        break;
    case Qt::Key_Right:
        TowardsLeft = -ScrollStep;
        break;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
        // Plus and minus on the main keyboard, or on an opaque window, are left unhandled. On the
        // keypad the value stops at the limits, so 95 plus 10 gives 100.
        if (!Keypad || !Transparent)
            return Action;
        Action.Handled = true;
        Action.ChangesTransparency = true;
        Action.TransparentValue = std::clamp(
            TransparentValue + (Key == Qt::Key_Plus ? TransparencyStep : -TransparencyStep), 0,
            100);
        return Action;
    default:
        return Action;
    }
    Action.Handled = true;
    // Newest samples sit at the right edge unless LeftToRight, so left is the
    // past there and the present here.
    const bool Older = (TowardsLeft > 0) != LeftToRight;
    // With the newest samples at the right, the left arrow sets Backward to 10; with LeftToRight
    // the same key sets Forward to 10. FormKeyDown skips a field that is 0.
    const auto Secs = static_cast<std::uint32_t>(std::abs(TowardsLeft));
    (Older ? Action.Backward : Action.Forward) = Secs;
    return Action;
}

void TAlphaFader::Start(int Current, int Target)
{
    FCurrent = std::clamp(Current, 0, 255);
    FTarget = std::clamp(Target, 0, 255);
    // A fifth of the way per step but at least 1, since a distance of 2 would round to 0 and never
    // arrive. From 204 to 20 the distance is 184 and the step 37: 167, 130, 93, 56 and then 20,
    // because 19 would pass the target.
    FStep = std::max(1, static_cast<int>(std::lround(std::abs(FCurrent - FTarget) / 5.0)));
    FActive = FCurrent != FTarget;
}

int TAlphaFader::Step()
{
    if (!FActive)
        return FCurrent;
    const int Next = FCurrent < FTarget ? FCurrent + FStep : FCurrent - FStep;
    const bool Reached = FCurrent < FTarget ? Next >= FTarget : Next <= FTarget;
    // Stopping on the target rather than a step past it leaves the window at
    // exactly the faded (or restored) opacity.
    FCurrent = Reached ? FTarget : std::clamp(Next, 0, 255);
    FActive = !Reached;
    return FCurrent;
}

int FadeTargetAlpha(int AlphaValue, bool PointerInside)
{
    return PointerInside ? static_cast<int>(std::lround(AlphaValue * 0.1)) : AlphaValue;
}

// Frameless takes precedence over Caption, as a window without a frame has no title bar to remove.
// With ClickThrough the mouse acts on what lies below, so the window gets no mouse events of its
// own.
Qt::WindowFlags GraphWindowFlags(bool StayOnTop, bool Frameless, bool Caption, bool ClickThrough)
{
    Qt::WindowFlags Flags = Qt::Tool;
    if (StayOnTop)
        Flags |= Qt::WindowStaysOnTopHint;
    if (Frameless)
        Flags |= Qt::FramelessWindowHint;
    else if (!Caption)
        Flags |= Qt::CustomizeWindowHint; // a border without title bar
    if (ClickThrough)
        Flags |= Qt::WindowTransparentForInput;
    return Flags;
}

// ---------------------------------------------------------------------------
// TGraphForm

TGraphForm::TGraphForm(QWidget* Parent) : QWidget(Parent, Qt::Tool)
{
    // Closing hides the window; it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Tallbex"));
    setFocusPolicy(Qt::StrongFocus);

    FGraph = new THistogram(this);
    AssignLabels(*FGraph);
    UpdateHistogram(*FGraph);
    FInfoPanel = new TInfoPanel(this);
    FInfoPanel->SetPanelWidth(InfoPanelWidth);
    FInfoPanel->setVisible(FShowInfo);
    FBarPanel = new TBarPanel(this);
    FBarPanel->setFixedWidth(BarPanelWidth);
    FBarPanel->setVisible(OptionValues.AnimatedBars);
    FBarPanel->CreateBars();

    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    Layout->addWidget(FInfoPanel);
    // The graph is the only stretching column, so it takes the width that the two fixed-width
    // panels leave, or give up when hidden.
    Layout->addWidget(FGraph, 1);
    Layout->addWidget(FBarPanel);

    // This has to follow CreateBars: before it DLBar() and ULBar() are null, and WatchChild would
    // skip them.
    for (QWidget* Child :
         {static_cast<QWidget*>(FGraph), static_cast<QWidget*>(FInfoPanel),
          static_cast<QWidget*>(FBarPanel), static_cast<QWidget*>(FBarPanel->DLBar()),
          static_cast<QWidget*>(FBarPanel->ULBar())})
        WatchChild(Child);

    FStayOnTop = OptionValues.StayOnTop;
    FFrameless = OptionValues.FramelessWindowGraph;
    FCaption = OptionValues.EnableCaption;
    FScreenSnap = OptionValues.Sticky;
    ApplyWindowFlags(GraphWindowFlags(FStayOnTop, FFrameless, FCaption, FEnableClickThrough));

    FTimer.setInterval(500);
    connect(&FTimer, &QTimer::timeout, this, &TGraphForm::TimerTimer);
    FFadeTimer.setInterval(TAlphaFader::StepInterval);
    connect(&FFadeTimer, &QTimer::timeout, this, &TGraphForm::FadeStep);

    RepositionGraph();
}

TGraphForm::~TGraphForm()
{
    FTimer.stop();
    FFadeTimer.stop();
}

void TGraphForm::WatchChild(QWidget* Child)
{
    if (Child)
        Child->installEventFilter(this);
}

void TGraphForm::Step(std::uint64_t DataIn, std::uint64_t DataOut, std::uint64_t MaxIn,
                      std::uint64_t MaxOut)
{
    FGraph->Step(DataIn, DataOut);
    // The maxima count at once, but the levels go to the movers and reach the bars in later timer
    // steps, which are then checked against the new maxima.
    FBarPanel->SetMaxValueIn(MaxIn);
    FBarPanel->SetMaxValueOut(MaxOut);
    FBarPanel->SetDLValue(DataIn);
    FBarPanel->SetULValue(DataOut);
}

QString TGraphForm::ApplyOptions()
{
    const TOptionValues& O = OptionValues;
    QString Error;

    // These three are set before SetEnableClickThrough, which builds the window flags from them.
    FStayOnTop = O.StayOnTop;
    FFrameless = O.FramelessWindowGraph;
    FCaption = O.EnableCaption;
    UpdateHistogram(*FGraph);
    if (O.EnableTransparent)
        SetTransparentForm(OpacityFromPercent(O.TransparentValue));
    else
        SetNormalForm();
    // Click-through only makes sense on a see-through window. The frame and
    // the click-through flag go to the window in one re-creation.
    SetEnableClickThrough(O.EnableClickThrough && O.EnableTransparent);

    FGraph->SetMaxValue(O.FixedScale ? GetFixedScaleValue() : 0);
    FGraph->SetSmooth(O.EnableSmooth);
    FGraph->SetLeftToRight(O.LeftToRight);
    // The tick period is multiplied by LineStep for polylines only: a period of 60 with a LineStep
    // of 3 gives 180, while other line types keep 60. With the ticks off, 0 is passed.
    const int TickStep = O.LineType == ltPolyLine ? O.LineStep : 1;
    FGraph->SetVertTickPeriod(O.EnableMinuteTicks ? O.MinuteTicksPeriod * TickStep : 0);

    // The old picture is dropped first, so a disabled, missing or unreadable file does not leave
    // it behind. A file that does not exist is passed over without an error; one that cannot be
    // read fills Error, and the remaining options are still applied.
    FGraph->SetBackImage(QImage());
    if (O.EnableBackImage && !O.BackImageFile.isEmpty() && QFileInfo::exists(O.BackImageFile)) {
        QImageReader Reader(O.BackImageFile);
        const QImage Picture = Reader.read();
        if (Picture.isNull())
            Error =
                FormatItem("The image '%s' is invalid: %s", O.BackImageFile, Reader.errorString());
        else
            FGraph->SetBackImage(Picture);
    }

    FGraph->SetNumberOfDecimals(O.NumberOfDecimals);
    AssignLabels(*FGraph);
    SetMonochromeLabels(O.MonochromeGraphLabels);
    FGraph->SetEnableGrid(O.EnableGridAndAxes);

    SetShowInfo(O.GraphSummaryEnabled);
    FInfoPanel->UpdateView(ColorFromRef(O.ColorBack), ColorFromRef(O.ColorDataText),
                           ColorFromRef(O.ColorDataFrame), ColorFromRef(O.GradientColor),
                           O.EnableGradient);
    FBarPanel->SetBackColor(ColorFromRef(O.ColorBack));
    FBarPanel->SetGradColor(ColorFromRef(O.GradientColor));
    FBarPanel->SetEnableGradident(O.EnableGradient);
    FBarPanel->setVisible(O.AnimatedBars);
    FBarPanel->SetInColor(ColorFromRef(O.ColorDataIn));
    FBarPanel->SetOutColor(ColorFromRef(O.ColorDataOut));

    FScreenSnap = O.Sticky;
    update();
    return Error;
}

void TGraphForm::SetInfoText(const QString& Text)
{
    FInfoPanel->SetText(Text);
}

void TGraphForm::SetShowInfo(bool Value)
{
    FShowInfo = Value;
    FInfoPanel->setVisible(Value);
}

void TGraphForm::SetMonochromeLabels(bool Value)
{
    FMonochromeLabels = Value;
    FGraph->SetMonochromeLabels(Value);
}

void TGraphForm::ShowAuto()
{
    if (isVisible())
        return;
    // The window is shown without taking the keyboard focus from the program in use. The attribute
    // is put back afterwards, so a later show() behaves as before.
    const bool WithoutActivating = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, WithoutActivating);
    // Reached only when this call did the showing; a window that was already visible is not marked
    // for HideAuto.
    FAutoShow = true;
}

void TGraphForm::HideAuto()
{
    if (FAutoShow && isVisible())
        hide();
}

// pos() includes the window frame, width() and height() do not. move() and resize() follow the
// same convention, so RepositionGraph can put back what is stored here.
void TGraphForm::SaveGraphPos()
{
    OptionValues.GraphLeft = pos().x();
    OptionValues.GraphTop = pos().y();
    OptionValues.GraphWidth = width();
    OptionValues.GraphHeight = height();
}

void TGraphForm::RepositionGraph()
{
    // Against the screens as they are now: a window on a second or larger
    // screen stays where it was put.
    QList<QRect> Screens;
    for (const QScreen* Screen : QGuiApplication::screens())
        Screens << Screen->geometry();
    const QRect Stored(OptionValues.GraphLeft, OptionValues.GraphTop, OptionValues.GraphWidth,
                       OptionValues.GraphHeight);
    const QRect Bounds = RepositionedGraphBounds(Stored, Screens, PrimaryScreenGeometry());
    OptionValues.GraphLeft = Bounds.left();
    OptionValues.GraphTop = Bounds.top();
    move(Bounds.topLeft());
    resize(Bounds.size());
}

void TGraphForm::ResetPosition()
{
    const QRect Screen = PrimaryScreenGeometry();
    move(Screen.left() + Screen.width() / 2 - DefaultGraphWidth / 2,
         Screen.top() + Screen.height() / 2 - DefaultGraphHeight / 2);
    resize(DefaultGraphWidth, DefaultGraphHeight);
    SaveGraphPos();
    show();
}

void TGraphForm::SetEnableClickThrough(bool Value)
{
    FEnableClickThrough = Value;
    ApplyWindowFlags(GraphWindowFlags(FStayOnTop, FFrameless, FCaption, FEnableClickThrough));
    // Without click-through the pointer watch stops and would no longer bring a faded window back,
    // so the resting opacity is restored here.
    if (!Value && FTransparent) {
        FFadeTimer.stop();
        SetAlpha(FAlphaValue);
    }
    UpdatePointerWatch();
}

void TGraphForm::ApplyWindowFlags(Qt::WindowFlags Flags)
{
    // Qt adds hints of its own to the flags it reports, so the comparison is
    // with the flags asked for last time. A change re-creates the native
    // window, which hides it: Qt wants it shown again.
    if (FFlagsApplied && Flags == FWindowFlags)
        return;
    FFlagsApplied = true;
    FWindowFlags = Flags;
    const bool WasVisible = isVisible();
    const QPoint Corner = pos();
    setWindowFlags(Flags);
    move(Corner);
    if (WasVisible) {
        const bool WithoutActivating = testAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        // This runs showEvent again, so Shown is also emitted after a change of flags, not just
        // when the window is opened.
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, WithoutActivating);
    }
}

void TGraphForm::SetTransparentForm(int AlphaValue)
{
    // FAlphaValue is the resting opacity to which a faded window returns; FCurrentAlpha is what
    // the window has now. The fade timer is stopped before the new opacity is set, as a further
    // step would overwrite it.
    FAlphaValue = std::clamp(AlphaValue, 0, 255);
    FTransparent = true;
    FFadeTimer.stop();
    SetAlpha(FAlphaValue);
    UpdatePointerWatch();
}

void TGraphForm::SetNormalForm()
{
    FTransparent = false;
    FFadeTimer.stop();
    SetAlpha(255);
    UpdatePointerWatch();
}

void TGraphForm::UpdatePointerWatch()
{
    // Only a shown, see-through, click-through window fades; otherwise the
    // pointer need not be looked up twice a second.
    if (isVisible() && FTransparent && FEnableClickThrough) {
        if (!FTimer.isActive())
            FTimer.start();
    } else {
        FTimer.stop();
    }
}

void TGraphForm::SetAlpha(int Alpha)
{
    FCurrentAlpha = std::clamp(Alpha, 0, 255);
    setWindowOpacity(FCurrentAlpha / 255.0);
}

void TGraphForm::ClearGraph()
{
    FGraph->Clear();
    FBarPanel->Clear();
}

void TGraphForm::TimerTimer()
{
    if (!GraphShown || !FTransparent)
        return;
    // Fading may have been switched off while the window was faded, so the resting opacity is
    // restored before leaving.
    if (!FEnableClickThrough || !OptionValues.FadeClickThroughGraph) {
        FFadeTimer.stop();
        if (FCurrentAlpha != FAlphaValue)
            SetAlpha(FAlphaValue);
        return;
    }
    // A click-through window gets no enter or leave events: the pointer is
    // looked up instead.
    const bool Inside = frameGeometry().contains(QCursor::pos());
    const int Target = FadeTargetAlpha(FAlphaValue, Inside);
    // Starting the same fade anew would take a fifth of the remaining distance as the step and
    // slow it down. A different target, as when the pointer leaves halfway, starts from the
    // opacity reached so far.
    if (Target == FCurrentAlpha || (FFader.Active() && FFader.Target() == Target))
        return;
    // The fade runs on its own timer so that the window keeps painting and
    // the tick keeps sampling while it fades.
    FFader.Start(FCurrentAlpha, Target);
    FFadeTimer.start();
}

void TGraphForm::FadeStep()
{
    SetAlpha(FFader.Step());
    if (!FFader.Active())
        FFadeTimer.stop();
}

void TGraphForm::FormKeyDown(QKeyEvent* Event)
{
    const TGraphKeyAction Action =
        GraphKeyAction(Event->key(), Event->modifiers().testFlag(Qt::KeypadModifier),
                       FGraph->LeftToRight(), FTransparent, OptionValues.TransparentValue);
    if (!Action.Handled) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (Action.Backward != 0)
        FGraph->GoBackward(Action.Backward);
    if (Action.Forward != 0)
        FGraph->GoForward(Action.Forward);
    if (Action.ChangesTransparency) {
        // Stored so that the next key press counts on from here and a later ApplyOptions sets the
        // same opacity.
        OptionValues.TransparentValue = Action.TransparentValue;
        SetTransparentForm(OpacityFromPercent(Action.TransparentValue));
    }
}

void TGraphForm::keyPressEvent(QKeyEvent* Event)
{
    FormKeyDown(Event);
    if (!Event->isAccepted())
        QWidget::keyPressEvent(Event);
}

// Returns true when the event is used up. Positions are global, so it makes no difference whether
// the window or one of its children got the event.
bool TGraphForm::HandleMouse(QMouseEvent* Event)
{
    const QPoint Global = Event->globalPosition().toPoint();
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this type, so without it a quick second
    // press on a child could not start a drag.
    case QEvent::MouseButtonDblClick:
        if (Event->button() == Qt::RightButton) {
            Q_EMIT MenuRequested(Global);
            return true;
        }
        if (Event->button() == Qt::LeftButton) {
            FDragging = true;
            // The grip point relative to the window's corner: a pointer at 500, 300 and a corner
            // at 450, 280 give 50, 20, and moving the pointer to 510, 310 puts the corner at 460,
            // 290.
            FDragOffset = Global - pos();
            return true;
        }
        return false;
    case QEvent::MouseMove: {
        // The button is checked as well, since a release that never arrived would leave FDragging
        // set.
        if (!FDragging || !(Event->buttons() & Qt::LeftButton))
            return false;
        QPoint Corner = Global - FDragOffset;
        if (FScreenSnap) {
            const QScreen* Screen = QGuiApplication::screenAt(Global);
            if (!Screen)
                Screen = screen();
            // The frame's size is used because the corner, like pos(), includes the frame; the
            // visible outer edge is what snaps.
            if (Screen)
                Corner = SnapToScreenEdges(QRect(Corner, frameGeometry().size()),
                                           Screen->availableGeometry());
        }
        move(Corner);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (Event->button() != Qt::LeftButton || !FDragging)
            return false;
        FDragging = false;
        return true;
    default:
        return false;
    }
}

// The graph and the panels fill the window without margins, so the mouse reaches them first.
// Returning true keeps the event from the child; what HandleMouse declines goes on as usual.
bool TGraphForm::eventFilter(QObject* Watched, QEvent* Event)
{
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (HandleMouse(static_cast<QMouseEvent*>(Event)))
            return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TGraphForm::mousePressEvent(QMouseEvent* Event)
{
    if (!HandleMouse(Event))
        QWidget::mousePressEvent(Event);
}

void TGraphForm::mouseMoveEvent(QMouseEvent* Event)
{
    if (!HandleMouse(Event))
        QWidget::mouseMoveEvent(Event);
}

void TGraphForm::mouseReleaseEvent(QMouseEvent* Event)
{
    if (!HandleMouse(Event))
        QWidget::mouseReleaseEvent(Event);
}

void TGraphForm::closeEvent(QCloseEvent* Event)
{
    // The place is saved while the window is still shown. GraphShown is cleared before Closed is
    // emitted, so receivers already see the window as closed.
    SaveGraphPos();
    GraphShown = false;
    FFadeTimer.stop();
    FDragging = false;
    hide();
    Event->accept();
    Q_EMIT Closed();
}

void TGraphForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    GraphShown = true;
    // isVisible() is already true here and already false in hideEvent, so the same call starts the
    // watch in one and stops it in the other.
    UpdatePointerWatch();
    Q_EMIT Shown();
}

void TGraphForm::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    FDragging = false;
    UpdatePointerWatch();
    FFadeTimer.stop();
}
