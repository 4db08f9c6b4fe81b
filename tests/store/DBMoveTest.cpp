/*
 * Checks that moving the usage database copies it whole into another folder and makes the settings
 * file name that folder, while the old file stays as it was. A fixture builds a small database in
 * a temporary folder, and the tests move it within this process, in a helper process that is
 * killed halfway, or while another process holds the writer's role. Results are read back with the
 * sqlite3 tool and from the bytes of the settings file. Where a move must fail, the test compares
 * these with a snapshot taken beforehand, so the snapshot has to follow the last change to the
 * setup.
 */
#include "store/DBMove.h"
#include "TestUtil.h"
#include "core/Exceptions.h"
#include "store/DBLocation.h"
#include "store/DiskDB.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DBMoveTest : public ::testing::Test
{
protected:
    // Writes 24 usage rows, one for each hour of one day, with amounts that differ by hour so that
    // a sum shows altered rows as well as lost ones. The transaction, the lock and the database
    // are locals and are gone before the test body starts, so a move does not meet the fixture's
    // own connection.
    DBMoveTest()
    {
        QDir().mkpath(At("old"));
        TDiskDB DB(OldFile());
        TDBLock Lock(DB);
        TTransaction Transaction(DB);
        for (int Hour = 0; Hour < 24; ++Hour)
            DB.FlushData(QStringLiteral("ann"), 46000, Hour, 1000 + Hour, 2000 + Hour, 0, true);
        Transaction.Commit();
    }

    QString At(const char* Relative) const { return FDir.filePath(QString::fromUtf8(Relative)); }
    QString OldFile() const { return At("old/") + DBLocation::FileName; }
    QString Ini() const { return At("config/tallbex.ini"); }

    // A missing file and an empty one both give an empty array, so tests that must tell them apart
    // ask QFileInfo::exists.
    static QByteArray Read(const QString& Path)
    {
        QFile File(Path);
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    }
    static void Write(const QString& Path, const QByteArray& Text)
    {
        // Makes the parent folder too, since the fixture creates only "old". A failed ASSERT here
        // leaves this function, not the test that called it.
        QDir().mkpath(QFileInfo(Path).absolutePath());
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Text);
    }
    // Every table's rows, as the sqlite3 tool counts them.
    static QString Counts(const QString& File)
    {
        // Gives two numbers with a space between, the first being 24 for the fixture's database.
        // The second counts schema entries, so a table or index missing from a copy shows as well.
        return Sqlite3(File, QStringLiteral("SELECT (SELECT count(*) FROM usage) || ' ' || "
                                            "(SELECT count(*) FROM sqlite_master)"));
    }
    // Enough pages for the copy to take several steps.
    void Enlarge() const
    {
        // 500 blobs of 8192 bytes are about 4 MB. The new table also raises the schema count, so
        // call this before taking Counts for a comparison.
        Sqlite3(OldFile(), QStringLiteral("CREATE TABLE padding (b BLOB); INSERT INTO padding "
                                          "SELECT zeroblob(8192) FROM generate_series(1, 500)"));
    }

    QTemporaryDir FDir;
};

