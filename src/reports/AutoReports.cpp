/*
 * Decides which scheduled usage reports are due, builds their table from the usage database,
 * renders it as HTML or CSV and saves or mails the result. A run covers the period before the one
 * that contains the given day, but the first day of the current period is what gets recorded as
 * done. RunAutoReport does the work on the calling thread. TAutoReportRunner and TMailPoster move
 * such work to threads, get the results back through queued calls to their own thread, and cancel
 * and wait in their destructors.
 */
#include "reports/AutoReports.h"

#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/Translation.h"
#include "reports/ReportWriter.h"
#include "store/AccountingPeriods.h"
#include "store/DiskDB.h"

#include <QBuffer>
#include <QLocale>
#include <QSaveFile>
#include <QThread>
#include <memory>

namespace {

const QString Unit = QStringLiteral("AutoReports");

TQuotaType PeriodKind(int Period)
{
    switch (Period) {
    case rpDay:
        return qtDaily;
    case rpWeek:
        return qtWeekly;
    case rpMonth:
        return qtMonthly;
    }
    throw EAssertionFailed(Unit, QStringLiteral("unknown report period %1").arg(Period));
}

// ComputePeriod works on day numbers, so the dates are converted on the way out. Both ends belong
// to the period: AutoReportDue adds a day to Last, and the report query uses BETWEEN.
void PeriodContaining(int Period, int Day, QDate& First, QDate& Last)
{
    int From = 0, To = 0;
    ComputePeriod(PeriodKind(Period), From, To, Day);
    First = DateOfDayNumber(From);
    Last = DateOfDayNumber(To);
}

QString PeriodText(const QDate& First, const QDate& Last)
{
    const QLocale Locale;
    if (First == Last)
        return Locale.toString(First, QLocale::ShortFormat);
    return Locale.toString(First, QLocale::ShortFormat) + QLatin1Char('-') +
           Locale.toString(Last, QLocale::ShortFormat);
}

// The five cells follow the order of Table.Columns, so the two must change together. The fifth is
// made here from both volumes: 300 in and 200 out give 500.
TReportRow VolumeRow(TReportCell First, TReportCell Second, std::uint64_t In, std::uint64_t Out,
                     bool IsTotal)
{
    TReportRow Row;
    Row.Cells = {std::move(First), std::move(Second), TReportCell::Of(TCellKind::Volume, In),
                 TReportCell::Of(TCellKind::Volume, Out),
                 TReportCell::Of(TCellKind::Volume, SaturatingAdd(In, Out))};
    Row.IsTotal = IsTotal;
    return Row;
}

} // namespace

TMailSettings TMailSettings::FromOptionValues()
{
    TMailSettings Settings;
    Settings.Server = OptionValues.EmailServer;
    Settings.Recipient = OptionValues.EmailRecipient;
    Settings.UserName = OptionValues.EmailUserName;
    Settings.Password = OptionValues.EmailPassword;
    Settings.Connection = static_cast<TSMTPConnection>(OptionValues.EmailConnection);
    Settings.Transport.CAFile = OptionValues.EmailCAFile;
    return Settings;
}

void AutoReportCurrentPeriod(const TAutoReportItem& Item, const QDate& Day, QDate& First,
                             QDate& Last)
{
    PeriodContaining(Item.Period, DayNumber(Day), First, Last);
}

// Steps back one day from the start of the current period and takes the period holding that day,
// so periods of unequal length need no arithmetic. With calendar months, 15 March leads to 1
// March, then to the last day of February, and so to the whole of February.
void AutoReportPeriod(const TAutoReportItem& Item, const QDate& Day, QDate& First, QDate& Last)
{
    QDate CurrentFirst, CurrentLast;
    AutoReportCurrentPeriod(Item, Day, CurrentFirst, CurrentLast);
    PeriodContaining(Item.Period, DayNumber(CurrentFirst) - 1, First, Last);
}

QDate AutoReportDue(const TAutoReportItem& Item, const QDate& Today)
{
    QDate First, Last;
    AutoReportCurrentPeriod(Item, Today, First, Last);
    return Last.addDays(1);
}

bool AutoReportIsDue(const TAutoReportItem& Item, const QDate& Today)
{
    QDate First, Last;
    AutoReportCurrentPeriod(Item, Today, First, Last);
    // LastRun holds the first day of the period in which the report last succeeded, not the day it
    // ran. A daily report recorded for 5 May is due again when First becomes 6 May. A null date
    // differs from a valid one, so a report without a LastRun is due at once.
    return Item.LastRun != First;
}

