/*
 * Checks the translation table: how its text is parsed, how a language is chosen, how a file
 * replaces the built-in table and how placeholders in translations are filled. Most tests build
 * their own table from a small sample text, so they do not depend on the shipped translations. A
 * lookup uses the English text as its key and returns that key when there is no translation, which
 * is why many expected values equal their key. The tests of the process-wide language put English
 * back afterwards, and the last test reads a table from several threads while it is being
 * replaced.
 */
#include "core/Language.h"

#include "core/Exceptions.h"
#include "core/Translation.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A small table in the format of the built-in one, with the traps a
// translator's file may hold.
const char* const Sample = "\xEF\xBB\xBF"
                           "; comment before any section\r\n"
                           "stray = before any section\r\n"
                           "[English]\r\n"
                           "Total = Total\r\n"
                           "[German]\r\n"
                           "  Total   =   Summe  \r\n"
                           "; Total = Kommentar\r\n"
                           "a = b = c\r\n"
                           "Keyless line\r\n"
                           "Empty =\r\n"
                           "TOTAL = second line of the same key\r\n"
                           "Last %d hours = Letzte %d Stunden\r\n"
                           "[ Portuguese (Brazil) ]\r\n"
                           "Total = Total (pt)\n"
                           "[Broken\r\n"
                           "[german]\r\n"
                           "Sent = Gesendet\r\n";

// The sample mixes line endings: one line ends in a bare LF and the others in CR LF, so the parser
// has to accept both.
QString SampleText()
{
    return QString::fromUtf8(Sample);
}

// Writes Text as a file in Dir and returns its path.
QString WriteFile(const QTemporaryDir& Dir, const char* Name, const QByteArray& Text)
{
    const QString Path = Dir.filePath(QString::fromLatin1(Name));
    // Opened without text mode, so CR LF and the byte order mark reach the disk unchanged. The
    // file is closed when it goes out of scope, so the returned path can be read at once.
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Text);
    return Path;
}

// Restores the process-wide language after a test that changes it.
struct TLanguageGuard
{
    // Running in a destructor, this also takes effect when an ASSERT leaves the test early. The
    // spelling matters, because IsEnglish compares the name exactly.
    ~TLanguageGuard() { Language().SetCurrLang(QStringLiteral("English")); }
};

// Returns the text of the exception raised by Call, or a fixed phrase when nothing is raised, so a
// missing exception shows up as a plain text mismatch. Exceptions of other types are not caught
// here.
QString Message(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const Exception& E) {
        return E.Message();
    }
    return QStringLiteral("(nothing raised)");
}

} // namespace

TEST(Language, ParsesSectionsAndKeysAsTheFileFormatSays)
{
    TLanguage Table(SampleText());
    // "[Broken" is a key line of the Portuguese section, "[german]" continues German.
    EXPECT_EQ(Table.GetLanguages(),
              (QStringList{QStringLiteral("English"), QStringLiteral("German"),
                           QStringLiteral("Portuguese (Brazil)")}));
    // Lookups use the selected section only, so a language has to be chosen before the table below
    // means anything.
    Table.SetCurrLang(QStringLiteral("German"));
    const std::pair<const char*, const char*> Cases[] = {
        {"Total", "Summe"},               // trimmed, first of two lines with the key
        {"tOtAl", "Summe"},               // keys ignore case
        {"a", "b = c"},                   // split at the first "="
        {"Sent", "Gesendet"},             // from the second header of the section
        {"Keyless line", "Keyless line"}, // no value: English
        {"Empty", "Empty"},               // empty value: English
        {"stray", "stray"},               // before the first section: ignored
        {"Missing", "Missing"},
    };
    // Where no value is found the key itself comes back, so a user sees English text and not an
    // empty label.
    for (const auto& [Key, Value] : Cases)
        EXPECT_EQ(Table.GetItemName(QString::fromUtf8(Key)), QString::fromUtf8(Value)) << Key;
    // The name is matched without regard to case, and the blanks inside the brackets of the header
    // do not belong to it.
    Table.SetCurrLang(QStringLiteral("portuguese (brazil)"));
    EXPECT_EQ(Table.GetItemName(QStringLiteral("Total")), QStringLiteral("Total (pt)"));
}

