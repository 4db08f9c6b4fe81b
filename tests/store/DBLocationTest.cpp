/*
 * Checks how the database folder is chosen, from an explicit argument, from INI files or from the
 * XDG data folder, and how missing folders are created. The fixture points HOME and the XDG
 * variables into a temporary folder, so the user's own settings play no part. Cases write "{T}"
 * for that folder, which Expand fills in, and give expected paths relative to it, which At
 * completes. The INI rules run as a parameterised suite over two files in order of precedence;
 * separate tests cover files refused for their mode or owner.
 */
#include "store/DBLocation.h"

#include "TestUtil.h"
#include "core/Exceptions.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The current directory belongs to the whole process, so a test that changes it must put it back
// however it ends, a failed ASSERT included. Copies are barred because each would restore it
// again.
class TCurrentDirGuard final
{
public:
    TCurrentDirGuard() : FSaved(QDir::currentPath()) {}
    ~TCurrentDirGuard() { QDir::setCurrent(FSaved); }
    TCurrentDirGuard(const TCurrentDirGuard&) = delete;
    TCurrentDirGuard& operator=(const TCurrentDirGuard&) = delete;

private:
    QString FSaved;
};

// Gives 0 when stat fails, so a folder that was not created fails the comparison with 0700 instead
// of needing a check of its own.
mode_t ModeOf(const QString& Path)
{
    struct stat Info = {};
    if (::stat(Path.toLocal8Bit().constData(), &Info) != 0)
        return 0;
    // Drops the file type but keeps the set-id and sticky bits, so a folder with mode 02700 would
    // not pass as 0700.
    return Info.st_mode & 07777;
}

// A private HOME, XDG_DATA_HOME and XDG_CONFIG_HOME inside a temporary folder.
class DBLocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked first because the paths below are built from this folder. The three folders are
        // only named here, not created.
        ASSERT_TRUE(FDir.isValid());
        FHome.Set(At("home"));
        FDataHome.Set(At("data"));
        FConfigHome.Set(At("config"));
    }
    // Text with "{T}" standing for the temporary folder.
    QString Expand(const char* Text) const
    {
        return QString::fromUtf8(Text).replace(QStringLiteral("{T}"), FDir.path());
    }
    // A path in the temporary folder.
    QString At(const char* Relative) const { return FDir.filePath(QString::fromUtf8(Relative)); }
    // Writes a file (making its folder) with the given mode.
    void Write(const QString& Path, const char* Text, mode_t Mode = 0644)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).absolutePath()));
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Expand(Text).toUtf8());
        File.close();
        // The mode is set explicitly because the umask trims the mode of a new file: under 022, a
        // wanted 0664 would come out as 0644. It also resets the mode of a file left by an earlier
        // case.
        ASSERT_EQ(::chmod(Path.toLocal8Bit().constData(), Mode), 0);
    }

    TEnvGuard FHome{"HOME"}, FDataHome{"XDG_DATA_HOME"}, FConfigHome{"XDG_CONFIG_HOME"};
    QTemporaryDir FDir;
};

TEST_F(DBLocationTest, DefaultFolderFollowsXdgDataHomeOrFallsBackToLocalShare)
{
    // A null DataHome and an empty one are separate cases: the first removes the variable, the
    // second sets it to an empty text. Both must fall back to HOME, as must a relative path.
    const struct
    {
        const char* DataHome; // nullptr: unset
        const char* Expected;
    } Cases[] = {
        {"{T}/data", "data/Orvandel/Tallbex"},
        {"{T}/data/./", "data/Orvandel/Tallbex"},        // cleaned
        {nullptr, "home/.local/share/Orvandel/Tallbex"}, // unset
        {"", "home/.local/share/Orvandel/Tallbex"},      // empty
        {"data", "home/.local/share/Orvandel/Tallbex"},  // relative
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.DataHome ? Case.DataHome : "(unset)");
        if (Case.DataHome)
            FDataHome.Set(Expand(Case.DataHome));
        else
            FDataHome.Unset();
        EXPECT_EQ(DBLocation::DefaultFolder(), At(Case.Expected));
    }
}

