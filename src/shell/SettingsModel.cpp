/*
 * Keeps two copies of the global OptionValues, one as loaded and one being edited, and on Apply
 * writes back the values whose edited copy differs from the loaded one. Plain settings go through
 * the rows of ConfigKeys(), whose Get and Set work on either copy or on OptionValues; the language
 * and the lists are compared by hand after that loop. Apply validates, merges, changes the
 * autostart entry and ends with Load, so the next comparison starts from what the program now
 * holds. The hour matrix goes its own way, to and from the database; Apply just reports whether it
 * was modified.
 */
#include "shell/SettingsModel.h"

#include "core/ConfigStore.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/Protect.h"
#include "platform/AutoRun.h"

#include <algorithm>
#include <cmath>

namespace {

QString KeyName(const TConfigKey& Row)
{
    return Row.Section + QLatin1Char('/') + Row.Key;
}

bool IsHotKey(const QString& Name)
{
    return Name == QLatin1String("Graph/ClickThruShortCut") ||
           Name == QLatin1String("Graph/GraphShortCut") ||
           Name == QLatin1String("Graph/UsageShortCut");
}

// Clamps one number into Min..Max; true when it had to.
template <typename T> bool ClampInto(T& Value, double Min, double Max)
{
    // A row whose Min is not below its Max counts as having no range: with 0 and 0 the value
    // passes untouched instead of being forced to 0.
    if (Min >= Max)
        return false;
    // NaN compares false with both limits and would slip through the tests below, so it is caught
    // first and becomes Min.
    if (std::isnan(static_cast<double>(Value))) {
        Value = static_cast<T>(Min);
        return true;
    }
    if (Value < Min) {
        Value = static_cast<T>(Min);
        return true;
    }
    if (Value > Max) {
        Value = static_cast<T>(Max);
        return true;
    }
    return false;
}

} // namespace

// Add and Update depend on the typed target, Delete and Test on the selected row alone. With
// Output 0 "a@b" is valid and "report.htm" is not; with another Output both are.
TReportButtonStates ReportButtonStates(int Output, const QString& Target, bool Selected)
{
    const QString T = Target.trimmed();
    // Output 0 is e-mail (rtEmail).
    const bool Valid = !T.isEmpty() && (Output != 0 || T.contains(QLatin1Char('@')));
    TReportButtonStates S;
    S.Add = Valid;
    S.Update = Valid && Selected;
    S.Delete = Selected;
    S.Test = Selected;
    return S;
}

TSettingsModel::TSettingsModel() : FPasswordIterations(PasswordIterations)
{
    Load();
}

void TSettingsModel::Load()
{
    // Both copies come from the same state, so right after a load no value counts as edited.
    FBase = OptionValues;
    FWork = OptionValues;
    FAutoRunBase = IsAutoRunEnabled();
    FAutoRun = FAutoRunBase;
}

TPasswordChange TSettingsModel::SetPassword(const QString& NewPassword, const QString& Confirmation)
{
    // The comparison comes first: two empty entries give Empty, but one empty entry beside a
    // filled one gives Mismatch.
    if (NewPassword != Confirmation)
        return TPasswordChange::Mismatch;
    if (NewPassword.isEmpty())
        return TPasswordChange::Empty;
    FWork.UserPass = HashPassword(NewPassword, FPasswordIterations);
    return TPasswordChange::Set;
}

bool TSettingsModel::PasswordMatches(const QString& Entered) const
{
    // Checks against the working copy, so a password set but not yet applied already counts.
    return VerifyPassword(Entered, FWork.UserPass);
}

void TSettingsModel::LoadHourMatrix(TDiskDB& DB)
{
    TDBLock Guard(DB);
    DB.LoadHourMatrix(FHours);
}

void TSettingsModel::SaveHourMatrix(TDiskDB& DB)
{
    DB.SaveHourMatrix(FHours);
    // Not reached when the save throws: the hours then still count as modified.
    FHours.SetModified(false);
}

void TSettingsModel::SetHours(int FromRow, int ToRow, int FromHour, int ToHour, THourStatus Status)
{
    // Swapping comes before clamping: rows 8 to 2 become 2 to 8, then 2 to 6.
    if (FromRow > ToRow)
        std::swap(FromRow, ToRow);
    if (FromHour > ToHour)
        std::swap(FromHour, ToHour);
    FromRow = std::clamp(FromRow, 0, 6);
    ToRow = std::clamp(ToRow, 0, 6);
    FromHour = std::clamp(FromHour, 0, 23);
    ToHour = std::clamp(ToHour, 0, 23);
    for (int Row = FromRow; Row <= ToRow; ++Row)
        for (int Hour = FromHour; Hour <= ToHour; ++Hour)
            FHours.SetStatus(Row, Hour, Status);
}

