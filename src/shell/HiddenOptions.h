#pragma once

#include "core/OptionValues.h"

#include <QDialog>
#include <QString>
#include <vector>

class QTableWidget;
struct TConfigKey;

// How a row of the advanced options reads and checks its value.
enum class THiddenRule
{
    Boolean,     // "True" or "False"
    Integer,     // decimal, within the row's range and its key's
    Factor,      // a finite number above 0 in the locale's format
    Broadcast,   // dotted IPv4, converted without a check
    PingAddress, // a valid dotted IPv4 address
    Peers,       // the fixed LAN peers, dotted and separated by commas
    Location,    // the database folder, an absolute path
    Community,   // text, not empty after trimming
    ConnString,  // an SNMP v3 connection string that reads
    URL,         // empty, or an http or https address
};

// One row: its parameter text (never translated) and the setting it edits,
// named by the section and key of the settings table. Peers and Location
// are not plain keys of that table.
struct THiddenOptionRow
{
    const char* Parameter;
    const char* Section;
    const char* Key;
    THiddenRule Rule;
    double Min = -2147483648.0; // Integer: the row's own limits, narrowed by the key's
    double Max = 2147483647.0;
};

// The rows in display order.
const std::vector<THiddenOptionRow>& HiddenOptionRows();
// The settings-table key a row edits; nullptr for Peers and Location.
const TConfigKey* KeyOfHiddenRow(const THiddenOptionRow& Row);

// "Hidden Options": the settings the pages of the settings window do not
// show, one row each in a two-column list (ListEditor). The dialog works on
// its own copy of the values; a value is checked when the user leaves its
// cell, and OK copies every row back into the values it was given.
class THiddenOptionsForm final : public QDialog
{
    Q_OBJECT

public:
    // Values: the option values edited (read now, written on OK);
    // DatabaseFolder: where the usage database lives now.
    THiddenOptionsForm(TOptionValues& Values, const QString& DatabaseFolder,
                       QWidget* Parent = nullptr);
    ~THiddenOptionsForm() override;

    QTableWidget& ListEditor() { return *FListEditor; }

    // The shown text of a row (1-based) from the dialog's fields.
    QString ValueText(int Row) const;
    // Checks Value for Row (1-based) and keeps it in the field; a value the
    // row refuses is said ("Unacceptable value entered: %s") and the field
    // keeps what it had. Returns whether the value was taken.
    bool ListEditorValidate(int Row, const QString& Value);
    // The database folder of the Location row, trimmed.
    QString NewDatabaseLocation() const { return FNewDatabaseLocation; }
    // Every row into Target, the peer list rebuilt from its text.
    void CopyBack(TOptionValues& Target) const;

public Q_SLOTS:
    void accept() override;

private:
    void FormShow();

    TOptionValues& FTarget;
    TOptionValues FValues;        // one field per plain row
    QString FSyncHostList;        // the Peers row's text
    QString FNewDatabaseLocation; // the Location row's text
    QTableWidget* FListEditor = nullptr;
};
