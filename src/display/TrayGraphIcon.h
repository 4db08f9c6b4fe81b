#pragma once

#include "display/FixedScale.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>

class TCalcMean;
class THistogram;

// The pictures of the notification-area icon when it shows the rates: either
// two segmented level meters (download left, upload right) or a miniature of
// the rate graph. Pure pictures; setting them on the tray icon is the
// caller's.

enum TGraphIconType : int
{
    gitHistogram = 0,
    gitThickBars = 1,
    gitThinBars = 2,
};

// Level meters on an icon of IconSize: a frame, 2 pixels of margin, then
// segments of 2 (thick) or 1 (thin) rows with a gap of 1; the share of lit
// segments is the rate's share of its maximum. The four corner pixels are
// transparent.
QImage RenderTrayBars(QSize IconSize, int GraphIconType, std::uint64_t In, std::uint64_t Out,
                      std::uint64_t MaxIn, std::uint64_t MaxOut, const QColor& BackColor,
                      const QColor& FrameColor, const QColor& ColorIn, const QColor& ColorOut);
// The number of segments of a meter with InnerHeight rows.
int TrayBarSegments(int InnerHeight, int GraphIconType);
// Segments lit for Value of Max: nearest(Value / Max * Segments), at most all,
// none when Max is 0.
int TrayBarLitSegments(std::uint64_t Value, std::uint64_t Max, int Segments);

// Makes Graph the tray's miniature: no grid, no averages, framed unless the
// settings ask for a frameless tray graph, IconSize big. It stays hidden.
void ConfigureTrayGraph(THistogram& Graph, QSize IconSize);
// The tray graph's picture, opaque.
QImage RenderTrayHistogram(THistogram& Graph);

// The picture the settings ask for (GraphIconType, colours) for the last
// second's rates In and Out (bytes). The caller has already fed them to the
// tray graph.
QImage RenderTrayIcon(THistogram& TrayGraph, QSize IconSize, std::uint64_t In, std::uint64_t Out,
                      const TCalcMean& AvgRateIn, const TCalcMean& AvgRateOut);

// The fixed top of scale in the graph's unit (bytes or bits per second).
std::uint64_t GetFixedScaleValue();
// The rate that fills a meter: the fixed scale when it is on, else the peak
// of the direction's recent rates (Avg).
std::uint64_t ComputeEffectiveMaxRate(bool Download, const TCalcMean& Avg);

// Remembers the last picture handed to the tray, so that the icon is only
// set when its pixels change (setting it costs a round trip to the tray
// host).
class TTrayIconPainter final
{
public:
    // Picture when it differs from the last one returned, else nothing.
    std::optional<QImage> Update(const QImage& Picture);
    // The icon was changed elsewhere (a state picture): the next picture is
    // new whatever it shows.
    void Reset() { FLast = QImage(); }

private:
    QImage FLast;
};
