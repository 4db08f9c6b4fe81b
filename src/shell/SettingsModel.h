#pragma once

#include "core/OptionValues.h"
#include "store/DiskDB.h"

#include <QString>
#include <QStringList>

// What a confirmed settings change touched, so the owner reacts only to that:
// a new interface restarts the counter baseline, a new language re-translates,
// new hot keys are registered again, and so on.
struct TSettingsChanges
{
    bool Any = false;                // some option value, the autostart entry or the hours changed
    bool InterfaceChanged = false;   // InterfaceGuid
    bool AdapterListChanged = false; // PhysicalAdaptersOnly: the list must be rebuilt
    bool LanguageChanged = false;    // UserLanguage
    bool HotKeysChanged = false;     // one of the three shortcut values
    bool AutoRunChanged = false;     // the autostart entry was written or removed
    bool PasswordChanged = false;    // UserPass set, changed or cleared
    bool TrayIconChanged = false;    // HideNotificationAreaIcon
    bool GraphChanged = false;       // a setting of the Graph section
    bool HourMatrixChanged = false;  // the tariff hours differ from the database
    QStringList ChangedKeys;         // "Section/Key" of every option value that changed;
                                     // "AutoReports", "IgnoreRanges", "SyncWith"
                                     // for those lists
    QStringList Clamped;             // "Section/Key" of values put back into their range
    QString AutoRunError;            // why the autostart entry could not be changed
};

// Which buttons of the Reports page can be used: a report needs a target,
// and an e-mail target needs an "@".
struct TReportButtonStates
{
    bool Add = false;
    bool Update = false;
    bool Delete = false;
    bool Test = false;
    friend bool operator==(const TReportButtonStates&, const TReportButtonStates&) = default;
};
TReportButtonStates ReportButtonStates(int Output, const QString& Target, bool Selected);

enum class TPasswordChange
{
    Set,      // the new password's hash is held
    Mismatch, // the two entries differ: nothing changed
    Empty,    // an empty password is not set; ClearPassword removes one
};

// The settings window without its widgets: a working copy of the option
// values that the controls edit, the tariff hours, the autostart choice and
// the password rules. Nothing reaches OptionValues before Apply().
class TSettingsModel final
{
public:
    TSettingsModel();

    // Takes a fresh working copy of OptionValues and reads the autostart
    // entry. The hour matrix is left alone (it comes from the database).
    void Load();

    TOptionValues& Values() { return FWork; }
    const TOptionValues& Values() const { return FWork; }

    bool AutoRun() const { return FAutoRun; }
    void SetAutoRun(bool Value) { FAutoRun = Value; }

    // The settings password. Only its hash is ever held: the clear text
    // never reaches the working copy nor OptionValues.
    bool HasPassword() const { return !FWork.UserPass.isEmpty(); }
    TPasswordChange SetPassword(const QString& NewPassword, const QString& Confirmation);
    void ClearPassword() { FWork.UserPass.clear(); }
    bool PasswordMatches(const QString& Entered) const;
    // PBKDF2 rounds of new hashes; lowered by tests only.
    void SetPasswordIterations(int Value) { FPasswordIterations = Value; }

    // Tariff hours, display rows Monday first.
    THourMatrix& HourMatrix() { return FHours; }
    const THourMatrix& HourMatrix() const { return FHours; }
    void LoadHourMatrix(TDiskDB& DB);
    void SaveHourMatrix(TDiskDB& DB);
    // Every cell of the rectangle FromRow..ToRow x FromHour..ToHour (inclusive,
    // either order) gets Status.
    void SetHours(int FromRow, int ToRow, int FromHour, int ToHour, THourStatus Status);
    // The classic single window: on-peak from PeakHourFrom to PeakHourTo
    // (wrapping past midnight when From > To) on every day, off-peak
    // elsewhere; unmetered hours stay unmetered.
    void ApplyPeakWindow();

    // Puts every out-of-range value of the working copy back into its range
    // (the settings table's ranges, the notification spin limits) and refuses
    // an unknown language or an empty interface by restoring the value the
    // copy was loaded with. Returns "Section/Key" of each value it touched.
    QStringList Validate();

    // Validates, then copies into OptionValues the values changed since Load
    // (values changed meanwhile elsewhere, such as the graph position, are
    // not overwritten by stale copies), writes or removes the autostart entry
    // and reloads the working copy.
    TSettingsChanges Apply();

    // The month-start choices 1 to 31; with English ordinal suffixes
    // ("1st", "2nd", "3rd", "4th", "11th", "21st") only for English.
    static QString MonthDayText(int Day, bool English);
    static QStringList MonthStartItems(bool English);

    // The graph summary list shows session traffic first: list positions
    // 0..3 store 3, 0, 1, 2.
    static int InfoModeOfIndex(int Index);
    static int IndexOfInfoMode(int Mode);

    // Limits of the notification editors (the time in any unit, the amount).
    static constexpr int NotifyTimeMax = 1440;
    static constexpr int NotifyAmountMax = 32000;

private:
    TOptionValues FBase; // OptionValues as loaded, to tell the user's edits from others'
    TOptionValues FWork;
    bool FAutoRunBase = false;
    bool FAutoRun = false;
    THourMatrix FHours;
    int FPasswordIterations;
};