TEST_F(DBMoveTest, CopiesIntoTheNewFolderChecksAndNamesIt)
{
    // The comment, the other section and the key after Location are there to be kept: below, only
    // the value of Location may differ.
    Write(Ini(), "; kept\n[Other]\nKey=1\n[DB]\nLocation=/somewhere/else\nSpare=2\n");
    const QString Before = Counts(OldFile());
    // Makes sure there is something to compare: two failed queries would also give equal texts.
    ASSERT_TRUE(Before.startsWith(QLatin1String("24 "))) << qPrintable(Before);
    const QString NewFile = DBMove::MoveDatabase(OldFile(), At("new/place"), Ini());

    EXPECT_EQ(NewFile, At("new/place/") + DBLocation::FileName);
    EXPECT_EQ(Sqlite3(NewFile, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(Counts(NewFile), Before);
    EXPECT_EQ(Sqlite3(NewFile, QStringLiteral("SELECT sum(data_in) FROM usage")),
              Sqlite3(OldFile(), QStringLiteral("SELECT sum(data_in) FROM usage")));
    // WAL mode is recorded in the database file itself, so the tool's new connection sees what the
    // move left there.
    EXPECT_EQ(Sqlite3(NewFile, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_FALSE(QFileInfo::exists(NewFile + DBMove::CopySuffix));
    // The old file stays as it was, and the location file names the new folder.
    EXPECT_EQ(Counts(OldFile()), Before);
    EXPECT_EQ(DBLocation::CustomFolder({Ini()}), At("new/place"));
    EXPECT_EQ(Read(Ini()), QByteArray("; kept\n[Other]\nKey=1\n[DB]\nLocation=") +
                               At("new/place").toUtf8() + "\nSpare=2\n");
    TDiskDB Reopened(NewFile);
    EXPECT_TRUE(Reopened.WriteProblem().isEmpty());
}

TEST_F(DBMoveTest, TargetsThatCannotTakeTheFileChangeNothing)
{
    Write(Ini(), "[DB]\nLocation=../old\n");
    Write(At("plain-file"), "");
    QDir().mkpath(At("occupied"));
    // The contents are no database at all: a file of that name is enough for the folder to be
    // refused.
    Write(At("occupied/") + DBLocation::FileName, "someone's database");
    // Gives the old folder a second path, so comparing the paths as text would not find them
    // equal.
    ASSERT_TRUE(QFile::link(At("old"), At("old-link")));
    QDir().mkpath(At("locked"));
    // Root writes through the mode bits: an immutable folder stops it.
    const bool Root = ::geteuid() == 0;
    // Setting the immutable flag can fail, for example on a file system without it. The result is
    // kept so that the "locked" case is not tried on a folder that is still writable.
    const bool Locked = Root ? QProcess::execute(QStringLiteral("chattr"),
                                                 {QStringLiteral("+i"), At("locked")}) == 0
                             : ::chmod(At("locked").toLocal8Bit().constData(), 0555) == 0;

    const struct
    {
        const char* Folder;
        // A part of the message the exception must carry, so that a refusal for another reason
        // does not pass.
        const char* Said;
    } Cases[] = {
        {"old", "already in"},
        {"old-link/", "already in"},
        {"old/../old", "already in"},
        {"plain-file/sub", "Cannot make the folder"},
        {"occupied", "already holds a database"},
        {"locked", "cannot write to the folder"},
    };
    const QByteArray IniBefore = Read(Ini());
    const QString CountsBefore = Counts(OldFile());
    for (const auto& Case : Cases) {
        // Without the lock the move could succeed and change the settings file, which would spoil
        // the comparisons.
        if (QLatin1String(Case.Folder) == QLatin1String("locked") && !Locked) {
            ADD_FAILURE() << "the folder could not be made unwritable";
            continue;
        }
        try {
            DBMove::MoveDatabase(OldFile(), At(Case.Folder), Ini());
            ADD_FAILURE() << "moved into " << Case.Folder;
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().contains(QLatin1String(Case.Said))) << qPrintable(E.Message());
        }
        EXPECT_EQ(Read(Ini()), IniBefore) << Case.Folder;
        EXPECT_EQ(Counts(OldFile()), CountsBefore) << Case.Folder;
    }
    EXPECT_EQ(Read(At("occupied/") + DBLocation::FileName), QByteArray("someone's database"));
    // Hidden entries count too, so any leftover of the attempt is found.
    EXPECT_TRUE(QDir(At("locked")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // An immutable folder cannot be removed, so the flag must go before the fixture deletes its
    // temporary folder. Do not add an ASSERT between setting it and here.
    if (Root)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), At("locked")});
}

TEST_F(DBMoveTest, LetterCaseMakesAnotherFolder)
{
    // A slash at the end does not make another folder, but a change of case does. The move below
    // then needs a file system that tells "old" from "OLD".
    EXPECT_TRUE(DBMove::SameFolder(At("old"), At("old/")));
    EXPECT_FALSE(DBMove::SameFolder(At("old"), At("OLD")));
    const QString NewFile = DBMove::MoveDatabase(OldFile(), At("OLD"), Ini());
    EXPECT_EQ(Counts(NewFile), Counts(OldFile()));
}

// The process moving the database dies in the middle of the copy: the old
// file is whole and still named, and a later move goes through.
TEST_F(DBMoveTest, AMoveKilledDuringTheCopyLeavesTheOldFileInUse)
{
    Enlarge();
    Write(Ini(), QByteArray("[DB]\nLocation=") + At("old").toUtf8() + "\n");
    const QByteArray IniBefore = Read(Ini());
    const QString CountsBefore = Counts(OldFile());

    QProcess Mover;
    Mover.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Mover.start(BuiltProgram(QStringLiteral("tallbex-test-mover")), {OldFile(), At("new"), Ini()});
    ASSERT_TRUE(Mover.waitForStarted());
    QByteArray Said;
    // Collects output until a whole line is there, waiting at most 30 seconds for each piece. The
    // loop also ends if the helper exits early, and the ASSERT then reports it.
    while (!Said.contains("\n") && Mover.waitForReadyRead(30000))
        Said += Mover.readAllStandardOutput();
    ASSERT_EQ(Said, QByteArray("copying\n"));
    // On Unix this is SIGKILL, so the helper gets no chance to tidy up.
    Mover.kill();
    ASSERT_TRUE(Mover.waitForFinished());
    // Killed with the copy under way: it lies there under its temporary name.
    EXPECT_TRUE(QFileInfo::exists(At("new/") + DBLocation::FileName + DBMove::CopySuffix));

    EXPECT_EQ(Read(Ini()), IniBefore);
    EXPECT_EQ(DBLocation::CustomFolder({Ini()}), At("old"));
    EXPECT_EQ(Sqlite3(OldFile(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(Counts(OldFile()), CountsBefore);
    // The final name must not exist yet, or a partial copy could be taken for a database.
    EXPECT_FALSE(QFileInfo::exists(At("new/") + DBLocation::FileName));
    {
        TDiskDB Old(OldFile());
        EXPECT_TRUE(Old.WriteProblem().isEmpty());
    }

    // The leftover copy from the killed move is still in the folder and must not stand in the way.
    const QString NewFile = DBMove::MoveDatabase(OldFile(), At("new"), Ini());
    EXPECT_EQ(Counts(NewFile), CountsBefore);
    EXPECT_FALSE(QFileInfo::exists(NewFile + DBMove::CopySuffix));
    EXPECT_EQ(DBLocation::CustomFolder({Ini()}), At("new"));
}

// The role is the running monitor's: a move in another process waits for it
// and gives up, the database left where it is.
TEST_F(DBMoveTest, AnotherWriterKeepsTheDatabaseWhereItIs)
{
    QProcess Writer;
    Writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Writer.start(BuiltProgram(QStringLiteral("tallbex-test-writer")),
                 {OldFile(), QStringLiteral("bob"), QStringLiteral("60")});
    ASSERT_TRUE(Writer.waitForStarted());
    QByteArray Said;
    while (!Said.contains("writer\n") && Writer.waitForReadyRead(30000))
        Said += Writer.readAllStandardOutput();
    ASSERT_TRUE(Said.contains("writer\n")) << Said.constData();

    try {
        DBMove::MoveDatabase(OldFile(), At("new"), Ini(), nullptr, {}, 300);
        ADD_FAILURE() << "moved while another instance writes";
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains(QLatin1String("Another instance")))
            << qPrintable(E.Message());
    }
    // This test never writes the settings file, so its absence shows that the failed move did not
    // create one.
    EXPECT_FALSE(QFileInfo::exists(Ini()));
    EXPECT_FALSE(QFileInfo::exists(At("new/") + DBLocation::FileName));
    Writer.terminate();
    EXPECT_TRUE(Writer.waitForFinished());
}

// Section and key are matched without regard to case: "[db]" stays as written, while "location =
// /old" becomes "Location=/srv/u". A missing key goes after the section's last key, before the
// blank line, and a missing section goes at the end.
TEST_F(DBMoveTest, WriteLocationReplacesOrAddsOnlyTheLocation)
{
    const struct
    {
        const char* Before; // nullptr: no file yet
        const char* After;
    } Cases[] = {
        {nullptr, "[DB]\nLocation=/srv/u\n"},
        {"", "[DB]\nLocation=/srv/u\n"},
        {"[Main]\nA=1\n", "[Main]\nA=1\n[DB]\nLocation=/srv/u\n"},
        {"[db]\nlocation = /old\n", "[db]\nLocation=/srv/u\n"},
        {"[DB]\nOther=1\n\n[Next]\nB=2\n", "[DB]\nOther=1\nLocation=/srv/u\n\n[Next]\nB=2\n"},
    };
    // The widest umask: the file is still one only its owner writes.
    const mode_t Umask = ::umask(0);
    for (const auto& Case : Cases) {
        // In the first case not even the config folder exists, so WriteLocation has to make it. An
        // empty string is not nullptr and gives an empty file.
        QFile::remove(Ini());
        if (Case.Before)
            Write(Ini(), Case.Before);
        DBMove::WriteLocation(Ini(), QStringLiteral("/srv/u"));
        EXPECT_EQ(Read(Ini()), QByteArray(Case.After)) << (Case.Before ? Case.Before : "none");
        struct stat Info
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(Ini()).constData(), &Info), 0);
        // The mask keeps the permission bits and drops the file type. With umask 0, Write creates
        // its files as 0666, so 0644 here means the mode was set on purpose, for existing files
        // too.
        EXPECT_EQ(Info.st_mode & 07777, 0644u);
        EXPECT_EQ(DBLocation::CustomFolder({Ini()}), QStringLiteral("/srv/u"));
    }
    ::umask(Umask);
}

} // namespace
