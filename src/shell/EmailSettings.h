#pragma once

#include "reports/Mail.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TOptionValues;

// The OK rule of the e-mail settings: the server and the address go
// together. Both empty (mail switched off) or both given is accepted; one
// without the other is not. Without an address field a server is required.
bool EmailSettingsAcceptable(const QString& Server, bool RecipientShown, const QString& Recipient);

// The Test button's precondition: a server, and an address with "@".
bool EmailTestPossible(const QString& Server, const QString& Recipient);

// The caption of the "also mail" options: the recipient, or "<not
// configured>" while the server or the recipient is missing.
QString EmailActionCaption(const QString& Server, const QString& Recipient);

// The link-styled "Configure e-mail settings" label that opens the dialog
// (its linkActivated signal), and its enabling: a disabled one is shown as
// plain text, as a rich-text link keeps its colour.
QLabel* NewEmailSettingsLink(const char* Name);
void SetEmailLinkEnabled(QLabel* Link, bool Enabled);

// The e-mail settings dialog "Configure e-mail settings", shared by the quota
// window, the notifications page and the reports page (which hides the
// address and the Test button). The controls are named leSMTPServer,
// leRecipient, leUserName, lePassword, cmbConnection and btnTest.
//
// libcurl always comes with TLS here, so the secure connections are always
// offered.
class TfmEmailSettings final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmEmailSettings(QWidget* Parent = nullptr);

    void SetRecipientVisible(bool Value);
    bool RecipientVisible() const { return FRecipientShown; }
    void SetTestVisible(bool Value);

    // The five values, from and to a set of option values (the program's
    // own or a window's working copy). The recipient is stored only while its
    // field is shown.
    void LoadFrom(const TOptionValues& Values);
    void StoreInto(TOptionValues& Values) const;

    QString Server() const;
    QString Recipient() const;
    QString UserName() const;
    QString Password() const;
    TSMTPConnection Connection() const;
    void SetConnection(TSMTPConnection Value); // leaves the server box alone

    // Mails a test message with the current fields and says how it went.
    void Test();

public Q_SLOTS:
    void accept() override;

private:
    void ConnectionChosen(int Index);

    QLineEdit* FServer = nullptr;
    QLineEdit* FRecipient = nullptr;
    QLineEdit* FUserName = nullptr;
    QLineEdit* FPassword = nullptr;
    QComboBox* FConnection = nullptr;
    QPushButton* FTest = nullptr;
    QWidget* FRecipientLabel = nullptr;
    bool FRecipientShown = true;
};
