/*
 * Checks how the options get from the global OptionValues into the config table and back, with a
 * real database file in a temporary folder. A test typically changes OptionValues or, through the
 * separate sqlite3 tool, the stored rows, then calls Save or Load and compares the other side.
 * Clock, secret key and default locale are process-wide and are set or restored by the fixture, so
 * dates and encrypted values do not depend on the machine. The later tests add the legacy settings
 * file, which is migrated into the same table.
 */
#include "core/ConfigStore.h"

#include "TestUtil.h"
#include "core/DateTimeText.h"
#include "core/Language.h"
#include "core/Protect.h"
#include "core/SQLiteDB.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

using TRows = QMap<QString, QString>; // "Section/Key" -> VALUE

// Walks the key table in order and gives a pointer into it, or null for an unknown name. Step rows
// are passed over, as they are not keys with a stored value.
const TConfigKey* FindKey(const QString& Section, const QString& Key)
{
    for (const TConfigKey& Row : ConfigKeys())
        if (Row.Kind != TKeyKind::kStep && Row.Section == Section && Row.Key == Key)
            return &Row;
    return nullptr;
}

// Reads the value in memory, not the stored one. A misspelt name fails the test and gives an
// invalid QVariant instead of following a null pointer.
QVariant ValueOf(const QString& Section, const QString& Key)
{
    const TConfigKey* Row = FindKey(Section, Key);
    EXPECT_NE(Row, nullptr) << qPrintable(Section + u'/' + Key);
    return Row ? Row->Get(OptionValues) : QVariant();
}

class ConfigStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // Defaults and expiry rules count from the current day. With the fake clock the expected
        // dates can be written down as constants.
        SetCurrentClock(&FClock);
        // Keeps the key for secrets in the test's folder and off the user's key store. The former
        // backend is held in FSavedBackend until TearDown.
        FSavedBackend = SetSecretBackend(
            std::make_unique<TFileKeySecrets>(FDir.filePath(QStringLiteral("secret.key"))));
        FDB = std::make_unique<TSQLiteDB>(DBFile(), true);
        TDBLock Lock(*FDB);
        // In WAL mode the sqlite3 tool can read the file while FDB stays open, which Rows() relies
        // on. It is also why one test looks into the -wal file for secrets.
        FDB->ExecSQL(QStringLiteral("PRAGMA journal_mode=WAL"));
    }
    // The database is closed first, while backend and clock are still in place. The clock must be
    // unset before FClock is destroyed, as only its address was handed over, and the locale is
    // reset because some tests change it.
    void TearDown() override
    {
        FDB.reset();
        SetSecretBackend(std::move(FSavedBackend));
        SetCurrentClock(nullptr);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    QString DBFile() const { return FDir.filePath(QStringLiteral("Tallbex.db")); }
    QDate Today() const { return FClock.Now().date(); }

    // Fills the global OptionValues and returns the stored language. The default geometry has no
    // screens, so a stored graph position is taken as it is; tests of that rule pass their own
    // desktop.
    QString Load(const TDesktopGeometry& Desktop = TDesktopGeometry())
    {
        QString Language;
        LoadConfig(csDatabase, FDB.get(), Language, Desktop);
        return Language;
    }
    // With no language given, SaveConfig settles what is stored; after SetCurrLang it is the
    // language in use, as the last test shows.
    void Save(const QString& Language = QString()) { SaveConfig(csDatabase, FDB.get(), Language); }

    // The table as the sqlite3 tool sees it.
    TRows Rows()
    {
        TRows Result;
        // Puts key and value on one line with a tab between, for example "Main/IgnoreLAN", tab,
        // "0". A value with a line feed would be torn apart, so the tests store none.
        const QString Out =
            Sqlite3(DBFile(), QStringLiteral("SELECT SECTION || '/' || PARAM || char(9) || VALUE "
                                             "FROM config;"));
        for (const QString& Line : Out.split(u'\n', Qt::SkipEmptyParts)) {
            // Splits at the first tab, so a value may itself contain tabs. The map sorts by key,
            // which makes two readings comparable whatever order the rows come in.
            const qsizetype Tab = Line.indexOf(u'\t');
            Result.insert(Line.left(Tab), Line.mid(Tab + 1));
        }
        return Result;
    }
    // Writes past the program, as another tool would, so the value reaches OptionValues at the
    // next Load. Quotes in Value are doubled for SQL; Section and Key are inserted as they are and
    // must not contain any.
    void Store(const QString& Section, const QString& Key, const QString& Value)
    {
        Sqlite3(DBFile(),
                QStringLiteral("INSERT OR REPLACE INTO config VALUES ('%1', '%2', '%3');")
                    .arg(Section, Key, QString(Value).replace(u'\'', QStringLiteral("''"))));
    }

    TOptionsGuard FGuard;
    // Declared before FDB, so that on destruction the database object goes before the folder with
    // its file.
    QTemporaryDir FDir;
    TFakeClock FClock;
    std::unique_ptr<TSecretBackend> FSavedBackend;
    std::unique_ptr<TSQLiteDB> FDB;
};

