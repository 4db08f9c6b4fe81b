#pragma once

#include "store/DiskDB.h"

#include <QColor>
#include <QWidget>
#include <array>

// The 7 x 24 tariff-hour editor: a row per weekday (Monday first), a column
// per hour, a legend below. Pressing the left button on a cell advances its
// status (on-peak, off-peak, unmetered, on-peak); dragging gives every cell
// passed over that same new status. Double-clicking a legend entry asks the
// owner for a new colour. The cells live in a THourMatrix the owner keeps.
class THourDisplay final : public QWidget
{
    Q_OBJECT

public:
    explicit THourDisplay(QWidget* Parent = nullptr);

    void SetMatrix(THourMatrix* Matrix);
    THourMatrix* Matrix() const { return FMatrix; }
    void SetStatusColor(THourStatus Status, const QColor& Color);
    QColor StatusColor(THourStatus Status) const;

    static THourStatus NextStatus(THourStatus Status);
    static QString StatusName(THourStatus Status);
    // "Monday 9:00 - 9:59", a line break and the status name.
    QString CellHint(int Row, int Hour) const;

    // Geometry, for painting, the mouse and tests.
    QRect CellRect(int Row, int Hour) const;
    bool CellAt(const QPoint& Pos, int& Row, int& Hour) const;
    QRect LegendRect(THourStatus Status) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void Changed();
    void LegendDoubleClicked(THourStatus Status);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    int LabelWidth() const;
    int HeaderHeight() const;
    int LegendHeight() const;
    QString DayName(int Row) const;
    void SetCell(int Row, int Hour, THourStatus Status);

    THourMatrix* FMatrix = nullptr;
    std::array<QColor, 3> FColors;
    bool FDragging = false;
    THourStatus FDragStatus = hsOnPeakHour;
};
