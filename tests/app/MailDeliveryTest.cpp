// The resident program's mail as a recipient gets it: `tallbex --headless`
// with a quota already used up and two scheduled reports, against Debian's
// aiosmtpd that demands STARTTLS and a log-on. The stored messages are read
// with Python's email package; the attachments must be the documents that
// `tallbex-report scheduled` writes for the same file. A second start sends
// nothing again.

#include "TestUtil.h"
#include "reports/SmtpServer.h"

#include "core/ConfigStore.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "store/DiskDB.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace SmtpTest;

const QString Recipients = QStringLiteral("\"Admin, Ops\" <admin@example.test>, ops@example.test");

// Each test gets its own folder, mail server and environment. SetUp must succeed before Prepare,
// because Prepare writes the running server's address and certificate file into the settings;
// RunResident and ReportCli then work on the database Prepare left in the folder.
class MailDeliveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString Why = MissingTools();
        if (!Why.isEmpty())
            GTEST_SKIP() << Why.toStdString();
        // Prepare and the final query go through Sqlite3(), which fails the test when the tool is
        // missing; checking here turns that into a skip.
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            GTEST_SKIP() << "the sqlite3 tool is not installed (Debian package sqlite3)";
        ASSERT_TRUE(Dir.isValid());
        const QString Started = Server.Start(QStringLiteral("starttls"));
        ASSERT_TRUE(Started.isEmpty()) << Started.toStdString();
        // The mail password goes to the key file under the test's folder: no
        // session keyring, for this process and the program alike.
        ConfigHome.emplace("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")));
        // Both guards change this process's own environment, which the started programs inherit.
        // They are optionals because their values need Dir, which is checked only in SetUp.
        SessionBus.emplace("DBUS_SESSION_BUS_ADDRESS",
                           QStringLiteral("unix:path=") + Dir.filePath(QStringLiteral("no-bus")));
    }

    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }

    // Settings and usage: today far above a 1 KB daily quota, traffic in the
    // last days and weeks for the reports.
    void Prepare()
    {
        // SaveConfig takes its values from the global OptionValues, so they are changed here and
        // put back on return; the started program sees only what reached the database.
        TOptionsGuard Options;
        {
            // Opened and closed at once, so that the file and its usage table exist before the
            // sqlite3 tool inserts into it.
            TDiskDB DB(File());
        }
        const int Today = DayNumber(QDate::currentDate());
        // 21 days with three rows each, 63 in all, odd day numbers for alice and even ones for
        // bob. With Day % 7 == 3 and Hour 9, DATA_IN is 4 * 1048576 + 9 = 4194313 and DATA_OUT is
        // 36864.
        QStringList SQL;
        for (int Day = Today - 20; Day <= Today; ++Day)
            for (int Hour : {9, 15, 21})
                SQL << QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                                      "DIALUP_DURATION) VALUES ('%1', %2, %3, %4, %5, 0);")
                           .arg(Day % 2 ? QStringLiteral("alice") : QStringLiteral("bob"))
                           .arg(Day)
                           .arg(Hour)
                           .arg(1048576LL * (Day % 7 + 1) + Hour)
                           .arg(4096 * Hour);
        // Every statement carries its own semicolon, so joining them with nothing between still
        // gives valid SQL for a single run of the tool.
        Sqlite3(File(), SQL.join(QString()));

        OptionValues.InterfaceGuid = QStringLiteral("tbxtest-none0");
        OptionValues.EmailServer = Server.Server();
        OptionValues.EmailRecipient = Recipients;
        OptionValues.EmailUserName = UserName;
        OptionValues.EmailPassword = Password;
        OptionValues.EmailConnection = 1; // STARTTLS
        OptionValues.EmailCAFile = Server.CAFile();
        OptionValues.QuotaType = 0; // daily
        OptionValues.QuotaHours = 0;
        OptionValues.QuotaUnit = 0; // KB
        OptionValues.OnPeakAllowance = 1;
        OptionValues.EnableQuotaOveruseMessage = true;
        OptionValues.QuotaOverusePercentage = 80;
        OptionValues.NotifySendEmail = true;
        // A time already past, so that the warning is not held back until later.
        OptionValues.QuotaNextNotify = QDateTime::currentDateTime().addDays(-1);
        TAutoReportItem Daily;
        Daily.ID = QUuid::createUuid();
        Daily.Period = 0;
        Daily.Output = 0;
        Daily.Format = 0; // HTML
        Daily.Target = Recipients;
        // Day number 0 lies in 1899, so both reports are overdue at the first check. The test
        // later looks for that year to prove that the date was replaced.
        Daily.LastRun = DateOfDayNumber(0);
        // The copy keeps Output and LastRun; a fresh ID keeps the two reports apart.
        TAutoReportItem Weekly = Daily;
        Weekly.ID = QUuid::createUuid();
        Weekly.Period = 1;
        Weekly.Format = 1; // CSV
        Weekly.Target = QStringLiteral("ops@example.test");
        OptionValues.AutoReports = {Daily, Weekly};
        TDiskDB DB(File());
        // Has to run before Options goes out of scope, or the restored values would be saved
        // instead of these.
        SaveConfig(csDatabase, &DB, QStringLiteral("English"));
    }

    // The program's messages once it ended (after SIGTERM).
    QString RunResident(int MessagesExpected, int LimitMs = 60000)
    {
        QProcess Resident;
        Resident.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        // Only standard error is kept, for the failure messages and the search for the password.
        Resident.setStandardOutputFile(QProcess::nullDevice());
        Resident.start(BuiltProgram(QStringLiteral("tallbex")),
                       {QStringLiteral("--headless"), QStringLiteral("--db-dir"), Dir.path()});
        QString Errors;
        // The checks run at the first tick; the mails follow on their threads.
        for (int Waited = 0; Waited < LimitMs && Server.MessageCount() < MessagesExpected;
             Waited += 100) {
            // Doubles as the pause between two counts: it returns after 100 ms, or sooner when
            // output arrives. LimitMs is therefore an upper bound; 60000 allows at most 600
            // rounds.
            Resident.waitForReadyRead(100);
            Errors += QString::fromLocal8Bit(Resident.readAllStandardError());
        }
        // Time for anything sent twice to arrive as well.
        QThread::msleep(3000);
        Resident.terminate();
        EXPECT_TRUE(Resident.waitForFinished(30000));
        // Picks up what the program printed while shutting down.
        Errors += QString::fromLocal8Bit(Resident.readAllStandardError());
        EXPECT_EQ(Resident.exitCode(), 0) << Errors.toStdString();
        return Errors;
    }

    // Returns the tool's output as raw bytes, so that the caller can compare it with an attachment
    // without any text conversion.
    QByteArray ReportCli(const QString& Period, const QString& Format)
    {
        QProcess Report;
        Report.start(BuiltProgram(QStringLiteral("tallbex-report")),
                     {QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("scheduled"),
                      QStringLiteral("--period"), Period, QStringLiteral("--format"), Format});
        EXPECT_TRUE(Report.waitForFinished(30000));
        EXPECT_EQ(Report.exitCode(), 0) << Report.readAllStandardError().toStdString();
        return Report.readAllStandardOutput();
    }

    // Members are destroyed in reverse order: the environment is restored first, then the server
    // goes, and the folder is removed last.
    QTemporaryDir Dir;
    TSmtpServer Server;
    std::optional<TEnvGuard> ConfigHome, SessionBus;
};