// The settings of a first start: loading from an empty table gives the defaults, and saving writes
// them out. Key names are checked first as a whole, then chosen values in their stored form.
TEST_F(ConfigStoreTest, FreshDatabaseHoldsEveryKeyWithItsDefault)
{
    EXPECT_TRUE(Load().isEmpty()); // no language yet: a first start
    Save();
    const TRows Stored = Rows();

    // Every key of the table is written, and nothing else but the list keys.
    QStringList Expected{
        QStringLiteral("Main/DialLaunchApps"), QStringLiteral("Main/UserLanguage"),
        QStringLiteral("ConnMon/Count"),       QStringLiteral("IgnoreRange/Count"),
        QStringLiteral("IgnoreRangeV6/Count"), QStringLiteral("SyncWith/Count"),
        QStringLiteral("GWCache/Count"),       QStringLiteral("AutoReports/Count")};
    // The default lists are not empty, so their numbered entries are written too: three hosts here
    // and five address ranges below.
    for (int I = 0; I < 3; ++I)
        Expected << QStringLiteral("ConnMon/HostName-%1").arg(I);
    for (int I = 0; I < 5; ++I)
        Expected << QStringLiteral("IgnoreRange/RangeFrom-%1").arg(I)
                 << QStringLiteral("IgnoreRange/RangeTo-%1").arg(I);
    // Rows marked LoadOnly are read but not written, and steps have no value, so neither may
    // appear in the table.
    for (const TConfigKey& Row : ConfigKeys())
        if (Row.Kind != TKeyKind::kStep && !Row.LoadOnly)
            Expected << Row.Section + u'/' + Row.Key;
    QStringList Actual = Stored.keys();
    Expected.sort();
    Actual.sort();
    // Comparing the two sorted lists catches a missing key as well as an extra one, so a new list
    // key has to be added to Expected above.
    EXPECT_EQ(Actual, Expected);

    const QString Today = QString::number(DayNumber(this->Today()));
    const struct
    {
        const char* Key;
        QString Value;
    } Cases[] = {
        {"IgnoreRange/Count", QStringLiteral("5")},
        {"IgnoreRange/RangeFrom-0", QStringLiteral("167772160")},   // 10.0.0.0
        {"IgnoreRange/RangeTo-0", QStringLiteral("184549375")},     // 10.255.255.255
        {"IgnoreRange/RangeFrom-1", QStringLiteral("-1408237568")}, // 172.16.0.0
        {"IgnoreRange/RangeTo-1", QStringLiteral("-1407188993")},   // 172.31.255.255
        {"IgnoreRange/RangeFrom-2", QStringLiteral("-1062731776")}, // 192.168.0.0
        {"IgnoreRange/RangeTo-2", QStringLiteral("-1062666241")},   // 192.168.255.255
        {"IgnoreRange/RangeFrom-3", QStringLiteral("-1442971648")}, // 169.254.0.0
        {"IgnoreRange/RangeTo-3", QStringLiteral("-1442906113")},   // 169.254.255.255
        {"IgnoreRange/RangeFrom-4", QStringLiteral("-536870912")},  // 224.0.0.0
        {"IgnoreRange/RangeTo-4", QStringLiteral("-268435457")},    // 239.255.255.255
        {"IgnoreRangeV6/Count", QStringLiteral("0")},
        {"ConnMon/Count", QStringLiteral("3")},
        {"Main/InterfaceGuid", QStringLiteral("{4FC25329-DAFD-49A9-9B80-8F203252ADE0}")},
        {"Main/UserPass", QString()},
        {"Main/UserLanguage", QString()},
        {"Main/SyncBroadcastAddress", QStringLiteral("-1")},
        {"Main/RouterAddr", QStringLiteral("0")},
        {"Main/GradientColor", QStringLiteral("16777215")},
        {"Main/EnableGridLines", QStringLiteral("1")},
        {"Main/IgnoreLAN", QStringLiteral("0")},
        {"Main/TrayIconHoverMode", QStringLiteral("0")},
        {"Main/MaxMeanSamples", QStringLiteral("5")},
        {"Usage/UsageAdjustment", QStringLiteral("1")},
        {"Usage/StackedChart", QStringLiteral("-1")},
        {"Usage/WeekStartsOn", QStringLiteral("7")}, // the tests run as en_US: Sunday
        {"Usage/GeneralRightPaneMode", QStringLiteral("5")},
        {"Advanced/OnPeakColor", QStringLiteral("7265530")},
        {"Quota/QuotaNextNotify", QStringLiteral("2026-03-11 10:30:00")},
        {"Quota/QuotaOverusePercentage", QStringLiteral("80")},
        {"Graph/Left", QStringLiteral("815")}, // 1920 / 2 - 290 / 2
        {"Graph/Top", QStringLiteral("483")},  // 1080 / 2 - 114 / 2
        {"Graph/ColorDataBoth", QStringLiteral("36095")},
        {"Totals/CustomDateFrom", QString::number(DayNumber(QDate(2026, 2, 11)))},
        {"Totals/CustomDateTo", Today},
        {"AutoUpdate/LastAutoCheckDate", Today},
        {"AutoUpdate/QueryForAutoCheck", QStringLiteral("1")},
        {"Ping/TimeOut", QStringLiteral("1000")},
        {"Notifications/NotifyConditionAmountUnit", QStringLiteral("1")},
        {"GWCache/Count", QStringLiteral("0")},
        {"AutoReports/Count", QStringLiteral("0")},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Stored.value(QString::fromLatin1(C.Key), QStringLiteral("<missing>")), C.Value)
            << C.Key;

    // The protected defaults are stored, but not as they read.
    for (const char* Key : {"Main/RouterCommunity", "Main/RouterConnString"}) {
        const QString Value = Stored.value(QString::fromLatin1(Key));
        EXPECT_FALSE(Value.isEmpty()) << Key;
        EXPECT_FALSE(Value.contains(QLatin1String("public")) ||
                     Value.contains(QLatin1String("noAuthNoPriv")))
            << Key;
    }
    // Protection concerns the stored text alone; in memory the value stays readable after the
    // save.
    EXPECT_EQ(OptionValues.RouterCommunity, QStringLiteral("public"));
    EXPECT_EQ(OptionValues.ConnMonHosts, DefaultConnMonHosts());
    // 3 is not a config source, and the store has to refuse it instead of falling back to one of
    // the real ones.
    EXPECT_THROW(OpenConfigStore(static_cast<TConfigSource>(3), FDB.get()), EAssertionFailed);
}

