#pragma once

#include "core/OptionValues.h"
#include "reports/Mail.h"

#include "reports/UsageReport.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <atomic>

class QThread;
class TDiskDB;
class IReportWriter;

// Scheduled reports: each item (TAutoReportItem, kept in OptionValues.AutoReports)
// sends or saves, once per day, week or month, the usage table of the
// previous complete period.

enum TAutoReportOutput : int
{
    rtEmail = 0,
    rtFile = 1,
};
enum TAutoReportPeriod : int
{
    rpDay = 0,
    rpWeek = 1,
    rpMonth = 2,
};
enum TAutoReportFormat : int
{
    rfHTM = 0,
    rfCSV = 1,
};

// The mail settings as one value, so a worker thread gets its own copy.
struct TMailSettings
{
    QString Server;
    QString Recipient;
    QString UserName;
    QString Password;
    TSMTPConnection Connection = scRegular;
    TMailTransport Transport;
    // OptionValues.EmailServer and the others, EmailCAFile as the transport's
    // authorities.
    static TMailSettings FromOptionValues();
    // Both the server and the recipient are set (the other mails need both;
    // the reports need only the server).
    bool Configured() const
    {
        return !Server.trimmed().isEmpty() && !Recipient.trimmed().isEmpty();
    }
};

// The first and last day of the period of the item's kind that contains Day.
void AutoReportCurrentPeriod(const TAutoReportItem& Item, const QDate& Day, QDate& First,
                             QDate& Last);
// The period the report covers when run on Day: the one before the current.
void AutoReportPeriod(const TAutoReportItem& Item, const QDate& Day, QDate& First, QDate& Last);
// GetDue: the day after the last day of the current period.
QDate AutoReportDue(const TAutoReportItem& Item, const QDate& Today);
// Whether the check on Today has a report to run (LastRun is not the current
// period's first day).
bool AutoReportIsDue(const TAutoReportItem& Item, const QDate& Today);

// "Daily", "Weekly", "Monthly"; "E-mail", "File"; "HTML", "CSV".
QString AutoReportPeriodText(int Period);
QString AutoReportOutputText(int Output);
QString AutoReportFormatText(int Format);

// The per-user per-day table of the report period that a run on Today covers:
// every user (other computers' too) and day with traffic in the metered
// hours, adjusted as every total is, then the total row and, for a daily
// report, the "This month" row (ThisMonth, or DB.GetMonthly() when null).
// The first group holds the rows and the total under the period's text; a
// daily table has a second group with the month row alone.
TReportTable BuildAutoReportTable(TDiskDB& DB, int Period, const QDate& Today,
                                  const TUsageTotals* ThisMonth = nullptr);
// The document of a report: header, one group titled by the period, headings,
// rows, totals, footer. Bytes writes the volumes as integers (VolumeUnit 4).
void WriteAutoReport(const TReportTable& Table, IReportWriter& Writer, bool Bytes);
// The HTML (rfHTM) or CSV (rfCSV) document of a table.
QByteArray AutoReportDocument(const TReportTable& Table, int Format, bool Bytes);
// The bytes of the HTML or CSV document, volumes as VolumeUnit says.
QByteArray BuildAutoReport(TDiskDB& DB, int Format, int Period, const QDate& Today,
                           const TUsageTotals* ThisMonth = nullptr);

// RunNow: builds the report of the period before the current one and saves
// or mails it, on the calling thread. False on any error, with ErrorText
// saying why (never the password).
bool RunAutoReport(TDiskDB& DB, const TAutoReportItem& Item, const QDate& Today,
                   const TMailSettings& Mail, QString* ErrorText = nullptr,
                   const TUsageTotals* ThisMonth = nullptr);

// Runs the due reports on worker threads, each report at most once at a
// time; a success is recorded in the report's LastRun on this object's
// thread, which then emits Recorded so the owner saves the settings. A
// failure leaves the report due for the next check.
class TAutoReportRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAutoReportRunner)

public:
    // Workers read the usage database through their own read-only connection.
    explicit TAutoReportRunner(QString DBFileName, QObject* Parent = nullptr);
    // Ends the transfers still going on and waits for the workers.
    ~TAutoReportRunner() override;

    // The check of every minute: Today is the shifted today, ThisMonth the
    // live monthly total (with the unwritten buffer) for the daily reports.
    void RunDue(const QDate& Today, const TUsageTotals& ThisMonth);
    int Running() const { return static_cast<int>(FRunning.size()); }
    bool IsRunning(const QUuid& ID) const { return FRunning.contains(ID); }

Q_SIGNALS:
    // After a run: on success LastRun has been set to First.
    void Finished(const QUuid& ID, bool Success, const QString& ErrorText);

private:
    void Done(const QUuid& ID, const QDate& First, bool Success, const QString& ErrorText);

    QString FDBFileName;
    QHash<QUuid, QThread*> FRunning;
    std::atomic<bool> FCancel{false};
};

// Mails on worker threads: the quota warning and the traffic notification
// must not wait for the server.
class TMailPoster final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMailPoster)

public:
    using QObject::QObject;
    // Ends the transfers still going on and waits for the workers.
    ~TMailPoster() override;

    // Sends Body to Mail.Recipient; Sent tells the result on this object's thread.
    void Post(const TMailSettings& Mail, const QString& Subject, const QStringList& Body);
    int Running() const { return static_cast<int>(FThreads.size()); }

Q_SIGNALS:
    void Sent(bool Success, const QString& ErrorText);

private:
    QList<QThread*> FThreads;
    std::atomic<bool> FCancel{false};
};

// SendMailMessage with the settings of Mail, no attachment.
bool SendPlainMail(const TMailSettings& Mail, const QString& Subject, const QStringList& Body,
                   QString* ErrorText);