TEST_F(DBLocationTest, UserIniFileFollowsXdgConfigHomeAndComesBeforeTheMachines)
{
    // The order matters, since the first file that names a folder wins: the user's choice comes
    // before the machine's.
    EXPECT_EQ(DBLocation::IniFiles(), QStringList({At("config/tallbex/tallbex.ini"),
                                                   QStringLiteral("/etc/tallbex/tallbex.ini")}));
    FConfigHome.Set(QStringLiteral("config")); // relative: not used
    EXPECT_EQ(DBLocation::IniFiles().first(), At("home/.config/tallbex/tallbex.ini"));
    FConfigHome.Unset();
    EXPECT_EQ(DBLocation::IniFiles().first(), At("home/.config/tallbex/tallbex.ini"));
}

TEST_F(DBLocationTest, DBDirArgumentGivesTheFileInThatFolderMadeAbsolute)
{
    // The relative arguments below are resolved against the current directory, which is why the
    // expected paths start with "work".
    TCurrentDirGuard CurrentDir;
    ASSERT_TRUE(QDir().mkpath(At("work")));
    ASSERT_TRUE(QDir::setCurrent(At("work")));
    // The user's INI file names a folder too; the argument wins.
    Write(At("config/tallbex/tallbex.ini"), "[DB]\nLocation={T}/from-ini\n");
    const struct
    {
        const char* Argument;
        const char* Expected;
    } Cases[] = {
        {"{T}/dbs", "dbs/Tallbex.db"},
        {"{T}/dbs/", "dbs/Tallbex.db"},
        {"dbs/sub", "work/dbs/sub/Tallbex.db"},
        {"dbs/../other", "work/other/Tallbex.db"},
        {".", "work/Tallbex.db"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Argument);
        EXPECT_EQ(DBLocation::FilePath(Expand(Case.Argument)), At(Case.Expected));
    }
    // Without the argument the user's INI file decides.
    EXPECT_EQ(DBLocation::FilePath(QString()), At("from-ini/Tallbex.db"));
}

// [DB] Location over two INI files, {T}/first/tallbex.ini before {T}/second/tallbex.ini.
struct TIniCase
{
    const char* Name;
    const char* First;    // nullptr: no such file
    const char* Second;   // nullptr: no such file
    const char* Expected; // "": none names a folder
};

