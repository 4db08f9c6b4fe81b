/*
 * Translates the program's English texts, which serve as the lookup keys, and fills in their
 * placeholders. Sections of key=value lines are parsed into a table, one section per language, and
 * the table, the chosen language and the external flag together form one state that is replaced as
 * a whole and not edited. Lookups copy the pointer to that state under FLock and then work without
 * a lock. Changes hold FChangeLock from start to end and take FLock inside it, so the locks must
 * be taken in that order. A text without a usable translation comes out in English.
 */
#include "core/Language.h"

#include "core/Exceptions.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const char* const Unit = "Language";
const char* const English = "English";

// Section names and item keys are stored and looked up in this form, which makes both
// case-insensitive. A lookup that skipped it would miss entries.
QString Folded(const QString& Name)
{
    return Name.toCaseFolded();
}

// The placeholders of a text in order, one letter each ("sd" for "%s of %d");
// nothing when the text holds a conversion other than %s, %d, %u or %%, or a
// lone "%" at its end.
std::optional<QString> Placeholders(const QString& Text)
{
    // A text without placeholders gives an empty string, which differs from the "nothing" of a
    // text that cannot be used.
    QString Result = QStringLiteral("");
    for (qsizetype I = 0; I < Text.size(); ++I) {
        if (Text[I] != u'%')
            continue;
        // Steps onto the character after the "%", and the loop then passes it. The second half of
        // "%%" therefore never opens a placeholder: "100%% of %s" gives "s".
        if (++I == Text.size())
            return std::nullopt;
        const QChar C = Text[I];
        if (C == u's' || C == u'd' || C == u'u')
            Result += C;
        else if (C != u'%')
            return std::nullopt;
    }
    return Result;
}

} // namespace

TLanguageTable TLanguageTable::Parse(const QString& Text)
{
    static const QRegularExpression LineBreak(QStringLiteral("\r\n|\n|\r"));
    TLanguageTable Result;
    // Points into FSections. It is taken anew after each addition, so it does not depend on
    // sections keeping their place when the list grows.
    TSection* Current = nullptr;
    QString Body = Text;
    // A byte order mark left in place would keep the first line from starting with "[", and its
    // section would be lost.
    if (Body.startsWith(QChar(0xFEFF)))
        Body.remove(0, 1);
    for (const QString& Raw : Body.split(LineBreak)) {
        const QString Line = Raw.trimmed();
        if (Line.isEmpty() || Line.startsWith(u';'))
            continue;
        if (Line.size() >= 2 && Line.startsWith(u'[') && Line.endsWith(u']')) {
            const QString Name = Line.mid(1, Line.size() - 2).trimmed();
            // A nameless section could never be chosen; its lines go nowhere.
            if (Name.isEmpty()) {
                Current = nullptr;
                continue;
            }
            // A name given twice continues the section it names.
            const auto Known = Result.FIndex.constFind(Folded(Name));
            if (Known != Result.FIndex.cend()) {
                Current = &Result.FSections[*Known];
            } else {
                // The size before the addition is the position the new section gets, so the index
                // entry has to be made before push_back.
                Result.FIndex.insert(Folded(Name), static_cast<int>(Result.FSections.size()));
                Result.FSections.push_back({Name, {}});
                Current = &Result.FSections.back();
            }
            continue;
        }
        if (Current == nullptr)
            continue;
        // The first "=" divides the line, so "A=B=C" is key "A" with value "B=C"; a key cannot
        // contain "=". A line without one becomes a key with an empty value, which GetItemName
        // treats as untranslated.
        const qsizetype Equals = Line.indexOf(u'=');
        const QString Key = Equals < 0 ? Line : Line.left(Equals).trimmed();
        const QString Value = Equals < 0 ? QString() : Line.mid(Equals + 1).trimmed();
        // The first of two lines with the same key wins, as a lookup would
        // find it first.
        if (!Current->Items.contains(Folded(Key)))
            Current->Items.insert(Folded(Key), Value);
    }
    return Result;
}

QStringList TLanguageTable::SectionNames() const
{
    QStringList Result;
    for (const TSection& Section : FSections)
        Result << Section.Name;
    return Result;
}