// Every value set away from its default comes back after a save and a load.
TEST_F(ConfigStoreTest, SaveThenLoadRoundTripsEveryKey)
{
    // Starts from the defaults, so that each new value below can be chosen to differ from them.
    Load();
    // Keyed by the address of the table row. These pointers are used again after the save and the
    // load, so the key table has to stay in place meanwhile.
    QMap<const TConfigKey*, QVariant> Expected;
    for (const TConfigKey& Row : ConfigKeys()) {
        if (Row.Kind == TKeyKind::kStep || Row.LoadOnly)
            continue;
        const QVariant Old = Row.Get(OptionValues);
        QVariant New;
        switch (Row.Kind) {
        case TKeyKind::kString:
            // A plain password would be hashed by the save and so come back different; a hash is
            // kept as it is. The other strings carry a comma, both kinds of quote and a letter
            // outside ASCII to test the quoting.
            New = Row.Protection == TProtection::prPassword
                      ? HashPassword(QStringLiteral("pw"), 1000)
                      : QStringLiteral("x-%1, \"ü\" '").arg(Row.Key);
            break;
        case TKeyKind::kInteger:
            // One step up, or one down where that would pass the maximum: a key at 1 with Max 1
            // becomes 0. The value must stay in range, or the load would put the default back.
            New = Old.toInt() + 1 <= Row.Max ? Old.toInt() + 1 : Old.toInt() - 1;
            break;
        case TKeyKind::kBoolean:
            New = !Old.toBool();
            break;
        case TKeyKind::kFloat:
            // A quarter is exact in binary, so 1.25 can be compared for equality after its way
            // through text.
            New = Old.toDouble() + 0.25;
            break;
        case TKeyKind::kDateTime:
            // Fifty hours move both parts of the value: 2026-03-11 10:30 becomes 2026-03-09 08:30,
            // so a lost date or a lost time would show.
            New = Old.toDateTime().addSecs(-50 * 3600);
            break;
        case TKeyKind::kStep:
            break;
        }
        // A value equal to the default would pass the comparison later even if it had never been
        // stored.
        ASSERT_NE(New, Old) << qPrintable(Row.Key);
        Row.Set(OptionValues, New);
        Expected.insert(&Row, New);
    }
    // A reference to the global and not a copy: after the reset and the load below, O shows the
    // values just read.
    TOptionValues& O = OptionValues;
    O.ColumnLayouts = {{QStringLiteral("ReportForm.DialupList.Column-2"), 133}};
    O.ConnMonHosts = {QStringLiteral("a.example"), QStringLiteral("b.example")};
    // One range of each family, because they are stored as separate lists. The IPv4 range comes
    // first, since the load puts IPv6 ranges after the IPv4 ones and the order is compared.
    const TIPAddrPairList Ranges{{IPv4FromHostOrder(0x0A010000u), IPv4FromHostOrder(0x0A01FFFFu)},
                                 {ParseAddress(QStringLiteral("fe80::")),
                                  ParseAddress(QStringLiteral("fe80::ffff:ffff:ffff:ffff"))}};
    O.IgnoreRanges = Ranges;
    // The entries go into one comma-separated text, so a space, a comma and a quote inside them
    // test that they come apart again correctly.
    O.DialLaunchApps = {QStringLiteral("/usr/bin/app one"), QStringLiteral("x,y"),
                        QStringLiteral("q\"r"), QStringLiteral("plain")};
    const TIPAddr Peer = ParseAddress(QStringLiteral("192.168.1.20"));
    O.SyncHosts = {{Peer, QStringLiteral("192.168.1.20")}};
    // Three days since the last use is well inside the 30 days after which a gateway is forgotten
    // at load.
    O.GWCache = {
        {false, QStringLiteral("Home"), QStringLiteral("00:11:22:33:44:55"), Today().addDays(-3)}};
    O.AutoReports = {
        {QUuid::createUuid(), 1, 1, 1, QStringLiteral("reports/r.txt"), Today().addDays(-1)},
        {QUuid::createUuid(), 0, 0, 0, QString(), DateOfDayNumber(0)}};
    // A copy, taken before the global is saved and reset, to compare with the lists that come
    // back.
    const TOptionValues Set = O;
    Save(QStringLiteral("Deutsch"));

    // Wipes the values in memory, so that what is compared below can come from the database alone.
    OptionValues = TOptionValues();
    EXPECT_EQ(Load(), QStringLiteral("Deutsch"));
    for (auto It = Expected.cbegin(); It != Expected.cend(); ++It)
        EXPECT_EQ(It.key()->Get(OptionValues), It.value())
            << qPrintable(It.key()->Section + u'/' + It.key()->Key);
    EXPECT_EQ(O.UserLanguage, QStringLiteral("Deutsch"));
    EXPECT_EQ(O.ColumnLayouts, Set.ColumnLayouts);
    EXPECT_EQ(O.ConnMonHosts, Set.ConnMonHosts);
    EXPECT_EQ(O.IgnoreRanges, Ranges);
    EXPECT_EQ(O.DialLaunchApps, Set.DialLaunchApps);
    EXPECT_EQ(O.SyncHosts, Set.SyncHosts);
    EXPECT_EQ(O.GWCache, Set.GWCache);
    EXPECT_EQ(O.AutoReports, Set.AutoReports);
    EXPECT_EQ(O.NotifyActions, 0x3Fu);

    // The stored forms other programs might read.
    const TRows Stored = Rows();
    // The octets 192, 168, 1 and 20 are read from the low end: 0x1401A8C0 is 335653056. The
    // ignored ranges use the opposite order, so the two forms must not be mixed up.
    EXPECT_EQ(Stored.value(QStringLiteral("SyncWith/Computer-0")),
              QStringLiteral("335653056")); // C0 A8 01 14, first octet low
    EXPECT_EQ(Stored.value(QStringLiteral("IgnoreRangeV6/RangeV6To-0")),
              QStringLiteral("fe80::ffff:ffff:ffff:ffff"));
    // Entries with a space, comma or quote are put in quotes and an inner quote is doubled, so q"r
    // becomes "q""r"; a plain word stays bare.
    EXPECT_EQ(Stored.value(QStringLiteral("Main/DialLaunchApps")),
              QStringLiteral("\"/usr/bin/app one\",\"x,y\",\"q\"\"r\",plain"));
    // The identifier is stored in braces and in upper case, while QUuid writes lower case, hence
    // toUpper() on the expected side.
    EXPECT_EQ(Stored.value(QStringLiteral("AutoReports/ID-0")),
              Set.AutoReports[0].ID.toString().toUpper());
    EXPECT_EQ(Stored.value(QStringLiteral("GWCache/LastUse-0")),
              Today().addDays(-3).toString(Qt::ISODate));
    EXPECT_EQ(Stored.value(QStringLiteral("Usage/UsageAdjustment")), QStringLiteral("1.25"));
}

