#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QListWidget;
class TAdapterList;

// The first-start questions: the language, which interface to watch and
// whether to look for updates automatically. A language chosen here is used
// at once, by this window too; the owner keeps it after OK and goes back to
// the one before after Cancel. The owner stores the other answers after OK
// (UpdateAdapterSetting, AutoCheckEnabled) and writes the settings.
class TSetupWizard final : public QDialog
{
    Q_OBJECT

public:
    explicit TSetupWizard(TAdapterList& Adapters, QWidget* Parent = nullptr);
    ~TSetupWizard() override;

    // The chosen interface's identifier; empty when none is selected.
    QString SelectedInterfaceGuid() const;
    bool AutoCheckEnabled() const;
    QString ChosenLanguage() const;
    QComboBox& LanguageBox() { return *FLanguage; }

    QListWidget& InterfaceList() { return *FInterfaces; }
    void SetAutoCheckEnabled(bool Value);

private:
    void TranslateTexts();

    QComboBox* FLanguage = nullptr;
    QLabel* FLanguageLabel = nullptr;
    QLabel* FIntro = nullptr;
    QPushButton* FOk = nullptr;
    QPushButton* FCancel = nullptr;
    QListWidget* FInterfaces = nullptr;
    QLabel* FIfInfo = nullptr;
    QCheckBox* FAutoCheck = nullptr;
    QLabel* FNoUpdateAddress = nullptr; // only while no address to check is set
};
