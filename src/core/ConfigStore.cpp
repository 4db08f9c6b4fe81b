/*
 * Loads the program's options from a settings store and writes them back, driven by one ordered
 * table of rows. A scalar row ties a section and key to an option with a kind, range and default;
 * a step row runs its own code for lists and for rules spanning several options. Loading and
 * saving walk the table in order with a context that carries the options, time, screens and
 * language. Order matters on load, since some defaults and steps read options set by earlier rows.
 * The store is a database table or the older per-user settings file; migration loads from the file
 * and saves to the table.
 */
#include "core/ConfigStore.h"

#include "core/Language.h"

#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/Protect.h"
#include "core/SQLiteDB.h"
#include "core/Translation.h"

#include <QSettings>
#include <cmath>
#include <limits>

namespace {

// Both database sources, csDatabase and csMigrationTarget, open this same table, so a migration
// writes where later loads read.
const QString ConfigTable = QStringLiteral("config");

// Count keys beyond this are taken as damage, not as a list to walk.
constexpr int MaxListCount = 10000;

// Marks a key that is not there, as opposed to one holding empty text.
const QString MissingValue = QStringLiteral("\x01");

// The limits are doubles because integer and float rows share one Min and Max pair; a double holds
// each 32-bit int exactly, so the comparison in LoadScalar loses nothing.
constexpr double IntMin = std::numeric_limits<int>::min();
constexpr double IntMax = std::numeric_limits<int>::max();
// Colours are accepted as 24-bit numbers, 0 to 16777215; a stored number outside that loads as the
// row's default.
constexpr double ColorMax = 0xFFFFFF;
constexpr double LastDayNumber = 2958465; // 9999-12-31

// Builds the key of one list entry from a stem and a zero-based index: "HostName-" with 2 gives
// HostName-2.
QString Indexed(const char* Stem, int Index)
{
    return QString::fromLatin1(Stem) + QString::number(Index);
}

// A missing Count gives 0, and a damaged one such as 2000000000 is cut to 10000, which bounds the
// loaders' loops. A negative number passes through; the loops and the Count < 1 tests of the
// callers then treat it as an empty list.
int ListCount(TCustomSettings& Ini, const QString& Section)
{
    const int Count = Ini.ReadInteger(Section, QStringLiteral("Count"), 0);
    return std::min(Count, MaxListCount);
}

// A default-constructed set of options, built at the first call and shared after that. Its initial
// values are the defaults of the rows that have no DefaultFn.
const TOptionValues& InitialOptions()
{
    static const TOptionValues Initial;
    return Initial;
}

// ---- Row builders

template <typename T>
TConfigKey Field(const char* Section, const char* Key, TKeyKind Kind, T TOptionValues::*Member,
                 double Min = 0, double Max = 0)
{
    // Only integer and float rows are range-checked, so the other kinds can leave Min and Max at
    // 0. A numeric row must pass a real range here, or no stored number but 0 would get through.
    TConfigKey Row;
    Row.Section = QString::fromLatin1(Section);
    Row.Key = QString::fromLatin1(Key);
    Row.Kind = Kind;
    Row.Min = Min;
    Row.Max = Max;
    // The accessors capture the member pointer and not an object, so one table serves whichever
    // options are passed in: the set being loaded, the copy being saved or the initial values.
    Row.Get = [Member](const TOptionValues& O) { return QVariant::fromValue(O.*Member); };
    Row.Set = [Member](TOptionValues& O, const QVariant& V) { O.*Member = V.value<T>(); };
    return Row;
}

// Protection decides the stored form: prSecret goes through ProtectSecret and UnprotectSecret,
// prPassword is turned into a hash when it is saved as plain text, and prNone is stored as it is.
TConfigKey Str(const char* Section, const char* Key, QString TOptionValues::*Member,
               TProtection Protection = TProtection::prNone)
{
    TConfigKey Row = Field(Section, Key, TKeyKind::kString, Member);
    Row.Protection = Protection;
    return Row;
}

// Without explicit limits the range check lets any int pass. A row that gives only a minimum, such
// as a timeout from 1, keeps IntMax as its upper end.
TConfigKey Int(const char* Section, const char* Key, int TOptionValues::*Member,
               double Min = IntMin, double Max = IntMax)
{
    return Field(Section, Key, TKeyKind::kInteger, Member, Min, Max);
}

TConfigKey Bool(const char* Section, const char* Key, bool TOptionValues::*Member)
{
    return Field(Section, Key, TKeyKind::kBoolean, Member);
}

TConfigKey Color(const char* Section, const char* Key, int TOptionValues::*Member)
{
    return Int(Section, Key, Member, 0, ColorMax);
}

// Shortcuts are kept as 16-bit numbers; a stored one outside 0 to 65535 loads as the default.
TConfigKey HotKey(const char* Section, const char* Key, int TOptionValues::*Member)
{
    return Int(Section, Key, Member, 0, 0xFFFF);
}

// An IPv4 address kept as its wire-order number.
TConfigKey WireAddr(const char* Section, const char* Key, TIPAddr TOptionValues::*Member)
{
    // Built by hand and not through Field, because the option is a TIPAddr while the store holds
    // an integer. Get and Set convert between the two, so LoadScalar and SaveScalar can treat the
    // row like any other integer.
    TConfigKey Row;
    Row.Section = QString::fromLatin1(Section);
    Row.Key = QString::fromLatin1(Key);
    Row.Kind = TKeyKind::kInteger;
    // The whole int range is valid here: a 32-bit address number with its top bit set turns
    // negative as an int (0xC0000001 becomes -1073741823), and a narrower range would reject it on
    // load.
    Row.Min = IntMin;
    Row.Max = IntMax;
    Row.Get = [Member](const TOptionValues& O) {
        const TIPAddr& A = O.*Member;
        // An address of another family has no such number and is stored as 0.
        return QVariant(A.Ver == atIPv4 ? static_cast<int>(IPv4WireOrder(A)) : 0);
    };
    // The cast to unsigned restores the bit pattern that Get stored as a signed int.
    Row.Set = [Member](TOptionValues& O, const QVariant& V) {
        O.*Member = IPv4FromWireOrder(static_cast<std::uint32_t>(V.toInt()));
    };
    return Row;
}

// One action of the notification action set.
TConfigKey ActionBit(const char* Key, TNotifyAction Bit)
{
    // Each of these rows shows one bit of the shared NotifyActions set as a boolean key, so its
    // default is the state of that bit in the initial options.
    TConfigKey Row;
    Row.Section = QStringLiteral("Notifications");
    Row.Key = QString::fromLatin1(Key);
    Row.Kind = TKeyKind::kBoolean;
    Row.Get = [Bit](const TOptionValues& O) {
        return QVariant((O.NotifyActions & (1u << Bit)) != 0);
    };
    // Set has to clear as well as set, and must leave the other bits alone. For Bit 2 the mask is
    // 4: true turns 1 into 5, and false turns 5 back into 1.
    Row.Set = [Bit](TOptionValues& O, const QVariant& V) {
        if (V.toBool())
            O.NotifyActions |= 1u << Bit;
        else
            O.NotifyActions &= ~(1u << Bit);
    };
    return Row;
}

// Makes a row that carries its own code. Either function may be empty, since LoadConfig and
// SaveConfig test for that before calling. Kind is not set here, so step rows rely on kStep being
// the value a new TConfigKey starts with.
TConfigKey Step(std::function<void(TCustomSettings&, TConfigContext&)> Load,
                std::function<void(TCustomSettings&, TConfigContext&)> Save)
{
    TConfigKey Row;
    Row.Load = std::move(Load);
    Row.Save = std::move(Save);
    return Row;
}

// Marks a row that is read but not written: SaveScalar returns early for it, so a save leaves the
// stored key as it was.
TConfigKey LoadOnly(TConfigKey Row)
{
    Row.LoadOnly = true;
    return Row;
}

// Replaces the initial value as the row's default by one worked out during the load, for values
// that depend on the date, the locale, the screen or another option. The function may rely only on
// options whose rows stand earlier in the table.
TConfigKey WithDefault(TConfigKey Row, std::function<QVariant(const TConfigContext&)> Fn)
{
    Row.DefaultFn = std::move(Fn);
    return Row;
}

// ---- Scalar rows

void LoadScalar(const TConfigKey& Row, TCustomSettings& Ini, TConfigContext& Context)
{
    // Value starts as the default and is replaced only when the store yields an acceptable one.
    // Set at the end therefore runs for missing and rejected keys too, and no scalar option keeps
    // what it held before the load.
    const QVariant Default = Row.Default(Context);
    QVariant Value = Default;
    switch (Row.Kind) {
    case TKeyKind::kString: {
        if (Row.Protection == TProtection::prSecret) {
            // The marker separates an absent key, which gives the default, from a stored empty
            // text, which still goes through UnprotectSecret.
            const QString Stored = Ini.ReadString(Row.Section, Row.Key, MissingValue);
            if (Stored != MissingValue) {
                // A text that no longer decrypts is as good as missing.
                const std::optional<QString> Plain = UnprotectSecret(Stored);
                if (Plain)
                    Value = *Plain;
            }
        } else {
            Value = Ini.ReadString(Row.Section, Row.Key, Default.toString());
        }
        break;
    }
    case TKeyKind::kInteger: {
        const int V = Ini.ReadInteger(Row.Section, Row.Key, Default.toInt());
        // A number outside the range is dropped in favour of the default, not moved to the nearest
        // limit: 150 in the 1 to 100 row QuotaOverusePercentage loads as the default, not as 100.
        if (V >= Row.Min && V <= Row.Max)
            Value = V;
        break;
    }
    case TKeyKind::kBoolean:
        Value = Ini.ReadBool(Row.Section, Row.Key, Default.toBool());
        break;
    case TKeyKind::kFloat: {
        const double V = Ini.ReadFloat(Row.Section, Row.Key, Default.toDouble());
        // A NaN would fail both comparisons and so end as the default as well.
        if (V >= Row.Min && V <= Row.Max)
            Value = V;
        break;
    }
    case TKeyKind::kDateTime:
        Value = Ini.ReadDateTime(Row.Section, Row.Key, Default.toDateTime());
        break;
    // LoadConfig sends step rows to their own Load, so this case only completes the switch.
    case TKeyKind::kStep:
        break;
    }
    Row.Set(Context.Options, Value);
}

// Writes one option to its key, converting secrets and passwords on the way. The row's range is
// not applied here, only on load.
void SaveScalar(const TConfigKey& Row, TCustomSettings& Ini, TConfigContext& Context)
{
    if (Row.LoadOnly)
        return;
    const QVariant Value = Row.Get(Context.Options);
    switch (Row.Kind) {
    case TKeyKind::kString: {
        QString Text = Value.toString();
        if (Row.Protection == TProtection::prSecret) {
            // ProtectSecret is given the text now in the store along with the new one, so the
            // previous text has to be read before WriteString replaces it.
            const QString Previous = Ini.ReadString(Row.Section, Row.Key, QString());
            Text = ProtectSecret(Text, Row.Key, Previous);
            // A replaced secret is only noted here. SaveConfig hands it to ForgetSecret once the
            // store has been updated, so a save that throws midway never gets that far.
            if (!Previous.isEmpty() && Previous != Text)
                Context.ReplacedSecrets.append(Previous);
        } else if (Row.Protection == TProtection::prPassword && !Text.isEmpty() &&
                   !IsPasswordHash(Text)) {
            // A legacy plain password becomes its hash at the first save.
            Text = HashPassword(Text);
            // The hash also goes into the options being saved, from where SaveConfig copies it to
            // the caller. Without this the caller would keep the plain text and hash it again at
            // the next save.
            Row.Set(Context.Options, Text);
        }
        Ini.WriteString(Row.Section, Row.Key, Text);
        break;
    }
    case TKeyKind::kInteger:
        Ini.WriteInteger(Row.Section, Row.Key, Value.toInt());
        break;
    case TKeyKind::kBoolean:
        Ini.WriteBool(Row.Section, Row.Key, Value.toBool());
        break;
    case TKeyKind::kFloat:
        Ini.WriteFloat(Row.Section, Row.Key, Value.toDouble());
        break;
    case TKeyKind::kDateTime:
        Ini.WriteDateTime(Row.Section, Row.Key, Value.toDateTime());
        break;
    case TKeyKind::kStep:
        break;
    }
}

// ---- List and rule steps

void LoadColumns(TCustomSettings& Ini, TConfigContext& C)
{
    // This section has no fixed keys and no Count, so the layouts are found by listing its keys.
    // The map is emptied first, so nothing from before the load remains in it.
    QStringList Keys;
    Ini.ReadSection(QStringLiteral("Columns"), Keys);
    C.Options.ColumnLayouts.clear();
    for (const QString& Key : Keys)
        C.Options.ColumnLayouts.insert(Key, Ini.ReadInteger(QStringLiteral("Columns"), Key, 0));
}

void SaveColumns(TCustomSettings& Ini, TConfigContext& C)
{
    for (auto It = C.Options.ColumnLayouts.cbegin(); It != C.Options.ColumnLayouts.cend(); ++It)
        Ini.WriteInteger(QStringLiteral("Columns"), It.key(), It.value());
}

// A count below 1, whether the key is missing, zero or negative, brings in the default hosts, so a
// list saved empty comes back as the defaults too.
void LoadConnMonHosts(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("ConnMon");
    const int Count = ListCount(Ini, Section);
    C.Options.ConnMonHosts.clear();
    if (Count < 1) {
        C.Options.ConnMonHosts = DefaultConnMonHosts();
        return;
    }
    for (int I = 0; I < Count; ++I) {
        // A blank name is skipped but the index goes on, so a gap in the stored list does not end
        // it.
        const QString Host = Ini.ReadString(Section, Indexed("HostName-", I), QString()).trimmed();
        if (!Host.isEmpty())
            C.Options.ConnMonHosts.append(Host);
    }
}

// Keys of a longer, earlier list may stay in the store. Loading ignores them because it reads only
// indexes below Count: after going from five hosts to two, HostName-2 to HostName-4 no longer
// matter.
void SaveConnMonHosts(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("ConnMon");
    Ini.WriteInteger(Section, QStringLiteral("Count"),
                     static_cast<int>(C.Options.ConnMonHosts.size()));
    for (int I = 0; I < C.Options.ConnMonHosts.size(); ++I)
        Ini.WriteString(Section, Indexed("HostName-", I), C.Options.ConnMonHosts[I]);
}

// IPv4 ranges are numbers in one section and IPv6 ranges are text in another, yet both end in one
// list, with the IPv6 section appended last; a mixed list comes back grouped that way. Only the
// IPv4 count decides about the defaults, and stored IPv6 ranges are added in either case.
void LoadIgnoreRanges(TCustomSettings& Ini, TConfigContext& C)
{
    TIPAddrPairList& Ranges = C.Options.IgnoreRanges;
    Ranges.clear();
    const QString V4 = QStringLiteral("IgnoreRange");
    const int Count = ListCount(Ini, V4);
    if (Count < 1) {
        Ranges = DefaultIgnoreRanges();
    } else {
        for (int I = 0; I < Count; ++I) {
            const TIPAddrPair Pair(IPv4FromHostOrder(static_cast<std::uint32_t>(
                                       Ini.ReadInteger(V4, Indexed("RangeFrom-", I), 0))),
                                   IPv4FromHostOrder(static_cast<std::uint32_t>(
                                       Ini.ReadInteger(V4, Indexed("RangeTo-", I), 0))));
            if (IsValidPair(Pair))
                Ranges.append(Pair);
        }
    }
    const QString V6 = QStringLiteral("IgnoreRangeV6");
    const int Count6 = ListCount(Ini, V6);
    for (int I = 0; I < Count6; ++I) {
        TIn6_addr Lo, Hi;
        const QString LoText = Ini.ReadString(V6, Indexed("RangeV6From-", I), QString()).trimmed();
        const QString HiText = Ini.ReadString(V6, Indexed("RangeV6To-", I), QString()).trimmed();
        // Text that is not a whole IPv6 address is damage: leave the range out.
        if (!LoText.contains(u':') || !HiText.contains(u':') || !ParseIPv6Groups(LoText, Lo) ||
            !ParseIPv6Groups(HiText, Hi))
            continue;
        const TIPAddrPair Pair{TIPAddr(Lo), TIPAddr(Hi)};
        if (IsValidPair(Pair))
            Ranges.append(Pair);
    }
}

void SaveIgnoreRanges(TCustomSettings& Ini, TConfigContext& C)
{
    // A range whose ends are of different families cannot be stored in either
    // section; it is left out.
    const QString V4 = QStringLiteral("IgnoreRange"), V6 = QStringLiteral("IgnoreRangeV6");
    // Each family numbers its own entries, so neither section has gaps. An IPv4, an IPv6 and
    // another IPv4 range are stored as RangeFrom-0, RangeV6From-0 and RangeFrom-1, with counts of
    // 2 and 1.
    int N4 = 0, N6 = 0;
    for (const TIPAddrPair& Pair : C.Options.IgnoreRanges) {
        if (Pair.FLo.Ver == atIPv4 && Pair.FHi.Ver == atIPv4) {
            Ini.WriteInteger(V4, Indexed("RangeFrom-", N4),
                             static_cast<int>(IPv4HostOrder(Pair.FLo)));
            Ini.WriteInteger(V4, Indexed("RangeTo-", N4),
                             static_cast<int>(IPv4HostOrder(Pair.FHi)));
            ++N4;
        } else if (Pair.FLo.Ver == atIPv6 && Pair.FHi.Ver == atIPv6) {
            Ini.WriteString(V6, Indexed("RangeV6From-", N6), AddressToText(Pair.FLo));
            Ini.WriteString(V6, Indexed("RangeV6To-", N6), AddressToText(Pair.FHi));
            ++N6;
        }
    }
    // The counts are known only after mixed pairs have been passed over, so they come last. Both
    // are written even when 0, which hides entries left by a longer list.
    Ini.WriteInteger(V4, QStringLiteral("Count"), N4);
    Ini.WriteInteger(V6, QStringLiteral("Count"), N6);
}

// The whole list sits in one key. CommaTextToList undoes the quoting of ListToCommaText, so items
// with blanks, commas or quotes survive the round trip.
void LoadDialLaunchApps(TCustomSettings& Ini, TConfigContext& C)
{
    C.Options.DialLaunchApps = CommaTextToList(
        Ini.ReadString(QStringLiteral("Main"), QStringLiteral("DialLaunchApps"), QString()));
}

void SaveDialLaunchApps(TCustomSettings& Ini, TConfigContext& C)
{
    Ini.WriteString(QStringLiteral("Main"), QStringLiteral("DialLaunchApps"),
                    ListToCommaText(C.Options.DialLaunchApps));
}

// The language is kept twice: C.Language is what LoadConfig returns to its caller, while
// Options.UserLanguage travels with the options and serves SaveLanguage when the caller names no
// language.
void LoadLanguage(TCustomSettings& Ini, TConfigContext& C)
{
    C.Language = Ini.ReadString(QStringLiteral("Main"), QStringLiteral("UserLanguage"), QString());
    C.Options.UserLanguage = C.Language;
}

// Writes the caller's language, or the option's own when the caller gave none. With WriteLanguage
// off, the key keeps what the user chose.
void SaveLanguage(TCustomSettings& Ini, TConfigContext& C)
{
    if (!C.WriteLanguage)
        return;
    Ini.WriteString(QStringLiteral("Main"), QStringLiteral("UserLanguage"),
                    C.Language.isEmpty() ? C.Options.UserLanguage : C.Language);
}

// Only the IPv4 number of a host is stored. The text beside it is rebuilt from the address, so a
// host saved with some other text comes back with its plain address.
void LoadSyncHosts(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("SyncWith");
    C.Options.SyncHosts.clear();
    const int Count = ListCount(Ini, Section);
    for (int I = 0; I < Count; ++I) {
        const TIPAddr Addr = IPv4FromWireOrder(
            static_cast<std::uint32_t>(Ini.ReadInteger(Section, Indexed("Computer-", I), 0)));
        C.Options.SyncHosts.append(TSyncHost{Addr, AddressToText(Addr)});
    }
}

void SaveSyncHosts(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("SyncWith");
    int N = 0;
    for (const TSyncHost& Host : C.Options.SyncHosts) {
        // Hosts of another family have no number to store. N rises only for hosts that are
        // written, so keys and Count agree: IPv4, IPv6, IPv4 gives Computer-0, Computer-1 and a
        // Count of 2.
        if (Host.Addr.Ver != atIPv4)
            continue;
        Ini.WriteInteger(Section, Indexed("Computer-", N++),
                         static_cast<int>(IPv4WireOrder(Host.Addr)));
    }
    Ini.WriteInteger(Section, QStringLiteral("Count"), N);
}

// A stored position off every screen (another monitor was unplugged, the
// resolution dropped) puts the window back in the middle of the primary screen.
void ClampGraphPosition(TCustomSettings&, TConfigContext& C)
{
    TOptionValues& O = C.Options;
    // With no screens given there is nothing to judge the position by, so the stored one stays.
    if (C.Desktop.Screens.isEmpty())
        return;
    // All four bounds must be loaded by now, which is why this step follows their rows in the
    // table. Only the position is taken back; the size stays as stored.
    const QRect Bounds =
        GraphBoundsOnScreens(QRect(O.GraphLeft, O.GraphTop, O.GraphWidth, O.GraphHeight),
                             C.Desktop.Screens, C.Desktop.PrimaryScreen);
    O.GraphLeft = Bounds.left();
    O.GraphTop = Bounds.top();
}

// A custom report range that lies wholly in the past moves forward by whole
// multiples of its own length until it holds today.
void MoveCustomRange(TCustomSettings&, TConfigContext& C)
{
    TOptionValues& O = C.Options;
    const int Today = DayNumber(C.Now.date());
    // A reversed range has no usable length to move by, so it becomes the month that ends today.
    if (O.CustomDateTo < O.CustomDateFrom) {
        O.CustomDateFrom = DayNumber(C.Now.date().addMonths(-1));
        O.CustomDateTo = Today;
        return;
    }
    // A range that reaches today or lies in the future stays as stored.
    if (O.CustomDateTo >= Today)
        return;
    // N counts both end days. With From 100, To 106 and Today 118, N is 7 and 18 / 7 is 2, so From
    // becomes 114 and To 120, which holds 118. The division rounds down, so From never passes
    // Today. The rows keep both ends within 0 to LastDayNumber, so the sums fit an int.
    const int N = O.CustomDateTo - O.CustomDateFrom + 1;
    O.CustomDateFrom += N * ((Today - O.CustomDateFrom) / N);
    O.CustomDateTo = O.CustomDateFrom + N - 1;
}

void LoadGWCache(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("GWCache");
    const QDate Today = C.Now.date();
    C.Options.GWCache.clear();
    const int Count = ListCount(Ini, Section);
    for (int I = 0; I < Count; ++I) {
        TGatewayEntry Entry;
        // An entry without a stored date counts as used today and is therefore kept.
        Entry.LastUse = Ini.ReadDate(Section, Indexed("LastUse-", I), Today);
        // An entry last used 29 days ago stays and one of 30 days goes; the next save then writes
        // the list without it. A date in the future gives a negative distance and stays as well.
        if (Entry.LastUse.daysTo(Today) >= 30)
            continue;
        Entry.Enabled = Ini.ReadBool(Section, Indexed("Enabled-", I), true);
        Entry.Name = Ini.ReadString(Section, Indexed("Name-", I), QString());
        Entry.MAC = Ini.ReadString(Section, Indexed("MAC-", I), QString());
        C.Options.GWCache.append(Entry);
    }
}

void SaveGWCache(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("GWCache");
    const QList<TGatewayEntry>& List = C.Options.GWCache;
    Ini.WriteInteger(Section, QStringLiteral("Count"), static_cast<int>(List.size()));
    for (int I = 0; I < List.size(); ++I) {
        Ini.WriteBool(Section, Indexed("Enabled-", I), List[I].Enabled);
        Ini.WriteString(Section, Indexed("Name-", I), List[I].Name);
        Ini.WriteString(Section, Indexed("MAC-", I), List[I].MAC);
        Ini.WriteDate(Section, Indexed("LastUse-", I), List[I].LastUse);
    }
}

void LoadAutoReports(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("AutoReports");
    C.Options.AutoReports.clear();
    const int Count = ListCount(Ini, Section);
    for (int I = 0; I < Count; ++I) {
        TAutoReportItem Item;
        // Damaged entries are dropped one by one while the index goes on, and the next save
        // numbers the remaining ones from 0 again.
        const QString Id = Ini.ReadString(Section, Indexed("ID-", I), QString()).trimmed();
        Item.ID = QUuid::fromString(Id);
        // Only the braced form is a report identifier; anything else is damage.
        if (Item.ID.isNull() || !Id.startsWith(u'{'))
            continue;
        Item.Period = Ini.ReadInteger(Section, Indexed("Period-", I), 0);
        Item.Output = Ini.ReadInteger(Section, Indexed("Output-", I), 0);
        Item.Format = Ini.ReadInteger(Section, Indexed("Format-", I), 0);
        // Day, week or month; mail or file; HTML or CSV. A report of another
        // kind cannot be run, and would stop the check of every report after
        // it: damage too.
        if (Item.Period < 0 || Item.Period > 2 || Item.Output < 0 || Item.Output > 1 ||
            Item.Format < 0 || Item.Format > 1)
            continue;
        Item.Target = Ini.ReadString(Section, Indexed("Target-", I), QString());
        // Without a stored date the last run is day number 0, a valid date long before today.
        Item.LastRun = Ini.ReadDate(Section, Indexed("LastRun-", I), DateOfDayNumber(0));
        C.Options.AutoReports.append(Item);
    }
}

void SaveAutoReports(TCustomSettings& Ini, TConfigContext& C)
{
    const QString Section = QStringLiteral("AutoReports");
    const QList<TAutoReportItem>& List = C.Options.AutoReports;
    Ini.WriteInteger(Section, QStringLiteral("Count"), static_cast<int>(List.size()));
    for (int I = 0; I < List.size(); ++I) {
        // The braces are needed, because LoadAutoReports drops an identifier that does not start
        // with one. The upper case is harmless, since QUuid reads hexadecimal digits in either
        // case.
        Ini.WriteString(Section, Indexed("ID-", I),
                        List[I].ID.toString(QUuid::WithBraces).toUpper());
        Ini.WriteInteger(Section, Indexed("Period-", I), List[I].Period);
        Ini.WriteInteger(Section, Indexed("Output-", I), List[I].Output);
        Ini.WriteInteger(Section, Indexed("Format-", I), List[I].Format);
        Ini.WriteString(Section, Indexed("Target-", I), List[I].Target);
        Ini.WriteDate(Section, Indexed("LastRun-", I), List[I].LastRun);
    }
}

// Builds the table that drives both loading and saving. A row must come after each option that its
// default or its step reads: TrayIconHoverMode after TrayIconMode, Left and Top after Width and
// Height, the two rule steps after the rows they adjust. Section and key names are the stored
// format, so after a rename the value under the old name is no longer found and the default loads
// instead.
std::vector<TConfigKey> BuildConfigKeys()
{
    using O = TOptionValues;
    // Evaluated during each load with the context's time. The table is built once per process, so
    // a day number fixed here would go stale in a long run.
    const auto Today = [](const TConfigContext& C) { return QVariant(DayNumber(C.Now.date())); };
    std::vector<TConfigKey> K;
    K.push_back(Step(LoadColumns, SaveColumns));

    K.push_back(Step(LoadConnMonHosts, SaveConnMonHosts));
    K.push_back(Int("ConnMon", "TimeOut", &O::ConnMonTimeOut, 1));
    K.push_back(Int("ConnMon", "Retries", &O::ConnMonRetries, 1));
    K.push_back(Bool("ConnMon", "Enabled", &O::ConnMonEnabled));

    K.push_back(Step(LoadIgnoreRanges, SaveIgnoreRanges));

    K.push_back(Str("Main", "UserPass", &O::UserPass, TProtection::prPassword));
    K.push_back(Bool("Netstat", "NetStatResolveHost", &O::NetStatResolveHost));
    K.push_back(Bool("Netstat", "NetStatOnlyEstablished", &O::NetStatOnlyEstablished));
    K.push_back(Bool("Netstat", "NetStatAutoRefresh", &O::NetStatAutoRefresh));
    K.push_back(Bool("Main", "DialRasEntry", &O::DialRasEntry));
    K.push_back(Str("Main", "DialRasName", &O::DialRasName));
    K.push_back(Bool("Main", "RedialIfHangs", &O::RedialIfHangs));
    K.push_back(Step(LoadDialLaunchApps, SaveDialLaunchApps));
    K.push_back(Int("Main", "DialUpAutoConnectDelay", &O::DialUpAutoConnectDelay, 0));
    K.push_back(WireAddr("Main", "RasCheckPingAddress", &O::RasCheckPingAddress));
    K.push_back(Int("Main", "RasCheckPingTimeout", &O::RasCheckPingTimeout, 1));

    K.push_back(Int("Quota", "QuotaType", &O::QuotaType, 0, 3));
    K.push_back(Int("Quota", "QuotaHours", &O::QuotaHours, 0, 1));
    K.push_back(Int("Quota", "QuotaTraffic", &O::QuotaTraffic, 0, 3));
    K.push_back(Int("Quota", "QuotaUnit", &O::QuotaUnit, 0, 2));
    K.push_back(Int("Quota", "OnPeakAllowance", &O::OnPeakAllowance, 0));
    K.push_back(Int("Quota", "OffPeakAllowance", &O::OffPeakAllowance, 0));
    // A missing key loads as the moment of this load, which a fixed initial value could not give.
    K.push_back(
        WithDefault(Field("Quota", "QuotaNextNotify", TKeyKind::kDateTime, &O::QuotaNextNotify),
                    [](const TConfigContext& C) { return QVariant(C.Now); }));
    K.push_back(Int("Quota", "SlidingWindowHours", &O::SlidingWindowHours, 0));
    K.push_back(Int("Quota", "QuotaReminderType", &O::QuotaReminderType, 0, 1));
    K.push_back(Bool("Quota", "EnableQuotaOveruseMessage", &O::EnableQuotaOveruseMessage));
    K.push_back(Int("Quota", "QuotaOverusePercentage", &O::QuotaOverusePercentage, 1, 100));
    K.push_back(Bool("Quota", "NotifySendEmail", &O::NotifySendEmail));
    K.push_back(Bool("Quota", "NotifyBlockInet", &O::NotifyBlockInet));
    K.push_back(Str("Quota", "EmailServer", &O::EmailServer));
    K.push_back(Str("Quota", "EmailRecipient", &O::EmailRecipient));
    K.push_back(Str("Quota", "EmailUserName", &O::EmailUserName));
    K.push_back(Str("Quota", "EmailPassword", &O::EmailPassword, TProtection::prSecret));
    K.push_back(Int("Quota", "EmailConnection", &O::EmailConnection, 0, 2));
    K.push_back(Str("Quota", "EmailCAFile", &O::EmailCAFile));

    K.push_back(Bool("Usage", "LoggedUserUsageOnly", &O::LoggedUserUsageOnly));
    K.push_back(Int("Usage", "GeneralLeftPaneMode", &O::GeneralLeftPaneMode, 0, 6));
    K.push_back(Int("Usage", "GeneralRightPaneMode", &O::GeneralRightPaneMode, 0, 6));
    K.push_back(Int("Usage", "NumberOfDecimals", &O::NumberOfDecimals, 0, 9));
    K.push_back(Field("Usage", "UsageAdjustment", TKeyKind::kFloat, &O::UsageAdjustment, 0, 1000));
    K.push_back(Bool("Usage", "DescendingOrderInReports", &O::DescendingOrderInReports));
    K.push_back(Int("Usage", "StackedChart", &O::StackedChart));
    K.push_back(Bool("Usage", "EnableChart", &O::EnableChart));
    K.push_back(Int("Usage", "HoursShown", &O::HoursShown, 0, 2));
    K.push_back(WithDefault(Int("Usage", "WeekStartsOn", &O::WeekStartsOn, 1, 7),
                            [](const TConfigContext&) {
                                // The row accepts 1 to 7, so a locale result of 0 is turned into 1
                                // here. Defaults skip the range check in LoadScalar, and a 0 would
                                // go straight into the options.
                                const int Day = GetLocaleFirstDayOfWeek();
                                return QVariant(Day == 0 ? 1 : Day);
                            }));
    K.push_back(Int("Usage", "MonthStartsOn", &O::MonthStartsOn, 1, 31));
    K.push_back(Bool("Usage", "ShowTotalOnTop", &O::ShowTotalOnTop));
    K.push_back(Int("Usage", "HourlyReportOutputLimit", &O::HourlyReportOutputLimit, 0));

    K.push_back(Step(LoadLanguage, SaveLanguage));
    K.push_back(Bool("Main", "IgnoreLAN", &O::IgnoreLAN));
    K.push_back(Str("Main", "InterfaceGuid", &O::InterfaceGuid));
    K.push_back(Bool("Main", "DisplayOnStartup", &O::DisplayOnStartup));
    K.push_back(Bool("Main", "EnableGridLines", &O::EnableGridLines));
    K.push_back(Int("Main", "TrayIconMode", &O::TrayIconMode, 0, 8));
    K.push_back(WithDefault(
        Int("Main", "TrayIconHoverMode", &O::TrayIconHoverMode, 0, 6), [](const TConfigContext& C) {
            // A missing hover mode is derived from the tray icon mode loaded just before: modes 0,
            // 1, 2, 4 and 5 are copied, the others give 3. Icon mode 4 thus gives 4, and icon mode
            // 7, which lies beyond the hover range of 0 to 6, gives 3.
            const int Mode = C.Options.TrayIconMode;
            return QVariant(Mode == 0 || Mode == 1 || Mode == 2 || Mode == 4 || Mode == 5 ? Mode
                                                                                          : 3);
        }));
    K.push_back(Int("Main", "TrayIconDoubleClickMode", &O::TrayIconDoubleClickMode, 0, 3));
    K.push_back(Bool("Main", "ShowDialupSpeedInTooltip", &O::ShowDialupSpeedInTooltip));
    K.push_back(Int("Main", "Unit", &O::Unit, 0, 1));
    K.push_back(Bool("Main", "EnableGradient", &O::EnableGradient));
    K.push_back(Color("Main", "GradientColor", &O::GradientColor));
    K.push_back(Int("Main", "VolumeUnit", &O::VolumeUnit, 0, 5));
    K.push_back(Int("Main", "VolumeMult", &O::VolumeMult, 0, 1));
    K.push_back(Int("Main", "RateUnit", &O::RateUnit, 0, 3));
    K.push_back(Bool("Main", "SyncInstances", &O::SyncInstances));
    K.push_back(WireAddr("Main", "SyncBroadcastAddress", &O::SyncBroadcastAddress));
    K.push_back(Bool("Main", "AutoStartSpeedMeter", &O::AutoStartSpeedMeter));
    K.push_back(Bool("Main", "UsageHotkeyOpensQuota", &O::UsageHotkeyOpensQuota));
    K.push_back(Int("Main", "SNMPVersion", &O::SNMPVersion, 0, 3));
    K.push_back(Str("Main", "RouterCommunity", &O::RouterCommunity, TProtection::prSecret));
    K.push_back(Str("Main", "RouterConnString", &O::RouterConnString, TProtection::prSecret));
    K.push_back(Bool("Main", "UseThousandSeparator", &O::UseThousandSeparator));
    K.push_back(Int("Main", "RouterPollInterval", &O::RouterPollInterval, 1));
    K.push_back(Int("Main", "MaxMeanSamples", &O::MaxMeanSamples, 1, 3600));
    K.push_back(Bool("Main", "HideNotificationAreaIcon", &O::HideNotificationAreaIcon));
    K.push_back(Bool("Main", "SwapInOut", &O::SwapInOut));
    K.push_back(Bool("Main", "HideGraphOnFullScreen", &O::HideGraphOnFullScreen));
    K.push_back(Bool("Main", "KeepTrackOfConnections", &O::KeepTrackOfConnections));
    K.push_back(Bool("Main", "ShowUnitOnGraph", &O::ShowUnitOnGraph));
    K.push_back(Int("Main", "GraphLineWidth", &O::GraphLineWidth, 1, 100));
    K.push_back(Bool("Main", "PhysicalAdaptersOnly", &O::PhysicalAdaptersOnly));

    K.push_back(Step(LoadSyncHosts, SaveSyncHosts));

    // The peak hours are only read: they seed a new tariff table once.
    K.push_back(LoadOnly(Int("Advanced", "PeakHourFrom", &O::PeakHourFrom, 0, 23)));
    K.push_back(LoadOnly(Int("Advanced", "PeakHourTo", &O::PeakHourTo, 0, 23)));
    K.push_back(Color("Advanced", "OnPeakColor", &O::OnPeakColor));
    K.push_back(Color("Advanced", "OffPeakColor", &O::OffPeakColor));
    K.push_back(Color("Advanced", "IgnoreColor", &O::IgnoreColor));
    K.push_back(Int("Advanced", "TZOffSetMins", &O::TZOffSetMins, -1440, 1440));

    K.push_back(Bool("Notifications", "EnableNotifications", &O::EnableNotifications));
    K.push_back(Int("Notifications", "NotifyCondition", &O::NotifyCondition, 0, 7));
    K.push_back(Int("Notifications", "NotifyConditionAmount", &O::NotifyConditionAmount, 0));
    K.push_back(
        Int("Notifications", "NotifyConditionAmountUnit", &O::NotifyConditionAmountUnit, 0, 3));
    K.push_back(Int("Notifications", "NotifyTimeMin", &O::NotifyTimeMin, 1));
    K.push_back(Int("Notifications", "NotifyTimeUnit", &O::NotifyTimeUnit, 0, 2));
    K.push_back(Int("Notifications", "NotifyHours", &O::NotifyHours, 0, 2));
    // The ActionBit rows share one option. Each changes only its own bit, so their order among
    // themselves does not matter.
    K.push_back(ActionBit("EnableMsgAndSound", naMsgAndSound));
    K.push_back(ActionBit("EnableExecProg", naExecProg));
    K.push_back(ActionBit("EnableDropDialup", naDropDialup));
    K.push_back(ActionBit("Shutdown", naShutdown));
    K.push_back(ActionBit("ShowGraph", naShowGraph));
    K.push_back(ActionBit("SendMail", naSendMail));
    K.push_back(Str("Notifications", "NotifySound", &O::NotifySound));
    K.push_back(Str("Notifications", "ExecProg", &O::ExecProg));
    K.push_back(Int("Notifications", "ShutdownType", &O::ShutdownType, 0, 3));

    K.push_back(Int("Graph", "GraphInfoMode", &O::GraphInfoMode, 0, 3));
    K.push_back(Bool("Graph", "GraphSummaryEnabled", &O::GraphSummaryEnabled));
    K.push_back(Bool("Graph", "MonochromeGraphLabels", &O::MonochromeGraphLabels));
    K.push_back(Bool("Graph", "FadeClickThroughGraph", &O::FadeClickThroughGraph));
    K.push_back(Bool("Graph", "FramelessWindowGraph", &O::FramelessWindowGraph));
    K.push_back(Bool("Graph", "OverlayDeskBandNumbers", &O::OverlayDeskBandNumbers));
    K.push_back(Bool("Graph", "FramelessTrayGraph", &O::FramelessTrayGraph));
    K.push_back(Int("Graph", "LineType", &O::LineType, 0, 2));
    K.push_back(Int("Graph", "LineStep", &O::LineStep, 1, 100));
    K.push_back(HotKey("Graph", "ClickThruShortCut", &O::ClickThruShortCut));
    K.push_back(HotKey("Graph", "GraphShortCut", &O::GraphShortCut));
    K.push_back(HotKey("Graph", "UsageShortCut", &O::UsageShortCut));
    K.push_back(Bool("Graph", "EnableClickThrough", &O::EnableClickThrough));
    K.push_back(Int("Graph", "MinuteTicksPeriod", &O::MinuteTicksPeriod, 1));
    K.push_back(Bool("Graph", "EnableMinuteTicks", &O::EnableMinuteTicks));
    K.push_back(Bool("Graph", "EnableGridAndAxes", &O::EnableGridAndAxes));
    K.push_back(Bool("Graph", "LogScale", &O::LogScale));
    K.push_back(Bool("Graph", "StayOnTop", &O::StayOnTop));
    K.push_back(Bool("Graph", "ShowInTray", &O::ShowInTray));
    K.push_back(Bool("Graph", "Sticky", &O::Sticky));
    K.push_back(Bool("Graph", "EnableCaption", &O::EnableCaption));
    K.push_back(Int("Graph", "FontSize", &O::FontSize, 1, 200));
    // Width and Height come before Left and Top, whose defaults centre the window by these sizes.
    K.push_back(Int("Graph", "Width", &O::GraphWidth, 1, 100000));
    K.push_back(Int("Graph", "Height", &O::GraphHeight, 1, 100000));
    // Centres the window on the primary screen: a screen starting at 0 and 1920 wide with a graph
    // 300 wide gives 0 + 960 - 150 = 810. Top works the same way with the heights.
    K.push_back(WithDefault(Int("Graph", "Left", &O::GraphLeft), [](const TConfigContext& C) {
        return QVariant(C.Desktop.PrimaryScreen.left() + C.Desktop.PrimaryScreen.width() / 2 -
                        C.Options.GraphWidth / 2);
    }));
    K.push_back(WithDefault(Int("Graph", "Top", &O::GraphTop), [](const TConfigContext& C) {
        return QVariant(C.Desktop.PrimaryScreen.top() + C.Desktop.PrimaryScreen.height() / 2 -
                        C.Options.GraphHeight / 2);
    }));
    // Needs no save function: the Left and Top rows store the corrected position.
    K.push_back(Step(ClampGraphPosition, nullptr));
    K.push_back(Bool("Graph", "FixedScale", &O::FixedScale));
    K.push_back(Int("Graph", "FixedScaleValue", &O::FixedScaleValue, 0));
    K.push_back(Int("Graph", "FixedScaleUnit", &O::FixedScaleUnit, 0, 5));
    K.push_back(Bool("Graph", "EnableSmooth", &O::EnableSmooth));
    K.push_back(Bool("Graph", "AnimatedBars", &O::AnimatedBars));
    K.push_back(Int("Graph", "GraphIconType", &O::GraphIconType, 0, 2));
    K.push_back(Bool("Graph", "EnableBackImage", &O::EnableBackImage));
    K.push_back(Str("Graph", "BackImageFile", &O::BackImageFile));
    K.push_back(Bool("Graph", "LeftToRight", &O::LeftToRight));
    K.push_back(Color("Graph", "ColorBack", &O::ColorBack));
    K.push_back(Color("Graph", "ColorDataIn", &O::ColorDataIn));
    K.push_back(Color("Graph", "ColorDataOut", &O::ColorDataOut));
    K.push_back(Color("Graph", "ColorDataBoth", &O::ColorDataBoth));
    K.push_back(Color("Graph", "ColorDataText", &O::ColorDataText));
    K.push_back(Color("Graph", "ColorDataFrame", &O::ColorDataFrame));
    K.push_back(Int("Graph", "TransparentValue", &O::TransparentValue, 0, 100));
    K.push_back(Bool("Graph", "EnableTransparent", &O::EnableTransparent));

    K.push_back(Str("TraceRoute", "HostName", &O::TraceRouteHostName));
    K.push_back(Bool("TraceRoute", "EnableResolving", &O::TraceRouteEnableResolving));
    K.push_back(Int("TraceRoute", "TimeOut", &O::TraceRouteTimeOut, 1, 0xFFFF));
    K.push_back(Str("Ping", "HostName", &O::PingHostName));
    K.push_back(Int("Ping", "EchoPackets", &O::PingEchoPackets, 1, 0xFFFF));
    K.push_back(Int("Ping", "TimeOut", &O::PingTimeOut, 1, 0xFFFF));
    K.push_back(WithDefault(
        Int("Totals", "CustomDateFrom", &O::CustomDateFrom, 0, LastDayNumber),
        [](const TConfigContext& C) { return QVariant(DayNumber(C.Now.date().addMonths(-1))); }));
    K.push_back(
        WithDefault(Int("Totals", "CustomDateTo", &O::CustomDateTo, 0, LastDayNumber), Today));
    // Both ends must be loaded before this runs. The two rows above store the moved range, so
    // there is nothing to save here.
    K.push_back(Step(MoveCustomRange, nullptr));
    K.push_back(Str("Totals", "ReportSaveFolder", &O::ReportSaveFolder));
    K.push_back(Int("Totals", "ReportSaveFormat", &O::ReportSaveFormat, 0, 3));
    K.push_back(Bool("Main", "RouterSNMP", &O::RouterSNMP));
    K.push_back(WireAddr("Main", "RouterAddr", &O::RouterAddr));
    K.push_back(Str("Main", "RouterIntf", &O::RouterIntf));
    K.push_back(Str("Main", "PNPUDN", &O::PNPUDN));
    K.push_back(Int("Main", "NetworkPolicy", &O::NetworkPolicy, 0, 1));

    K.push_back(Step(LoadGWCache, SaveGWCache));

    K.push_back(Bool("AutoUpdate", "QueryForAutoCheck", &O::QueryForAutoCheck));
    K.push_back(Bool("AutoUpdate", "AutoCheckEnabled", &O::AutoCheckEnabled));
    // A missing date loads as today, not as a day long past.
    K.push_back(WithDefault(
        Int("AutoUpdate", "LastAutoCheckDate", &O::LastAutoCheckDate, 0, LastDayNumber), Today));
    K.push_back(Str("AutoUpdate", "VersionFileURL", &O::VersionFileURL));
    K.push_back(Str("AutoUpdate", "InfoPageURL", &O::InfoPageURL));

    K.push_back(Step(LoadAutoReports, SaveAutoReports));
    return K;
}

// The values are matched to the fields of TConfigContext by position, so a change of that type's
// field order must be repeated here. The time is taken once, so all rows of one pass see the same
// day even if midnight falls in between. Changes made through the context must reach the caller's
// options, since LoadConfig never copies them back.
TConfigContext MakeContext(TOptionValues& Options)
{
    return TConfigContext{Options, CurrentClock().Now(), TDesktopGeometry(), QString(),
                          true,    QStringList()};
}

} // namespace

