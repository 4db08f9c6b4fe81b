/*
 * Checks an entered password against the stored one and renews an outdated stored form on success.
 * The prompt passes OptionValues.UserPass itself, so a renewal changes the live option; saving it
 * is left to the caller.
 */
#include "shell/AccessPassword.h"

#include "core/OptionValues.h"
#include "core/Protect.h"
#include "core/Translation.h"
#include "shell/UserPrompts.h"

#include <QLineEdit>
#include <QMessageBox>

bool AccessPasswordMatches(const QString& Entered, QString& Stored)
{
    if (Stored.isEmpty())
        return true;
    bool NeedsRehash = false;
    if (!VerifyPassword(Entered, Stored, &NeedsRehash))
        return false;
    if (NeedsRehash)
        Stored = HashPassword(Entered);
    return true;
}

bool CheckAccessPassword(QWidget* Parent)
{
    if (OptionValues.UserPass.isEmpty())
        return true;
    const std::optional<QString> Entered =
        UserPrompts().AskText(Parent, QStringLiteral("Tallbex"), Tr("Please enter the password"),
                              QLineEdit::Password, QString());
    // No value means cancelled; an empty entry is still checked.
    if (!Entered)
        return false;
    if (AccessPasswordMatches(*Entered, OptionValues.UserPass))
        return true;
    Tell(Parent, QMessageBox::Warning, Tr("The password is incorrect"));
    return false;
}
