#pragma once

#include "shell/UserPrompts.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

// Plays the user at the windows' questions: each kind of question takes the
// next scripted answer, and every question asked is kept for the test to
// look at. A question nobody scripted fails the test and is cancelled; an
// answer left over at the end fails it too. While one of these lives, no real
// dialog comes up.
class TScriptedPrompts final : public IUserPrompts
{
public:
    struct TAsked
    {
        QString Kind; // "save", "open", "ask", "text"
        QString Title, Text;
        TFileQuestion File;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons Buttons;
        QLineEdit::EchoMode Echo = QLineEdit::Normal;
    };

    TScriptedPrompts() : FFormer(SetUserPrompts(this)) {}
    ~TScriptedPrompts() override
    {
        SetUserPrompts(FFormer);
        EXPECT_TRUE(Files.empty() && Buttons.empty() && Texts.empty())
            << "scripted answers left unused: " << Files.size() << " file, " << Buttons.size()
            << " button, " << Texts.size() << " text";
    }
    TScriptedPrompts(const TScriptedPrompts&) = delete;
    TScriptedPrompts& operator=(const TScriptedPrompts&) = delete;

    TFileAnswer AskSaveFile(QWidget*, const TFileQuestion& Question) override
    {
        return File(QStringLiteral("save"), Question);
    }
    TFileAnswer AskOpenFile(QWidget*, const TFileQuestion& Question) override
    {
        return File(QStringLiteral("open"), Question);
    }
    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon Icon, const QString& Title,
                                    const QString& Text, QMessageBox::StandardButtons Choices,
                                    QMessageBox::StandardButton) override
    {
        TAsked Item = Make(QStringLiteral("ask"), Title, Text);
        Item.Icon = Icon;
        Item.Buttons = Choices;
        Asked.push_back(Item);
        if (Buttons.empty()) {
            // Plain messages need no script: OK is all they offer.
            if (Choices == QMessageBox::Ok)
                return QMessageBox::Ok;
            ADD_FAILURE() << "unexpected question: " << Text.toStdString();
            return QMessageBox::NoButton;
        }
        const QMessageBox::StandardButton Pressed = Buttons.front();
        Buttons.pop_front();
        EXPECT_TRUE(Choices.testFlag(Pressed)) << "not offered: " << Text.toStdString();
        return Pressed;
    }
    std::optional<QString> AskText(QWidget*, const QString& Title, const QString& Label,
                                   QLineEdit::EchoMode Echo, const QString&) override
    {
        TAsked Item = Make(QStringLiteral("text"), Title, Label);
        Item.Echo = Echo;
        Asked.push_back(Item);
        if (Texts.empty()) {
            ADD_FAILURE() << "unexpected text question: " << Label.toStdString();
            return std::nullopt;
        }
        std::optional<QString> Answer = Texts.front();
        Texts.pop_front();
        return Answer;
    }

    // The texts of the messages and questions asked, in order.
    QStringList Said() const
    {
        QStringList Result;
        for (const TAsked& Item : Asked)
            if (Item.Kind == QLatin1String("ask"))
                Result << Item.Text;
        return Result;
    }

    std::deque<TFileAnswer> Files;                   // an empty name cancels
    std::deque<QMessageBox::StandardButton> Buttons; // for questions with a choice
    std::deque<std::optional<QString>> Texts;        // nothing cancels
    std::vector<TAsked> Asked;

private:
    static TAsked Make(const QString& Kind, const QString& Title, const QString& Text)
    {
        TAsked Item;
        Item.Kind = Kind;
        Item.Title = Title;
        Item.Text = Text;
        return Item;
    }

    TFileAnswer File(const QString& Kind, const TFileQuestion& Question)
    {
        TAsked Item = Make(Kind, Question.Title, QString());
        Item.File = Question;
        Asked.push_back(Item);
        if (Files.empty()) {
            ADD_FAILURE() << "unexpected file question: " << Question.Title.toStdString();
            return {};
        }
        const TFileAnswer Answer = Files.front();
        Files.pop_front();
        return Answer;
    }

    IUserPrompts* FFormer;
};