TEST(Language, CurrentLanguageRules)
{
    TLanguage Table(SampleText());
    // A new table has no language selected. Lookups then return their key, yet IsEnglish is false.
    EXPECT_EQ(Table.CurrLang(), QString());
    EXPECT_EQ(Table.GetItemName(QStringLiteral("Total")), QStringLiteral("Total"));
    EXPECT_FALSE(Table.IsEnglish());

    Table.SetCurrLang(QStringLiteral("english"));
    // The name is kept as the caller spelt it and not as the header has it, which is what makes
    // the next check false.
    EXPECT_EQ(Table.CurrLang(), QStringLiteral("english"));
    EXPECT_FALSE(Table.IsEnglish()); // found, but not spelt "English"
    Table.SetCurrLang(QStringLiteral("English"));
    EXPECT_TRUE(Table.IsEnglish());

    // An unknown name raises an error before anything changes, so the previous language stays
    // selected.
    EXPECT_EQ(Message([&] { Table.SetCurrLang(QStringLiteral("Klingon")); }),
              QStringLiteral("No such language: Klingon"));
    EXPECT_EQ(Table.CurrLang(), QStringLiteral("English"));
    EXPECT_FALSE(Table.IsExternal());
}

TEST(Language, LoadFromFileReplacesTheTableOnlyWithOneSection)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    TLanguage Table(SampleText());
    Table.SetCurrLang(QStringLiteral("German"));

    // Two sections, a key line without a section, and an empty file: each has a section count
    // other than one and must be refused.
    const std::pair<const char*, QByteArray> Bad[] = {
        {"two.ini", "[Dutch]\r\nTotal = Totaal\r\n[Danish]\r\nTotal = I alt\r\n"},
        {"none.ini", "; only a comment\r\nTotal = Totaal\r\n"},
        {"empty.ini", ""},
    };
    for (const auto& [Name, Text] : Bad) {
        // The file is parsed and judged before the table in use is replaced. The checks that
        // follow would fail if a refused file had already cleared it.
        EXPECT_EQ(Message([&] { Table.LoadFromFile(WriteFile(Dir, Name, Text)); }),
                  QStringLiteral("Language file must contain one section"))
            << Name;
        // The languages in use stay as they were.
        EXPECT_EQ(Table.CurrLang(), QStringLiteral("German")) << Name;
        EXPECT_EQ(Table.GetItemName(QStringLiteral("Total")), QStringLiteral("Summe")) << Name;
        EXPECT_FALSE(Table.IsExternal()) << Name;
        EXPECT_EQ(Table.GetLanguages().size(), 3) << Name;
    }
    // Only the start of the message is compared, since the path of the temporary folder differs
    // from run to run.
    EXPECT_TRUE(Message([&] {
                    Table.LoadFromFile(Dir.filePath(QStringLiteral("absent.ini")));
                }).startsWith(QStringLiteral("Cannot read the language file ")));
    EXPECT_EQ(Table.CurrLang(), QStringLiteral("German"));

    // A successful load selects the file's only language by itself, without a call to SetCurrLang.
    // The byte order mark in front of the header must not keep it from being recognised.
    Table.LoadFromFile(WriteFile(Dir, "nl.ini", "\xEF\xBB\xBF[Dutch]\r\nTotal = Totaal\r\n"));
    EXPECT_EQ(Table.CurrLang(), QStringLiteral("Dutch"));
    EXPECT_TRUE(Table.IsExternal());
    EXPECT_EQ(Table.GetItemName(QStringLiteral("Total")), QStringLiteral("Totaal"));
    EXPECT_EQ(Table.GetLanguages(), QStringList{QStringLiteral("Dutch")});
    // The built-in languages are gone until the table goes back to them.
    EXPECT_EQ(Message([&] { Table.SetCurrLang(QStringLiteral("German")); }),
              QStringLiteral("No such language: German"));
    // This goes back to the application's built-in table and not to the sample text the object was
    // made from. The German lookup of None shows it, as the sample has no such key. No language is
    // selected afterwards, so one has to be set again.
    Table.RestoreBuiltIn();
    EXPECT_FALSE(Table.IsExternal());
    EXPECT_EQ(Table.CurrLang(), QString());
    Table.SetCurrLang(QStringLiteral("German"));
    EXPECT_EQ(Table.GetItemName(QStringLiteral("None")), QStringLiteral("Keine"));
}

