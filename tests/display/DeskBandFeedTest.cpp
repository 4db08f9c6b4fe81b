/*
 * Checks the byte layout of the two files through which a graph writer and a desk band reader
 * talk: a feed with the latest point and hint text, and a command file with the graph preferences.
 * The first tests run the encoders and decoders on plain byte arrays, while the fixture tests
 * write through one object, read the raw file and then read it again through a second object.
 * Offsets are spelled out as numbers, so a layout change that writer and reader share still fails
 * here. The last test lists the files that Create must refuse.
 */
#include "core/Exceptions.h"
#include "display/DeskBandFeed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the file through a handle of its own, so the tests see what another process would see.
// EXPECT is used because ASSERT cannot return from a function with a result; a failed open yields
// an empty array.
QByteArray FileBytes(const QString& Path)
{
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::ReadOnly));
    return File.readAll();
}

// Prefs with every field away from its default and from each other.
TGraphPrefs SamplePrefs()
{
    // Each value must also be one that DecodeGraphPrefs accepts, since the refusal cases start
    // from these bytes and change one value at a time.
    TGraphPrefs P;
    P.BackColor = 0x00112233;
    P.ColorIn = 0x00445566;
    P.ColorOut = 0x00778899;
    P.ColorBoth = 0x00AABBCC;
    P.FrameColor = 0x00DDEEFF;
    P.TextColor = 0x00010203;
    P.TickColor = 0x00010203;
    P.GradColor = 0x00FFFFFF;
    P.MeasureUnit = 1;
    P.EnableGradient = true;
    P.LeftToRight = true;
    P.FixedYAxisValue = 125000;
    P.LineType = 1;
    P.LineStep = 7;
    P.OverlayDeskBandNumbers = true;
    P.RateFormat = 2;
    P.MaxMeanSamples = 5;
    P.GraphFontSize = 9;
    P.GraphLineWidth = 2;
    P.Logarithmic = true;
    return P;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder, which is
// removed with the fixture.
class DeskBandFeedTest : public ::testing::Test
{
protected:
    QTemporaryDir FDir;
    QString Folder() const { return FDir.path(); }
};

} // namespace