QString AutoReportPeriodText(int Period)
{
    switch (Period) {
    case rpDay:
        return Tr("Daily");
    case rpWeek:
        return Tr("Weekly");
    case rpMonth:
        return Tr("Monthly");
    }
    throw EAssertionFailed(Unit, QStringLiteral("unknown report period %1").arg(Period));
}

QString AutoReportOutputText(int Output)
{
    switch (Output) {
    case rtEmail:
        return Tr("E-mail");
    case rtFile:
        return Tr("File");
    }
    throw EAssertionFailed(Unit, QStringLiteral("unknown report output %1").arg(Output));
}

QString AutoReportFormatText(int Format)
{
    switch (Format) {
    case rfHTM:
        return QStringLiteral("HTML");
    case rfCSV:
        return QStringLiteral("CSV");
    }
    throw EAssertionFailed(Unit, QStringLiteral("unknown report format %1").arg(Format));
}

TReportTable BuildAutoReportTable(TDiskDB& DB, int Period, const QDate& Today,
                                  const TUsageTotals* ThisMonth)
{
    TAutoReportItem Item;
    Item.Period = Period;
    QDate First, Last;
    AutoReportPeriod(Item, Today, First, Last);

    TReportTable Table;
    Table.Kind = QStringLiteral("scheduled");
    Table.Columns = {Tr("User name"), Tr("Date"), Tr("Received"), Tr("Sent"), Tr("Total")};
    Table.ColumnKeys = {QStringLiteral("user"), QStringLiteral("date"), QStringLiteral("received"),
                        QStringLiteral("sent"), QStringLiteral("total")};
    TReportGroup Group;
    Group.Caption = PeriodText(First, Last);
    Group.Key = QStringLiteral("period");
    std::uint64_t SumIn = 0, SumOut = 0;
    TUsageTotals Month;
    {
        TDBLock Lock(DB);
        // Metered hours only, as in every other total of the program; the
        // period summary holds the per-day sums when it is current.
        const QString SQL =
            DB.SummaryCurrent()
                ? QStringLiteral("SELECT USER_NAME, PERIOD, SUM(DATA_IN), SUM(DATA_OUT) FROM "
                                 "usage_sum WHERE LVL = 0 AND PERIOD BETWEEN :from AND :to AND "
                                 "STATUS IN ('P', 'N') GROUP BY 1, 2 HAVING SUM(ROWS) > 0 "
                                 "ORDER BY 1, 2")
                : QStringLiteral("SELECT USER_NAME, DAY, SUM(DATA_IN), SUM(DATA_OUT) FROM "
                                 "total_usage_with_status WHERE DAY BETWEEN :from AND :to AND "
                                 "STATUS IN ('P', 'N') GROUP BY 1, 2 ORDER BY 1, 2");
        {
            // Both statements return user, day, in and out in that order and take the same two
            // parameters, so one loop serves either. The inner block ends the guard before
            // GetMonthly uses the same DB.
            TQueryGuard Query(DB, SQL);
            DB.SetParamByNameAsInt(QStringLiteral("from"), DayNumber(First));
            DB.SetParamByNameAsInt(QStringLiteral("to"), DayNumber(Last));
            while (DB.Next()) {
                std::uint64_t In = static_cast<std::uint64_t>(DB.GetFieldAsInt64(2));
                std::uint64_t Out = static_cast<std::uint64_t>(DB.GetFieldAsInt64(3));
                // The adjustment is applied to each row before adding, so the total row is the sum
                // of the figures shown above it.
                ApplyUsageAdjustment(In, Out);
                SumIn = SaturatingAdd(SumIn, In);
                SumOut = SaturatingAdd(SumOut, Out);
                Group.Rows.push_back(
                    VolumeRow(TReportCell::OfText(DB.GetFieldAsString(0)),
                              TReportCell::Of(TCellKind::Date,
                                              static_cast<std::uint64_t>(DB.GetFieldAsInt(1))),
                              In, Out, false));
            }
        }
        if (Period == rpDay && !ThisMonth)
            Month = DB.GetMonthly();
    }
    // Added even when the query found nothing, so an empty period still yields one total row with
    // zero volumes.
    Group.Rows.push_back(VolumeRow(TReportCell::None(), TReportCell::None(), SumIn, SumOut, true));
    Table.Groups.push_back(std::move(Group));
    if (Period == rpDay) {
        if (ThisMonth)
            Month = *ThisMonth;
        TReportGroup MonthGroup;
        MonthGroup.Caption = Tr("This month");
        MonthGroup.Key = QStringLiteral("this_month");
        TReportCell Label = TReportCell::OfText(Tr("This month"));
        Label.NullInJson = true;
        MonthGroup.Rows.push_back(VolumeRow(std::move(Label), TReportCell::OfText(Month.PeriodName),
                                            Month.DataIn, Month.DataOut, true));
        Table.Groups.push_back(std::move(MonthGroup));
    }
    return Table;
}

