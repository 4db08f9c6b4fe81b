#pragma once

#include "display/UsageChartModel.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdint>

class QToolButton;

// The bar chart of the usage report's day-based pages: received and sent
// volume of each period, stacked or side by side, over a value axis in round
// steps, one page of bars at a time, oldest on the left, with a legend of the
// two colours above the plot. The points, the scale and the bar geometry live
// in Model(); this widget paints them into an off-screen image and copies
// that to the screen in one go. The frame around it owns the page buttons
// (in the band above the plot, right of the legend) and follows
// NavButtonsChanged.
class TUsageChart : public QWidget
{
    Q_OBJECT

public:
    explicit TUsageChart(QWidget* Parent = nullptr);
    ~TUsageChart() override;

    TUsageChartModel& Model() { return FModel; }
    const TUsageChartModel& Model() const { return FModel; }

    // Adds a point in its place by Key (the period's first day); the caller
    // repaints once all are added.
    void AddPoint(std::uint64_t DataIn, std::uint64_t DataOut, const QString& Title, int Key);
    // Removes every point and repaints; the page shown stays.
    void Clear();
    // 15 random "Sample" points, then a repaint.
    void RandomValues();

    int VisibleBarCount() const { return FModel.VisibleBarCount(); }
    int FirstVisibleIndex() const { return FModel.FirstVisibleIndex(); }
    int LastVisibleIndex() const { return FModel.LastVisibleIndex(); }
    void ShowPreviousPage();
    void ShowNextPage();
    // Tells the page buttons whether there is a page before and after.
    void UpdateNavButtons();
    bool PreviousEnabled() const { return FPreviousEnabled; }
    bool NextEnabled() const { return FNextEnabled; }

    // Appearance; each setter repaints.
    QColor GradientColor() const { return FGradientColor; }
    void SetGradientColor(const QColor& Value);
    QColor InColor() const { return FInColor; }
    void SetInColor(const QColor& Value);
    QColor OutColor() const { return FOutColor; }
    void SetOutColor(const QColor& Value);
    // The unit of the value axis for its largest value.
    void SetOnAxisUnit(TAxisUnitEvent Value);
    // The captions of the legend's two colours.
    void SetLegendTexts(const QString& Received, const QString& Sent);
    // The band above the plot is at least ButtonsHeight high and keeps
    // ReservedRight pixels at its right end free for the frame's buttons.
    void SetTopBand(int ButtonsHeight, int ReservedRight);
    TUsageChartType ChartType() const { return FModel.ChartType(); }
    void SetChartType(TUsageChartType Value);
    bool EnableGradient() const { return FEnableGradient; }
    void SetEnableGradient(bool Value);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& Value);
    QColor LineColor() const { return FLineColor; }
    void SetLineColor(const QColor& Value);
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& Value);

    // Paints at the widget's current size and returns the picture.
    QImage RenderImage();
    // What the last paint drew.
    const TUsageChartLayout& LastLayout() const { return FLayout; }

    QSize sizeHint() const override { return QSize(320, 115); }

Q_SIGNALS:
    void NavButtonsChanged(bool PreviousEnabled, bool NextEnabled);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Changed();
    void Render();
    void PaintBackground(QPainter& Painter, int Width, int Height);
    void DrawBar(QPainter& Painter, const QRect& Bar, const QColor& Color);

    TUsageChartModel FModel;
    int FButtonsHeight = 0;
    int FReservedRight = 0;

    QColor FGradientColor{187, 187, 255};
    QColor FOutColor{0, 128, 0};
    QColor FInColor{0, 0, 128};
    bool FEnableGradient = false;
    QColor FBackColor{0, 0, 0};
    QColor FLineColor{0, 0, 0};
    QColor FTextColor{0, 0, 0};
    QFont FLabelFont;

    bool FPreviousEnabled = false;
    bool FNextEnabled = false;

    TUsageChartLayout FLayout;
    QImage FImage;
};

// The usage chart in a thin raised frame, with three small flat buttons in
// the chart's top right corner, above the plot: the chart type, the previous
// (older) page and the next (newer) page.
// The page buttons follow the chart's NavButtonsChanged. It starts with the
// chart's sample bars so that an empty report page never shows a blank box.
class TUsageChartControl : public QFrame
{
    Q_OBJECT

public:
    static constexpr int ButtonSize = 17;
    static constexpr int ButtonTop = 2;
    // Left edges of the chart-type, previous and next buttons, counted back
    // from the right edge of the area inside the frame.
    static constexpr int ChartTypeButtonOffset = 60;
    static constexpr int PrevButtonOffset = 40;
    static constexpr int NextButtonOffset = 20;

    explicit TUsageChartControl(QWidget* Parent = nullptr);
    ~TUsageChartControl() override;

    TUsageChart* UsageChart() const { return FUsageChart; }
    TUsageChartType ChartType() const;
    // Shows the picture of the type on the chart-type button, then switches
    // the chart.
    void SetChartType(TUsageChartType Value);

    QAbstractButton* ChartTypeButton() const;
    QAbstractButton* PrevButton() const;
    QAbstractButton* NextButton() const;

    // The 12 x 12 pictures of the chart-type button.
    static QPixmap StackedPicture();
    static QPixmap RegularPicture();

    QSize sizeHint() const override { return QSize(320, 115); }

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void OnClickChartType();
    void OnClickPrev();
    void OnClickNext();
    void PlaceButtons();

    QPixmap FBitmapStacked;
    QPixmap FBitmapRegular;
    QToolButton* FChartTypeButton = nullptr;
    QToolButton* FPrevButton = nullptr;
    QToolButton* FNextButton = nullptr;
    TUsageChart* FUsageChart = nullptr;
};