void TSettingsModel::ApplyPeakWindow()
{
    const int From = std::clamp(FWork.PeakHourFrom, 0, 23);
    const int To = std::clamp(FWork.PeakHourTo, 0, 23);
    for (int Hour = 0; Hour < 24; ++Hour) {
        // From 8 to 17 marks 8 up to and including 17. From 22 to 6 marks 22, 23 and 0 to 6. Equal
        // hours mark that single hour.
        const bool OnPeak = From <= To ? Hour >= From && Hour <= To : Hour >= From || Hour <= To;
        for (int Row = 0; Row < 7; ++Row)
            if (FHours.Status(Row, Hour) != hsIgnoreHour)
                FHours.SetStatus(Row, Hour, OnPeak ? hsOnPeakHour : hsOffPeakHour);
    }
}

QStringList TSettingsModel::Validate()
{
    QStringList Clamped;
    for (const TConfigKey& Row : ConfigKeys()) {
        if (!Row.Get || !Row.Set ||
            (Row.Kind != TKeyKind::kInteger && Row.Kind != TKeyKind::kFloat))
            continue;
        const QVariant Value = Row.Get(FWork);
        if (Row.Kind == TKeyKind::kInteger) {
            // Judged as a 64-bit number and narrowed to int after the clamp, so a large value is
            // not cut off before it is compared.
            qlonglong V = Value.toLongLong();
            if (ClampInto(V, Row.Min, Row.Max)) {
                Row.Set(FWork, QVariant(static_cast<int>(V)));
                Clamped.append(KeyName(Row));
            }
        } else {
            double V = Value.toDouble();
            if (ClampInto(V, Row.Min, Row.Max)) {
                Row.Set(FWork, QVariant(V));
                Clamped.append(KeyName(Row));
            }
        }
    }
    // The editors' own limits are narrower than what the table accepts.
    if (ClampInto(FWork.NotifyTimeMin, 1, NotifyTimeMax))
        Clamped.append(QStringLiteral("Notifications/NotifyTimeMin"));
    if (ClampInto(FWork.NotifyConditionAmount, 1, NotifyAmountMax))
        Clamped.append(QStringLiteral("Notifications/NotifyConditionAmount"));

    if (FWork.InterfaceGuid.trimmed().isEmpty()) {
        FWork.InterfaceGuid = FBase.InterfaceGuid;
        Clamped.append(QStringLiteral("Main/InterfaceGuid"));
    }
    // The language is checked only when it was changed here, so a stored one that is no longer
    // available does not get reset by an unrelated edit.
    if (FWork.UserLanguage != FBase.UserLanguage && !FWork.UserLanguage.isEmpty() &&
        !Language().HasLanguage(FWork.UserLanguage)) {
        FWork.UserLanguage = FBase.UserLanguage;
        Clamped.append(QStringLiteral("Main/UserLanguage"));
    }
    // A password is held as its hash only; anything else would be stored as
    // it stands until the next save, so it is refused.
    if (FWork.UserPass != FBase.UserPass && !FWork.UserPass.isEmpty() &&
        !IsPasswordHash(FWork.UserPass)) {
        FWork.UserPass = FBase.UserPass;
        Clamped.append(QStringLiteral("Main/UserPass"));
    }
    return Clamped;
}