// The pointer leads into this table and is good only while the table lives, so callers keep hold
// of the state that owns it.
const TLanguageTable::TSection* TLanguageTable::Find(const QString& Name) const
{
    const auto It = FIndex.constFind(Folded(Name));
    return It == FIndex.cend() ? nullptr : &FSections[*It];
}

bool TLanguageTable::HasSection(const QString& Name) const
{
    return Find(Name) != nullptr;
}

// An unknown section, an unknown key and an empty value all give an empty string; callers cannot
// tell them apart.
QString TLanguageTable::Value(const QString& Section, const QString& Key) const
{
    const TSection* Found = Find(Section);
    if (Found == nullptr)
        return QString();
    return Found->Items.value(Folded(Key));
}

namespace {

// Parsed once per process; every table made from it shares it.
std::shared_ptr<const TLanguageTable> BuiltInTable()
{
    // Initialisation of a local static is thread-safe. If it raises, the table stays unset and the
    // next call tries again.
    static const std::shared_ptr<const TLanguageTable> Table = [] {
        QFile File(QStringLiteral(":/languages/Languages.ini"));
        // Assert is an ordinary function, so the file is opened in every build; as a macro that
        // can be compiled out it would take the opening with it.
        Assert(File.open(QIODevice::ReadOnly), Unit,
               QStringLiteral("the built-in languages are missing"));
        return std::make_shared<const TLanguageTable>(
            TLanguageTable::Parse(QString::fromUtf8(File.readAll())));
    }();
    return Table;
}

} // namespace

// No language is chosen yet, so GetItemName returns each text unchanged until one is set.
TLanguage::TLanguage()
    : FState(std::make_shared<const TState>(TState{BuiltInTable(), QString(), false}))
{
}

// Also drops the chosen language, so the caller has to select one again.
void TLanguage::RestoreBuiltIn()
{
    std::lock_guard Change(FChangeLock);
    SetState(std::make_shared<const TState>(TState{BuiltInTable(), QString(), false}));
}

TLanguage::TLanguage(const QString& Text)
    : FState(std::make_shared<const TState>(TState{
          std::make_shared<const TLanguageTable>(TLanguageTable::Parse(Text)), QString(), false}))
{
}

// Code that needs several fields should call this once and use that copy. Two calls may fall on
// either side of a change and pair a language with the wrong table.
std::shared_ptr<const TLanguage::TState> TLanguage::State() const
{
    const std::lock_guard Guard(FLock);
    return FState;
}

// Callers hold FChangeLock, since a new state is often built from the current one and a change
// made in between would be lost.
void TLanguage::SetState(std::shared_ptr<const TState> Value)
{
    // The old state is released outside the lock: a lookup still holding it
    // keeps it alive, and freeing a whole table should not stall lookups.
    std::shared_ptr<const TState> Old;
    {
        const std::lock_guard Guard(FLock);
        Old = std::exchange(FState, std::move(Value));
    }
}

QString TLanguage::CurrLang() const
{
    return State()->CurrLang;
}

void TLanguage::SetCurrLang(const QString& Value)
{
    // Held from reading the state to replacing it, so the section is checked in the same table
    // that goes into the new state. FormatItem takes only FLock, so the error text can be
    // translated while this lock is held.
    const std::lock_guard Guard(FChangeLock);
    const auto S = State();
    if (Value == S->CurrLang)
        return;
    // An empty name fails here too, because Parse keeps no nameless section.
    if (!S->Table->HasSection(Value))
        throw Exception(FormatItem(*this, "No such language: %s", Value));
    SetState(std::make_shared<const TState>(TState{S->Table, Value, S->IsExternal}));
}

// False while no language is chosen, although the texts are then English as well.
bool TLanguage::IsEnglish() const
{
    return State()->CurrLang == QLatin1String(English);
}

bool TLanguage::IsExternal() const
{
    return State()->IsExternal;
}

QString TLanguage::GetItemName(const QString& ItemName) const
{
    // A single copy of the state serves both the language and the table, so they belong together
    // even if another thread switches meanwhile.
    const auto S = State();
    if (S->CurrLang.isEmpty())
        return ItemName;
    const QString Value = S->Table->Value(S->CurrLang, ItemName);
    return Value.isEmpty() ? ItemName : Value;
}