// How stored text is taken when it is not what Save would write: other notations that are
// accepted, and the default for what is unreadable or out of range.
TEST_F(ConfigStoreTest, ReadingRules)
{
    // This load and save put a row for the ordinary keys into the table, so each case below
    // changes one value among otherwise healthy ones.
    Load();
    Save();
    // Hexadecimal is accepted with either letter case, but "0x" without digits is not a number. A
    // boolean is true for any number but 0, and text such as "abc" gives that key's own default:
    // false for SwapInOut, true for EnableGridLines.
    const struct
    {
        const char* Section;
        const char* Key;
        const char* Stored;
        QVariant Expected;
    } Cases[] = {
        {"Main", "MaxMeanSamples", "0x1F", 31},
        {"Main", "MaxMeanSamples", "0X1f", 31},
        {"Main", "MaxMeanSamples", "abc", 5},
        {"Main", "MaxMeanSamples", "0x", 5},
        {"Main", "MaxMeanSamples", "", 5},
        {"Main", "MaxMeanSamples", "0", 5}, // below its range
        {"Main", "GradientColor", "0xff", 255},
        {"Main", "SyncBroadcastAddress", "4294967295", -1}, // written unsigned elsewhere
        {"Main", "SwapInOut", "2", true},
        {"Main", "SwapInOut", "abc", false},
        {"Main", "EnableGridLines", "abc", true},
        {"Main", "EnableGridLines", "0", false},
        {"Main", "TrayIconMode", "9", 0},
        {"Main", "VolumeUnit", "9", 0},
        {"Usage", "NumberOfDecimals", "-1", 0},
        {"Usage", "WeekStartsOn", "0", 7}, // en_US: Sunday
        {"Usage", "WeekStartsOn", "1", 1},
        {"Usage", "MonthStartsOn", "40", 1},
        {"Usage", "UsageAdjustment", "-2", 1.0},
        {"Usage", "UsageAdjustment", "nan", 1.0},
        {"Quota", "SlidingWindowHours", "0", 0}, // the current hour only
        {"Quota", "SlidingWindowHours", "-1", 24},
        {"Quota", "QuotaNextNotify", "yesterday", FClock.Now()},
        {"Quota", "QuotaNextNotify", "2026-01-02", QDateTime(QDate(2026, 1, 2), QTime(0, 0))},
    };
    // Earlier cases stay in the table. That does no harm, as each one checks just its own key and
    // a later case for the same key replaces the row.
    for (const auto& C : Cases) {
        Store(QString::fromLatin1(C.Section), QString::fromLatin1(C.Key),
              QString::fromLatin1(C.Stored));
        Load();
        EXPECT_EQ(ValueOf(QString::fromLatin1(C.Section), QString::fromLatin1(C.Key)), C.Expected)
            << C.Section << "/" << C.Key << " = \"" << C.Stored << "\"";
    }

    // The hover mode's default follows the click mode just read.
    Sqlite3(DBFile(), QStringLiteral("DELETE FROM config WHERE PARAM = 'TrayIconHoverMode';"));
    // One deletion serves all four rounds because Load does not write the row back. If it did, the
    // hover mode of the first round, 4, would still be read in the second.
    for (const auto& [Click, Hover] : {std::pair{4, 4}, {3, 3}, {6, 3}, {2, 2}}) {
        Store(QStringLiteral("Main"), QStringLiteral("TrayIconMode"), QString::number(Click));
        Load();
        EXPECT_EQ(OptionValues.TrayIconHoverMode, Hover) << "TrayIconMode " << Click;
    }

    // Damaged list entries are left out, the rest of the list stays: a report
    // without an identifier, or of a period, output or format that does not
    // exist (-1 among them).
    Store(QStringLiteral("AutoReports"), QStringLiteral("Count"), QStringLiteral("8"));
    Store(QStringLiteral("AutoReports"), QStringLiteral("ID-0"), QStringLiteral("{not-a-guid}"));
    // The one good report. Its period, output and format are not stored at all, which has to be
    // accepted, unlike a code that is stored but wrong.
    Store(QStringLiteral("AutoReports"), QStringLiteral("ID-1"),
          QStringLiteral("{4FC25329-DAFD-49A9-9B80-8F203252ADE0}"));
    // For each field the values just outside its range: periods run from 0 to 2, outputs and
    // formats from 0 to 1.
    const std::pair<const char*, const char*> BadCodes[] = {{"Period-", "-1"}, {"Period-", "3"},
                                                            {"Output-", "-1"}, {"Output-", "2"},
                                                            {"Format-", "-1"}, {"Format-", "2"}};
    // Entries 2 to 7, which with the two above make the stored Count of 8. Each has a valid
    // identifier, so the bad code alone can be what drops it.
    for (int I = 0; I < 6; ++I) {
        Store(QStringLiteral("AutoReports"), QStringLiteral("ID-%1").arg(I + 2),
              QUuid::createUuid().toString(QUuid::WithBraces));
        Store(QStringLiteral("AutoReports"),
              QString::fromLatin1(BadCodes[I].first) + QString::number(I + 2),
              QString::fromLatin1(BadCodes[I].second));
    }
    Store(QStringLiteral("IgnoreRangeV6"), QStringLiteral("Count"), QStringLiteral("2"));
    Store(QStringLiteral("IgnoreRangeV6"), QStringLiteral("RangeV6From-0"),
          QStringLiteral("fe80::zz"));
    // The upper end is valid here; one unreadable end is enough to lose the pair. The second pair
    // is whole and must survive the loss of the first.
    Store(QStringLiteral("IgnoreRangeV6"), QStringLiteral("RangeV6To-0"),
          QStringLiteral("fe80::1"));
    Store(QStringLiteral("IgnoreRangeV6"), QStringLiteral("RangeV6From-1"),
          QStringLiteral("fd00::"));
    Store(QStringLiteral("IgnoreRangeV6"), QStringLiteral("RangeV6To-1"),
          QStringLiteral("fd00::ff"));
    Load();
    ASSERT_EQ(OptionValues.AutoReports.size(), 1);
    // The survivor was entry 1 and is now at index 0: the list closes up over what was left out.
    EXPECT_EQ(OptionValues.AutoReports[0].ID,
              QUuid::fromString(QStringLiteral("{4FC25329-DAFD-49A9-9B80-8F203252ADE0}")));
    ASSERT_EQ(OptionValues.IgnoreRanges.size(), 6); // the five defaults and the good IPv6 range
    EXPECT_EQ(OptionValues.IgnoreRanges[5].FLo, ParseAddress(QStringLiteral("fd00::")));
}