TSettingsChanges TSettingsModel::Apply()
{
    TSettingsChanges Changes;
    // Runs before the merge, so the loop below copies values already put back into range.
    Changes.Clamped = Validate();

    for (const TConfigKey& Row : ConfigKeys()) {
        if (!Row.Get || !Row.Set)
            continue;
        const QVariant Edited = Row.Get(FWork);
        if (Edited == Row.Get(FBase))
            continue; // not touched in this window: keep what the program holds now
        // Read before Set, which overwrites it. A value edited from 1 to 2 while the program
        // itself moved to 2 is not reported as a change.
        const QVariant Current = Row.Get(OptionValues);
        Row.Set(OptionValues, Edited);
        if (Current == Edited)
            continue;
        const QString Name = KeyName(Row);
        Changes.ChangedKeys.append(Name);
        if (Name == QLatin1String("Main/InterfaceGuid"))
            Changes.InterfaceChanged = true;
        else if (Name == QLatin1String("Main/PhysicalAdaptersOnly"))
            Changes.AdapterListChanged = true;
        else if (Name == QLatin1String("Main/UserPass"))
            Changes.PasswordChanged = true;
        else if (Name == QLatin1String("Main/HideNotificationAreaIcon"))
            Changes.TrayIconChanged = true;
        // Outside the chain above because a hot key also belongs to the Graph section and sets
        // both flags.
        if (IsHotKey(Name))
            Changes.HotKeysChanged = true;
        if (Row.Section == QLatin1String("Graph"))
            Changes.GraphChanged = true;
    }
    // The language is not a plain row of the table (a save may leave it alone).
    if (FWork.UserLanguage != FBase.UserLanguage &&
        FWork.UserLanguage != OptionValues.UserLanguage) {
        OptionValues.UserLanguage = FWork.UserLanguage;
        Changes.LanguageChanged = true;
        Changes.ChangedKeys.append(QStringLiteral("Main/UserLanguage"));
    }

    // Nor is the report list. The window never edits LastRun, so a report
    // that ran while the window was open keeps what it recorded.
    if (FWork.AutoReports != FBase.AutoReports) {
        // Works on a copy, matching reports by ID. A report added in the window has no live
        // counterpart and keeps the LastRun it was given.
        QList<TAutoReportItem> Edited = FWork.AutoReports;
        for (TAutoReportItem& Item : Edited)
            for (const TAutoReportItem& Live : OptionValues.AutoReports)
                if (Live.ID == Item.ID)
                    Item.LastRun = Live.LastRun;
        if (Edited != OptionValues.AutoReports) {
            OptionValues.AutoReports = Edited;
            Changes.ChangedKeys.append(QStringLiteral("AutoReports"));
        }
    }

    // Nor are the ignore ranges, which the range manager edits as a whole.
    if (FWork.IgnoreRanges != FBase.IgnoreRanges &&
        FWork.IgnoreRanges != OptionValues.IgnoreRanges) {
        OptionValues.IgnoreRanges.CopyFrom(FWork.IgnoreRanges);
        Changes.ChangedKeys.append(QStringLiteral("IgnoreRanges"));
    }

    // Nor is the fixed list of LAN peers.
    if (FWork.SyncHosts != FBase.SyncHosts && FWork.SyncHosts != OptionValues.SyncHosts) {
        OptionValues.SyncHosts = FWork.SyncHosts;
        Changes.ChangedKeys.append(QStringLiteral("SyncWith"));
    }

    // Nor is the list of programs started after dialling.
    if (FWork.DialLaunchApps != FBase.DialLaunchApps &&
        FWork.DialLaunchApps != OptionValues.DialLaunchApps) {
        OptionValues.DialLaunchApps = FWork.DialLaunchApps;
        Changes.ChangedKeys.append(QStringLiteral("Main/DialLaunchApps"));
    }

    // A failure here does not undo the options merged above; it comes back as text in
    // AutoRunError.
    if (FAutoRun != FAutoRunBase) {
        try {
            SetAutoRunEnabled(FAutoRun);
            Changes.AutoRunChanged = true;
        } catch (const Exception& E) {
            Changes.AutoRunError = E.Message();
        }
    }

    Changes.HourMatrixChanged = FHours.Modified();
    Changes.Any =
        !Changes.ChangedKeys.isEmpty() || Changes.AutoRunChanged || Changes.HourMatrixChanged;
    // Rereads the autostart entry too, so after a failed change the model holds the real state
    // again.
    Load();
    return Changes;
}

QString TSettingsModel::MonthDayText(int Day, bool English)
{
    const QString Number = QString::number(Day);
    if (!English)
        return Number;
    // Evaluated left to right as (Day % 100) / 10. For 12 it is 1, which keeps "th"; for 22 it is
    // 2, so the last digit gives "nd".
    const int Tens = Day % 100 / 10;
    const char* Suffix = "th";
    if (Tens != 1) {
        switch (Day % 10) {
        case 1:
            Suffix = "st";
            break;
        case 2:
            Suffix = "nd";
            break;
        case 3:
            Suffix = "rd";
            break;
        default:
            break;
        }
    }
    return Number + QLatin1String(Suffix);
}

QStringList TSettingsModel::MonthStartItems(bool English)
{
    QStringList Items;
    for (int Day = 1; Day <= 31; ++Day)
        Items.append(MonthDayText(Day, English));
    return Items;
}

int TSettingsModel::InfoModeOfIndex(int Index)
{
    // The position is the index into this table: 0 gives 3, 1 gives 0. A position outside it gives
    // 0.
    static constexpr int Modes[] = {3, 0, 1, 2};
    return Index >= 0 && Index < 4 ? Modes[Index] : 0;
}

int TSettingsModel::IndexOfInfoMode(int Mode)
{
    // The inverse of InfoModeOfIndex: 3 gives 0 and 2 gives 3. An unknown mode is clamped first,
    // so 7 is shown like 2.
    return Mode == 3 ? 0 : std::clamp(Mode, 0, 2) + 1;
}