QStringList TLanguage::GetLanguages() const
{
    return State()->Table->SectionNames();
}

bool TLanguage::HasLanguage(const QString& Name) const
{
    return State()->Table->HasSection(Name);
}

void TLanguage::LoadFromFile(const QString& FileName)
{
    // Other changes wait while the file is read; lookups go on with the old state.
    const std::lock_guard Guard(FChangeLock);
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw Exception(FormatItem(*this, "Cannot read the language file %s: %s", FileName,
                                   File.errorString()));
    auto Table = std::make_shared<const TLanguageTable>(
        TLanguageTable::Parse(QString::fromUtf8(File.readAll())));
    // Checked before anything is replaced: a wrong file leaves the languages
    // in use as they were.
    if (Table->SectionCount() != 1)
        throw Exception(FormatItem(*this, "Language file must contain one section"));
    // The count check above guarantees a first name. It is copied out before the table is moved
    // into the state.
    const QString Name = Table->SectionNames().constFirst();
    // The file's table replaces the previous one entirely, so its single language is then the only
    // one offered until RestoreBuiltIn.
    SetState(std::make_shared<const TState>(TState{std::move(Table), Name, true}));
}

// True means a stored name was given but is not in the table, so the caller can report it; an
// empty name gives false. FChangeLock is not taken here because SetCurrLang takes it itself.
bool TLanguage::ApplyStoredLanguage(const QString& Stored)
{
    const QString Name = RenameStoredLanguage(Stored);
    if (!Name.isEmpty() && HasLanguage(Name)) {
        SetCurrLang(Name);
        return false;
    }
    // A table loaded from a file may have no English section; the language in use then stays.
    if (HasLanguage(QLatin1String(English)))
        SetCurrLang(QLatin1String(English));
    return !Name.isEmpty();
}

TLanguage& Language()
{
    static TLanguage Instance;
    return Instance;
}

// Picks a fixed name without consulting a table; HasLanguage tells whether the table in use has
// it. Unlisted languages give English.
QString LanguageForLocale(const QLocale& Locale)
{
    const char* Name = English;
    switch (Locale.language()) {
    case QLocale::Arabic:
        Name = "Arabic";
        break;
    case QLocale::Bulgarian:
        Name = "Bulgarian";
        break;
    case QLocale::Catalan:
        Name = "Catalan";
        break;
    case QLocale::Chinese:
        // By script rather than country: Hong Kong and Macau write traditional
        // characters as Taiwan does.
        Name = Locale.script() == QLocale::TraditionalChineseScript ? "Chinese (Traditional)"
                                                                    : "Chinese (Simplified)";
        break;
    case QLocale::Czech:
        Name = "Czech";
        break;
    case QLocale::Danish:
        Name = "Danish";
        break;
    case QLocale::German:
        Name = "German";
        break;
    case QLocale::Greek:
        Name = "Greek";
        break;
    case QLocale::Spanish:
        // Every territory but Spain gets the Latin American variant.
        Name = Locale.territory() == QLocale::Spain ? "Spanish" : "Spanish (Latin America)";
        break;
    case QLocale::Finnish:
        Name = "Finnish";
        break;
    case QLocale::French:
        Name = "French";
        break;
    case QLocale::Hebrew:
        Name = "Hebrew";
        break;
    case QLocale::Hungarian:
        Name = "Hungarian";
        break;
    case QLocale::Italian:
        Name = "Italian";
        break;
    case QLocale::Japanese:
        Name = "Japanese";
        break;
    case QLocale::Korean:
        Name = "Korean";
        break;
    case QLocale::Dutch:
        Name = "Dutch";
        break;
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk:
        Name = "Norwegian";
        break;
    case QLocale::Polish:
        Name = "Polish";
        break;
    case QLocale::Portuguese:
        // Brazil alone has its own variant; Angola, for example, gets the one for Portugal.
        Name =
            Locale.territory() == QLocale::Brazil ? "Portuguese (Brazil)" : "Portuguese (Portugal)";
        break;
    case QLocale::Romanian:
        Name = "Romanian";
        break;
    case QLocale::Russian:
        Name = "Russian";
        break;
    case QLocale::Croatian:
    case QLocale::Bosnian:
        Name = "Croatian";
        break;
    case QLocale::Serbian:
        Name =
            Locale.script() == QLocale::CyrillicScript ? "Serbian (Cyrillic)" : "Serbian (Latin)";
        break;
    case QLocale::Slovak:
        Name = "Slovak";
        break;
    case QLocale::Swedish:
        Name = "Swedish";
        break;
    case QLocale::Turkish:
        Name = "Turkish";
        break;
    case QLocale::Indonesian:
        Name = "Indonesian";
        break;
    case QLocale::Ukrainian:
        Name = "Ukrainian";
        break;
    case QLocale::Latvian:
        Name = "Latvian";
        break;
    case QLocale::Lithuanian:
        Name = "Lithuanian";
        break;
    case QLocale::Persian:
        Name = "Persian";
        break;
    case QLocale::Vietnamese:
        Name = "Vietnamese";
        break;
    case QLocale::Macedonian:
        Name = "Macedonian";
        break;
    default:
        break;
    }
    return QString::fromLatin1(Name);
}