// A number whose meaning cannot be negative (an allowance, a count, a time,
// a colour, a code) reads a stored -1 as out of range: the default, as the
// quota's allowances show most plainly (used as is, -1 made a quota "used by
// 100 %"). Only positions, offsets, bit sets and addresses are signed.
TEST_F(ConfigStoreTest, NegativeNumbersLoadAsTheDefaultUnlessTheKeyIsSigned)
{
    // Keys whose -1 is a real value. A new signed number has to be added here, or the loop below
    // will expect its default instead.
    const QStringList Signed{
        QStringLiteral("Advanced/TZOffSetMins"), QStringLiteral("Usage/StackedChart"),
        QStringLiteral("Main/RouterAddr"), QStringLiteral("Main/SyncBroadcastAddress"),
        QStringLiteral("Main/RasCheckPingAddress")};
    // Signed too, but a position off the desktop is moved by a rule of its own.
    const QStringList Positions{QStringLiteral("Graph/Left"), QStringLiteral("Graph/Top")};
    Load();
    Save();
    // A copy, since the next Load overwrites the global with the values read from the damaged
    // table.
    const TOptionValues Defaults = OptionValues;
    // Every number at -1 at once, as a damaged or hand-edited table has them.
    std::vector<const TConfigKey*> Numbers;
    // Gathered into one text so that sqlite3 is started once for all the updates and not once for
    // each key.
    QString Statements;
    for (const TConfigKey& Row : ConfigKeys()) {
        if ((Row.Kind != TKeyKind::kInteger && Row.Kind != TKeyKind::kFloat) ||
            Positions.contains(Row.Section + u'/' + Row.Key))
            continue;
        Numbers.push_back(&Row);
        Statements += QStringLiteral("UPDATE config SET VALUE = '-1' WHERE SECTION = '%1' AND "
                                     "PARAM = '%2';")
                          .arg(Row.Section, Row.Key);
    }
    // Makes sure the loop really picked the numbers; with an empty list the checks below would
    // pass without testing anything.
    EXPECT_GT(Numbers.size(), 70u);
    Sqlite3(DBFile(), Statements);
    Load();
    for (const TConfigKey* Row : Numbers) {
        const QString Name = Row->Section + u'/' + Row->Key;
        if (Signed.contains(Name))
            EXPECT_EQ(Row->Get(OptionValues).toDouble(), -1) << qPrintable(Name);
        else
            EXPECT_EQ(Row->Get(OptionValues), Row->Get(Defaults)) << qPrintable(Name);
    }
    // States the result as a plain number as well, so that the test does not rest on the
    // comparison with the copied defaults alone.
    EXPECT_EQ(OptionValues.OnPeakAllowance, 0);
    EXPECT_EQ(OptionValues.OffPeakAllowance, 0);
}

TEST_F(ConfigStoreTest, FloatsAndDatesReadAcrossLocales)
{
    const QLocale German(QLocale::German, QLocale::Germany),
        American(QLocale::English, QLocale::UnitedStates);
    Load();
    // Both directions are needed: text in the writer's form could fail under one reader and be
    // misread under the other.
    for (const auto& [Writer, Reader] : {std::pair{German, American}, {American, German}}) {
        QLocale::setDefault(Writer);
        OptionValues.UsageAdjustment = 1.5;
        OptionValues.QuotaNextNotify = QDateTime(QDate(2026, 12, 24), QTime(18, 5, 7));
        Save();
        // The stored form does not follow the locale: a decimal point and the year first, under
        // German as under American settings.
        EXPECT_EQ(Rows().value(QStringLiteral("Usage/UsageAdjustment")), QStringLiteral("1.5"));
        EXPECT_EQ(Rows().value(QStringLiteral("Quota/QuotaNextNotify")),
                  QStringLiteral("2026-12-24 18:05:07"));
        QLocale::setDefault(Reader);
        // Clears the values just saved, or they would satisfy the checks even if nothing had been
        // read.
        OptionValues = TOptionValues();
        Load();
        EXPECT_EQ(OptionValues.UsageAdjustment, 1.5) << qPrintable(Writer.name());
        EXPECT_EQ(OptionValues.QuotaNextNotify, QDateTime(QDate(2026, 12, 24), QTime(18, 5, 7)));
    }

    // Values an older version wrote in the German form still read under German.
    QLocale::setDefault(German);
    // "1,25" is not in the stored form used now, so it is read by the rules of the current locale,
    // where the comma is the decimal sign.
    Store(QStringLiteral("Usage"), QStringLiteral("UsageAdjustment"), QStringLiteral("1,25"));
    // The year has two digits here and must land in 2026, not 1926. The same date with four digits
    // is tried below.
    Store(QStringLiteral("Quota"), QStringLiteral("QuotaNextNotify"),
          QStringLiteral("12.03.26 08:15"));
    Load();
    EXPECT_EQ(OptionValues.UsageAdjustment, 1.25);
    EXPECT_EQ(OptionValues.QuotaNextNotify, QDateTime(QDate(2026, 3, 12), QTime(8, 15)));
    Store(QStringLiteral("Quota"), QStringLiteral("QuotaNextNotify"),
          QStringLiteral("12.03.2026 08:15"));
    Load();
    EXPECT_EQ(OptionValues.QuotaNextNotify, QDateTime(QDate(2026, 3, 12), QTime(8, 15)));
}