// The row's own function comes first, then the value the option has in a fresh TOptionValues. A
// row with neither, such as a step, yields an invalid QVariant.
QVariant TConfigKey::Default(const TConfigContext& Context) const
{
    if (DefaultFn)
        return DefaultFn(Context);
    return Get ? Get(InitialOptions()) : QVariant();
}

// The table is built at the first call and then shared. The language guarantees a single
// construction even when two threads arrive together.
const std::vector<TConfigKey>& ConfigKeys()
{
    static const std::vector<TConfigKey> Keys = BuildConfigKeys();
    return Keys;
}

QStringList DefaultConnMonHosts()
{
    return {QStringLiteral("www.wikipedia.org"), QStringLiteral("www.debian.org"),
            QStringLiteral("www.kernel.org")};
}

// Quotes an item that is empty or holds a blank, a control character, a comma or a quote, and
// doubles the quotes inside it. The items a b, c and x"y become "a b",c,"x""y", which
// CommaTextToList splits into the same three.
QString ListToCommaText(const QStringList& List)
{
    QStringList Items;
    for (const QString& Item : List) {
        // An empty item must be quoted: as the last item it would otherwise leave only a trailing
        // comma, which CommaTextToList does not count as an item.
        bool Quote = Item.isEmpty();
        for (const QChar Ch : Item)
            if (Ch.unicode() <= ' ' || Ch == u',' || Ch == u'"')
                Quote = true;
        if (Quote) {
            QString Q = Item;
            Q.replace(u'"', QStringLiteral("\"\""));
            Items.append(u'"' + Q + u'"');
        } else {
            Items.append(Item);
        }
    }
    return Items.join(u',');
}

