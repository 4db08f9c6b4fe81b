#include "shell/AccessPassword.h"

#include "core/OptionValues.h"
#include "core/Protect.h"
#include "core/Translation.h"

#include <QInputDialog>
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
    bool Ok = false;
    const QString Entered =
        QInputDialog::getText(Parent, QStringLiteral("Tallbex"), Tr("Please enter the password"),
                              QLineEdit::Password, QString(), &Ok);
    if (!Ok)
        return false;
    if (AccessPasswordMatches(Entered, OptionValues.UserPass))
        return true;
    QMessageBox::warning(Parent, QStringLiteral("Tallbex"), Tr("The password is incorrect"));
    return false;
}
