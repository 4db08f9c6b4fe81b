#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QListWidget;
class TAdapterList;

// The first-start questions: which interface to watch and whether to look
// for updates automatically. The owner stores the answers after OK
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

    QListWidget& InterfaceList() { return *FInterfaces; }
    void SetAutoCheckEnabled(bool Value);

private:
    QListWidget* FInterfaces = nullptr;
    QLabel* FIfInfo = nullptr;
    QCheckBox* FAutoCheck = nullptr;
};