TEST_F(ConfigStoreTest, ListsAndPositionsAtLoad)
{
    Load();
    OptionValues.ConnMonHosts = {QStringLiteral("a.example")};
    // The second pair starts as IPv4 and ends as IPv6. It fits neither of the two stored lists, so
    // the counts below are 1 and 0.
    OptionValues.IgnoreRanges = {
        {IPv4FromHostOrder(0x0A000000u), IPv4FromHostOrder(0x0A0000FFu)},
        // mixed families: cannot be stored, left out
        {IPv4FromHostOrder(0x0A000000u), ParseAddress(QStringLiteral("fe80::1"))}};
    // Three identifiers, so that it can be told which report is left after the middle one is
    // removed.
    const QUuid A = QUuid::createUuid(), B = QUuid::createUuid(), C = QUuid::createUuid();
    OptionValues.AutoReports = {{A, 0, 0, 0, {}, DateOfDayNumber(0)},
                                {B, 0, 0, 0, {}, DateOfDayNumber(0)},
                                {C, 0, 0, 0, {}, DateOfDayNumber(0)}};
    Save();
    Load();
    EXPECT_EQ(OptionValues.IgnoreRanges.size(), 1);
    EXPECT_EQ(Rows().value(QStringLiteral("IgnoreRange/Count")), QStringLiteral("1"));
    EXPECT_EQ(Rows().value(QStringLiteral("IgnoreRangeV6/Count")), QStringLiteral("0"));

    // A shrunk list keeps its old keys, but Count bounds the read.
    OptionValues.AutoReports.removeAt(1);
    Save();
    const TRows Stored = Rows();
    EXPECT_EQ(Stored.value(QStringLiteral("AutoReports/Count")), QStringLiteral("2"));
    // The third report's row is still there, now as a leftover. Reading on until a key is missing
    // would bring it back, which is why Count decides.
    EXPECT_TRUE(Stored.contains(QStringLiteral("AutoReports/ID-2")));
    Load();
    ASSERT_EQ(OptionValues.AutoReports.size(), 2);
    // After B is removed C moves up, so ID-1 has been overwritten with C while ID-2 still holds it
    // too.
    EXPECT_EQ(OptionValues.AutoReports[1].ID, C);

    // Count 0: the user emptied the list, the defaults come back.
    Store(QStringLiteral("IgnoreRange"), QStringLiteral("Count"), QStringLiteral("0"));
    Store(QStringLiteral("ConnMon"), QStringLiteral("Count"), QStringLiteral("0"));
    Load();
    EXPECT_EQ(OptionValues.IgnoreRanges, DefaultIgnoreRanges());
    EXPECT_EQ(OptionValues.ConnMonHosts, DefaultConnMonHosts());

    // A past custom range moves forward by whole multiples of its length.
    const int Today = DayNumber(this->Today());
    // From day -16 to day -10 is seven days. One step of seven gives -9 to -3, still in the past;
    // two steps give -2 to 4, the first range that takes in today.
    Store(QStringLiteral("Totals"), QStringLiteral("CustomDateFrom"), QString::number(Today - 16));
    Store(QStringLiteral("Totals"), QStringLiteral("CustomDateTo"), QString::number(Today - 10));
    Load();
    EXPECT_EQ(OptionValues.CustomDateFrom, Today - 2);
    EXPECT_EQ(OptionValues.CustomDateTo, Today + 4);

    // Gateways unused for 30 days are forgotten.
    Store(QStringLiteral("GWCache"), QStringLiteral("Count"), QStringLiteral("2"));
    // The two gateways lie on either side of the limit: 29 days without use is kept, 30 is
    // dropped. Their addresses end in the number of days.
    Store(QStringLiteral("GWCache"), QStringLiteral("MAC-0"), QStringLiteral("00:00:00:00:00:29"));
    Store(QStringLiteral("GWCache"), QStringLiteral("LastUse-0"),
          this->Today().addDays(-29).toString(Qt::ISODate));
    Store(QStringLiteral("GWCache"), QStringLiteral("MAC-1"), QStringLiteral("00:00:00:00:00:30"));
    Store(QStringLiteral("GWCache"), QStringLiteral("LastUse-1"),
          this->Today().addDays(-30).toString(Qt::ISODate));
    Load();
    ASSERT_EQ(OptionValues.GWCache.size(), 1);
    EXPECT_EQ(OptionValues.GWCache[0].MAC, QStringLiteral("00:00:00:00:00:29"));
    // No row for this field was stored, so a gateway counts as enabled unless the table says
    // otherwise.
    EXPECT_TRUE(OptionValues.GWCache[0].Enabled);

    // A graph position off every screen is centred on the primary screen;
    // one on a second screen stays. Without screens nothing is moved.
    TDesktopGeometry Desktop;
    // A second, larger screen to the right of the first, so the desktop reaches from x 0 to 4479
    // and is taller on its right side.
    Desktop.Screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    // 5000 is right of both screens, -400 left of them, and 2000 below; these go to the centre,
    // 815 and 483, as on a first start. 1800, 1000 lies on the first screen and 3000, 1300 on the
    // second, so both stay.
    for (const auto& [Left, Top, WantLeft, WantTop] : {std::tuple{5000, 100, 815, 483},
                                                       {-400, 100, 815, 483},
                                                       {100, 2000, 815, 483},
                                                       {1800, 1000, 1800, 1000},
                                                       {3000, 1300, 3000, 1300}}) {
        Store(QStringLiteral("Graph"), QStringLiteral("Left"), QString::number(Left));
        Store(QStringLiteral("Graph"), QStringLiteral("Top"), QString::number(Top));
        Load(Desktop);
        EXPECT_EQ(OptionValues.GraphLeft, WantLeft) << Left;
        EXPECT_EQ(OptionValues.GraphTop, WantTop) << Top;
        // Loading again without screens gives the stored position, which also shows that the move
        // above changed the value in memory and not the row.
        Load();
        EXPECT_EQ(OptionValues.GraphLeft, Left);
        EXPECT_EQ(OptionValues.GraphTop, Top);
    }
}

