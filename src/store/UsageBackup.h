#pragma once

#include "core/Exceptions.h"
#include "store/DiskDB.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class QIODevice;

// The usage record in files: the XML backup of this computer's hourly rows,
// dial-up sessions and application totals, the restore that replaces them,
// and the imports of two foreign comma formats. Everything is streamed: a
// file of a million rows is never held in memory.
//
// Backup file:
//   <tallbex-backup version="1">
//     <data><item><user/><day/><in/><out/><dialup/><hour/></item>...</data>
//     <dialup><item><connection/><since/><duration/><in/><out/></item>...</dialup>
//     <applications><item><username/><imagename/><in/><out/><lastused/></item>...
//   </tallbex-backup>
// Usage from other computers is neither written nor restored.

// The layout of the backup this program writes; a file of a later one is
// refused.
constexpr int BackupLayoutVersion = 1;

// Now and then during a long job: Done of Total (bytes of the file read, or
// rows written). false cancels the job, which then raises EUsageFileCancelled
// and is rolled back.
using TUsageFileProgress = std::function<bool(qint64 Done, qint64 Total)>;

// A file that cannot be read as what it is taken for. Message() is the text
// to show; Line() the line of the file where it was found, 0 when none.
class EUsageFileError : public Exception
{
public:
    EUsageFileError(const QString& Message, qint64 Line) : Exception(Message), FLine(Line) {}
    qint64 Line() const noexcept { return FLine; }

private:
    qint64 FLine;
};

// The user cancelled a restore, an import or a backup.
class EUsageFileCancelled final : public Exception
{
public:
    EUsageFileCancelled();
};

// What a job wrote or read.
struct TUsageFileCounts
{
    qint64 Usage = 0;        // hourly rows
    qint64 Dialup = 0;       // dial-up sessions
    qint64 Applications = 0; // application rows
    qint64 Days = 0;         // days an import replaced
    bool HasDialup = false;  // the backup had the section (and the table was replaced)
    bool HasApplications = false;
};

// --- Readers, free of the database ------------------------------------------

struct TUsageFileRow
{
    QString UserName; // empty in the comma files: the importing user's
    int Day = 0;
    int Hour = 0;
    qint64 DataIn = 0;  // received
    qint64 DataOut = 0; // sent
    qint64 Dialup = 0;  // seconds
};

struct TApplicationFileRow
{
    QString UserName;
    QString ImageName; // null: the row without a program
    qint64 DataIn = 0;
    qint64 DataOut = 0;
    QString LastUsed; // null when ImageName is null or the text is empty
};

enum class TBackupSection
{
    bsUsage,
    bsDialup,
    bsApplications,
};

// What a backup file holds, in the file's order.
class IBackupSink
{
public:
    virtual ~IBackupSink() = default;
    // A section starts; its table is to be replaced by what follows.
    virtual void BeginSection(TBackupSection Section) = 0;
    virtual void UsageRow(const TUsageFileRow& Row) = 0;
    virtual void DialupRow(const TRasLogItem& Item) = 0;
    virtual void ApplicationRow(const TApplicationFileRow& Row) = 0;
};

// Reads a backup into Sink. Raises EUsageFileError: "Not a backup file" (not
// XML, another root element, a document type), a later layout, "Corrupted
// backup file" (no data section, a value too long, an element inside a
// value), "missing XML node '%s' in '%s'", a bad number or hour, the XML
// reader's error with its place (a truncated file); EUsageFileCancelled.
// What the sink got before the error is to be thrown away.
void ReadBackup(QIODevice& In, IBackupSink& Sink, const TUsageFileProgress& Progress = {});

// The hour-stamped comma file: ";" comments, records "YYYYMMDDHH,sent,
// received,dial-up seconds". Blank lines are skipped. Raises EUsageFileError:
// "Inconsistent data encountered" (a stamp out of range), a date that does
// not exist, a bad or negative number, too few fields, a line too long.
void ReadHourStampFile(QIODevice& In, const std::function<void(const TUsageFileRow&)>& Row,
                       const TUsageFileProgress& Progress = {});
// The daily comma file: a header line, then "date,received,sent", the date in
// Locale's short format (with a two- or four-digit year) or as yyyy-MM-dd;
// rows land in hour 0. Blank lines are skipped; ";" starts no comment here.
void ReadDailyCSVFile(QIODevice& In, const QLocale& Locale,
                      const std::function<void(const TUsageFileRow&)>& Row,
                      const TUsageFileProgress& Progress = {});

// The fields of a line of comma text: separated by commas or blanks, a field
// in double quotes may hold both, "" inside quotes is one quote.
QStringList SplitCommaText(const QString& Line);

// --- Jobs on the database -----------------------------------------------------

// Writes the backup of DB, read in one read transaction so that it is one
// moment's record while another connection keeps writing. Take a connection
// of its own for it (the lock is held for the whole backup). Raises Exception
// when the record cannot be read or written to Out, EUsageFileCancelled.
TUsageFileCounts WriteBackup(TDiskDB& DB, QIODevice& Out, const TUsageFileProgress& Progress = {});
// The same into FileName: written beside it and moved into place when
// complete, so a failure leaves an earlier file of that name as it was.
TUsageFileCounts BackupToFile(TDiskDB& DB, const QString& FileName,
                              const TUsageFileProgress& Progress = {});

// Replaces this computer's hourly rows and, where the backup has their
// sections, the dial-up log and the application totals with the backup's, in
// one transaction: on any error nothing has changed. DB must be the writing
// instance's connection; the caller stops the sampling and writes the
// buffer first. Raises what ReadBackup raises, Exception when the file cannot
// be opened or the database written.
TUsageFileCounts RestoreFromBackup(TDiskDB& DB, const QString& FileName,
                                   const TUsageFileProgress& Progress = {});

enum class TImportKind
{
    ikHourStamp = 0,
    ikDailyCSV = 1,
};

// Imports a comma file under UserName in one transaction: the first time a
// day occurs, that user's rows of the day are deleted; a later row of the
// same day and hour replaces the earlier one. Other users' rows stay. On any
// error nothing has changed. As RestoreFromBackup for the rest.
TUsageFileCounts ImportUsageFile(TDiskDB& DB, const QString& FileName, TImportKind Kind,
                                 const QString& UserName, const QLocale& Locale = QLocale(),
                                 const TUsageFileProgress& Progress = {});

// The text of a failed job for an error box: the message and, when known,
// the line of the file.
QString UsageFileErrorText(const Exception& Error);
