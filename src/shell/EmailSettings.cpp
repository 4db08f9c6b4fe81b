/*
 * Builds the e-mail settings dialog and holds the small rules that decide when a server and an
 * address are good enough to accept, to test or to show in a caption. Values travel from an option
 * set into the controls with LoadFrom and back with StoreInto; accept only checks them, so storing
 * is left to the caller. The Test button mails with what the controls hold at that moment, stored
 * or not. The connection box and the server box are linked: a choice by the user rewrites the
 * server's port, while a choice set by code does not.
 */
#include "shell/EmailSettings.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "shell/UserPrompts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

bool EmailSettingsAcceptable(const QString& Server, bool RecipientShown, const QString& Recipient)
{
    // Equality accepts both blank or both filled: a server of spaces with the address "a@b" gives
    // true and false, so it is refused.
    const bool NoServer = Server.trimmed().isEmpty();
    // Without the address field (the reports name their own recipients)
    // the server alone is asked for.
    const bool NoRecipient = RecipientShown && Recipient.trimmed().isEmpty();
    return NoServer == NoRecipient;
}

bool EmailTestPossible(const QString& Server, const QString& Recipient)
{
    // Stricter than the OK rule, since two empty fields pass there but leave nothing to send here.
    return !Server.trimmed().isEmpty() && Recipient.contains(QLatin1Char('@'));
}

QString EmailActionCaption(const QString& Server, const QString& Recipient)
{
    // No "@" is asked for here, so a caption can name a recipient that the Test button would turn
    // down.
    const bool Configured = !Server.trimmed().isEmpty() && !Recipient.trimmed().isEmpty();
    return FormatItem("Also send an e-mail to %s",
                      Configured ? Recipient.trimmed() : Tr("<not configured>"));
}

QLabel* NewEmailSettingsLink(const char* Name)
{
    // Created without a parent; it belongs to the caller until a layout or parent takes it.
    auto* Link = new QLabel;
    Link->setObjectName(QString::fromLatin1(Name));
    Link->setTextFormat(Qt::RichText);
    SetEmailLinkEnabled(Link, true);
    return Link;
}

void SetEmailLinkEnabled(QLabel* Link, bool Enabled)
{
    // The label is rich text, so a "<" or "&" in a translation has to be escaped in both states.
    const QString Caption = Tr("Configure e-mail settings").toHtmlEscaped();
    Link->setText(Enabled ? QStringLiteral("<a href=\"email\">%1</a>").arg(Caption) : Caption);
    Link->setEnabled(Enabled);
}

TfmEmailSettings::TfmEmailSettings(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("TfmEmailSettings"));
    setWindowTitle(Tr("Configure e-mail settings"));

    FServer = new QLineEdit;
    FServer->setObjectName(QStringLiteral("leSMTPServer"));
    FServer->setPlaceholderText(QStringLiteral("smtp.example.com"));
    FRecipient = new QLineEdit;
    FRecipient->setObjectName(QStringLiteral("leRecipient"));
    FRecipient->setPlaceholderText(QStringLiteral("name@example.com"));
    FUserName = new QLineEdit;
    FUserName->setObjectName(QStringLiteral("leUserName"));
    FPassword = new QLineEdit;
    FPassword->setObjectName(QStringLiteral("lePassword"));
    FPassword->setEchoMode(QLineEdit::Password);
    FConnection = new QComboBox;
    FConnection->setObjectName(QStringLiteral("cmbConnection"));
    // The order matters: an item's index is cast straight to TSMTPConnection and is also the
    // number stored in the options.
    FConnection->addItems({Tr("Regular"), Tr("Secure to regular port (STARTTLS)"),
                           Tr("Secure to dedicated port (TLS)")});
    // Connected after the items are added, because filling an empty box changes its current index
    // and would already run the slot.
    connect(FConnection, &QComboBox::currentIndexChanged, this,
            &TfmEmailSettings::ConnectionChosen);

    // The layout sits on the dialog, so the controls created above without a parent become its
    // children as their rows are added.
    auto* Form = new QFormLayout(this);
    Form->addRow(Tr("SMTP server"), FServer);
    FRecipientLabel = new QLabel(Tr("E-mail address"));
    Form->addRow(FRecipientLabel, FRecipient);
    Form->addRow(Tr("User name"), FUserName);
    Form->addRow(Tr("Password"), FPassword);
    Form->addRow(Tr("Connection"), FConnection);

    FTest = new QPushButton(Tr("Test"));
    FTest->setObjectName(QStringLiteral("btnTest"));
    connect(FTest, &QPushButton::clicked, this, &TfmEmailSettings::Test);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    // A button of the action role triggers neither accepted nor rejected, so the dialog stays open
    // after a test.
    Buttons->addButton(FTest, QDialogButtonBox::ActionRole);
    connect(Buttons, &QDialogButtonBox::accepted, this, &TfmEmailSettings::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TfmEmailSettings::reject);
    Form->addRow(Buttons);
}

