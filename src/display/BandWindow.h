#pragma once

#include "display/DeskBandReader.h"

#include <QWidget>

class QLabel;
class QStackedLayout;
class QTimer;
class QWindow;
class THistogram;

// tallbex-band's strip: the graph window's graph, drawn with the preferences
// the resident program publishes, fed from the desk-band feed; "not running"
// in its place while the program does not run. Frameless and always on top
// by itself, or a plain child of a panel's window (EmbedInto).
class TBandWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBandWindow)

public:
    // Folder empty: the user's runtime folder.
    explicit TBandWindow(const QString& Folder = QString(), QWidget* Parent = nullptr);
    ~TBandWindow() override;

    // Makes the strip a child of another program's native window (a panel's
    // socket), filling it; false when that window is not there.
    bool EmbedInto(quintptr WindowId);
    // One look at the feed; the timer calls it ten times a second.
    void PollFeed();

    THistogram& Graph() const { return *FGraph; }
    bool ShowsGraph() const;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;

private:
    void ApplyPrefs();
    void FollowHost();

    TDeskBandReader FReader;
    QStackedLayout* FStack = nullptr;
    THistogram* FGraph = nullptr;
    QLabel* FNotRunning = nullptr;
    QTimer* FTimer = nullptr;
    QPoint FDragOffset;
    QWindow* FHost = nullptr; // the panel's window, when embedded
};
