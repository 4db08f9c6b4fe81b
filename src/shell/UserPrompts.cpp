/*
 * Asks the user for files, texts and confirmations through one replaceable interface. Callers use
 * UserPrompts(), or Tell and Confirm for plain message boxes, and the call goes to the object
 * Current points to, at first the Qt dialogs of TDialogPrompts. Those dialogs block in a nested
 * event loop until answered, and a cancelled file or text question comes back as an empty answer.
 * SetUserPrompts swaps the pointer, which is a plain global without a lock.
 */
#include "shell/UserPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QStandardPaths>

#include <memory>

namespace {

const QString ApplicationTitle = QStringLiteral("Tallbex");

// Folder is a folder, or a file in one that the name field offers.
void SetStartFolder(QFileDialog& Dialog, const QString& Folder)
{
    const QFileInfo Info(Folder);
    // A path that does not exist takes the other branch as well: for "C:/reports/july.csv" the
    // dialog opens in "C:/reports" and offers "july.csv".
    if (Info.isDir()) {
        Dialog.setDirectory(Folder);
    } else {
        Dialog.setDirectory(Info.absolutePath());
        Dialog.selectFile(Info.fileName());
    }
}

// The caller takes ownership; both users put the result in a unique_ptr.
QFileDialog* CreateFileDialog(QWidget* Parent, const TFileQuestion& Question)
{
    auto* Dialog = new QFileDialog(Parent, Question.Title);
    if (!Question.Filters.isEmpty()) {
        // The list has to be set before one of its entries can be selected. With no preferred
        // filter the first one is used.
        Dialog->setNameFilters(Question.Filters);
        Dialog->selectNameFilter(Question.Filter.isEmpty() ? Question.Filters.constFirst()
                                                           : Question.Filter);
    }
    if (!Question.Folder.isEmpty())
        SetStartFolder(*Dialog, Question.Folder);
    return Dialog;
}

TFileAnswer Run(QFileDialog& Dialog)
{
    // Cancelling returns an answer with empty fields, which callers can tell from a chosen file.
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return {};
    return {Dialog.selectedFiles().constFirst(), Dialog.selectedNameFilter()};
}

class TDialogPrompts final : public IUserPrompts
{
public:
    TFileAnswer AskSaveFile(QWidget* Parent, const TFileQuestion& Question) override
    {
        const std::unique_ptr<QFileDialog> Dialog(CreateFileDialog(Parent, Question));
        // CreateFileDialog sets a folder only when the question names one, so a save dialog
        // without one starts in SaveStartFolder.
        if (Question.Folder.isEmpty())
            SetStartFolder(*Dialog, SaveStartFolder());
        Dialog->setAcceptMode(QFileDialog::AcceptSave);
        Dialog->setFileMode(QFileDialog::AnyFile);
        QString Suffix = Question.DefaultSuffix;
        if (Question.SuffixOfFilter) {
            // Asked once for the filter selected at the start, because filterSelected reports only
            // later choices. An empty result keeps DefaultSuffix.
            const QString OfFilter = Question.SuffixOfFilter(Dialog->selectedNameFilter());
            if (!OfFilter.isEmpty())
                Suffix = OfFilter;
            // A name typed without an extension gets the chosen format's,
            // not a fixed one.
            QObject::connect(
                Dialog.get(), &QFileDialog::filterSelected, Dialog.get(),
                [Dialog = Dialog.get(), Of = Question.SuffixOfFilter](const QString& Filter) {
                    // Of is a copy of the question's callback, and the dialog is the connection's
                    // context, so the handler cannot run after the dialog is gone.
                    const QString Chosen = Of(Filter);
                    // A filter without a suffix leaves the previous one in force.
                    if (!Chosen.isEmpty())
                        Dialog->setDefaultSuffix(Chosen);
                });
        }
        Dialog->setDefaultSuffix(Suffix);
        return Run(*Dialog);
    }

    TFileAnswer AskOpenFile(QWidget* Parent, const TFileQuestion& Question) override
    {
        const std::unique_ptr<QFileDialog> Dialog(CreateFileDialog(Parent, Question));
        Dialog->setAcceptMode(QFileDialog::AcceptOpen);
        Dialog->setFileMode(QFileDialog::ExistingFile);
        return Run(*Dialog);
    }

    QMessageBox::StandardButton Ask(QWidget* Parent, QMessageBox::Icon Icon, const QString& Title,
                                    const QString& Text, QMessageBox::StandardButtons Buttons,
                                    QMessageBox::StandardButton Default) override
    {
        QMessageBox Box(Icon, Title, Text, Buttons, Parent);
        // NoButton leaves the choice of the default button to Qt.
        if (Default != QMessageBox::NoButton)
            Box.setDefaultButton(Default);
        Box.exec();
        // Escape "clicks" the escape button; NoButton when there is none.
        return Box.standardButton(Box.clickedButton());
    }

    std::optional<QString> AskText(QWidget* Parent, const QString& Title, const QString& Label,
                                   QLineEdit::EchoMode Echo, const QString& Text) override
    {
        // Tells a cancelled dialog, which gives nullopt, from an empty text that was accepted.
        bool Ok = false;
        const QString Entered = QInputDialog::getText(Parent, Title, Label, Echo, Text, &Ok);
        if (!Ok)
            return std::nullopt;
        return Entered;
    }
};

TDialogPrompts Dialogs;
// Not an owning pointer: an object set by SetUserPrompts must live until it is replaced.
IUserPrompts* Current = &Dialogs;

} // namespace

QString SaveStartFolder()
{
    const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location can be empty or name a folder that does not exist; the home folder is
    // used then.
    return !Documents.isEmpty() && QFileInfo(Documents).isDir() ? Documents : QDir::homePath();
}

IUserPrompts& UserPrompts()
{
    return *Current;
}

IUserPrompts* SetUserPrompts(IUserPrompts* Prompts)
{
    IUserPrompts* Former = Current;
    Current = Prompts != nullptr ? Prompts : &Dialogs;
    // The built-in dialogs are reported as nullptr, so the result can be passed back to
    // SetUserPrompts to restore the former state.
    return Former == &Dialogs ? nullptr : Former;
}

void Tell(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text, const QString& Title)
{
    UserPrompts().Ask(Parent, Icon, Title.isEmpty() ? ApplicationTitle : Title, Text,
                      QMessageBox::Ok, QMessageBox::Ok);
}

bool Confirm(QWidget* Parent, const QString& Text, const QString& Title,
             QMessageBox::StandardButtons Buttons, QMessageBox::StandardButton Default)
{
    const QMessageBox::StandardButton Pressed =
        UserPrompts().Ask(Parent, QMessageBox::Question, Title.isEmpty() ? ApplicationTitle : Title,
                          Text, Buttons, Default);
    // Any other button counts as a refusal, and so does the NoButton that Ask can return after
    // Escape.
    return Pressed == QMessageBox::Yes || Pressed == QMessageBox::Ok;
}