// Every other name, the empty one included, passes through unchanged.
QString RenameStoredLanguage(const QString& Stored)
{
    if (Stored.compare(QLatin1String("Portuguese (Brazilian)"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Portuguese (Brazil)");
    return Stored;
}

// Arguments are used strictly in order, and nothing is returned when their number or kinds differ
// from the placeholders. "%s of %d" with "a" and 5 gives "a of 5". Inserted text is not scanned
// again, so a file name containing "%d" is kept as it is.
std::optional<QString> FillPlaceholders(const QString& Pattern,
                                        std::initializer_list<TFormatArg> Args)
{
    QString Result = QStringLiteral("");
    auto Next = Args.begin();
    for (qsizetype I = 0; I < Pattern.size(); ++I) {
        if (Pattern[I] != u'%') {
            Result += Pattern[I];
            continue;
        }
        if (++I == Pattern.size())
            return std::nullopt;
        const QChar C = Pattern[I];
        if (C == u'%') {
            Result += C;
            continue;
        }
        if (Next == Args.end())
            return std::nullopt;
        const TFormatArg& Arg = *Next++;
        // %d and %u are interchangeable here: the argument's own type decides how the number is
        // written.
        if (C == u's' && std::holds_alternative<QString>(Arg))
            Result += std::get<QString>(Arg);
        else if ((C == u'd' || C == u'u') && std::holds_alternative<qlonglong>(Arg))
            Result += QString::number(std::get<qlonglong>(Arg));
        else if ((C == u'd' || C == u'u') && std::holds_alternative<qulonglong>(Arg))
            Result += QString::number(std::get<qulonglong>(Arg));
        else
            return std::nullopt;
    }
    // A leftover argument is a mismatch too.
    if (Next != Args.end())
        return std::nullopt;
    return Result;
}

QString LanguageDetail::FormatItem(const TLanguage& Table, const char* EnglishText,
                                   std::initializer_list<TFormatArg> Args)
{
    const QString Key = QString::fromUtf8(EnglishText);
    const QString Translated = Table.GetItemName(Key);
    // An unchanged text has no translation to check and goes straight to the English filling.
    if (Translated != Key) {
        const auto Wanted = Placeholders(Key);
        // Kinds and order must both match, since arguments cannot be reordered. For "%s of %d"
        // ("sd"), a translation with "%d" before "%s" gives "ds" and is passed over for the
        // English text. Here %d and %u count as different.
        if (Wanted && Placeholders(Translated) == Wanted) {
            if (auto Filled = FillPlaceholders(Translated, Args))
                return *Filled;
        }
    }
    auto Filled = FillPlaceholders(Key, Args);
    // A bad translation falls back quietly, but a mismatch in the English text is a programming
    // error and raises. The check must precede the dereference below.
    Assert(Filled.has_value(), Unit,
           QStringLiteral("the arguments do not fit the placeholders of \"%1\"").arg(Key));
    return *Filled;
}