TEST_F(ConfigStoreTest, FailedSaveLeavesTheTableAsItWas)
{
    Load();
    Save();
    const TRows Before = Rows();
    // Graph is written late: the keys before it have been replaced when it fails.
    Sqlite3(DBFile(), QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON config "
                                     "WHEN NEW.SECTION = 'Graph' AND NEW.PARAM = 'FontSize' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Both changes belong to keys written before the one that fails, so they would show in the
    // table if the save were not undone as a whole.
    OptionValues.MaxMeanSamples = 9;
    OptionValues.ConnMonHosts = {QStringLiteral("changed.example")};
    // The trigger aborts the insert, and the error has to reach the caller instead of being
    // swallowed by the clean-up.
    EXPECT_THROW(Save(), ESQLiteException);
    EXPECT_EQ(Rows(), Before);

    // The lock and the transaction were released: the next save goes through.
    Sqlite3(DBFile(), QStringLiteral("DROP TRIGGER refuse;"));
    // The changed values are still in memory after the failure, so saving again is enough to store
    // them.
    Save();
    EXPECT_EQ(Rows().value(QStringLiteral("Main/MaxMeanSamples")), QStringLiteral("9"));
}

TEST_F(ConfigStoreTest, SecretsAreNeverStoredInClear)
{
    Load();
    // Four different texts that occur nowhere else in the settings, so a find in the file points
    // to the one that leaked.
    const QString Secrets[] = {
        QStringLiteral("User-Secret-3456"), QStringLiteral("Mail-Secret-1234"),
        QStringLiteral("Comm-Secret-5678"), QStringLiteral("Auth-Secret-9012")};
    OptionValues.UserPass = Secrets[0]; // a plain password, as an older version kept it
    OptionValues.EmailPassword = Secrets[1];
    OptionValues.RouterCommunity = Secrets[2];
    // The last part alone is the secret. The search below looks for it by itself, so it is found
    // even if the parts were stored separately.
    OptionValues.RouterConnString = QStringLiteral("v3user:authPriv:SHA:") + Secrets[3];
    Save();
    // The save also replaces the plain password in memory by its hash, so the plain text does not
    // stay in the options.
    EXPECT_TRUE(IsPasswordHash(OptionValues.UserPass));

    // In WAL mode fresh pages may still be in the -wal file and not in the main one; looking at
    // the database file alone could miss a leak.
    for (const QString& File : {DBFile(), DBFile() + QStringLiteral("-wal")}) {
        QFile F(File);
        ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << qPrintable(File);
        const QByteArray Bytes = F.readAll();
        for (const QString& Secret : Secrets) {
            EXPECT_FALSE(Bytes.contains(Secret.toUtf8()))
                << qPrintable(Secret) << " in " << qPrintable(File);
            // Looks for the text as UTF-16 too, two bytes for each character, because a string
            // written out as raw memory would escape the UTF-8 search.
            EXPECT_FALSE(Bytes.contains(
                QByteArray(reinterpret_cast<const char*>(Secret.utf16()), Secret.size() * 2)));
        }
    }

    OptionValues = TOptionValues();
    Load();
    // The password can just be verified, as its hash does not lead back to the text. The other
    // three are encrypted and have to come back exactly.
    EXPECT_TRUE(VerifyPassword(Secrets[0], OptionValues.UserPass));
    EXPECT_EQ(OptionValues.EmailPassword, Secrets[1]);
    EXPECT_EQ(OptionValues.RouterCommunity, Secrets[2]);
    EXPECT_EQ(OptionValues.RouterConnString, QStringLiteral("v3user:authPriv:SHA:") + Secrets[3]);

    // A stored secret that no longer decrypts reads as missing: the default.
    Store(QStringLiteral("Main"), QStringLiteral("RouterCommunity"),
          QStringLiteral("aes256gcm:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    Load();
    EXPECT_EQ(OptionValues.RouterCommunity, QStringLiteral("public"));
}

// The legacy settings live where QSettings keeps them; point that at a
// temporary folder for the test and back afterwards.
class LegacySettingsTest : public ConfigStoreTest
{
protected:
    void SetUp() override
    {
        ConfigStoreTest::SetUp();
        // Applies to QSettings objects created from here on, so it must be set before a test opens
        // the legacy settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           FDir.filePath(QStringLiteral("config")));
    }
    void TearDown() override
    {
        // The path is process-wide. Left as it was, later tests would look for settings in a
        // folder that has been deleted.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        ConfigStoreTest::TearDown();
    }
    QString LegacyFile() const
    {
        return FDir.filePath(QStringLiteral("config/Orvandel/Tallbex.conf"));
    }
};

// Follows old values from the settings file into the table and on into OptionValues, for each kind
// of value that is changed on the way: hexadecimal, booleans, lists, a password and an encrypted
// text.
TEST_F(LegacySettingsTest, MigrationCopiesTheLegacyValues)
{
    // Checks the redirection before anything is written. If it had failed, the QSettings writes
    // below would go to the user's real settings.
    ASSERT_EQ(TLegacySettings().FileName(), LegacyFile());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(LegacyFile()).path()));
    {
        // Section and key names in another letter case, as the registry allowed.
        QFile F(LegacyFile());
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        // Written as raw text because QSettings would choose the form of the file itself; here the
        // letter case, the hexadecimal number and the unreadable mode have to stay as typed.
        F.write("[main]\nmaxmeansamples=0x1F\nSWAPINOUT=true\nTrayIconMode=abc\n"
                "[IgnoreRange]\nCount=1\nRangeFrom-0=-1062731776\nRangeTo-0=-1062666241\n");
    }
    {
        // The block matters: QSettings writes its changes to the file when it is destroyed, and
        // the copy of the file below has to include them.
        QSettings Legacy(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvandel"),
                         QStringLiteral("Tallbex"));
        Legacy.setValue(QStringLiteral("Main/UserPass"), QStringLiteral("Legacy-Pass-77"));
        Legacy.setValue(QStringLiteral("Main/UserLanguage"), QStringLiteral("Deutsch"));
        Legacy.setValue(QStringLiteral("Main/RouterCommunity"), QStringLiteral("Legacy-Comm-88"));
        Legacy.setValue(QStringLiteral("Main/DialLaunchApps"),
                        QStringLiteral("\"/usr/bin/a b\",c"));
        Legacy.setValue(QStringLiteral("Main/EnableGridLines"), false);
        Legacy.setValue(QStringLiteral("Usage/MonthStartsOn"), 15);
        Legacy.setValue(QStringLiteral("Usage/UsageAdjustment"), 1.25);
    }
    QFile F(LegacyFile());
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    // The state to compare with at the end of the test, after the migration and a load.
    const QByteArray LegacyBefore = F.readAll();
    F.close();

    MigrateLegacySettings(*FDB);
    const TRows Stored = Rows();
    // Values are converted and not copied as text: 0x1F becomes 31 and true becomes 1. "abc" is no
    // number, so the mode gets its default, 0.
    EXPECT_EQ(Stored.value(QStringLiteral("Main/MaxMeanSamples")), QStringLiteral("31"));
    EXPECT_EQ(Stored.value(QStringLiteral("Main/SwapInOut")), QStringLiteral("1"));
    EXPECT_EQ(Stored.value(QStringLiteral("Main/TrayIconMode")), QStringLiteral("0"));
    EXPECT_EQ(Stored.value(QStringLiteral("Main/EnableGridLines")), QStringLiteral("0"));
    EXPECT_EQ(Stored.value(QStringLiteral("Main/UserLanguage")), QStringLiteral("Deutsch"));
    EXPECT_EQ(Stored.value(QStringLiteral("Main/DialLaunchApps")),
              QStringLiteral("\"/usr/bin/a b\",c"));
    EXPECT_EQ(Stored.value(QStringLiteral("Usage/MonthStartsOn")), QStringLiteral("15"));
    EXPECT_EQ(Stored.value(QStringLiteral("Usage/UsageAdjustment")), QStringLiteral("1.25"));
    EXPECT_EQ(Stored.value(QStringLiteral("IgnoreRange/Count")), QStringLiteral("1"));
    EXPECT_EQ(Stored.value(QStringLiteral("IgnoreRange/RangeFrom-0")),
              QStringLiteral("-1062731776"));
    // The legacy file held the password as plain text. The migration hashes it on the way, so the
    // table does not hold it readable even for a moment.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("Legacy-Pass-77"),
                               Stored.value(QStringLiteral("Main/UserPass"))));
    EXPECT_TRUE(IsPasswordHash(Stored.value(QStringLiteral("Main/UserPass"))));
    EXPECT_FALSE(Stored.value(QStringLiteral("Main/RouterCommunity"))
                     .contains(QLatin1String("Legacy-Comm-88")));

    EXPECT_EQ(Load(), QStringLiteral("Deutsch"));
    // Encrypted by the migration and read back by the ordinary load, which shows that both use the
    // same protection.
    EXPECT_EQ(OptionValues.RouterCommunity, QStringLiteral("Legacy-Comm-88"));
    EXPECT_EQ(OptionValues.DialLaunchApps,
              (QStringList{QStringLiteral("/usr/bin/a b"), QStringLiteral("c")}));

    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_EQ(F.readAll(), LegacyBefore); // the legacy file is only read
}