// Each round of the main loop reads one item, then blanks, then at most one comma. Blanks alone
// therefore separate items too: a b,c gives three, and a,,b gives a, an empty item and b.
QStringList CommaTextToList(const QString& Text)
{
    // Unquoted items end at a comma or a blank, as in the text the old
    // program wrote; quoted items keep both, with "" for a quote.
    QStringList List;
    int I = 0;
    const int N = static_cast<int>(Text.size());
    const auto SkipBlanks = [&] {
        while (I < N && Text[I].unicode() <= ' ')
            ++I;
    };
    SkipBlanks();
    while (I < N) {
        QString Item;
        if (Text[I] == u'"') {
            ++I;
            // A missing closing quote is no error; the item then runs to the end of the text.
            while (I < N) {
                if (Text[I] == u'"') {
                    if (I + 1 < N && Text[I + 1] == u'"') {
                        Item += u'"';
                        I += 2;
                        continue;
                    }
                    ++I;
                    break;
                }
                Item += Text[I++];
            }
        } else {
            while (I < N && Text[I] != u',' && Text[I].unicode() > ' ')
                Item += Text[I++];
        }
        List.append(Item);
        SkipBlanks();
        // Taking the comma here means that a trailing one adds no empty item: the text a, gives
        // just a.
        if (I < N && Text[I] == u',') {
            ++I;
            SkipBlanks();
        }
    }
    return List;
}

