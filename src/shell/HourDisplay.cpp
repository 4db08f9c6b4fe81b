/*
 * Paints a week of hours as a grid of coloured cells and turns mouse presses and drags into status
 * changes in the owner's matrix. Painting, hit testing, tool tips and partial repaints take their
 * rectangles from CellRect and LegendRect, so what is drawn and what reacts stay in step. A press
 * chooses the new status from the cell under the pointer; the moves that follow repeat it through
 * SetCell, which is the one place here that writes the matrix. Without a matrix the grid is drawn
 * as on-peak and the mouse edits nothing.
 */
#include "shell/HourDisplay.h"

#include "core/Language.h"
#include "core/Translation.h"

#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace {
constexpr int CellMinWidth = 14;
constexpr int CellMinHeight = 16;
constexpr int Gap = 4;
} // namespace

THourDisplay::THourDisplay(QWidget* Parent) : QWidget(Parent)
{
    // Indexed by the numeric value of THourStatus, so the order of the colours has to follow the
    // enumeration.
    FColors = {QColor(250, 220, 110), QColor(150, 220, 100), QColor(180, 180, 220)};
    // Without tracking, move events arrive only while a button is held, which is all a drag needs.
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void THourDisplay::SetMatrix(THourMatrix* Matrix)
{
    FMatrix = Matrix;
    update();
}

void THourDisplay::SetStatusColor(THourStatus Status, const QColor& Color)
{
    FColors.at(static_cast<size_t>(Status)) = Color;
    update();
}

QColor THourDisplay::StatusColor(THourStatus Status) const
{
    return FColors.at(static_cast<size_t>(Status));
}

// The unmetered case leaves the switch and reaches the final return, which closes the cycle at
// on-peak.
THourStatus THourDisplay::NextStatus(THourStatus Status)
{
    switch (Status) {
    case hsOnPeakHour:
        return hsOffPeakHour;
    case hsOffPeakHour:
        return hsIgnoreHour;
    case hsIgnoreHour:
        break;
    }
    return hsOnPeakHour;
}

QString THourDisplay::StatusName(THourStatus Status)
{
    switch (Status) {
    case hsOnPeakHour:
        return Tr("On-peak");
    case hsOffPeakHour:
        return Tr("Off-peak");
    case hsIgnoreHour:
        break;
    }
    return Tr("Unmetered");
}

QString THourDisplay::DayName(int Row) const
{
    // Row 0 is Monday, which is Qt's day 1.
    return locale().dayName(Row + 1, QLocale::ShortFormat);
}

QString THourDisplay::CellHint(int Row, int Hour) const
{
    const QString Day = locale().dayName(Row + 1, QLocale::LongFormat);
    QString Text = FormatItem("%s %d:00 - %d:59", Day, Hour, Hour);
    // Without a matrix the hint ends after the time.
    if (FMatrix)
        Text += QLatin1Char('\n') + StatusName(FMatrix->Status(Row, Hour));
    return Text;
}

// The widest of the seven short day names plus a gap on both sides, so the left edge of the grid
// depends on the font and the locale.
int THourDisplay::LabelWidth() const
{
    int Width = 0;
    for (int Row = 0; Row < 7; ++Row)
        Width = std::max(Width, fontMetrics().horizontalAdvance(DayName(Row)));
    return Width + Gap * 2;
}

int THourDisplay::HeaderHeight() const
{
    return fontMetrics().height() + Gap;
}

int THourDisplay::LegendHeight() const
{
    return fontMetrics().height() + Gap * 3;
}

// Each edge is multiplied out before it is divided, which spreads the rounding over the grid and
// lets every cell start where its neighbour ends. With a GridWidth of 500, hour 0 covers offsets 0
// to 19 and hour 1 covers 20 to 40, so widths differ by a pixel. The lower bounds keep cells
// usable in a widget smaller than its minimum; the grid then runs past the widget's edge.
QRect THourDisplay::CellRect(int Row, int Hour) const
{
    const int Left = LabelWidth();
    const int Top = HeaderHeight();
    // The pixel taken off leaves room for the outline of the last column, which drawRect puts one
    // pixel beyond the cell.
    const int GridWidth = std::max(width() - Left - 1, 24 * CellMinWidth);
    const int GridHeight = std::max(height() - Top - LegendHeight() - 1, 7 * CellMinHeight);
    const int X0 = Left + GridWidth * Hour / 24;
    const int X1 = Left + GridWidth * (Hour + 1) / 24;
    const int Y0 = Top + GridHeight * Row / 7;
    const int Y1 = Top + GridHeight * (Row + 1) / 7;
    // A QRect made from two points includes both of them, hence the 1 taken off each far edge.
    return QRect(QPoint(X0, Y0), QPoint(X1 - 1, Y1 - 1));
}

// Row and Hour are written only when Pos lies inside the grid. Cells differ in width by a pixel,
// so the loops compare with the real edges instead of dividing: if hour 0 ends at offset 19, a
// pointer at offset 20 passes it and stops at hour 1.
bool THourDisplay::CellAt(const QPoint& Pos, int& Row, int& Hour) const
{
    const QRect First = CellRect(0, 0);
    const QRect Last = CellRect(6, 23);
    if (Pos.x() < First.left() || Pos.y() < First.top() || Pos.x() > Last.right() ||
        Pos.y() > Last.bottom())
        return false;
    for (Row = 0; Row < 7 && CellRect(Row, 0).bottom() < Pos.y(); ++Row) {
    }
    for (Hour = 0; Hour < 24 && CellRect(0, Hour).right() < Pos.x(); ++Hour) {
    }
    return Row < 7 && Hour < 24;
}

// Walks the entries from the left because each one starts after the translated names before it.
// The top follows the last grid row, so the legend moves with the grid.
QRect THourDisplay::LegendRect(THourStatus Status) const
{
    const int Top = CellRect(6, 0).bottom() + Gap * 2;
    const int Box = fontMetrics().height();
    int X = LabelWidth();
    for (THourStatus S : {hsOnPeakHour, hsOffPeakHour, hsIgnoreHour}) {
        const int Width = Box + Gap + fontMetrics().horizontalAdvance(StatusName(S));
        if (S == Status)
            return QRect(X, Top, Width, Box);
        X += Width + Gap * 4;
    }
    return QRect();
}

QSize THourDisplay::sizeHint() const
{
    // Room for cells of 20 by 20 pixels; the extra pixel is the one CellRect leaves for the
    // outline.
    return QSize(LabelWidth() + 24 * 20 + 1, HeaderHeight() + 7 * 20 + LegendHeight() + 1);
}

QSize THourDisplay::minimumSizeHint() const
{
    return QSize(LabelWidth() + 24 * CellMinWidth + 1,
                 HeaderHeight() + 7 * CellMinHeight + LegendHeight() + 1);
}

void THourDisplay::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    Painter.fillRect(rect(), palette().window());
    Painter.setPen(palette().color(QPalette::WindowText));
    for (int Hour = 0; Hour < 24; Hour += 3) {
        const QRect Cell = CellRect(0, Hour);
        // The label may use the width of three cells, as only every third hour is numbered.
        Painter.drawText(QRect(Cell.left(), 0, Cell.width() * 3, HeaderHeight()),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(Hour));
    }
    for (int Row = 0; Row < 7; ++Row) {
        const QRect Cell = CellRect(Row, 0);
        Painter.drawText(QRect(Gap, Cell.top(), LabelWidth() - Gap, Cell.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, DayName(Row));
    }
    const QColor Line = palette().color(QPalette::Mid);
    for (int Row = 0; Row < 7; ++Row)
        for (int Hour = 0; Hour < 24; ++Hour) {
            const QRect Cell = CellRect(Row, Hour);
            const THourStatus Status = FMatrix ? FMatrix->Status(Row, Hour) : hsOnPeakHour;
            Painter.fillRect(Cell, StatusColor(Status));
            Painter.setPen(Line);
            // The outline reaches one pixel past the cell on the right and below. The next cell's
            // fill covers that pixel and its own outline redraws it, so neighbours share a single
            // line.
            Painter.drawRect(Cell);
        }
    const int Box = fontMetrics().height();
    for (THourStatus S : {hsOnPeakHour, hsOffPeakHour, hsIgnoreHour}) {
        const QRect Entry = LegendRect(S);
        const QRect Swatch(Entry.left(), Entry.top(), Box, Box);
        Painter.fillRect(Swatch, StatusColor(S));
        Painter.setPen(Line);
        // Drawn one pixel smaller, so the outline stays inside the swatch.
        Painter.drawRect(Swatch.adjusted(0, 0, -1, -1));
        Painter.setPen(palette().color(QPalette::WindowText));
        Painter.drawText(Entry.adjusted(Box + Gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         StatusName(S));
    }
}

void THourDisplay::SetCell(int Row, int Hour, THourStatus Status)
{
    // A drag reports many moves within one cell; stopping here keeps them from emitting Changed
    // again.
    if (!FMatrix || FMatrix->Status(Row, Hour) == Status)
        return;
    FMatrix->SetStatus(Row, Hour, Status);
    FMatrix->SetModified(true);
    // Grown by a pixel on each side to take in the outline, which lies partly outside the cell.
    update(CellRect(Row, Hour).adjusted(-1, -1, 1, 1));
    Q_EMIT Changed();
}

void THourDisplay::mousePressEvent(QMouseEvent* Event)
{
    int Row = 0, Hour = 0;
    if (Event->button() != Qt::LeftButton || !FMatrix ||
        !CellAt(Event->position().toPoint(), Row, Hour)) {
        QWidget::mousePressEvent(Event);
        return;
    }
    // The status is fixed at the press and not worked out again per cell. Pressing an on-peak cell
    // gives off-peak, and dragging on over an unmetered cell makes that one off-peak too.
    FDragStatus = NextStatus(FMatrix->Status(Row, Hour));
    FDragging = true;
    SetCell(Row, Hour, FDragStatus);
}

void THourDisplay::mouseMoveEvent(QMouseEvent* Event)
{
    int Row = 0, Hour = 0;
    // Outside the grid nothing changes but the drag stays active, so it goes on when the pointer
    // comes back.
    if (FDragging && CellAt(Event->position().toPoint(), Row, Hour))
        SetCell(Row, Hour, FDragStatus);
}

void THourDisplay::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton)
        FDragging = false;
}

void THourDisplay::mouseDoubleClickEvent(QMouseEvent* Event)
{
    const QPoint Pos = Event->position().toPoint();
    for (THourStatus S : {hsOnPeakHour, hsOffPeakHour, hsIgnoreHour})
        if (LegendRect(S).contains(Pos)) {
            Q_EMIT LegendDoubleClicked(S);
            return;
        }
    // A double click on a cell is two presses: the second advances it again.
    mousePressEvent(Event);
}

bool THourDisplay::event(QEvent* Event)
{
    if (Event->type() == QEvent::ToolTip) {
        auto* Help = static_cast<QHelpEvent*>(Event);
        int Row = 0, Hour = 0;
        // The rectangle passed to showText makes the tip vanish once the pointer leaves the cell,
        // so the next cell can show its own.
        if (CellAt(Help->pos(), Row, Hour))
            QToolTip::showText(Help->globalPos(), CellHint(Row, Hour), this, CellRect(Row, Hour));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(Event);
}
