// The real dialogs behind the windows' questions. Every other window test
// answers through a scripted stand-in; these make sure the stand-in's
// answers are what the dialogs give.

#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "WhenModal.h"
#include "shell/ToolWindows.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(UserPromptsTest, TheSaveDialogGivesTheFileWithTheChosenFiltersSuffix)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Out = Dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(Out));
    QFile Other(Out + QStringLiteral("/other.htm"));
    ASSERT_TRUE(Other.open(QIODevice::WriteOnly));
    Other.close();

    WhenModal([Out](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        auto* Combo = Dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* Model = Dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(Combo, nullptr);
        ASSERT_NE(Model, nullptr);
        Combo->setCurrentIndex(2);
        Q_EMIT Combo->activated(2);
        Q_EMIT Combo->textActivated(Combo->itemText(2));
        // The dialog reads a folder on a thread of its own and, when that
        // ends, may put back the name field: the name is typed once the
        // folder has been read, and again until Save takes it.
        const QPointer<QFileDialog> Pending = Dialog;
        auto* Type = new QTimer(Dialog);
        QObject::connect(Type, &QTimer::timeout, [Pending] {
            if (!Pending || !Pending->isVisible())
                return;
            Pending->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("report"));
            static_cast<QDialog*>(Pending.data())->accept(); // as the Save button does
        });
        QObject::connect(Model, &QFileSystemModel::directoryLoaded, Type,
                         [Type, Out](const QString& Path) {
                             if (QDir(Path) == QDir(Out))
                                 Type->start(20);
                         });
        Dialog->setDirectory(Out);
    });
    const TFileAnswer Answer =
        UserPrompts().AskSaveFile(nullptr, ExportQuestion(QStringLiteral("Export"), Dir.path(), 1));
    EXPECT_EQ(Answer.FileName, Out + QStringLiteral("/report.csv"));
    EXPECT_EQ(Answer.Filter, ExportFilters().at(2));
}

// A save dialog opens where the user saved before, else in the documents
// folder (the home folder where there is none), never wherever the program
// happened to be started.
TEST(UserPromptsTest, TheSaveDialogStartsInTheFolderChosenBeforeOrInTheDocuments)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Home = Dir.filePath(QStringLiteral("home"));
    const QString Bare = Dir.filePath(QStringLiteral("bare"));
    const QString Chosen = Dir.filePath(QStringLiteral("reports"));
    for (const QString& Folder : {Home + QStringLiteral("/Documents"), Bare, Chosen})
        ASSERT_TRUE(QDir().mkpath(Folder));
    TEnvGuard HomeGuard("HOME"), ConfigGuard("XDG_CONFIG_HOME");
    ConfigGuard.Set(Dir.filePath(QStringLiteral("config"))); // no user-dirs.dirs there
    const struct
    {
        QString HomeFolder, Folder, Opens;
    } Cases[] = {
        {Home, QString(), Home + QStringLiteral("/Documents")},
        {Bare, QString(), Bare},
        {Home, Chosen, Chosen},
        {Home, Chosen + QStringLiteral("/list.htm"), Chosen},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Folder.toStdString());
        HomeGuard.Set(Case.HomeFolder);
        QString Opened;
        WhenModal([&Opened](QWidget* Modal) {
            auto* Dialog = qobject_cast<QFileDialog*>(Modal);
            ASSERT_NE(Dialog, nullptr);
            Opened = Dialog->directory().absolutePath();
            Dialog->reject();
        });
        const TFileAnswer Answer = UserPrompts().AskSaveFile(
            nullptr, ExportQuestion(QStringLiteral("Export"), Case.Folder, 1));
        EXPECT_TRUE(Answer.FileName.isEmpty());
        EXPECT_EQ(Opened, Case.Opens);
    }
}

TEST(UserPromptsTest, AMessageBoxGivesTheButtonPressed)
{
    const auto Press = [](QMessageBox::StandardButton Button) {
        WhenModal([Button](QWidget* Modal) {
            auto* Box = qobject_cast<QMessageBox*>(Modal);
            ASSERT_NE(Box, nullptr);
            if (Button == QMessageBox::NoButton)
                Box->reject(); // Escape or the title bar's close
            else
                Box->button(Button)->click();
        });
    };
    Press(QMessageBox::Yes);
    EXPECT_TRUE(Confirm(nullptr, QStringLiteral("Sure?")));
    Press(QMessageBox::No);
    EXPECT_FALSE(Confirm(nullptr, QStringLiteral("Sure?")));
    Press(QMessageBox::NoButton);
    EXPECT_FALSE(Confirm(nullptr, QStringLiteral("Sure?")));
    Press(QMessageBox::Ok);
    EXPECT_TRUE(Confirm(nullptr, QStringLiteral("Clear?"), QString(),
                        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok));
}

TEST(UserPromptsTest, AScriptedStandInTakesThePlaceOfTheDialogsForItsLifetime)
{
    IUserPrompts* const Dialogs = &UserPrompts();
    {
        TScriptedPrompts Prompts;
        EXPECT_EQ(&UserPrompts(), &Prompts);
        Prompts.Texts = {QStringLiteral("host")};
        EXPECT_EQ(
            UserPrompts().AskText(nullptr, QString(), QString(), QLineEdit::Normal, QString()),
            std::optional<QString>(QStringLiteral("host")));
    }
    EXPECT_EQ(&UserPrompts(), Dialogs);
}

} // namespace