// ---- TLegacySettings

TLegacySettings::TLegacySettings()
    : FSettings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Orvandel"), QStringLiteral("Tallbex")))
{
    // Only the user's own file stands for the old per-user key; the
    // organisation-wide and system files QSettings would merge in do not.
    FSettings->setFallbacksEnabled(false);
    FSettings->childGroups(); // reads the file, so that status() tells
    // QSettings reports no error for a file that does not exist, so a user without old settings
    // passes and reads give defaults. A file that exists but fails to read must stop here, or a
    // migration would take it for an empty one and store defaults in its place.
    if (FSettings->status() != QSettings::NoError)
        throw Exception(Tr("The old settings file \"%1\" cannot be read.")
                            .replace(QStringLiteral("%1"), FSettings->fileName()));
}

// Defaulted here because the unique_ptr can delete its QSettings only where that type is complete.
TLegacySettings::~TLegacySettings() = default;

QString TLegacySettings::FileName() const
{
    return FSettings->fileName();
}

// Finds the top-level groups that match the section whatever their letter case. There can be
// several, as QSettings may keep Main and MAIN apart. The names come back as stored, because that
// spelling is needed to reach their keys.
QStringList TLegacySettings::Groups(const QString& Section) const
{
    QStringList Result;
    const QStringList All = FSettings->childGroups();
    for (const QString& G : All)
        if (G.compare(Section, Qt::CaseInsensitive) == 0)
            Result.append(G);
    return Result;
}