void TfmEmailSettings::SetRecipientVisible(bool Value)
{
    // Kept as a flag because isVisible() is also false for a field whose dialog is not on screen
    // yet.
    FRecipientShown = Value;
    FRecipient->setVisible(Value);
    FRecipientLabel->setVisible(Value);
}

void TfmEmailSettings::SetTestVisible(bool Value)
{
    FTest->setVisible(Value);
}

void TfmEmailSettings::LoadFrom(const TOptionValues& Values)
{
    FServer->setText(Values.EmailServer);
    FRecipient->setText(Values.EmailRecipient);
    FUserName->setText(Values.EmailUserName);
    FPassword->setText(Values.EmailPassword);
    // An out-of-range stored number is pulled to the nearest choice: 7 becomes 2 and -1 becomes 0.
    // SetConnection raises no signal, so the server text loaded above keeps its port.
    SetConnection(static_cast<TSMTPConnection>(std::clamp(Values.EmailConnection, 0, 2)));
}

void TfmEmailSettings::StoreInto(TOptionValues& Values) const
{
    // Nothing is validated here; a caller that needs a matching server and address stores only
    // after the dialog was accepted.
    Values.EmailServer = Server();
    if (FRecipientShown)
        Values.EmailRecipient = Recipient();
    Values.EmailUserName = UserName();
    Values.EmailPassword = Password();
    Values.EmailConnection = Connection();
}

QString TfmEmailSettings::Server() const
{
    return FServer->text().trimmed();
}

QString TfmEmailSettings::Recipient() const
{
    return FRecipient->text().trimmed();
}

QString TfmEmailSettings::UserName() const
{
    // Not trimmed, unlike the server and the address: spaces may belong to a user name or a
    // password.
    return FUserName->text();
}

QString TfmEmailSettings::Password() const
{
    return FPassword->text();
}

TSMTPConnection TfmEmailSettings::Connection() const
{
    // A box without a selection has index -1, which the clamp turns into the first choice.
    return static_cast<TSMTPConnection>(std::clamp(FConnection->currentIndex(), 0, 2));
}

void TfmEmailSettings::SetConnection(TSMTPConnection Value)
{
    // Without the blocker the index change would run ConnectionChosen, which writes to the server
    // box.
    const QSignalBlocker Blocker(FConnection);
    FConnection->setCurrentIndex(Value);
}

void TfmEmailSettings::ConnectionChosen(int Index)
{
    // An empty box has no host to put the port after; it stays empty so
    // that "mail switched off" still reads as such.
    if (Index < 0 || Server().isEmpty())
        return;
    FServer->setText(ServerWithConnectionPort(Server(), static_cast<TSMTPConnection>(Index)));
}

void TfmEmailSettings::Test()
{
    if (!EmailTestPossible(Server(), Recipient())) {
        Tell(this, QMessageBox::Information,
             Tr("Please specify your SMTP server and an e-mail address"));
        return;
    }
    TMailTransport Transport;
    // The dialog has no field for the CA file, so it comes from the program's own options even
    // when the dialog edits a working copy.
    Transport.CAFile = OptionValues.EmailCAFile;
    QString Reason;
    // Override cursors stack, so this one needs exactly one restore, done before a message box
    // opens so that the box does not show the wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool Sent = SendMailMessage({Tr("Test message from Tallbex")}, QStringLiteral("Tallbex"),
                                      Recipient(), Server(), UserName(), Password(), Connection(),
                                      {}, false, Transport, &Reason);
    QApplication::restoreOverrideCursor();
    if (Sent) {
        Tell(this, QMessageBox::Information, Tr("E-mail sent successfully"));
        return;
    }
    // The reason helps finding a wrong port or certificate. The transport
    // keeps the password out of it; a server echoing it back is not trusted
    // either.
    if (!Password().isEmpty())
        Reason.replace(Password(), QStringLiteral("***"));
    QString Text = Tr("E-mail sending failed");
    if (!Reason.isEmpty())
        Text += QStringLiteral("\n\n") + Reason;
    Tell(this, QMessageBox::Critical, Text);
}

void TfmEmailSettings::accept()
{
    // Returning without calling the base class keeps the dialog open with the user's input intact.
    if (!EmailSettingsAcceptable(Server(), FRecipientShown, Recipient())) {
        Tell(this, QMessageBox::Critical,
             Tr("Please specify your SMTP server and an e-mail address"));
        return;
    }
    QDialog::accept();
}