TEST(Language, StoredLanguageAtStartUp)
{
    // FellBack is the value returned: true only when a stored name was not found and English was
    // used in its place. An empty setting also gives English, but it counts as a normal first
    // start and returns false.
    struct TCase
    {
        const char* Stored;
        const char* CurrLang;
        bool FellBack;
    };
    const TCase Cases[] = {
        {"", "English", false}, // first start
        {"German", "German", false},
        {"GERMAN", "GERMAN", false},
        {"Portuguese (Brazilian)", "Portuguese (Brazil)", false},
        {"Klingon", "English", true},
    };
    for (const TCase& Case : Cases) {
        // A new table for each case, so that no language is left selected from the case before.
        TLanguage Table(SampleText());
        EXPECT_EQ(Table.ApplyStoredLanguage(QString::fromUtf8(Case.Stored)), Case.FellBack)
            << Case.Stored;
        EXPECT_EQ(Table.CurrLang(), QString::fromUtf8(Case.CurrLang)) << Case.Stored;
    }
    // Old names are translated before the lookup, and names without a newer form pass through
    // unchanged.
    EXPECT_EQ(RenameStoredLanguage(QStringLiteral("Portuguese (Brazilian)")),
              QStringLiteral("Portuguese (Brazil)"));
    EXPECT_EQ(RenameStoredLanguage(QStringLiteral("French")), QStringLiteral("French"));
}

TEST(Language, ProposedFromTheLocale)
{
    // Region decides where a language has several variants: pt_AO takes the Portuguese of
    // Portugal, and es_MX and es_AR the Latin American Spanish. For Serbian the script decides,
    // and both written forms of Norwegian share one table. A locale without a translation, such as
    // sw_KE, gives English.
    const std::pair<const char*, const char*> Cases[] = {
        {"pt_BR", "Portuguese (Brazil)"},
        {"pt_PT", "Portuguese (Portugal)"},
        {"pt_AO", "Portuguese (Portugal)"},
        {"zh_CN", "Chinese (Simplified)"},
        {"zh_SG", "Chinese (Simplified)"},
        {"zh_TW", "Chinese (Traditional)"},
        {"zh_HK", "Chinese (Traditional)"},
        {"es_ES", "Spanish"},
        {"es_MX", "Spanish (Latin America)"},
        {"es_AR", "Spanish (Latin America)"},
        {"de_AT", "German"},
        {"fr_CA", "French"},
        {"nb_NO", "Norwegian"},
        {"nn_NO", "Norwegian"},
        {"sr_RS", "Serbian (Cyrillic)"},
        {"sr_Latn_RS", "Serbian (Latin)"},
        {"hr_HR", "Croatian"},
        {"fa_IR", "Persian"},
        {"mk_MK", "Macedonian"},
        {"en_GB", "English"},
        {"sw_KE", "English"},
        {"C", "English"},
    };
    // Each locale is built from its name, so the result does not depend on the settings of the
    // machine running the test.
    for (const auto& [Name, Expected] : Cases)
        EXPECT_EQ(LanguageForLocale(QLocale(QString::fromLatin1(Name))),
                  QString::fromUtf8(Expected))
            << Name;
}