// Returns the path Group/Key in its stored spelling, or an empty string when nothing matches. If
// several spellings exist, the first one found wins; ReadString, WriteString and DeleteKey all
// come through here, so they agree on which key that is.
QString TLegacySettings::Find(const QString& Section, const QString& Ident) const
{
    for (const QString& G : Groups(Section)) {
        FSettings->beginGroup(G);
        const QStringList Keys = FSettings->childKeys();
        // The group prefix is state of the shared FSettings. If it stayed set, the paths used
        // later would be taken relative to this group.
        FSettings->endGroup();
        for (const QString& K : Keys)
            if (K.compare(Ident, Qt::CaseInsensitive) == 0)
                return G + u'/' + K;
    }
    return QString();
}

QString TLegacySettings::ReadString(const QString& Section, const QString& Ident,
                                    const QString& Default)
{
    const QString Path = Find(Section, Ident);
    // An absent key ends as an invalid QVariant, which selects the default; a key that is there
    // with empty text returns the empty text.
    const QVariant V = Path.isEmpty() ? QVariant() : FSettings->value(Path);
    if (!V.isValid())
        return Default;
    // The INI reader turns unquoted text with commas into a list.
    if (V.typeId() == QMetaType::QStringList)
        return V.toStringList().join(u',');
    return V.toString();
}