// The first part of the given type. Without a match the empty object makes later lookups give
// empty values, so a comparison fails instead of the test crashing.
QJsonObject Part(const QJsonObject& Message, const QString& Type)
{
    for (const QJsonValue& P : Message[QStringLiteral("parts")].toArray())
        if (P[QStringLiteral("type")].toString() == Type)
            return P.toObject();
    return {};
}

// The parts carry their content as base64, which keeps line ends and non-ASCII bytes exact; a part
// without data gives an empty array.
QByteArray Data(const QJsonObject& Part)
{
    return QByteArray::fromBase64(Part[QStringLiteral("data")].toString().toLatin1());
}

TEST_F(MailDeliveryTest, QuotaWarningAndScheduledReportsArriveOnceAsTheirDocuments)
{
    Prepare();
    const QString Errors = RunResident(3);
    const QJsonArray Messages = Server.Messages();
    // Fatal, because the sorting below relies on exactly three messages.
    ASSERT_EQ(Messages.size(), 3) << Errors.toStdString();
    for (const QString& Event : {QStringLiteral("STARTTLS"), QStringLiteral("LOGIN accepted")})
        EXPECT_TRUE(Server.Events().contains(Event)) << Server.Events().join(' ').toStdString();
    EXPECT_FALSE(Errors.contains(Password)) << Errors.toStdString();

    const QString Host = QHostInfo::localHostName();
    QJsonObject Quota, Daily, Weekly;
    // The mails are sent on separate threads and may arrive in any order, so they are told apart
    // by content. A duplicate would overwrite its twin and leave another of the three objects
    // empty, which the assertions after the loop catch.
    for (const QJsonValue& V : Messages) {
        const QJsonObject M = V.toObject();
        EXPECT_TRUE(M[QStringLiteral("defects")].toArray().isEmpty())
            << QJsonDocument(M).toJson().toStdString();
        EXPECT_TRUE(M[QStringLiteral("envelope")][QStringLiteral("tls")].toBool());
        EXPECT_TRUE(M[QStringLiteral("envelope")][QStringLiteral("authenticated")].toBool());
        const QString Subject = M[QStringLiteral("subject")].toString();
        if (Subject.contains(QLatin1String("quota")))
            Quota = M;
        else if (M[QStringLiteral("type")].toString() == QLatin1String("multipart/alternative"))
            Daily = M;
        else
            Weekly = M;
    }
    ASSERT_FALSE(Quota.isEmpty());
    ASSERT_FALSE(Daily.isEmpty());
    ASSERT_FALSE(Weekly.isEmpty());

    // The warning: to both recipients from the first, subject up to the first full stop.
    const QJsonArray Both = {QStringLiteral("admin@example.test"),
                             QStringLiteral("ops@example.test")};
    EXPECT_EQ(Quota[QStringLiteral("envelope")][QStringLiteral("from")].toString(),
              QLatin1String("admin@example.test"));
    EXPECT_EQ(Quota[QStringLiteral("envelope")][QStringLiteral("to")].toArray(), Both);
    // The envelope holds the addresses given to the server, this one those of the header; both
    // must survive the quoted comma, in the same order.
    EXPECT_EQ(Quota[QStringLiteral("to")].toArray(), Both);
    const QString QuotaSubject = Quota[QStringLiteral("subject")].toString();
    // The percentage depends on today's day number, since a day's traffic follows Day % 7, so only
    // the text around it is checked.
    EXPECT_TRUE(
        QuotaSubject.startsWith(QStringLiteral("[%1] Your quota has been used by ").arg(Host)))
        << QuotaSubject.toStdString();
    EXPECT_TRUE(QuotaSubject.endsWith(QLatin1Char('%'))) << QuotaSubject.toStdString();
    EXPECT_EQ(Quota[QStringLiteral("type")].toString(), QLatin1String("text/plain"));
    const QString QuotaText = QString::fromUtf8(Data(Part(Quota, QStringLiteral("text/plain"))));
    // This sentence is not in the subject, so finding it shows that the body was not shortened
    // along with it.
    EXPECT_TRUE(
        QuotaText.contains(QLatin1String("Please choose 'Quota' from the popup menu for details.")))
        << QuotaText.toStdString();

    // The daily report: HTML as an alternative of the short text.
    EXPECT_EQ(Daily[QStringLiteral("envelope")][QStringLiteral("to")].toArray(), Both);
    EXPECT_EQ(Daily[QStringLiteral("subject")].toString(),
              QStringLiteral("[%1] Tallbex Reports").arg(Host));
    EXPECT_EQ(QString::fromUtf8(Data(Part(Daily, QStringLiteral("text/plain")))),
              QStringLiteral("Tallbex Reports\r\nDaily\r\n\r\n") + Host);
    const QJsonObject HTML = Part(Daily, QStringLiteral("text/html"));
    EXPECT_EQ(HTML[QStringLiteral("filename")].toString(), QLatin1String("Tallbex.htm"));
    // Compared byte for byte; this works because the usage rows do not change between the mail and
    // this run of the tool.
    EXPECT_EQ(Data(HTML), ReportCli(QStringLiteral("day"), QStringLiteral("html")));
    // Two empty documents would also be equal, so a known phrase is required as well.
    EXPECT_TRUE(Data(HTML).contains("This month"));

    // The weekly report: a CSV attachment to one recipient.
    EXPECT_EQ(Weekly[QStringLiteral("envelope")][QStringLiteral("to")].toArray(),
              QJsonArray{QStringLiteral("ops@example.test")});
    EXPECT_EQ(Weekly[QStringLiteral("type")].toString(), QLatin1String("multipart/mixed"));
    const QJsonObject CSV = Part(Weekly, QStringLiteral("text/csv"));
    EXPECT_EQ(CSV[QStringLiteral("filename")].toString(), QLatin1String("Tallbex.csv"));
    EXPECT_EQ(CSV[QStringLiteral("disposition")].toString(), QLatin1String("attachment"));
    const QByteArray Sheet = Data(CSV);
    EXPECT_EQ(Sheet, ReportCli(QStringLiteral("week"), QStringLiteral("csv")));
    // Users alternate by day, so both names show that the sheet covers more than one day.
    EXPECT_TRUE(Sheet.contains("alice") && Sheet.contains("bob")) << Sheet.toStdString();

    // The periods are recorded in ISO form; a new start sends nothing again.
    const QString LastRuns = Sqlite3(File(), QStringLiteral("SELECT VALUE FROM config WHERE "
                                                            "SECTION = 'AutoReports' AND PARAM "
                                                            "LIKE 'LastRun-%' ORDER BY PARAM"));
    // One line per report. Sqlite3() trims the final line break, which would otherwise add an
    // empty third piece.
    EXPECT_EQ(LastRuns.split(QLatin1Char('\n')).size(), 2);
    EXPECT_FALSE(LastRuns.contains(QLatin1String("1899"))) << LastRuns.toStdString();
    // The server keeps the first run's three messages, so 4 is reached only if something is sent
    // again. Otherwise the loop runs to its limit, and the extra wait after it still catches a
    // late mail.
    const QString Again = RunResident(4, 5000);
    EXPECT_EQ(Server.Messages().size(), 3) << Again.toStdString();
}

} // namespace
