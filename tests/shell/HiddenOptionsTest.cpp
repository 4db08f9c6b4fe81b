#include "shell/HiddenOptions.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "core/ConfigStore.h"
#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "core/Protect.h"
#include "core/SQLiteDB.h"
#include "measure/SNMPAuth.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QTableWidget>
#include <QTemporaryDir>
#include <map>

namespace {

class THiddenOptionsTest : public ::testing::Test
{
protected:
    THiddenOptionsTest()
        : FSavedBackend(SetSecretBackend(
              std::make_unique<TFileKeySecrets>(FDir.filePath(QStringLiteral("secret.key")))))
    {
    }
    ~THiddenOptionsTest() override { SetSecretBackend(std::move(FSavedBackend)); }

    static int RowOf(const char* Key)
    {
        const auto& Rows = HiddenOptionRows();
        for (size_t I = 0; I < Rows.size(); ++I)
            if (QLatin1String(Rows[I].Key) == QLatin1String(Key))
                return static_cast<int>(I) + 1;
        ADD_FAILURE() << "no row " << Key;
        return 0;
    }

    QTemporaryDir FDir;
    TOptionsGuard FGuard;
    std::unique_ptr<TSecretBackend> FSavedBackend;
    TOptionValues FValues;
    QString FFolder = QStringLiteral("/var/lib/tallbex");
};

TKeyKind KindOf(THiddenRule Rule)
{
    switch (Rule) {
    case THiddenRule::Boolean:
        return TKeyKind::kBoolean;
    case THiddenRule::Factor:
        return TKeyKind::kFloat;
    case THiddenRule::Integer:
    case THiddenRule::Broadcast:
    case THiddenRule::PingAddress:
        return TKeyKind::kInteger;
    default:
        return TKeyKind::kString;
    }
}

// A value each row accepts that differs from Current, as entered and as the
// row shows it afterwards.
std::pair<QString, QString> NewValue(const THiddenOptionRow& Row, const QString& Current)
{
    switch (Row.Rule) {
    case THiddenRule::Boolean:
        return Current == QLatin1String("True")
                   ? std::pair{QStringLiteral("false"), QStringLiteral("False")}
                   : std::pair{QStringLiteral("TRUE"), QStringLiteral("True")};
    case THiddenRule::Integer: {
        const TConfigKey* Key = KeyOfHiddenRow(Row);
        const int Lowest = static_cast<int>(std::max(Row.Min, Key->Min));
        const int N = QString::number(Lowest) == Current ? Lowest + 1 : Lowest;
        return {QStringLiteral(" %1 ").arg(N), QString::number(N)};
    }
    case THiddenRule::Factor:
        return {QLocale().toString(2.5), QLocale().toString(2.5)};
    case THiddenRule::Broadcast:
        return {QStringLiteral("10.1.255.255"), QStringLiteral("10.1.255.255")};
    case THiddenRule::PingAddress:
        return {QStringLiteral("192.0.2.7"), QStringLiteral("192.0.2.7")};
    case THiddenRule::Peers:
        return {QStringLiteral(" 10.0.0.1 ,  10.0.0.2"), QStringLiteral("10.0.0.1, 10.0.0.2")};
    case THiddenRule::Location:
        return {QStringLiteral(" /srv/usage "), QStringLiteral("/srv/usage")};
    case THiddenRule::Community:
        return {QStringLiteral("  private  "), QStringLiteral("private")};
    case THiddenRule::ConnString: {
        TSNMPAuthInfo Info;
        Info.UserName = QStringLiteral("alice");
        Info.SecLevel = slAuthNoPriv;
        Info.AuthPass = QStringLiteral("s3cret:pass");
        return {Info.V3ConnectionString(), Info.V3ConnectionString()};
    }
    case THiddenRule::URL:
        return {QStringLiteral("https://example.org/tallbex/version.txt"),
                QStringLiteral("https://example.org/tallbex/version.txt")};
    }
    return {};
}

} // namespace

TEST_F(THiddenOptionsTest, EveryRowEditsOneKeyOfItsKind)
{
    const auto& Rows = HiddenOptionRows();
    ASSERT_EQ(Rows.size(), 45u);
    QStringList Seen;
    for (const THiddenOptionRow& Row : Rows) {
        const QString Name = QString::fromLatin1(Row.Section) + u'/' + QLatin1String(Row.Key);
        EXPECT_FALSE(Seen.contains(Name)) << Name.toStdString();
        Seen.append(Name);
        const TConfigKey* Key = KeyOfHiddenRow(Row);
        if (Row.Rule == THiddenRule::Peers || Row.Rule == THiddenRule::Location) {
            EXPECT_EQ(Key, nullptr);
            continue;
        }
        ASSERT_NE(Key, nullptr) << Name.toStdString();
        EXPECT_EQ(Key->Kind, KindOf(Row.Rule)) << Name.toStdString();
        EXPECT_FALSE(Key->LoadOnly) << Name.toStdString();
        // The accepted range never reaches outside what the store keeps.
        if (Row.Rule == THiddenRule::Integer) {
            EXPECT_LE(std::max(Row.Min, Key->Min), std::min(Row.Max, Key->Max))
                << Name.toStdString();
        }
    }
}