TEST(DeskBandHint, CutAtTheLimitWithoutSplittingAPair)
{
    // Two UTF-16 units. After 254 letters the pair would fill units 255 and 256, so it is dropped
    // whole; after 253 it ends exactly at 255 and stays, and only the "b" is lost.
    const QString Pair = QString::fromUcs4(U"\U0001F600");
    const struct
    {
        QString Hint;
        QString Stored;
    } Cases[] = {
        {QStringLiteral("Tallbex\r\nIn: 1 KB/s"), QStringLiteral("Tallbex\r\nIn: 1 KB/s")},
        {QString(300, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        {QString(254, QLatin1Char('a')) + Pair + QStringLiteral("b"), QString(254, QLatin1Char('a'))},
        {QString(253, QLatin1Char('a')) + Pair + QStringLiteral("b"), QString(253, QLatin1Char('a')) + Pair},
        {QString(), QString()},
    };
    for (const auto& C : Cases) {
        const auto Bytes = EncodeHintInfo(C.Hint);
        EXPECT_EQ(DecodeHintInfo(Bytes.data()), C.Stored) << C.Hint.size();
        // Everything after the text is zero, the terminator included.
        for (std::size_t I = static_cast<std::size_t>(C.Stored.size()) * 2; I < Bytes.size(); ++I)
            ASSERT_EQ(Bytes[I], 0) << I;
    }
}

TEST(DeskBandHint, ForeignBytesGiveBoundedText)
{
    std::array<std::uint8_t, FeedHintBytes> Bytes;
    Bytes.fill(0x41); // U+4141 everywhere: no terminator
    // With no terminator to stop at, the decoder must end at the field's size and not read past
    // the array.
    EXPECT_EQ(DecodeHintInfo(Bytes.data()).size(), FeedHintMaxChars);
    Bytes.fill(0);
    qToLittleEndian<char16_t>(0xD800, Bytes.data()); // a lone high surrogate
    EXPECT_EQ(DecodeHintInfo(Bytes.data()), QString(QChar(0xFFFD)));
}

TEST(DeskBandPrefs, RoundTripAndRefusals)
{
    const TGraphPrefs P = SamplePrefs();
    const TGraphPrefsBytes Good = EncodeGraphPrefs(P);
    // A refused decode gives an empty optional, which never equals P, so this also proves that the
    // good bytes are accepted.
    EXPECT_EQ(DecodeGraphPrefs(Good.data()), P);
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(Good.data() + 40), 125000);
    EXPECT_EQ(Good[53], 2); // RateFormat
    const struct
    {
        std::size_t Offset;
        std::uint8_t Value;
    } Bad[] = {{32, 2}, {33, 2}, {34, 0xFF}, {35, 2}, {36, 2}, {43, 0x80}, {44, 3},
               {48, 0}, {52, 2}, {53, 4}, {56, 0}, {60, 0}, {64, 0}, {68, 2}, {69, 2}};
    for (const auto& B : Bad) {
        TGraphPrefsBytes Bytes = Good;
        // These offsets hold 32-bit numbers, so all four bytes are written and the value is
        // exactly zero whatever the sample held. Offset 43 is patched as a single byte: it is the
        // top byte of the number at 40, and 0x80 there turns 125000 negative.
        if (B.Offset == 48 || B.Offset == 56 || B.Offset == 60 || B.Offset == 64)
            qToLittleEndian<std::int32_t>(B.Value, Bytes.data() + B.Offset);
        else
            Bytes[B.Offset] = B.Value;
        EXPECT_FALSE(DecodeGraphPrefs(Bytes.data()).has_value()) << B.Offset;
    }
}

TEST_F(DeskBandFeedTest, PointAndHintAtTheirOffsets)
{
    TGraphFeed Feed;
    Feed.Create(GraphFeedName, false, false, Folder());
    const std::uint32_t Before = DeskBandTickCount();
    Feed.WritePoint(0x0102030405060708ULL, 42);
    Feed.WriteHintInfo(QString(300, QLatin1Char('x')));

    const QByteArray B = FileBytes(Feed.Path());
    ASSERT_EQ(B.size(), static_cast<qsizetype>(InterCommSize));
    const auto* U = reinterpret_cast<const std::uint8_t*>(B.constData());
    // Unsigned subtraction stays right if the tick counter wraps between the two readings.
    EXPECT_LE(qFromLittleEndian<std::uint32_t>(U) - Before, 1000u);
    EXPECT_EQ(qFromLittleEndian<std::uint64_t>(U + 8), 0x0102030405060708ULL);
    EXPECT_EQ(qFromLittleEndian<std::uint64_t>(U + 16), 42u);
    // The text starts at byte 24 with two bytes per unit. Of the 300 letters 255 are kept, so unit
    // 254 is the last letter and unit 255 the terminator.
    EXPECT_EQ(qFromLittleEndian<char16_t>(U + 24 + 254 * 2), u'x');
    EXPECT_EQ(qFromLittleEndian<char16_t>(U + 24 + 255 * 2), 0);

    TGraphFeed Reader;
    Reader.Create(GraphFeedName, true, true, Folder());
    const TFeedPoint P = Reader.ReadPoint();
    EXPECT_EQ(P.DataIn, 0x0102030405060708ULL);
    EXPECT_EQ(P.DataOut, 42u);
    EXPECT_EQ(Reader.ReadHintInfo(), QString(255, QLatin1Char('x')));
}

TEST_F(DeskBandFeedTest, ResetAfterPrefsKeepsThePrefs)
{
    TGraphComm Writer;
    Writer.Create(GraphCommName, false, false, Folder());
    QFile File(Writer.Path());
    // Qt reports the owner's rights a second time as the current user's, so equality here means
    // mode 0600, with nothing for group or others.
    EXPECT_EQ(File.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    {
        TInterCommLock Locked(Writer);
        EXPECT_EQ(Writer.GetCommand(), dbcNone); // a new file
        Writer.SetGraphPrefs(SamplePrefs());
    }
    // A second instance attaches to the same file instead of failing.
    TGraphComm Second;
    Second.Create(GraphCommName, false, false, Folder());
    QByteArray B = FileBytes(Writer.Path());
    EXPECT_EQ(B.at(0), dbcNewPrefs);
    // Byte 0 is the command and the preferences follow at once. Reset may change only that first
    // byte, or a reader that missed dbcNewPrefs would lose the settings.
    const QByteArray PrefsBytes = B.mid(1, GraphPrefsSize);
    {
        TInterCommLock Locked(Second);
        Second.Reset();
    }
    B = FileBytes(Writer.Path());
    EXPECT_EQ(B.at(0), dbcReset);
    EXPECT_EQ(B.mid(1, GraphPrefsSize), PrefsBytes);

    TGraphComm Reader;
    Reader.Create(GraphCommName, true, false, Folder());
    TInterCommLock Locked(Reader);
    EXPECT_EQ(Reader.GetCommand(), dbcReset);
    EXPECT_EQ(Reader.GetGraphPrefs(), SamplePrefs());
    Reader.Clear();
    // Writer sees the cleared command without reopening, as both objects work on the same file.
    // Reader's lock is still held here, so Writer must not try to take its own.
    EXPECT_EQ(Writer.GetCommand(), dbcNone);
}

TEST_F(DeskBandFeedTest, UnsafeFilesRefused)
{
    const QString Path = Folder() + QLatin1Char('/') + GraphFeedName;
    const QString Other = Folder() + QStringLiteral("/other");
    // Builds the file under another name with an explicit mode, so the umask has no say. Most
    // cases then rename it into place; the hard link case keeps both names, which gives the link
    // count of two.
    const auto Plain = [&](QFile::Permissions Mode, qint64 Size) {
        QFile F(Other);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        ASSERT_TRUE(F.resize(Size));
        F.close();
        ASSERT_TRUE(F.setPermissions(Mode));
    };
    const QFile::Permissions Private = QFile::ReadOwner | QFile::WriteOwner;
    const struct
    {
        const char* What;
        std::function<void()> Make;
        bool OpenExisting;
    } Cases[] = {
        {"symbolic link", [&] { Plain(Private, 4096); QFile::link(Other, Path); }, false},
        {"readable by others", [&] { Plain(Private | QFile::ReadOther, 4096); QFile::rename(Other, Path); }, false},
        {"writable by the group", [&] { Plain(Private | QFile::WriteGroup, 4096); QFile::rename(Other, Path); }, false},
        {"second name", [&] { Plain(Private, 4096); ASSERT_EQ(::link(Other.toLocal8Bit(), Path.toLocal8Bit()), 0); }, false},
        {"folder", [&] { QDir().mkdir(Path); }, false},
        {"short, opened by a reader", [&] { Plain(Private, 100); QFile::rename(Other, Path); }, true},
        {"missing, opened by a reader", [] {}, true},
        {"another owner", [&] {
             Plain(Private, 4096);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(Other.toLocal8Bit(), 65534, 65534), 0);
             }
             QFile::rename(Other, Path);
         }, false},
    };
    for (const auto& C : Cases) {
        // The match is on the text of What, so renaming that case would end the skip. Without root
        // the file would keep its owner and there would be nothing to refuse.
        if (std::string(C.What) == "another owner" && ::geteuid() != 0)
            continue; // only root can give a file away
        C.Make();
        TGraphFeed Feed;
        EXPECT_THROW(Feed.Create(GraphFeedName, C.OpenExisting, C.OpenExisting, Folder()), Exception)
            << C.What;
        EXPECT_FALSE(Feed.Active()) << C.What;
        // One of these removes whatever the case left, and the others fail harmlessly.
        // QFile::rename does not overwrite, so a leftover would make the next case test the
        // previous file.
        QFile::remove(Path);
        QDir().rmdir(Path);
        QFile::remove(Other);
    }
}
