/*
 * Asks for the language, the network interface and automatic update checks in one dialog. The
 * constructor fills the controls from the current language, the adapter list and OptionValues,
 * then has TranslateTexts write the captions. A language choice takes effect at once through
 * Language() and rewrites those captions. The interface and the check box are only read back
 * through the getters, so nothing here changes OptionValues.
 */
#include "shell/SetupWizard.h"

#include "core/Language.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "shell/InterfaceList.h"
#include "tools/UpdateCheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TSetupWizard::TSetupWizard(TAdapterList& Adapters, QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("TSetupWizard"));
    setWindowTitle(Tr("Tallbex Setup"));

    FLanguage = new QComboBox;
    FLanguage->setObjectName(QStringLiteral("UserLanguage"));
    QStringList Languages = Language().GetLanguages();
    Languages.sort(Qt::CaseInsensitive);
    FLanguage->addItems(Languages);
    const QString InUse = Language().CurrLang();
    // The match ignores case. findText gives -1 for a name that is not listed, which max turns
    // into 0, the first entry, so the box is never left without a choice.
    FLanguage->setCurrentIndex(
        std::max(0, FLanguage->findText(InUse.isEmpty() ? QStringLiteral("English") : InUse,
                                        Qt::MatchFixedString)));
    FLanguageLabel = new QLabel;
    FLanguageLabel->setBuddy(FLanguage);
    auto* LanguageRow = new QHBoxLayout;
    LanguageRow->addWidget(FLanguageLabel);
    LanguageRow->addWidget(FLanguage, 1);
    FIntro = new QLabel;
    FIntro->setWordWrap(true);
    FInterfaces = new QListWidget;
    FInterfaces->setObjectName(QStringLiteral("cmbInterfaces"));
    FIfInfo = new QLabel;
    FIfInfo->setObjectName(QStringLiteral("lblIfInfo"));
    FAutoCheck = new QCheckBox;
    FAutoCheck->setObjectName(QStringLiteral("AutoCheckEnabled"));

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    FOk = Buttons->button(QDialogButtonBox::Ok);
    FCancel = Buttons->button(QDialogButtonBox::Cancel);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(LanguageRow);
    Layout->addWidget(FIntro);
    Layout->addWidget(FInterfaces, 1);
    Layout->addWidget(FIfInfo);
    Layout->addWidget(FAutoCheck);
    // Without an address to ask there is nothing to check: the box is not
    // offered, and the reason is shown under it.
    if (OptionValues.VersionFileURL.trimmed().isEmpty()) {
        FAutoCheck->setEnabled(false);
        FNoUpdateAddress = new QLabel;
        FNoUpdateAddress->setObjectName(QStringLiteral("lblAutoCheckUnavailable"));
        FNoUpdateAddress->setWordWrap(true);
        FNoUpdateAddress->setEnabled(false);
        Layout->addWidget(FNoUpdateAddress);
    }
    Layout->addWidget(Buttons);

    // The list is filled and the stored interface selected before the selection signal is
    // connected, so the info line has to be set once by hand.
    FillInterfaceList(*FInterfaces, Adapters);
    SelectInterface(*FInterfaces, OptionValues.InterfaceGuid);
    FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
    // A click makes the row current before it selects it: the text follows
    // the selection.
    connect(FInterfaces, &QListWidget::itemSelectionChanged, this,
            [this] { FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces)); });
    // Greying the box does not change its check mark, so AutoCheckEnabled() still returns the
    // stored value when the box is disabled.
    FAutoCheck->setChecked(OptionValues.AutoCheckEnabled);
    TranslateTexts();
    // Connected last, so that filling the box above cannot switch the language.
    connect(FLanguage, &QComboBox::currentTextChanged, this, [this](const QString& Name) {
        if (!Language().HasLanguage(Name))
            return;
        Language().SetCurrLang(Name);
        TranslateTexts();
    });
}

// The constructor creates these controls without text, so this must run once after all of them
// exist, and again after each language change. FNoUpdateAddress stays null when an update address
// is set.
void TSetupWizard::TranslateTexts()
{
    FLanguageLabel->setText(Tr("Language"));
    FIntro->setText(Tr("Choose the network connection to monitor"));
    FAutoCheck->setText(Tr("Check for updates automatically"));
    if (FNoUpdateAddress)
        FNoUpdateAddress->setText(NoUpdateAddressText());
    FOk->setText(Tr("OK"));
    FCancel->setText(Tr("Cancel"));
    FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
}

QString TSetupWizard::ChosenLanguage() const
{
    return FLanguage->currentText();
}

TSetupWizard::~TSetupWizard()
{
    // The list may signal while the children are destroyed, after FIfInfo.
    FInterfaces->disconnect(this);
}

QString TSetupWizard::SelectedInterfaceGuid() const
{
    // The leading :: selects the free function; without it the member of the same name would hide
    // it and the call would not compile.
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
