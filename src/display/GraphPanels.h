#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

// The width the info panel takes for a text whose widest line is WidestLine
// pixels: that line plus 16, unless that is within 10 pixels of the current
// width, so that a summary whose digits change every minute does not make
// the graph beside it jump.
int FittedInfoPanelWidth(int CurrentWidth, int WidestLine);

// The usage summary beside the graph: a framed box with a gradient or plain
// background and a few lines of text, as wide as its widest line.
class TInfoPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TInfoPanel)

public:
    // Measures one line of text in pixels; the panel's font metrics unless a
    // test injects its own.
    using TTextWidth = std::function<int(const QString& Line)>;

    explicit TInfoPanel(QWidget* Parent = nullptr);

    QString Text() const { return FText; }
    // Also fits the panel's width to the widest line.
    void SetText(const QString& Value);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& Value);
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& Value);
    QColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(const QColor& Value);
    QColor GradColor() const { return FGradColor; }
    void SetGradColor(const QColor& Value);
    bool EnableGradident() const { return FEnableGradident; }
    void SetEnableGradident(bool Value);
    // All five at once, one repaint.
    void UpdateView(const QColor& BackColor, const QColor& TextColor, const QColor& FrameColor,
                    const QColor& GradColor, bool EnableGradient);

    void SetTextWidthMeasure(TTextWidth Measure) { FTextWidth = std::move(Measure); }
    // The panel's width as fitted by SetText (the layout holds it fixed).
    int PanelWidth() const { return FPanelWidth; }
    void SetPanelWidth(int Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString FText;
    QColor FTextColor = Qt::black;
    QColor FBackColor = Qt::white;
    bool FEnableGradident = false;
    QColor FFrameColor = QColor(192, 192, 192);
    QColor FGradColor = Qt::white;
    int FPanelWidth = 100;
    TTextWidth FTextWidth;
};

// A vertical level bar filling from the bottom. A position above Max or below
// Min is ignored, so a rate above the bar's maximum leaves it at its last
// level instead of overflowing.
class TALProgressBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TALProgressBar)

public:
    explicit TALProgressBar(QWidget* Parent = nullptr);

    // Whether a new position is taken: not when unchanged or out of range.
    static bool AcceptsPosition(std::uint64_t Value, std::uint64_t Current, std::uint64_t Min,
                                std::uint64_t Max);
    // Rows filled for Position in a bar Height pixels high.
    static int FilledHeight(std::uint64_t Position, std::uint64_t Min, std::uint64_t Max,
                            int Height);

    std::uint64_t Min() const { return FMin; }
    void SetMin(std::uint64_t Value);
    std::uint64_t Max() const { return FMax; }
    void SetMax(std::uint64_t Value);
    std::uint64_t Position() const { return FPosition; }
    // True when the position was taken.
    bool SetPosition(std::uint64_t Value);
    // Back to Min regardless of the position rule (the graph was reset).
    void ResetPosition();
    QColor BarColor1() const { return FBarColor1; }
    void SetBarColor1(const QColor& Value);
    QColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(const QColor& Value);
    // The unfilled part is left unpainted, so the parent's background shows.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    std::uint64_t FMin = 0;
    std::uint64_t FMax = 100;
    std::uint64_t FPosition = 0;
    QColor FBarColor1 = Qt::blue;
    QColor FBackgroundColor = Qt::white;
    bool FTransparent = false;
};

// Moves a level bar from its previous target to the new one in fifths of the
// difference, one fifth every 200 ms, on the user-interface thread. The step
// counter runs on across new values, so the first step after a new sample
// may be any of the fifths.
class TProgressBarMover final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TProgressBarMover)

public:
    static constexpr int SampleInterval = 1000; // ms
    static constexpr int SampleEvents = 5;

    using TUpdateSampleValue = std::function<void(TProgressBarMover* Sender, std::uint64_t Value)>;

    explicit TProgressBarMover(QObject* Parent = nullptr);

    // Starts and stops the animation; the 200 ms timer runs while started
    // and the bar has a way to go.
    void Start();
    void Stop();
    bool IsStarted() const { return FEnabled; }
    bool IsTimerActive() const { return FTimer.isActive(); }

    // The new target; the current target becomes the starting point.
    void SetSampleValue(std::uint64_t Value);
    std::int64_t SampleValue() const { return FCurrSampleValue; }
    std::int64_t LastSampleValue() const { return FLastSampleValue; }
    // Both values to Value without a step (the graph was reset).
    void Reset(std::uint64_t Value = 0);

    // One step of the animation; the timer calls it.
    void Step();
    int SampleCount() const { return FSampleCount; }
    void SetSampleCount(int Value) { FSampleCount = Value; }

    TUpdateSampleValue OnUpdateSampleValue;

private:
    QTimer FTimer;
    bool FEnabled = false;
    std::int64_t FLastSampleValue = 0;
    std::int64_t FCurrSampleValue = 0;
    int FSampleCount = 0;
};

// The two animated level bars beside the graph, download on the left, upload
// on the right, over a gradient or plain background.
class TBarPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBarPanel)

public:
    explicit TBarPanel(QWidget* Parent = nullptr);
    ~TBarPanel() override;

    // Creates the two bars; the graph window calls it once it has sized the
    // panel.
    void CreateBars();

    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& Value);
    QColor GradColor() const { return FGradColor; }
    void SetGradColor(const QColor& Value);
    bool EnableGradident() const { return FEnableGradident; }
    void SetEnableGradident(bool Value);
    QColor InColor() const { return FInColor; }
    void SetInColor(const QColor& Value);
    QColor OutColor() const { return FOutColor; }
    void SetOutColor(const QColor& Value);
    std::uint64_t MaxValueIn() const { return FMaxValueIn; }
    void SetMaxValueIn(std::uint64_t Value);
    std::uint64_t MaxValueOut() const { return FMaxValueOut; }
    void SetMaxValueOut(std::uint64_t Value);

    // New levels, handed to the movers.
    void SetDLValue(std::uint64_t Value);
    void SetULValue(std::uint64_t Value);
    // Movers and bars back to zero.
    void Clear();

    TProgressBarMover& DLMover() { return *FDLMover; }
    TProgressBarMover& ULMover() { return *FULMover; }
    // Null until CreateBars.
    TALProgressBar* DLBar() const { return FDLBar; }
    TALProgressBar* ULBar() const { return FULBar; }

    void setVisible(bool Visible) override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void StopMovers();
    void UpdateSampleValue(TProgressBarMover* Sender, std::uint64_t Value);
    void PlaceBars();

    TProgressBarMover* FDLMover = nullptr;
    TProgressBarMover* FULMover = nullptr;
    TALProgressBar* FDLBar = nullptr;
    TALProgressBar* FULBar = nullptr;
    QColor FBackColor = Qt::white;
    QColor FGradColor = Qt::white;
    bool FEnableGradident = false;
    std::uint64_t FMaxValueIn = 0;
    std::uint64_t FMaxValueOut = 0;
    QColor FInColor = QColor(0, 0, 128);
    QColor FOutColor = QColor(0, 128, 0);
};