TEST_F(THiddenOptionsTest, EveryRowRoundTripsThroughTheSettingsTable)
{
    const QString DBFile = FDir.filePath(QStringLiteral("usage.db"));
    std::map<int, QString> Shown;
    {
        THiddenOptionsForm Form(FValues, FFolder);
        const auto& Rows = HiddenOptionRows();
        for (int Row = 1; Row <= static_cast<int>(Rows.size()); ++Row) {
            const auto [Entered, Expected] = NewValue(Rows[Row - 1], Form.ValueText(Row));
            ASSERT_NE(Expected, Form.ValueText(Row)) << Rows[Row - 1].Parameter;
            ASSERT_TRUE(Form.ListEditorValidate(Row, Entered)) << Rows[Row - 1].Parameter;
            // The peers keep the text as typed until they are converted on OK.
            EXPECT_EQ(Form.ValueText(Row),
                      Rows[Row - 1].Rule == THiddenRule::Peers ? Entered.trimmed() : Expected)
                << Rows[Row - 1].Parameter;
            EXPECT_EQ(Form.ListEditor().item(Row - 1, 0)->text(),
                      QString::fromUtf8(Rows[Row - 1].Parameter));
            Shown[Row] = Expected;
        }
        EXPECT_EQ(Form.NewDatabaseLocation(), QStringLiteral("/srv/usage"));
        Form.accept();
        TSQLiteDB DB(DBFile, false);
        SaveConfig(*OpenConfigStore(csDatabase, &DB), FValues, QStringLiteral("English"));
    }
    // Every plain row is in the file, as the sqlite3 tool reads it.
    const QStringList Stored =
        Sqlite3(DBFile, QStringLiteral("SELECT SECTION || '/' || PARAM FROM config")).split(u'\n');
    for (const THiddenOptionRow& Row : HiddenOptionRows())
        if (KeyOfHiddenRow(Row)) {
            EXPECT_TRUE(
                Stored.contains(QString::fromLatin1(Row.Section) + u'/' + QLatin1String(Row.Key)))
                << Row.Parameter;
        }

    TOptionValues Loaded;
    {
        TSQLiteDB DB(DBFile, false);
        LoadConfig(*OpenConfigStore(csDatabase, &DB), Loaded);
    }
    ASSERT_EQ(Loaded.SyncHosts.size(), 2);
    EXPECT_EQ(AddressToText(Loaded.SyncHosts[1].Addr), QStringLiteral("10.0.0.2"));
    THiddenOptionsForm Again(Loaded, FFolder);
    for (const auto& [Row, Expected] : Shown)
        if (HiddenOptionRows()[Row - 1].Rule != THiddenRule::Location) {
            EXPECT_EQ(Again.ValueText(Row), Expected) << HiddenOptionRows()[Row - 1].Parameter;
        }
}

TEST_F(THiddenOptionsTest, RefusedValuesAreSaidAndKeepTheField)
{
    const struct
    {
        const char* Key;
        const char* Entered;
    } Cases[] = {
        {"MaxMeanSamples", "0"},
        {"FontSize", "0"},
        {"FontSize", "12.5"},
        {"FontSize", "twelve"},
        {"RateUnit", "3"},
        {"SNMPVersion", "4"},
        {"RouterCommunity", "   "},
        {"NumberOfDecimals", "10"},
        {"NumberOfDecimals", "-1"},
        {"TZOffSetMins", "1441"},
        {"TZOffSetMins", "-1441"},
        {"MinuteTicksPeriod", "0"},
        {"UsageAdjustment", "0"},
        {"UsageAdjustment", "-1"},
        {"UsageAdjustment", "inf"},
        {"UsageAdjustment", "nan"},
        {"TimeOut", "0"},
        {"Retries", "0"},
        {"GraphLineWidth", "0"},
        {"HourlyReportOutputLimit", "-1"},
        {"RasCheckPingAddress", "1.2.3.x"},
        {"RouterConnString", "alice"},
        {"RouterConnString", "alice:noSuchLevel"},
        {"ShowTotalOnTop", "maybe"},
        {"VersionFileURL", "ftp://example.org/v"},
        {"VersionFileURL", "version.txt"},
        {"Location", "  "},
        {"Location", "relative/folder"},
    };
    for (const auto& Case : Cases) {
        TScriptedPrompts Prompts;
        THiddenOptionsForm Form(FValues, FFolder);
        const int Row = RowOf(Case.Key);
        const QString Before = Form.ValueText(Row);
        EXPECT_FALSE(Form.ListEditorValidate(Row, QString::fromLatin1(Case.Entered)))
            << Case.Key << " " << Case.Entered;
        EXPECT_EQ(Form.ValueText(Row), Before) << Case.Key;
        ASSERT_EQ(Prompts.Asked.size(), 1u) << Case.Key;
        EXPECT_EQ(Prompts.Asked[0].Text,
                  QStringLiteral("Unacceptable value entered: ") + QLatin1String(Case.Entered));
    }
}