TEST(Language, FormatItemFillsOnlyMatchingPlaceholders)
{
    // A translation is used only if it has the same placeholders in the same order, here %s, %d,
    // %u, %d. The text around them is free, so "%s: %d/%u (%d %%)" gives "eth0: 5/10 (50 %)",
    // while a swapped %d and %s would pair a number with a text.
    const char* const Key = "%s used %d of %u MB (%d%%)";
    struct TCase
    {
        const char* Translation;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"%s a utilisé %d sur %u Mo (%d%%)", "eth0 a utilisé 5 sur 10 Mo (50%)"},
        {"%s: %d/%u (%d %%)", "eth0: 5/10 (50 %)"},
        // Wrong order, kind or number, a stray "%", and a conversion that would
        // write to memory: all give the English text.
        {"%d of %s used %u (%d%%)", "eth0 used 5 of 10 MB (50%)"},
        {"%s used %u of %u (%d%%)", "eth0 used 5 of 10 MB (50%)"},
        {"%s used %d of %u", "eth0 used 5 of 10 MB (50%)"},
        {"%s used %d of %u (%d%)", "eth0 used 5 of 10 MB (50%)"},
        {"%s%s%n", "eth0 used 5 of 10 MB (50%)"},
        {"%s used %d of %u (%d%%) %x", "eth0 used 5 of 10 MB (50%)"},
        {"%s used %d of %u (%d%%) %", "eth0 used 5 of 10 MB (50%)"},
    };
    for (const TCase& Case : Cases) {
        // Both texts are passed in a single arg() call. Chained calls would search the text
        // inserted first for markers again, and these texts are full of percent signs.
        TLanguage Table(QStringLiteral("[French]\n%1 = %2\n")
                            .arg(QString::fromUtf8(Key), QString::fromUtf8(Case.Translation)));
        Table.SetCurrLang(QStringLiteral("French"));
        // The arguments differ in width and sign on purpose: a 64-bit value must fit %d, and an
        // unsigned one must fit %u.
        EXPECT_EQ(FormatItem(Table, Key, QStringLiteral("eth0"), 5, 10u, qint64(50)),
                  QString::fromUtf8(Case.Expected))
            << Case.Translation;
    }
    // Arguments that do not fit the English text are a programming error.
    TLanguage Table(SampleText());
    // In turn a wrong kind, one argument too many and one too few. A faulty translation can fall
    // back to the English text, but here the English text itself does not fit, so nothing is left
    // to fall back to.
    EXPECT_THROW(FormatItem(Table, "%s of %d", 5, 6), EAssertionFailed);
    EXPECT_THROW(FormatItem(Table, "%d hours", 5, 6), EAssertionFailed);
    EXPECT_THROW(FormatItem(Table, "%d hours"), EAssertionFailed);
    // The doubled percent sign becomes a single one and uses up no argument.
    EXPECT_EQ(FormatItem(Table, "100%% of %s", "it"), QStringLiteral("100% of it"));
}

TEST(Language, BuiltInTableIsWellFormed)
{
    QFile File(QStringLiteral(":/languages/Languages.ini"));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Raw = File.readAll();
    EXPECT_TRUE(Raw.startsWith("\xEF\xBB\xBF"));
    // If every LF is part of a CR LF pair, both counts are equal. The next check does the same for
    // CR, so a stray one of either kind is found.
    EXPECT_EQ(Raw.count("\n"), Raw.count("\r\n")) << "every line ends in CR LF";
    EXPECT_EQ(Raw.count("\r"), Raw.count("\r\n"));

    TLanguage Table;
    const QStringList Names = Table.GetLanguages();
    ASSERT_FALSE(Names.isEmpty());
    EXPECT_EQ(Names.first(), QStringLiteral("English"));
    EXPECT_TRUE(Names.contains(QStringLiteral("German")));
    EXPECT_TRUE(Names.contains(QStringLiteral("French")));

    // Every English line has itself as value, and every translation keeps the
    // placeholders of its English text, or FormatItem would ignore it.
    static const QRegularExpression Placeholder(QStringLiteral("%[sdu%]"));
    // Collects the placeholders in order of appearance, so comparing two lists checks order as
    // well as number. The doubled percent sign counts as one of them.
    const auto PlaceholdersOf = [](const QString& Text) {
        QStringList Found;
        for (const auto& Match : Placeholder.globalMatch(Text))
            Found << Match.captured();
        return Found;
    };
    QStringList Keys;
    const QString Text = QString::fromUtf8(Raw);
    const qsizetype EnglishStart = Text.indexOf(QStringLiteral("[English]"));
    // The English section is taken to run up to the next opening bracket, so a bracket inside one
    // of its lines would cut the list of keys short. The search starts one past the header to skip
    // its own bracket.
    const qsizetype EnglishEnd = Text.indexOf(u'[', EnglishStart + 1);
    for (const QString& Line : Text.mid(EnglishStart, EnglishEnd - EnglishStart).split(u'\n')) {
        // Splitting at LF leaves a CR at the end of each line, and trimming removes it.
        const QString Trimmed = Line.trimmed();
        if (Trimmed.isEmpty() || Trimmed.startsWith(u';') || Trimmed.startsWith(u'['))
            continue;
        const QString Key = Trimmed.section(u'=', 0, 0).trimmed();
        // Everything after the first equals sign is the value, so a text that contains another one
        // stays whole.
        EXPECT_EQ(Trimmed.section(u'=', 1).trimmed(), Key);
        Keys << Key;
    }
    // Two known keys prove that the scan found real lines. With an empty list the loop below would
    // pass without checking anything.
    EXPECT_TRUE(Keys.contains(QStringLiteral("Last %d hours")));
    EXPECT_TRUE(Keys.contains(QStringLiteral("No such language: %s")));
    for (const QString& Name : Names) {
        Table.SetCurrLang(Name);
        // A key without a translation comes back as itself and so passes. Only translations that
        // are present can fail here.
        for (const QString& Key : Keys)
            EXPECT_EQ(PlaceholdersOf(Table.GetItemName(Key)), PlaceholdersOf(Key))
                << Name.toStdString() << ": " << Key.toStdString();
    }
}

