/*
 * Shows a live traffic graph, or a notice in its place, by stacking two pages in one small window.
 * A 100 ms timer drives the rest: a tick fits the strip to its host window, polls the reader, then
 * applies new preferences, a reset and a new point in that order before choosing the page and
 * tooltip. Preferences travel through the process-wide OptionValues, which ApplyPrefs fills and
 * then reads back to set up the graph.
 */
#include "display/BandWindow.h"

#include "core/OptionValues.h"
#include "display/Histogram.h"
#include "display/TrayGraphIcon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <xcb/xcb.h>

TBandWindow::TBandWindow(const QString& Folder, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FReader(Folder, true)
{
    setWindowTitle(QStringLiteral("Tallbex band"));
    FStack = new QStackedLayout(this);
    FStack->setContentsMargins(0, 0, 0, 0);
    FGraph = new THistogram(this);
    FNotRunning = new QLabel(QStringLiteral("not running"), this);
    FNotRunning->setAlignment(Qt::AlignCenter);
    FNotRunning->setAutoFillBackground(true);
    FStack->addWidget(FGraph);
    FStack->addWidget(FNotRunning);
    FStack->setCurrentWidget(FNotRunning);
    resize(200, 40);
    // Needs both pages to exist already, since it colours the label as well as setting up the
    // graph.
    ApplyPrefs();
    FTimer = new QTimer(this);
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, &TBandWindow::PollFeed);
    FTimer->start();
    // Polls once right away, so the strip need not wait for the first tick to show the right page.
    PollFeed();
}

TBandWindow::~TBandWindow() = default;

bool TBandWindow::EmbedInto(quintptr WindowId)
{
    QWindow* Host = QWindow::fromWinId(static_cast<WId>(WindowId));
    if (!Host)
        return false;
    // Drops the tool and stay-on-top flags, which have no use inside a host. Changing flags hides
    // a widget, so the caller shows the strip after embedding.
    setWindowFlags(Qt::FramelessWindowHint);
    winId(); // the native window exists before it is given away
    windowHandle()->setParent(Host);
    FHost = Host;
    FollowHost();
    return true;
}

bool TBandWindow::ShowsGraph() const
{
    return FStack->currentWidget() == FGraph;
}

void TBandWindow::FollowHost()
{
    // Qt learns nothing of a foreign window's size: the X server is asked
    // at each poll.
    if (!FHost)
        return;
    // Null when Qt runs on another platform than X11, such as Wayland; the strip then keeps its
    // size.
    auto* X11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!X11)
        return;
    xcb_connection_t* Connection = X11->connection();
    xcb_get_geometry_reply_t* Reply = xcb_get_geometry_reply(
        Connection, xcb_get_geometry(Connection, static_cast<xcb_drawable_t>(FHost->winId())),
        nullptr);
    // No reply comes when the host window is gone, and the last size stays.
    if (!Reply)
        return;
    const QSize Host(Reply->width, Reply->height);
    std::free(Reply);
    if (Host != size() && !Host.isEmpty())
        setGeometry(QRect(QPoint(0, 0), Host));
}

void TBandWindow::PollFeed()
{
    FollowHost();
    const TDeskBandReader::TPollResult R = FReader.Poll();
    if (R.PrefsChanged)
        ApplyPrefs();
    // Clearing comes before the step: a poll that brings both must keep its new point.
    if (R.Reset)
        FGraph->Clear();
    if (R.NewPoint)
        FGraph->Step(R.NewPoint->DataIn, R.NewPoint->DataOut);
    FStack->setCurrentWidget(FReader.Running() ? static_cast<QWidget*>(FGraph) : FNotRunning);
    QString Tip = FReader.Running() ? FReader.Hint()
                                    : QStringLiteral("Tallbex is not running (%1)").arg(FReader.Problem());
    Tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (toolTip() != Tip)
        setToolTip(Tip);
}

// The graph window's own set-up, from the published preferences.
void TBandWindow::ApplyPrefs()
{
    ApplyGraphPrefsToOptions(FReader.Prefs());
    const TOptionValues& O = OptionValues;
    UpdateHistogram(*FGraph);
    AssignLabels(*FGraph);
    FGraph->SetMaxValue(O.FixedScale ? GetFixedScaleValue() : 0);
    FGraph->SetSmooth(O.EnableSmooth);
    FGraph->SetLeftToRight(O.LeftToRight);
    FGraph->SetMonochromeLabels(O.MonochromeGraphLabels);
    FGraph->SetEnableAverages(O.OverlayDeskBandNumbers);
    FGraph->SetOverlaid(true);
    QPalette P = FNotRunning->palette();
    P.setColor(QPalette::Window, ColorFromRef(O.ColorBack));
    P.setColor(QPalette::WindowText, ColorFromRef(O.ColorDataText));
    FNotRunning->setPalette(P);
}

// The strip has no frame to drag it by: it moves with the mouse.
void TBandWindow::mousePressEvent(QMouseEvent* Event)
{
    // A press at (510, 305) on a strip at (500, 300) stores (10, 5); moving to (530, 305) then
    // puts the strip at (520, 300).
    if (Event->button() == Qt::LeftButton && isWindow())
        FDragOffset = Event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(Event);
}

void TBandWindow::mouseMoveEvent(QMouseEvent* Event)
{
    // The held buttons are tested because a move event has no button of its own.
    if ((Event->buttons() & Qt::LeftButton) && isWindow())
        move(Event->globalPosition().toPoint() - FDragOffset);
    QWidget::mouseMoveEvent(Event);
}
