#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// A file name to ask for: where the dialog opens, the name filters offered
// ("Plain text (*.txt)") and the one chosen at first.
struct TFileQuestion
{
    QString Title;
    // A folder or a file in it. Empty: the documents folder when a file is
    // saved (SaveStartFolder), the current folder when one is opened.
    QString Folder;
    QStringList Filters;
    QString Filter; // chosen at first; the first of Filters when empty
    // Appended to a saved name typed without one; follows the chosen filter
    // when SuffixOfFilter gives one for it.
    QString DefaultSuffix;
    std::function<QString(const QString& Filter)> SuffixOfFilter;

    static TFileQuestion Of(QString Title, QString Folder, QStringList Filters)
    {
        TFileQuestion Question;
        Question.Title = std::move(Title);
        Question.Folder = std::move(Folder);
        Question.Filters = std::move(Filters);
        return Question;
    }
};

struct TFileAnswer
{
    QString FileName; // empty: the user cancelled
    QString Filter;   // the name filter chosen
};

// The modal questions windows put to the user. Windows ask through
// UserPrompts() and never build these dialogs themselves, so a test can put a
// scripted answerer in place of dialogs that are still getting ready when a
// timer-driven answer would reach them.
class IUserPrompts
{
public:
    virtual ~IUserPrompts() = default;

    // A file to write; an existing one is confirmed before it is chosen.
    virtual TFileAnswer AskSaveFile(QWidget* Parent, const TFileQuestion& Question) = 0;
    virtual TFileAnswer AskOpenFile(QWidget* Parent, const TFileQuestion& Question) = 0;
    // A message box; the button pressed (Escape gives the escape button).
    virtual QMessageBox::StandardButton Ask(QWidget* Parent, QMessageBox::Icon Icon,
                                            const QString& Title, const QString& Text,
                                            QMessageBox::StandardButtons Buttons,
                                            QMessageBox::StandardButton Default) = 0;
    // A line of text; nothing when cancelled.
    virtual std::optional<QString> AskText(QWidget* Parent, const QString& Title,
                                           const QString& Label, QLineEdit::EchoMode Echo,
                                           const QString& Text) = 0;
};

// Where a save dialog opens when no folder was chosen before: the user's
// documents folder, or the home folder where there is none.
QString SaveStartFolder();

// The dialogs, or what a test put in their place.
IUserPrompts& UserPrompts();
// Puts Prompts in place of the dialogs (nullptr: the dialogs again) and
// returns what was there.
IUserPrompts* SetUserPrompts(IUserPrompts* Prompts);

// A message with an OK button, captioned Title ("Tallbex" when empty).
void Tell(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text,
          const QString& Title = QString());
// A Yes/No (or OK/Cancel) question: true for Yes or OK.
bool Confirm(QWidget* Parent, const QString& Text, const QString& Title = QString(),
             QMessageBox::StandardButtons Buttons = QMessageBox::Yes | QMessageBox::No,
             QMessageBox::StandardButton Default = QMessageBox::No);