TEST(Language, TrAndFormatItemUseTheProcessWideLanguage)
{
    // Must stand before the first change of language, so that leaving the test at any later point
    // restores English.
    TLanguageGuard Guard;
    EXPECT_EQ(FormatItem("Last %d hours", 24), QStringLiteral("Last 24 hours"));
    Language().SetCurrLang(QStringLiteral("German"));
    EXPECT_EQ(Tr("None"), QStringLiteral("Keine"));
    EXPECT_EQ(Tr("Not in any section"), QStringLiteral("Not in any section"));
    EXPECT_EQ(FormatItem("Last %d hours", 24), QStringLiteral("Letzte 24 Stunden"));
    // The error text is itself looked up in the language in use, so a failed switch from German is
    // reported in German.
    EXPECT_EQ(Message([] { Language().SetCurrLang(QStringLiteral("Klingon")); }),
              QStringLiteral("Sprache nicht vorhanden: Klingon"));
}

// Lookups on workers while the user-interface thread switches the language
// and loads files: each lookup sees one whole table, never a freed one (the
// sanitizer build checks the latter).
TEST(Language, LookupsDuringChangesSeeOneWholeTable)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // Both files are written before the threads start, so the loop below does nothing but load
    // them.
    const QString Dutch = WriteFile(Dir, "nl.ini", "[Dutch]\r\nTotal = Totaal\r\n");
    const QString Danish = WriteFile(Dir, "da.ini", "[Danish]\r\nTotal = I alt\r\n");
    TLanguage Table(SampleText());
    const QStringList Valid = {QStringLiteral("Total"), QStringLiteral("Summe"),
                               QStringLiteral("Totaal"), QStringLiteral("I alt")};
    std::atomic<bool> Stop = false;
    // The readers only count, and the main thread judges the total at the end.
    std::atomic<int> Wrong = 0;
    std::vector<std::thread> Readers;
    for (int I = 0; I < 2; ++I)
        Readers.emplace_back([&] {
            while (!Stop)
                if (!Valid.contains(Table.GetItemName(QStringLiteral("Total"))))
                    ++Wrong;
        });
    for (int I = 0; I < 300; ++I) {
        Table.LoadFromFile(I % 2 ? Dutch : Danish);
        EXPECT_EQ(Table.GetLanguages().size(), 1);
    }
    // Has to come before the joins, since the readers loop until they see it. The loop above uses
    // EXPECT and not ASSERT for the same reason: returning early would destroy threads that are
    // still running, which ends the program.
    Stop = true;
    for (std::thread& Reader : Readers)
        Reader.join();
    // Read after both threads have ended, so no late count is missed.
    EXPECT_EQ(Wrong, 0);
}
