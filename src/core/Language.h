#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// The parsed language data: sections named by a language's English name, each
// mapping an English text to its translation. Section and key names compare
// without regard to case. A table never changes once built.
class TLanguageTable final
{
public:
    // Parses the text of the built-in table or of a language file (see
    // Languages.ini for the format).
    static TLanguageTable Parse(const QString& Text);

    int SectionCount() const { return static_cast<int>(FSections.size()); }
    QStringList SectionNames() const;
    bool HasSection(const QString& Name) const;
    // The translation of Key in Section; a null string when either is missing
    // or the translation is empty.
    QString Value(const QString& Section, const QString& Key) const;

private:
    struct TSection
    {
        QString Name;
        QHash<QString, QString> Items; // case-folded key -> translation
    };
    const TSection* Find(const QString& Name) const;

    std::vector<TSection> FSections; // in the order of the text
    QHash<QString, int> FIndex;      // case-folded name -> index in FSections
};

// The translation table of the program: the English text is the key, the
// current language's text the value, the English text the fallback.
//
// Lookups come from worker threads too (ping, traceroute, mail) while the
// user-interface thread may switch the language or load a language file, so
// the table and the current language are one immutable state that a change
// replaces whole: a lookup works on the state it found when it began.
class TLanguage final
{
public:
    // The built-in table of all languages; no language is current (English).
    TLanguage();
    // A table parsed from Text, for tests and tools.
    explicit TLanguage(const QString& Text);

    QString CurrLang() const;
    // Does nothing when Value equals the current language exactly; raises
    // "No such language: %s" when no section is named Value.
    void SetCurrLang(const QString& Value);
    // True only for the section name spelt "English": a language chosen as
    // "english" is found, but is not taken for the built-in English.
    bool IsEnglish() const;
    // A language file chosen by the user replaced the built-in table; its
    // language is then not stored in the settings.
    bool IsExternal() const;

    QString GetItemName(const QString& ItemName) const;
    QStringList GetLanguages() const;
    bool HasLanguage(const QString& Name) const;

    // Replaces the table with the single language of a file and makes it
    // current. A file that cannot be read or does not hold exactly one section
    // raises and leaves the table as it was.
    void LoadFromFile(const QString& FileName);
    // Back to the built-in table with English current, as after a start
    // (choosing a built-in language after a file was loaded goes this way).
    void RestoreBuiltIn();

    // Start-up: applies the stored language name. An empty name (first start)
    // gives English; an old or unknown name is mended or replaced by English,
    // so a changed table never stops the program from starting. Returns true
    // when a stored name was not found and English was taken instead.
    bool ApplyStoredLanguage(const QString& Stored);

private:
    struct TState
    {
        std::shared_ptr<const TLanguageTable> Table;
        QString CurrLang;
        bool IsExternal = false;
    };
    std::shared_ptr<const TState> State() const;
    void SetState(std::shared_ptr<const TState> Value);

    mutable std::mutex FLock; // guards the pointer only, never a lookup
    std::mutex FChangeLock;   // one change at a time: read, derive, replace
    std::shared_ptr<const TState> FState;
};

// The process-wide table, created with the built-in languages on first use.
TLanguage& Language();

// The language proposed to a new user from the locale, by language and
// country; "English" for any language without a translation.
QString LanguageForLocale(const QLocale& Locale);

// Language names stored by earlier versions, mapped to today's section names.
QString RenameStoredLanguage(const QString& Stored);

// An argument of FormatItem: a text for %s, a number for %d and %u.
using TFormatArg = std::variant<QString, qlonglong, qulonglong>;

// Fills the printf-style placeholders %s, %d, %u and %% of a text. A text
// whose placeholders do not match the arguments in number, order and kind, or
// that holds any other conversion, is left unfilled: nothing is returned.
std::optional<QString> FillPlaceholders(const QString& Pattern,
                                        std::initializer_list<TFormatArg> Args);

namespace LanguageDetail {
QString FormatItem(const TLanguage& Table, const char* English,
                   std::initializer_list<TFormatArg> Args);

inline TFormatArg ToFormatArg(const QString& Value)
{
    return Value;
}
inline TFormatArg ToFormatArg(const char* Value)
{
    return QString::fromUtf8(Value);
}
template <typename T> TFormatArg ToFormatArg(T Value)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>,
                  "FormatItem takes texts and integers");
    if constexpr (std::is_signed_v<T>)
        return static_cast<qlonglong>(Value);
    else
        return static_cast<qulonglong>(Value);
}
} // namespace LanguageDetail

// The translation of English with its placeholders filled from Args. A
// translation must use the same placeholders as the English text, in the same
// order; one that does not (a translator's slip, or a hostile language file)
// is ignored and the English text is used. %n and other printf conversions are
// never honoured.
template <typename... A>
QString FormatItem(const TLanguage& Table, const char* English, const A&... Args)
{
    return LanguageDetail::FormatItem(Table, English, {LanguageDetail::ToFormatArg(Args)...});
}

template <typename... A> QString FormatItem(const char* English, const A&... Args)
{
    return FormatItem(Language(), English, Args...);
}
