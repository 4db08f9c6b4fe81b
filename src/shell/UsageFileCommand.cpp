/*
 * Runs one backup, restore or import of the usage database and turns the result into a printed
 * line and an exit code. A backup is looked for first and uses a read-only connection without
 * asking for the writer's role. Restore and import share the second path: check the input, open
 * the database, wait for the role, then change the data. An Exception raised by a job is caught
 * here and printed with the name of the file concerned.
 */
#include "shell/UsageFileCommand.h"

#include "core/Exceptions.h"
#include "core/TerminalText.h"
#include "store/DBLocation.h"
#include "store/DiskDB.h"
#include "store/MultiUserSync.h"
#include "store/UsageBackup.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace {

// How long a job waits for the writer's role: the lock is free at once
// unless a running instance holds it.
constexpr int WriterWaitMs = 1500;

// The text is passed as an argument, not as the format, so a percent sign in a file name is
// printed as it is.
void Print(std::FILE* To, const QString& Text)
{
    std::fprintf(To, "%s\n", TerminalText(Text, true).toLocal8Bit().constData());
}

QString ErrorLine(const QString& FileName, const Exception& Error)
{
    // Only a usage file error with a positive line number gets the position: "usage.csv:12:
    // message" against "usage.csv: message".
    const auto* File = dynamic_cast<const EUsageFileError*>(&Error);
    if (File != nullptr && File->Line() > 0)
        return QStringLiteral("%1:%2: %3").arg(FileName).arg(File->Line()).arg(Error.Message());
    return QStringLiteral("%1: %2").arg(FileName, Error.Message());
}

QString Rows(const TUsageFileCounts& Counts)
{
    return QStringLiteral("%1 hourly rows, %2 dial-up sessions and %3 application rows")
        .arg(Counts.Usage)
        .arg(Counts.Dialup)
        .arg(Counts.Applications);
}

} // namespace

QString ImportFormat(const TCommandLine& Arguments)
{
    // A stated format wins over the suffix and is returned unchanged.
    if (!Arguments.Format.isEmpty())
        return Arguments.Format;
    // Only the part after the last dot counts, in any case: "usage.old.CSV" gives "csv" and so
    // "daily".
    const QString Suffix = QFileInfo(Arguments.Import).suffix().toLower();
    if (Suffix == QLatin1String("sqbackup"))
        return QStringLiteral("hourly");
    if (Suffix == QLatin1String("csv"))
        return QStringLiteral("daily");
    return QString();
}

int RunUsageFileCommand(const TCommandLine& Arguments, std::FILE* Out, std::FILE* Err)
{
    // Returns 1 so that each failure can be printed and returned in one statement.
    const auto Fail = [Err](const QString& Text) {
        Print(Err, QStringLiteral("tallbex: ") + Text);
        return 1;
    };
    const QString DBFile = DBLocation::FilePath(Arguments.DBDir);

    if (!Arguments.Backup.isEmpty()) {
        // Tested first so that a missing database is reported by its path.
        if (!QFileInfo::exists(DBFile))
            return Fail(QStringLiteral("there is no usage database at %1").arg(DBFile));
        try {
            // A connection of its own, read in one transaction: a running
            // monitor goes on writing meanwhile. What it has not written yet
            // (at most its last minute) is not in the backup.
            TDiskDB DB(DBFile, TOpenMode::omReadOnly);
            const TUsageFileCounts Counts = BackupToFile(DB, Arguments.Backup);
            Print(Out, QStringLiteral("wrote %1 to %2").arg(Rows(Counts), Arguments.Backup));
            return 0;
        } catch (const Exception& E) {
            return Fail(ErrorLine(Arguments.Backup, E));
        }
    }

    // Restore takes precedence when both files are given, and it needs no format.
    const bool Restore = !Arguments.Restore.isEmpty();
    const QString FileName = Restore ? Arguments.Restore : Arguments.Import;
    const QString Format = Restore ? QString() : ImportFormat(Arguments);
    // Ends with 2, the code for a bad command line, before any file or folder has been touched.
    if (!Restore && Format.isEmpty()) {
        Print(Err,
              QStringLiteral("tallbex: %1: say --format hourly or --format daily").arg(FileName));
        return 2;
    }
    // Comes before the folder and the database are opened or made, so a mistyped name creates
    // nothing. A folder is refused too.
    if (!QFileInfo(FileName).isFile())
        return Fail(QStringLiteral("%1: no such file").arg(FileName));
    try {
        QDir().mkpath(QFileInfo(DBFile).absolutePath());
        // Declared before Sync, whose callback refers to DB: locals are destroyed in reverse
        // order, so the callback never outlives the connection.
        TDiskDB DB(DBFile);
        // The writer's role, as a resident instance takes it: nobody else
        // records into the file while it is replaced.
        TMultiUserSync Sync(TMultiUserSync::LockFileFor(DBFile),
                            [&DB] { return DB.WriteProblem(); });
        // Nothing may be written before this succeeds. On failure a non-empty WriteProblem names
        // the obstacle; an empty one is taken to mean that another instance holds the role.
        if (!Sync.WaitForWriter(WriterWaitMs)) {
            const QString Problem = Sync.WriteProblem();
            if (!Problem.isEmpty())
                return Fail(QStringLiteral("%1 cannot be written: %2").arg(DBFile, Problem));
            return Fail(QStringLiteral("another instance of Tallbex is recording into %1; stop it "
                                       "and try again, or use the report window's Restore in it")
                            .arg(DBFile));
        }
        if (Restore) {
            const TUsageFileCounts Counts = RestoreFromBackup(DB, FileName);
            QString Text = QStringLiteral("restored %1 from %2").arg(Rows(Counts), FileName);
            // Names just the parts the backup lacked: without sessions but with application rows,
            // the note says "dial-up sessions".
            if (!Counts.HasDialup || !Counts.HasApplications)
                Text += QStringLiteral(" (the backup has no %1; kept as they were)")
                            .arg(!Counts.HasDialup && !Counts.HasApplications
                                     ? QStringLiteral("dial-up sessions and application rows")
                                 : !Counts.HasDialup ? QStringLiteral("dial-up sessions")
                                                     : QStringLiteral("application rows"));
            Print(Out, Text);
        } else {
            // The import is made for the user name this connection reports, and the same name
            // appears in the message.
            const QString User = DB.GetCurrentUserName();
            // Any format but "hourly" is read as daily here, so a further format needs its own
            // case.
            const TUsageFileCounts Counts =
                ImportUsageFile(DB, FileName,
                                Format == QLatin1String("hourly") ? TImportKind::ikHourStamp
                                                                  : TImportKind::ikDailyCSV,
                                User);
            Print(Out, QStringLiteral("imported %1 hourly rows of %2 days for %3 from %4")
                           .arg(Counts.Usage)
                           .arg(Counts.Days)
                           .arg(User, FileName));
        }
        return 0;
    } catch (const Exception& E) {
        return Fail(ErrorLine(FileName, E));
    }
}