// Writes all groups of the table into one group of the writer. Only the first group's caption is
// used; the month group of a daily report follows as a further total row, named by its own label
// cell. A table without groups gets an empty caption.
void WriteAutoReport(const TReportTable& Table, IReportWriter& Writer, bool Bytes)
{
    Writer.WriteHeader();
    Writer.NewGroup(Table.Groups.empty() ? QString() : Table.Groups.front().Caption);
    Writer.AddHeadings(Table.Columns);
    for (const TReportGroup& Group : Table.Groups)
        for (const TReportRow& Row : Group.Rows) {
            if (Row.IsTotal)
                Writer.NewTotal();
            else
                Writer.NewRow();
            for (const TReportCell& Cell : Row.Cells) {
                // Empty is tested before Kind and still writes a string: the total row has nothing
                // in its first two cells, and skipping them would move the volumes under the wrong
                // headings.
                if (Cell.Empty)
                    Writer.AddString(QString());
                else if (Cell.Kind == TCellKind::Date)
                    Writer.AddDate(DateOfDayNumber(static_cast<int>(Cell.Value)));
                else if (Cell.Kind == TCellKind::Volume && Bytes)
                    // A count beyond the signed range cannot come from a
                    // real file; saturate rather than print a negative one.
                    Writer.AddInteger(static_cast<std::int64_t>(std::min<std::uint64_t>(
                        Cell.Value, std::numeric_limits<std::int64_t>::max())));
                else if (Cell.Kind == TCellKind::Volume)
                    Writer.AddString(FormatVolume(Cell.Value));
                else
                    Writer.AddString(Cell.Text);
            }
            if (Row.IsTotal)
                Writer.EndTotal();
            else
                Writer.EndRow();
        }
    Writer.EndGroup();
    Writer.WriteFooter();
}

QByteArray AutoReportDocument(const TReportTable& Table, int Format, bool Bytes)
{
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    switch (Format) {
    case rfHTM: {
        THTMLReportWriter Writer(Buffer);
        WriteAutoReport(Table, Writer, Bytes);
        break;
    }
    case rfCSV: {
        TCSVReportWriter Writer(Buffer);
        WriteAutoReport(Table, Writer, Bytes);
        break;
    }
    default:
        throw EAssertionFailed(Unit, QStringLiteral("unknown report format %1").arg(Format));
    }
    return Buffer.data();
}

QByteArray BuildAutoReport(TDiskDB& DB, int Format, int Period, const QDate& Today,
                           const TUsageTotals* ThisMonth)
{
    return AutoReportDocument(BuildAutoReportTable(DB, Period, Today, ThisMonth), Format,
                              OptionValues.VolumeUnit == 4);
}

// Reports failure by return value: errors found here go through Fail, and an Exception thrown
// while the report is built or delivered ends in the handler below with its message. ErrorText may
// be null.
bool RunAutoReport(TDiskDB& DB, const TAutoReportItem& Item, const QDate& Today,
                   const TMailSettings& Mail, QString* ErrorText, const TUsageTotals* ThisMonth)
{
    auto Fail = [ErrorText](const QString& Why) {
        if (ErrorText)
            *ErrorText = Why;
        return false;
    };
    try {
        const QByteArray Document = BuildAutoReport(DB, Item.Format, Item.Period, Today, ThisMonth);
        switch (Item.Output) {
        case rtFile: {
            // Replaced whole: a reader never sees half a report.
            QSaveFile File(Item.Target);
            // The order matters: commit, which puts the new file in place of the old, is reached
            // only after a successful open and a write of the full length. After a short write the
            // QSaveFile goes out of scope uncommitted and the old report stays as it was.
            if (!File.open(QIODevice::WriteOnly) || File.write(Document) != Document.size() ||
                !File.commit())
                return Fail(QStringLiteral("Cannot write the report to %1: %2")
                                .arg(Item.Target, File.errorString()));
            return true;
        }
        case rtEmail: {
            const bool HTML = Item.Format == rfHTM;
            const QString Title = QStringLiteral("Tallbex ") + Tr("Reports");
            const TMailFile Attachment(
                Document, HTML ? QStringLiteral("Tallbex.htm") : QStringLiteral("Tallbex.csv"),
                HTML ? QStringLiteral("text/html") : QStringLiteral("text/csv"));
            // The report goes to Item.Target, not to Mail.Recipient. SendMailMessage fills
            // ErrorText itself, so its result is returned without Fail.
            return SendMailMessage({Title, AutoReportPeriodText(Item.Period)}, Title, Item.Target,
                                   Mail.Server, Mail.UserName, Mail.Password, Mail.Connection,
                                   {Attachment}, HTML, Mail.Transport, ErrorText);
        }
        }
        return Fail(QStringLiteral("Unknown report output %1").arg(Item.Output));
    } catch (const Exception& E) {
        return Fail(E.Message());
    }
}

