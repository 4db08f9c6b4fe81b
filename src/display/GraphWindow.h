#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <cstdint>

class THistogram;
class TInfoPanel;
class TBarPanel;

// True from the graph window's show until its close.
extern bool GraphShown;

// ---------------------------------------------------------------------------
// The window's rules, free of any widget.

// Bounds for a stored position: a Left off the desktop (left of its left
// edge or beyond its width) becomes the middle of the screen, likewise Top.
// A monitor unplugged since the position was saved must not leave the
// window where nobody can reach it.
QRect RepositionedGraphBounds(const QRect& Stored, const QList<QRect>& Screens,
                              const QRect& Primary);

// The window's top-left corner after snapping: an edge of Window within
// SnapBuffer pixels of the same edge of the work area Available is put on it.
// Left and top win over right and bottom when the window is wider or higher
// than the area.
constexpr int GraphSnapBuffer = 10;
QPoint SnapToScreenEdges(const QRect& Window, const QRect& Available,
                         int SnapBuffer = GraphSnapBuffer);

// Opacity 0..255 of a transparency in per cent (truncated: 50 gives 127).
int OpacityFromPercent(int Percent);

// What a key does to the graph window.
struct TGraphKeyAction
{
    bool Handled = false;
    std::uint32_t Backward = 0; // seconds to scroll into the past
    std::uint32_t Forward = 0;  // seconds to scroll towards the newest sample
    bool ChangesTransparency = false;
    int TransparentValue = 0; // the new per cent when ChangesTransparency
};

// Page Up / Left move the view towards the screen's left edge (60 and 10
// samples), Page Down / Right towards the right; which is the past depends on
// LeftToRight. Keypad plus and minus change the transparency by 10 per cent,
// within 0..100, when transparency is on.
TGraphKeyAction GraphKeyAction(int Key, bool Keypad, bool LeftToRight, bool Transparent,
                               int TransparentValue);

// Fades the window's opacity towards a target in at most five steps: the
// step is a fifth of the distance at the start (at least 1), and the last
// step lands on the target instead of passing it.
class TAlphaFader
{
public:
    static constexpr int StepInterval = 100; // ms between steps

    // Starts a fade from Current; nothing to do when already there.
    void Start(int Current, int Target);
    bool Active() const { return FActive; }
    int Current() const { return FCurrent; }
    int Target() const { return FTarget; }
    // One step; returns the new opacity. Stops on the target.
    int Step();

private:
    int FCurrent = 255;
    int FTarget = 255;
    int FStep = 0;
    bool FActive = false;
};

// The opacity the click-through window fades to: a tenth of the configured
// opacity while the pointer is over it.
int FadeTargetAlpha(int AlphaValue, bool PointerInside);

// The window's flags for the settings: a tool window, optionally on top,
// frameless, without title bar, or letting the mouse through.
Qt::WindowFlags GraphWindowFlags(bool StayOnTop, bool Frameless, bool Caption, bool ClickThrough);

// ---------------------------------------------------------------------------

// The floating graph window: the live rate graph with the usage summary on
// its left and the animated level bars on its right. It can be transparent,
// let the mouse through (fading while the pointer is over it) and is dragged
// by any point. Closing only hides it.
class TGraphForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGraphForm)

public:
    explicit TGraphForm(QWidget* Parent = nullptr);
    ~TGraphForm() override;

    THistogram& Graph() { return *FGraph; }
    TInfoPanel& InfoPanel() { return *FInfoPanel; }
    TBarPanel& BarPanel() { return *FBarPanel; }

    // One second of traffic: the graph's new sample, the bars' maxima and
    // their new levels.
    void Step(std::uint64_t DataIn, std::uint64_t DataOut, std::uint64_t MaxIn,
              std::uint64_t MaxOut);
    // The settings that concern this window. Returns the error text of a
    // background picture that would not load (the graph is shown without
    // it), empty otherwise.
    QString ApplyOptions();

    void SetInfoText(const QString& Text);
    bool ShowInfo() const { return FShowInfo; }
    void SetShowInfo(bool Value);
    bool MonochromeLabels() const { return FMonochromeLabels; }
    void SetMonochromeLabels(bool Value);

    // Shown or hidden on behalf of a notification, without taking the focus.
    void ShowAuto();
    void HideAuto();
    bool AutoShow() const { return FAutoShow; }
    void SetAutoShow(bool Value) { FAutoShow = Value; }

    // The position record in OptionValues (GraphLeft, GraphTop: the frame's
    // corner; GraphWidth, GraphHeight: the window's inner size).
    void SaveGraphPos();
    void RepositionGraph();
    // Back to the middle of the screen at the default size, and shown.
    void ResetPosition();

    bool EnableClickThrough() const { return FEnableClickThrough; }
    void SetEnableClickThrough(bool Value);
    void SetTransparentForm(int AlphaValue);
    void SetNormalForm();
    bool Transparent() const { return FTransparent; }
    int AlphaValue() const { return FAlphaValue; }
    // The opacity set right now (0..255), which differs from AlphaValue
    // while faded.
    int CurrentAlpha() const { return FCurrentAlpha; }
    bool ScreenSnap() const { return FScreenSnap; }
    void SetScreenSnap(bool Value) { FScreenSnap = Value; }

    // Graph and bars back to zero.
    void ClearGraph();

Q_SIGNALS:
    void Closed();
    void MenuRequested(QPoint GlobalPos);
    void Shown();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void FormKeyDown(QKeyEvent* Event);
    void TimerTimer();
    void FadeStep();
    void SetAlpha(int Alpha);
    void UpdatePointerWatch();
    void ApplyWindowFlags(Qt::WindowFlags Flags);
    void WatchChild(QWidget* Child);
    bool HandleMouse(QMouseEvent* Event);

    THistogram* FGraph = nullptr;
    TInfoPanel* FInfoPanel = nullptr;
    TBarPanel* FBarPanel = nullptr;
    QTimer FTimer;     // 500 ms: pointer over the click-through window?
    QTimer FFadeTimer; // 100 ms steps of a running fade
    TAlphaFader FFader;

    int FAlphaValue = 255;   // configured opacity when transparency is on
    int FCurrentAlpha = 255; // opacity set now
    bool FTransparent = false;
    bool FEnableClickThrough = false;
    bool FAutoShow = false;
    bool FMonochromeLabels = false;
    bool FShowInfo = false;
    bool FScreenSnap = true;
    bool FStayOnTop = true;
    bool FFrameless = false;
    bool FCaption = true;
    Qt::WindowFlags FWindowFlags; // as last asked for
    bool FFlagsApplied = false;

    bool FDragging = false;
    QPoint FDragOffset; // pointer position relative to the window's corner
};