// Names the case in the test list (and so in CTest's test names).
void PrintTo(const TIniCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// DBLocationTest already derives from ::testing::Test, so this adds the parameter interface alone;
// TestWithParam would bring in Test a second time.
class DBLocationIniTest : public DBLocationTest, public ::testing::WithParamInterface<TIniCase>
{
};

TEST_P(DBLocationIniTest, CustomFolder)
{
    const TIniCase& Case = GetParam();
    const QStringList Files{At("first/tallbex.ini"), At("second/tallbex.ini")};
    if (Case.First)
        Write(Files[0], Case.First);
    if (Case.Second)
        Write(Files[1], Case.Second);
    // An empty Expected must become an empty string here, because At("") would give the temporary
    // folder itself.
    const QString Expected = *Case.Expected ? At(Case.Expected) : QString();
    EXPECT_EQ(DBLocation::CustomFolder(Files), Expected);
}

// Names a folder of its own, so a first file that is wrongly passed over shows up as "two" instead
// of as an empty result.
const char* const SecondNames = "[DB]\nLocation={T}/two\n";

// FirstWithoutTheKeyIsSkipped holds three near misses: Location before any section, another key
// inside [DB], and Location in another section. Relative folders count from the INI file that
// names them, so "../shared/db/" in first/ becomes shared/db, without the closing slash. The
// Location line of SecondRelativeToItsOwnFolder has no line end and must still be read.
INSTANTIATE_TEST_SUITE_P(
    Files, DBLocationIniTest,
    ::testing::Values(
        TIniCase{"FirstNamingOneWins", "[DB]\nLocation={T}/one\n", SecondNames, "one"},
        TIniCase{"MissingFirstIsSkipped", nullptr, SecondNames, "two"},
        TIniCase{"FirstWithoutTheKeyIsSkipped",
                 "Location={T}/one\n[DB]\nPath={T}/one\n[Other]\nLocation={T}/one\n", SecondNames,
                 "two"},
        TIniCase{"EmptyLocationIsSkipped", "[DB]\nLocation=  \n", SecondNames, "two"},
        TIniCase{"LetterCaseOfNamesIgnored", "[db]\nLOCATION={T}/one\n", SecondNames, "one"},
        TIniCase{"CommentsIgnored",
                 "; [DB]\n[DB]\n; Location={T}/wrong\n# Location={T}/wrong\nLocation={T}/one\n",
                 SecondNames, "one"},
        TIniCase{"WhitespaceTrimmed", "  [ DB ]  \n\t Location \t=  {T}/one  \t\n", SecondNames,
                 "one"},
        TIniCase{"WindowsLineEndsAndByteOrderMark", "\xEF\xBB\xBF[DB]\r\nLocation={T}/one\r\n",
                 SecondNames, "one"},
        TIniCase{"RelativeToTheIniFolder", "[DB]\nLocation=store\n", SecondNames, "first/store"},
        TIniCase{"RelativeUpwards", "[DB]\nLocation=../shared/db/\n", SecondNames, "shared/db"},
        TIniCase{"SecondRelativeToItsOwnFolder", "[DB]\n", "[DB]\nLocation=store", "second/store"},
        TIniCase{"NoneNamesOne", "[DB]\n", nullptr, ""}));

TEST_F(DBLocationTest, IniFileOthersMayWriteIsRefused)
{
    const QStringList Files{At("first/tallbex.ini"), At("second/tallbex.ini")};
    // 0664 and 0620 let the group write, 0646 lets everybody else write; either is enough for a
    // refusal.
    const struct
    {
        int File; // the one others may write
        mode_t Mode;
        const char* First;
    } Cases[] = {
        {0, 0664, "[DB]\nLocation={T}/one\n"},
        {0, 0646, "[DB]\nLocation={T}/one\n"},
        {1, 0620, "[Other]\n"}, // the first names nothing, so the second is read
    };
    for (const auto& Case : Cases) {
        // The trace shows the mode in decimal: 0664 appears as 436, 0646 as 422 and 0620 as 400.
        SCOPED_TRACE(Case.Mode);
        Write(Files[0], Case.First, Case.File == 0 ? Case.Mode : 0644);
        // The second file names a folder in all cases, so quietly skipping a refused first file
        // would return that folder and reach the "no exception" failure.
        Write(Files[1], SecondNames, Case.File == 1 ? Case.Mode : 0644);
        try {
            DBLocation::CustomFolder(Files);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& E) {
            // The message has to name the offending file, so that the user knows which of the two
            // to correct.
            EXPECT_TRUE(E.Message().contains(Files[Case.File])) << qPrintable(E.Message());
        }
    }
}

TEST_F(DBLocationTest, IniFileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    const QString File = At("first/tallbex.ini");
    // Written with the default mode 0644, so the owner is the one thing left to object to.
    Write(File, "[DB]\nLocation={T}/one\n");
    ASSERT_EQ(::chown(File.toLocal8Bit().constData(), 65534, 65534), 0);
    EXPECT_THROW(DBLocation::CustomFolder({File}), Exception);
}

TEST_F(DBLocationTest, MakePrivateDirsCreatesMissingFoldersPrivateOnly)
{
    ASSERT_TRUE(QDir().mkpath(At("open")));
    // 0751 differs from the 0700 given to new folders, so a change to the existing folder would
    // show.
    ASSERT_EQ(::chmod(At("open").toLocal8Bit().constData(), 0751), 0);

    MakePrivateDirs(At("open/a/b/c"));
    EXPECT_EQ(ModeOf(At("open")), 0751u);
    for (const char* Folder : {"open/a", "open/a/b", "open/a/b/c"})
        EXPECT_EQ(ModeOf(At(Folder)), 0700u) << Folder;

    MakePrivateDirs(At("open")); // already there: left alone
    EXPECT_EQ(ModeOf(At("open")), 0751u);

    // A plain file in the way must raise an exception both as the folder itself and as a parent of
    // it.
    Write(At("file"), "");
    EXPECT_THROW(MakePrivateDirs(At("file")), Exception);
    EXPECT_THROW(MakePrivateDirs(At("file/sub")), Exception);
}

} // namespace