TEST_F(LegacySettingsTest, MissingLegacyFileGivesEveryDefault)
{
    ASSERT_FALSE(QFile::exists(LegacyFile()));
    MigrateLegacySettings(*FDB);
    TRows Migrated = Rows();
    // Looking for old settings must not leave an empty settings file behind.
    EXPECT_FALSE(QFile::exists(LegacyFile()));

    // Brings the table back to the state of a first start, so the same defaults can be produced on
    // the other path, by a load and a save.
    Sqlite3(DBFile(), QStringLiteral("DELETE FROM config;"));
    Load();
    Save();
    TRows Fresh = Rows();
    // The protected texts differ by their random nonce; compare what they hold.
    for (const char* Key : {"Main/RouterCommunity", "Main/RouterConnString"}) {
        // take() removes the two protected keys from both maps after comparing their decrypted
        // text, so the rest can be compared as a whole.
        EXPECT_EQ(UnprotectSecret(Migrated.take(QString::fromLatin1(Key))),
                  UnprotectSecret(Fresh.take(QString::fromLatin1(Key))));
    }
    EXPECT_EQ(Migrated, Fresh);
}

TEST_F(LegacySettingsTest, UnreadableLegacyFileRaisesAndChangesNothing)
{
    Load();
    // A value other than the default, so that a table filled with defaults after the failed read
    // would differ from Before.
    OptionValues.MaxMeanSamples = 9;
    Save();
    const TRows Before = Rows();
    ASSERT_TRUE(
        QDir().mkpath(LegacyFile())); // a folder where the file should be: unreadable even for root
    // The error has to be raised. Treating an unreadable file like a missing one would store
    // defaults and lose the old settings without a word.
    EXPECT_THROW(MigrateLegacySettings(*FDB), Exception);
    EXPECT_EQ(Rows(), Before);
}

} // namespace

// The language in use is stored; one a translator loaded from a file is not,
// so the stored choice comes back at the next start.
TEST_F(ConfigStoreTest, SavesTheLanguageInUseButNotALanguageFile)
{
    // Save is called without a language below, so what is stored has to come from this setting.
    Language().SetCurrLang(QStringLiteral("German"));
    Save();
    EXPECT_EQ(Rows().value(QStringLiteral("Main/UserLanguage")), QStringLiteral("German"));

    QFile File(FDir.filePath(QStringLiteral("test.ini")));
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    // A small language file with a byte order mark and Windows line ends; the section name is the
    // name of the language.
    File.write("\xEF\xBB\xBF[Klingon]\r\nNone = pagh\r\n");
    File.close();
    // The loaded language is process-wide. The destructor puts the built-in ones back even if an
    // ASSERT ends the test early.
    struct TRestore
    {
        ~TRestore() { Language().RestoreBuiltIn(); }
    } Restore;
    Language().LoadFromFile(File.fileName());
    // Without this check a file that failed to load would leave German in use, and the checks
    // below would pass for the wrong reason.
    ASSERT_TRUE(Language().IsExternal());
    Save();
    // The row still holds the earlier choice: it is neither replaced by Klingon nor emptied.
    EXPECT_EQ(Rows().value(QStringLiteral("Main/UserLanguage")), QStringLiteral("German"));
    EXPECT_EQ(Load(), QStringLiteral("German"));
}
