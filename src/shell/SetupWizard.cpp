#include "shell/SetupWizard.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "shell/InterfaceList.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TSetupWizard::TSetupWizard(TAdapterList& Adapters, QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("TSetupWizard"));
    setWindowTitle(QStringLiteral("Tallbex"));

    auto* Intro = new QLabel(Tr("Choose the network connection to monitor"));
    Intro->setWordWrap(true);
    FInterfaces = new QListWidget;
    FInterfaces->setObjectName(QStringLiteral("cmbInterfaces"));
    FIfInfo = new QLabel;
    FIfInfo->setObjectName(QStringLiteral("lblIfInfo"));
    FAutoCheck = new QCheckBox(Tr("Check for updates automatically"));
    FAutoCheck->setObjectName(QStringLiteral("AutoCheckEnabled"));

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Intro);
    Layout->addWidget(FInterfaces, 1);
    Layout->addWidget(FIfInfo);
    Layout->addWidget(FAutoCheck);
    Layout->addWidget(Buttons);

    FillInterfaceList(*FInterfaces, Adapters);
    SelectInterface(*FInterfaces, OptionValues.InterfaceGuid);
    FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
    connect(FInterfaces, &QListWidget::currentRowChanged, this,
            [this] { FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces)); });
    FAutoCheck->setChecked(OptionValues.AutoCheckEnabled);
}

TSetupWizard::~TSetupWizard()
{
    // The list may signal while the children are destroyed, after FIfInfo.
    FInterfaces->disconnect(this);
}

QString TSetupWizard::SelectedInterfaceGuid() const
{
    return ::SelectedInterfaceGuid(*FInterfaces);
}

bool TSetupWizard::AutoCheckEnabled() const
{
    return FAutoCheck->isChecked();
}

void TSetupWizard::SetAutoCheckEnabled(bool Value)
{
    FAutoCheck->setChecked(Value);
}