// Handles the words true and false, the form in which QSettings writes booleans, and leaves other
// texts to the base class. A missing key reads as empty text here, matches neither word and gets
// its default there.
bool TLegacySettings::ReadBool(const QString& Section, const QString& Ident, bool Default)
{
    const QString Text = ReadString(Section, Ident, QString()).trimmed();
    if (Text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (Text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return TCustomSettings::ReadBool(Section, Ident, Default);
}

void TLegacySettings::WriteString(const QString& Section, const QString& Ident,
                                  const QString& Value)
{
    // An existing key is written under its stored spelling, so no second key appears that differs
    // only in letter case.
    const QString Path = Find(Section, Ident);
    FSettings->setValue(Path.isEmpty() ? Section + u'/' + Ident : Path, Value);
}

// Appends to Strings without clearing it, so a caller that wants only this section passes an empty
// list.
void TLegacySettings::ReadSection(const QString& Section, QStringList& Strings)
{
    for (const QString& G : Groups(Section)) {
        FSettings->beginGroup(G);
        Strings.append(FSettings->childKeys());
        FSettings->endGroup();
    }
}

void TLegacySettings::ReadSections(QStringList& Strings)
{
    Strings.append(FSettings->childGroups());
}

void TLegacySettings::ReadSectionValues(const QString& Section, QStringList& Strings)
{
    QStringList Keys;
    ReadSection(Section, Keys);
    for (const QString& K : Keys)
        Strings.append(ReadString(Section, K, QString()));
}

// Removes the section under each spelling it is stored in; removing just the first would let Find
// reach another one afterwards.
void TLegacySettings::EraseSection(const QString& Section)
{
    for (const QString& G : Groups(Section))
        FSettings->remove(G);
}

void TLegacySettings::DeleteKey(const QString& Section, const QString& Ident)
{
    const QString Path = Find(Section, Ident);
    // The test matters: QSettings::remove with an empty key removes everything in the current
    // group, which at this level is the whole set of settings.
    if (!Path.isEmpty())
        FSettings->remove(Path);
}

void TLegacySettings::UpdateFile()
{
    FSettings->sync();
}

// ---- ConfigStore

std::unique_ptr<TCustomSettings> OpenConfigStore(TConfigSource Source, TSQLiteDB* DB)
{
    // The database sources need an open DB. csRegistry ignores it, so it may be null there, but
    // its constructor throws when the old file cannot be read.
    switch (Source) {
    case csDatabase:
    case csMigrationTarget:
        Assert(DB != nullptr, "ConfigStore", QStringLiteral("no database for the settings"));
        return std::make_unique<TSQLIniFile>(*DB, ConfigTable);
    case csRegistry:
        return std::make_unique<TLegacySettings>();
    }
    // The switch has no default case; a value that matches none of its cases ends here.
    throw EAssertionFailed(QStringLiteral("ConfigStore"),
                           QStringLiteral("unknown settings source %1").arg(int(Source)));
}

// Returns Stored unchanged when one screen shows a large enough piece of it, and otherwise the
// same size centred on Primary. The piece must lie on a single screen; smaller parts on two
// screens are not added up.
QRect GraphBoundsOnScreens(const QRect& Stored, const QList<QRect>& Screens, const QRect& Primary)
{
    constexpr int Grip = 32; // enough to see the window and drag it
    // The piece needed is 32 by 32, or the full side of a smaller window: a 200 by 20 window needs
    // 32 by 20 showing. The lower limit of 1 keeps a window of no size from counting as visible on
    // a screen it does not touch.
    const int NeedWidth = std::min(Grip, std::max(Stored.width(), 1));
    const int NeedHeight = std::min(Grip, std::max(Stored.height(), 1));
    for (const QRect& Screen : Screens) {
        const QRect Shown = Screen.intersected(Stored);
        if (Shown.width() >= NeedWidth && Shown.height() >= NeedHeight)
            return Stored;
    }
    QRect Bounds = Stored;
    // Uses the same formula as the default Left and Top rows, so a window brought back lands where
    // a new one of its size would open.
    Bounds.moveTopLeft(QPoint(Primary.left() + Primary.width() / 2 - Stored.width() / 2,
                              Primary.top() + Primary.height() / 2 - Stored.height() / 2));
    return Bounds;
}

// Fills Options row by row and returns the language that LoadLanguage left in the context. If a
// row throws, Options stays partly filled, so a caller that must not see that passes a set of its
// own.
QString LoadConfig(TCustomSettings& Ini, TOptionValues& Options, const TDesktopGeometry& Desktop)
{
    TConfigContext Context = MakeContext(Options);
    Context.Desktop = Desktop;
    for (const TConfigKey& Row : ConfigKeys()) {
        if (Row.Kind == TKeyKind::kStep) {
            if (Row.Load)
                Row.Load(Ini, Context);
        } else {
            LoadScalar(Row, Ini, Context);
        }
    }
    return Context.Language;
}

void SaveConfig(TCustomSettings& Ini, TOptionValues& Options, const QString& Language,
                bool WriteLanguage)
{
    // The rows work on a copy, so an exception on the way leaves the caller's options unchanged.
    TOptionValues Saved = Options;
    TConfigContext Context = MakeContext(Saved);
    Context.Language = Language;
    Context.WriteLanguage = WriteLanguage;
    for (const TConfigKey& Row : ConfigKeys()) {
        if (Row.Kind == TKeyKind::kStep) {
            if (Row.Save)
                Row.Save(Ini, Context);
        } else {
            SaveScalar(Row, Ini, Context);
        }
    }
    // The store is updated before the old secrets are forgotten. In the other order, a failed
    // update could leave a stored text whose secret had just been given up.
    Ini.UpdateFile();
    // The password is the one option a save can change, from plain text to its hash, so it alone
    // is copied back.
    Options.UserPass = Saved.UserPass;
    for (const QString& Old : Context.ReplacedSecrets)
        ForgetSecret(Old);
}

void LoadConfig(TConfigSource Source, TSQLiteDB* DB, QString& Language,
                const TDesktopGeometry& Desktop)
{
    std::unique_ptr<TCustomSettings> Ini = OpenConfigStore(Source, DB);
    // Loads into a fresh set that replaces the global OptionValues only at the end, so a load that
    // throws leaves the running options as they were.
    TOptionValues Loaded;
    Language = LoadConfig(*Ini, Loaded, Desktop);
    // Loading writes nothing to the old settings file, so there is nothing to update in it.
    if (Source != csRegistry)
        Ini->UpdateFile();
    Ini.reset();
    OptionValues = Loaded;
}

// Hashing takes a noticeable moment; do it before the database lock is taken.
void HashLegacyPassword(TOptionValues& Options)
{
    // An empty password stays empty and a hash is left alone, so a second call changes nothing.
    if (!Options.UserPass.isEmpty() && !IsPasswordHash(Options.UserPass))
        Options.UserPass = HashPassword(Options.UserPass);
}

// Saves the running options. HashLegacyPassword runs before the store is opened, so SaveScalar
// then finds a finished hash and has no slow work left to do.
void SaveConfig(TConfigSource Source, TSQLiteDB* DB, const QString& Language)
{
    HashLegacyPassword(OptionValues);
    std::unique_ptr<TCustomSettings> Ini = OpenConfigStore(Source, DB);
    // A target other than the regular database takes the language passed in; the language in use
    // is not consulted.
    if (Source != csDatabase) {
        SaveConfig(*Ini, OptionValues, Language);
        return;
    }
    // The language in use is stored, except one loaded from a file for a
    // translator's test: the stored choice returns at the next start.
    const TLanguage& Current = ::Language();
    // The language in use comes first, then the caller's. If both are empty, SaveLanguage falls
    // back to Options.UserLanguage.
    const QString InUse = Current.CurrLang().isEmpty() ? Language : Current.CurrLang();
    SaveConfig(*Ini, OptionValues, InUse, !Current.IsExternal());
}

// Copies the old settings into the database through a local set of options, so the running
// OptionValues are not touched. Keys the old file lacks arrive as defaults, numbers out of range
// are replaced on the way, and the old file itself is only read.
void MigrateLegacySettings(TSQLiteDB& DB)
{
    TOptionValues Migrated;
    QString Language;
    {
        // The block ends the life of the old store before the database store is opened; only the
        // loaded options and the language leave it.
        TLegacySettings Legacy;
        Language = LoadConfig(Legacy, Migrated);
    }
    HashLegacyPassword(Migrated);
    std::unique_ptr<TCustomSettings> Ini = OpenConfigStore(csMigrationTarget, &DB);
    SaveConfig(*Ini, Migrated, Language);
}
