#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TSQLiteDB;

// The INI-style settings interface: sections of keys with text values. The
// typed operations read and write the text encodings of the settings table:
// integers in decimal ("0x..." read as hexadecimal), booleans as "1"/"0",
// floats with a "." whatever the locale, dates as "yyyy-MM-dd" and date-times
// as "yyyy-MM-dd HH:mm:ss". Reading also accepts floats and dates in the
// current locale's form, as older files hold them. A missing or unreadable
// value gives the default.
class TCustomSettings
{
public:
    virtual ~TCustomSettings() = default;

    virtual QString ReadString(const QString& Section, const QString& Ident,
                               const QString& Default) = 0;
    virtual void WriteString(const QString& Section, const QString& Ident,
                             const QString& Value) = 0;
    virtual void ReadSection(const QString& Section, QStringList& Strings) = 0; // appends key names
    virtual void ReadSections(QStringList& Strings) = 0; // appends section names
    virtual void ReadSectionValues(const QString& Section,
                                   QStringList& Strings) = 0; // appends values only
    virtual void EraseSection(const QString& Section) = 0;
    virtual void DeleteKey(const QString& Section, const QString& Ident) = 0;
    // Makes the changes so far permanent.
    virtual void UpdateFile() = 0;

    virtual int ReadInteger(const QString& Section, const QString& Ident, int Default);
    virtual void WriteInteger(const QString& Section, const QString& Ident, int Value);
    virtual bool ReadBool(const QString& Section, const QString& Ident, bool Default);
    virtual void WriteBool(const QString& Section, const QString& Ident, bool Value);
    virtual double ReadFloat(const QString& Section, const QString& Ident, double Default);
    virtual void WriteFloat(const QString& Section, const QString& Ident, double Value);
    virtual QDate ReadDate(const QString& Section, const QString& Ident, const QDate& Default);
    virtual void WriteDate(const QString& Section, const QString& Ident, const QDate& Value);
    virtual QDateTime ReadDateTime(const QString& Section, const QString& Ident,
                                   const QDateTime& Default);
    virtual void WriteDateTime(const QString& Section, const QString& Ident,
                               const QDateTime& Value);
};

// The value encodings on their own, for sources that hold text.
bool ParseSettingInteger(const QString& Text, int& Value);
bool ParseSettingFloat(const QString& Text, double& Value);
bool ParseSettingDate(const QString& Text, QDate& Value);
bool ParseSettingDateTime(const QString& Text, QDateTime& Value);
QString SettingFloatText(double Value);

// The settings table of the usage database as an INI file. The object holds
// the database lock and one transaction for its whole life: UpdateFile commits
// what was written; an object destroyed while an exception unwinds rolls back,
// so a save that fails half-way leaves the table as it was. The table name
// goes into the statements as it stands and must be a fixed identifier of the
// program, never outside input.
class TSQLIniFile final : public TCustomSettings
{
public:
    TSQLIniFile(TSQLiteDB& ADB, const QString& ATableName);
    // Commits when nothing went wrong (UpdateFile not called yet, no exception
    // unwinding), otherwise rolls back; releases the lock.
    ~TSQLIniFile() override;
    TSQLIniFile(const TSQLIniFile&) = delete;
    TSQLIniFile& operator=(const TSQLIniFile&) = delete;

    QString ReadString(const QString& Section, const QString& Ident,
                       const QString& Default) override;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value) override;
    void ReadSection(const QString& Section, QStringList& Strings) override;
    void ReadSections(QStringList& Strings) override;
    void ReadSectionValues(const QString& Section, QStringList& Strings) override;
    void EraseSection(const QString& Section) override;
    void DeleteKey(const QString& Section, const QString& Ident) override;
    // Commits the transaction; the object stays usable in a new one.
    void UpdateFile() override;
    // Drops everything written since the last UpdateFile.
    void Rollback();

    const QString& FileName() const { return FFileName; } // the table name

private:
    void Select(const QString& SQL, const QStringList& Params, QStringList& Strings);
    void Execute(const QString& SQL, const QStringList& Params);

    TSQLiteDB& FDB;
    QString FFileName;
    int FUncaught; // exceptions in flight when the object was made
    bool FInTrans = false;
};
