#pragma once

#include "core/OptionValues.h"
#include "core/SQLiteConfig.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TSQLiteDB;
class QSettings;

enum TConfigSource : int
{
    csDatabase = 0,        // the settings table of the usage database
    csRegistry = 1,        // the legacy settings file, read by the migration
    csMigrationTarget = 2, // the settings table, written by the migration
};

// Where the graph window may sit: the screens, and the primary one whose
// middle takes a window that would be seen on none of them. Without screens
// (no display yet, or none at all) a stored position is kept as it is: only
// the graph window itself, which knows the real screens, moves it.
struct TDesktopGeometry
{
    QList<QRect> Screens;
    QRect PrimaryScreen{0, 0, 1920, 1080};
};

// Stored, unless less than 32 x 32 pixels of it (all of it when smaller)
// would show on every screen; then the same size in the middle of Primary.
QRect GraphBoundsOnScreens(const QRect& Stored, const QList<QRect>& Screens, const QRect& Primary);

// The legacy settings: QSettings' native format, organization "Orvandel",
// application "Tallbex", one group per section. Key and section names are
// matched without regard to case, as the registry that held them did; values
// may be text or numbers and are read as their key's kind. Meant for reading.
class TLegacySettings final : public TCustomSettings
{
public:
    TLegacySettings();
    ~TLegacySettings() override;
    TLegacySettings(const TLegacySettings&) = delete;
    TLegacySettings& operator=(const TLegacySettings&) = delete;

    QString ReadString(const QString& Section, const QString& Ident,
                       const QString& Default) override;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value) override;
    void ReadSection(const QString& Section, QStringList& Strings) override;
    void ReadSections(QStringList& Strings) override;
    void ReadSectionValues(const QString& Section, QStringList& Strings) override;
    void EraseSection(const QString& Section) override;
    void DeleteKey(const QString& Section, const QString& Ident) override;
    void UpdateFile() override;
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) override;

    QString FileName() const;

private:
    QStringList Groups(const QString& Section) const; // the groups named Section in any case
    QString Find(const QString& Section,
                 const QString& Ident) const; // "group/key", empty when missing

    std::unique_ptr<QSettings> FSettings;
};

// What one load or save works with.
struct TConfigContext
{
    TOptionValues& Options;
    QDateTime Now; // today and the current moment, from CurrentClock()
    TDesktopGeometry Desktop;
    QString Language;            // read by a load; written by a save
    bool WriteLanguage = true;   // false: a save leaves UserLanguage as stored
    QStringList ReplacedSecrets; // stored secrets a save replaced, dropped after the commit
};

enum class TKeyKind
{
    kString,
    kInteger, // also enumerations, colours, day numbers and IPv4 addresses in wire order
    kBoolean,
    kFloat,
    kDateTime,
    kStep, // a list or a rule that needs more than one key
};

enum class TProtection
{
    prNone,
    prSecret,   // stored through ProtectSecret, plain in OptionValues
    prPassword, // stored as a password hash
};

// One row of the table of settings. A scalar row names a section, a key, its
// kind, its valid range and how to reach the value in TOptionValues (as a
// QVariant of int, bool, double, QString or QDateTime); a kStep row carries
// its own load and save. Loading and saving walk the rows in order.
struct TConfigKey
{
    QString Section;
    QString Key;
    TKeyKind Kind = TKeyKind::kStep;
    TProtection Protection = TProtection::prNone;
    double Min = 0; // kInteger, kFloat: a stored value outside Min..Max gives the default
    double Max = 0;
    bool LoadOnly = false; // read, never written
    std::function<QVariant(const TOptionValues&)> Get;
    std::function<void(TOptionValues&, const QVariant&)> Set;
    std::function<QVariant(const TConfigContext&)> DefaultFn; // empty: the field's initial value
    std::function<void(TCustomSettings&, TConfigContext&)> Load;
    std::function<void(TCustomSettings&, TConfigContext&)> Save;

    QVariant Default(const TConfigContext& Context) const;
};

// The rows, in the order of loading and saving.
const std::vector<TConfigKey>& ConfigKeys();

// The defaults of the lists whose stored Count is below 1.
QStringList DefaultConnMonHosts();
// DefaultIgnoreRanges() is in core/IPUtil.h.

// Comma-separated text as the programs list of DialLaunchApps holds it: items
// with blanks, commas or quotes are quoted, quotes doubled.
QString ListToCommaText(const QStringList& List);
QStringList CommaTextToList(const QString& Text);

// csDatabase and csMigrationTarget: a TSQLIniFile on DB with the table
// "config"; csRegistry: the legacy settings (DB is not used).
std::unique_ptr<TCustomSettings> OpenConfigStore(TConfigSource Source, TSQLiteDB* DB);

// Reads every setting into OptionValues (all or nothing) and returns the
// stored UserLanguage through Language.
void LoadConfig(TConfigSource Source, TSQLiteDB* DB, QString& Language,
                const TDesktopGeometry& Desktop = TDesktopGeometry());
// Writes every setting from OptionValues in one transaction; a failure rolls
// the whole save back and raises. Language empty: OptionValues.UserLanguage.
void SaveConfig(TConfigSource Source, TSQLiteDB* DB, const QString& Language);

// The same on an open source and given option values; SaveConfig commits
// (UpdateFile) at the end, and updates Options.UserPass to the hash it wrote.
QString LoadConfig(TCustomSettings& Ini, TOptionValues& Options,
                   const TDesktopGeometry& Desktop = TDesktopGeometry());
void SaveConfig(TCustomSettings& Ini, TOptionValues& Options, const QString& Language,
                bool WriteLanguage = true);

// regtosql: the legacy settings copied into the settings table of DB. The
// legacy file is left as it is; OptionValues are not changed.
void MigrateLegacySettings(TSQLiteDB& DB);