TEST_F(THiddenOptionsTest, PeerAddressesAreSplitTrimmedAndConverted)
{
    THiddenOptionsForm Form(FValues, FFolder);
    const int Row = RowOf("");
    ASSERT_TRUE(Form.ListEditorValidate(Row, QStringLiteral("192.0.2.1 , no-address,,10.0.0.9 ")));
    Form.accept();
    ASSERT_EQ(FValues.SyncHosts.size(), 3);
    EXPECT_EQ(AddressToText(FValues.SyncHosts[0].Addr), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(AddressToText(FValues.SyncHosts[1].Addr), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(FValues.SyncHosts[2].Name, QStringLiteral("10.0.0.9"));
}

TEST_F(THiddenOptionsTest, CancelCopiesNothingBack)
{
    const TOptionValues Before = FValues;
    THiddenOptionsForm Form(FValues, FFolder);
    ASSERT_TRUE(Form.ListEditorValidate(RowOf("SwapInOut"), QStringLiteral("True")));
    ASSERT_TRUE(Form.ListEditorValidate(RowOf(""), QStringLiteral("10.0.0.1")));
    Form.reject();
    EXPECT_EQ(FValues.SwapInOut, Before.SwapInOut);
    EXPECT_TRUE(FValues.SyncHosts.isEmpty());
}

TEST_F(THiddenOptionsTest, RowsOutsideTheListAreAnInternalError)
{
    THiddenOptionsForm Form(FValues, FFolder);
    EXPECT_THROW(Form.ListEditorValidate(0, QStringLiteral("1")), EAssertionFailed);
    EXPECT_THROW(Form.ValueText(46), EAssertionFailed);
}

// Typed into the list as a user does: a refused value leaves the cell and the
// field as they were, an accepted one shows in the cell.
TEST_F(THiddenOptionsTest, TypingIntoTheListValidatesTheCell)
{
    TScriptedPrompts Prompts;
    THiddenOptionsForm Form(FValues, FFolder);
    Form.show();
    QTableWidget& List = Form.ListEditor();
    const auto Type = [&](int Row, const QString& Text) {
        List.setCurrentCell(Row - 1, 1);
        List.editItem(List.item(Row - 1, 1));
        auto* Editor = qobject_cast<QLineEdit*>(List.indexWidget(List.model()->index(Row - 1, 1)));
        ASSERT_NE(Editor, nullptr);
        Editor->setText(Text);
        // What Return does, without waiting for its queued commit.
        QAbstractItemDelegate* Delegate = List.itemDelegateForColumn(1);
        Q_EMIT Delegate->commitData(Editor);
        Q_EMIT Delegate->closeEditor(Editor);
    };
    const int Row = RowOf("MaxMeanSamples");
    const QString Before = List.item(Row - 1, 1)->text();
    Type(Row, QStringLiteral("0"));
    EXPECT_EQ(List.item(Row - 1, 1)->text(), Before);
    ASSERT_EQ(Prompts.Asked.size(), 1u);
    EXPECT_EQ(Prompts.Asked[0].Text, QStringLiteral("Unacceptable value entered: 0"));
    Type(Row, QStringLiteral("7"));
    EXPECT_EQ(List.item(Row - 1, 1)->text(), QStringLiteral("7"));

    // A boolean row offers "True" and "False"; a choice is taken at once.
    const int Bool = RowOf("SwapInOut");
    List.setCurrentCell(Bool - 1, 1);
    List.editItem(List.item(Bool - 1, 1));
    auto* Combo = qobject_cast<QComboBox*>(List.indexWidget(List.model()->index(Bool - 1, 1)));
    ASSERT_NE(Combo, nullptr);
    ASSERT_EQ(Combo->count(), 2);
    EXPECT_EQ(Combo->itemText(0), QStringLiteral("True"));
    EXPECT_EQ(Combo->itemText(1), QStringLiteral("False"));
    const int Other = FValues.SwapInOut ? 1 : 0;
    Combo->setCurrentIndex(Other);
    Q_EMIT Combo->activated(Other);
    EXPECT_EQ(List.item(Bool - 1, 1)->text(), Combo->itemText(Other));

    Form.accept();
    EXPECT_EQ(FValues.MaxMeanSamples, 7);
    EXPECT_EQ(FValues.SwapInOut, Other == 0);
}
