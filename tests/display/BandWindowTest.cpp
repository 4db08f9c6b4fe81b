#include "display/BandWindow.h"
#include "display/Histogram.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// The strip follows the published preferences from its first look on, and
// shows the graph only while points come.
TEST(BandWindow, DrawsWithThePublishedPrefs)
{
    QTemporaryDir Dir;
    TGraphFeed Feed;
    TGraphComm Comm;
    Feed.Create(GraphFeedName, false, false, Dir.path());
    Comm.Create(GraphCommName, false, false, Dir.path());
    TGraphPrefs Prefs = GraphPrefsFromOptions();
    Prefs.EnableGradient = false;
    Prefs.ColorIn = 0x0000FF; // red as a colour reference
    {
        TInterCommLock Locked(Comm);
        Comm.SetGraphPrefs(Prefs);
    }
    Feed.WritePoint(100, 200);

    TBandWindow Window(Dir.path());
    EXPECT_TRUE(Window.ShowsGraph());
    EXPECT_FALSE(Window.Graph().EnableGradient());
    EXPECT_EQ(Window.Graph().ColorIn(), QColor(255, 0, 0));

    Prefs.EnableGradient = true;
    {
        TInterCommLock Locked(Comm);
        Comm.SetGraphPrefs(Prefs);
    }
    Window.PollFeed();
    EXPECT_TRUE(Window.Graph().EnableGradient());

    QTemporaryDir Empty;
    TBandWindow Idle(Empty.path());
    EXPECT_FALSE(Idle.ShowsGraph());
    EXPECT_TRUE(Idle.toolTip().startsWith(QStringLiteral("Tallbex is not running")));
}