TAutoReportRunner::TAutoReportRunner(QString DBFileName, QObject* Parent)
    : QObject(Parent), FDBFileName(std::move(DBFileName))
{
}

TAutoReportRunner::~TAutoReportRunner()
{
    // The flag has to be set before the waiting starts, since running mail transfers poll it and
    // stop early. The workers hold this and a pointer to FCancel, so they must have ended before
    // the members go.
    FCancel = true;
    for (QThread* Thread : std::as_const(FRunning)) {
        Thread->wait();
        delete Thread;
    }
}

void TAutoReportRunner::RunDue(const QDate& Today, const TUsageTotals& ThisMonth)
{
    for (const TAutoReportItem& Item : std::as_const(OptionValues.AutoReports)) {
        // LastRun is set in Done, after the run, so a report still being made looks due; the
        // lookup in FRunning keeps it from being started twice.
        if (FRunning.contains(Item.ID) || !AutoReportIsDue(Item, Today))
            continue;
        // Fixed at the start of the run: a daily report begun late on 5 May and finished after
        // midnight is recorded for 5 May, so the one for 6 May is still due.
        QDate First, Last;
        AutoReportCurrentPeriod(Item, Today, First, Last);
        TMailSettings Mail = TMailSettings::FromOptionValues();
        Mail.Transport.Cancel = &FCancel;
        // The worker gets copies of everything it reads.
        QThread* Thread = QThread::create([this, Item, Today, Mail, ThisMonth, First,
                                           FileName = FDBFileName]() {
            QString Error;
            bool Success = false;
            try {
                TDiskDB DB(FileName, TOpenMode::omReadOnly);
                Success = RunAutoReport(DB, Item, Today, Mail, &Error, &ThisMonth);
            } catch (const Exception& E) {
                Error = E.Message();
            }
            QMetaObject::invokeMethod(
                this,
                [this, ID = Item.ID, First, Success, Error]() { Done(ID, First, Success, Error); },
                Qt::QueuedConnection);
        });
        FRunning.insert(Item.ID, Thread);
        Thread->start();
    }
}

void TAutoReportRunner::Done(const QUuid& ID, const QDate& First, bool Success,
                             const QString& ErrorText)
{
    // The call was posted from inside the worker, which may still be on its way out. Qt treats
    // deleting a running QThread as fatal, hence the wait. Taking the entry out lets the report be
    // started again.
    if (QThread* Thread = FRunning.take(ID)) {
        Thread->wait();
        delete Thread;
    }
    // The list is searched by ID because it may have changed during the run; if the report is
    // gone, nothing is recorded.
    if (Success)
        for (TAutoReportItem& Item : OptionValues.AutoReports)
            if (Item.ID == ID)
                Item.LastRun = First;
    Q_EMIT Finished(ID, Success, ErrorText);
}

bool SendPlainMail(const TMailSettings& Mail, const QString& Subject, const QStringList& Body,
                   QString* ErrorText)
{
    return SendMailMessage(Body, Subject, Mail.Recipient, Mail.Server, Mail.UserName, Mail.Password,
                           Mail.Connection, {}, false, Mail.Transport, ErrorText);
}

TMailPoster::~TMailPoster()
{
    FCancel = true;
    for (QThread* Thread : std::as_const(FThreads)) {
        Thread->wait();
        delete Thread;
    }
}

void TMailPoster::Post(const TMailSettings& Mail, const QString& Subject, const QStringList& Body)
{
    // The caller's settings stay as they are. In the copy, this object's flag replaces the
    // caller's Cancel, so that the destructor can stop the transfer.
    TMailSettings Copy = Mail;
    Copy.Transport.Cancel = &FCancel;
    // The worker's own handle, filled in before it starts.
    auto Handle = std::make_shared<QThread*>(nullptr);
    // The function object is made before create returns the thread's address, so it cannot capture
    // that address and captures the shared slot instead.
    QThread* Thread = QThread::create([this, Copy, Subject, Body, Handle]() {
        QString Error;
        const bool Success = SendPlainMail(Copy, Subject, Body, &Error);
        QMetaObject::invokeMethod(
            this,
            [this, Success, Error, Handle]() {
                if (FThreads.removeOne(*Handle)) {
                    (*Handle)->wait();
                    delete *Handle;
                }
                Q_EMIT Sent(Success, Error);
            },
            Qt::QueuedConnection);
    });
    *Handle = Thread;
    FThreads.append(Thread);
    Thread->start();
}
