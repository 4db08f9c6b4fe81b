/*
 * Exercises a writer and a band reader against each other through files in one temporary
 * directory. The fixture creates the feed and the command file, the tests write points, hints,
 * preferences and resets through them, and a reader opened on the same path reports what changed
 * from Poll. Running is asked after a Poll, because a stale or missing feed has to be noticed
 * first. The last test uses no files and checks the text and JSON lines built from a single point.
 */
#include "display/DeskBandReader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

class DeskBandReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FFeed.Create(GraphFeedName, false, false, FDir.path());
        FComm.Create(GraphCommName, false, false, FDir.path());
    }
    // Moves the stamp Ms into the past, as a program that ended leaves it.
    void AgeStamp(std::uint32_t Ms)
    {
        // ReadWrite opens the file without truncating it, so only the four stamp bytes at the
        // start change and the point behind them survives.
        QFile File(FFeed.Path());
        ASSERT_TRUE(File.open(QIODevice::ReadWrite));
        std::uint8_t Bytes[4];
        qToLittleEndian(DeskBandTickCount() - Ms, Bytes);
        ASSERT_EQ(File.write(reinterpret_cast<const char*>(Bytes), 4), 4);
    }

    // Declared first and therefore destroyed last, so the feed and command objects are gone before
    // the directory holding their files is removed.
    QTemporaryDir FDir;
    TGraphFeed FFeed;
    TGraphComm FComm;
};

} // namespace

TEST_F(DeskBandReaderTest, EachPointOnceAndTheCommandsCleared)
{
    TDeskBandReader Reader(FDir.path());
    FFeed.WriteHintInfo(QStringLiteral("Tallbex\r\nIn"));
    FFeed.WritePoint(1000, 20);
    auto R = Reader.Poll();
    ASSERT_TRUE(R.NewPoint.has_value());
    EXPECT_EQ(R.NewPoint->DataIn, 1000u);
    EXPECT_EQ(R.NewPoint->DataOut, 20u);
    EXPECT_TRUE(Reader.Running());
    EXPECT_EQ(Reader.Hint(), QStringLiteral("Tallbex\r\nIn"));
    EXPECT_FALSE(Reader.Poll().NewPoint.has_value()); // the same stamp

    TGraphPrefs Prefs = Reader.Prefs();
    Prefs.ColorIn = 0x123456;
    {
        // The braces end the lock object before the next Poll, so the reader does not poll while
        // the test still holds it.
        TInterCommLock Locked(FComm);
        FComm.SetGraphPrefs(Prefs);
    }
    R = Reader.Poll();
    EXPECT_TRUE(R.PrefsChanged);
    EXPECT_FALSE(R.Reset);
    EXPECT_EQ(Reader.Prefs(), Prefs);
    // Poll clears the command it has acted on; otherwise the next Poll would report the same
    // change again.
    EXPECT_EQ(FComm.GetCommand(), dbcNone);
    {
        TInterCommLock Locked(FComm);
        FComm.Reset();
    }
    EXPECT_TRUE(Reader.Poll().Reset);
    EXPECT_FALSE(Reader.Poll().Reset);
}

TEST_F(DeskBandReaderTest, OldStampIsNotRunning)
{
    FFeed.WritePoint(5, 5);
    // Ten milliseconds past the limit: the point is new to this reader, yet its stamp is too old
    // to count.
    AgeStamp(TDeskBandReader::StaleMs + 10);
    TDeskBandReader Reader(FDir.path(), false);
    EXPECT_FALSE(Reader.Poll().NewPoint.has_value());
    EXPECT_FALSE(Reader.Running());
    FFeed.WritePoint(7, 8); // started again
    const auto R = Reader.Poll();
    ASSERT_TRUE(R.NewPoint.has_value());
    EXPECT_EQ(R.NewPoint->DataIn, 7u);
    EXPECT_TRUE(Reader.Running());
}

TEST_F(DeskBandReaderTest, MissingFilesAreNotRunning)
{
    QTemporaryDir Empty;
    TDeskBandReader Reader(Empty.path());
    EXPECT_FALSE(Reader.Poll().NewPoint.has_value());
    EXPECT_FALSE(Reader.Running());
    EXPECT_TRUE(Reader.Problem().contains(QStringLiteral("TallbexGraphFeed")));
}

TEST(BandLines, JsonForStatusBars)
{
    TGraphPrefs Prefs;
    Prefs.MeasureUnit = 0;
    const struct
    {
        TFeedPoint Point;
        int Percentage;
        // The cases cover no traffic, a percentage of 140 that must be held to 100, and a count
        // above 32 bits that must reach the JSON uncut.
        const char* Class;
    } Cases[] = {
        {{0, 0, 1}, 0, "idle"},
        {{2048, 512, 2}, 100, "active"},
        {{(1ULL << 40) + 3, 1, 3}, 140, "active"},
    };
    for (const auto& C : Cases) {
        const QString Line = BandJsonLine(Prefs, C.Point, QStringLiteral("a\r\nb\"c"), C.Percentage);
        // The hint holds a CR LF, but the JSON has to stay on one line, so the break may only
        // appear escaped; parsed back, it is a single \n.
        EXPECT_FALSE(Line.contains(QLatin1Char('\n')));
        const QJsonObject O = QJsonDocument::fromJson(Line.toUtf8()).object();
        EXPECT_EQ(O.value(QStringLiteral("text")).toString(), BandTextLine(Prefs, C.Point));
        EXPECT_EQ(O.value(QStringLiteral("tooltip")).toString(), QStringLiteral("a\nb\"c"));
        EXPECT_EQ(O.value(QStringLiteral("class")).toString(), QLatin1String(C.Class));
        EXPECT_EQ(O.value(QStringLiteral("percentage")).toInt(), std::min(C.Percentage, 100));
        EXPECT_EQ(O.value(QStringLiteral("in")).toInteger(), static_cast<qint64>(C.Point.DataIn));
        EXPECT_EQ(O.value(QStringLiteral("out")).toInteger(), static_cast<qint64>(C.Point.DataOut));
    }
    // 2048 / 1024 gives 2.00 KB/s, while 512 is below 1024 and is shown as whole bytes.
    EXPECT_EQ(BandTextLine(Prefs, {2048, 512, 0}), QStringLiteral("\u2193 2.00 KB/s \u2191 512 bytes/s"));
}
