/*
 * Builds the settings dialog and keeps it in step with the settings model. The Bind functions make
 * a control and add a pair of callbacks to FBindings, one filling the control from the working
 * copy and one storing it back. LoadControls runs the first of each pair, StoreControls the
 * second. An edit reaches ControlChanged, which enables Apply, stores the controls and refreshes
 * what depends on them; FLoading silences it while the window fills itself. FormShow reloads model
 * and controls at a fresh showing, and ApplySettings stores, applies, reloads and emits Applied.
 */
#include "shell/SettingsWindow.h"
#include "shell/UserPrompts.h"

#include "core/Clock.h"
#include "core/ConfigStore.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/Translation.h"
#include "display/Histogram.h"
#include "measure/Adapters.h"
#include "platform/Dialup.h"
#include "quota/Notifications.h"
#include "reports/AutoReports.h"
#include "shell/DialAndLaunch.h"
#include "shell/EmailSettings.h"
#include "shell/GlobalHotKeys.h"
#include "shell/HiddenOptions.h"
#include "shell/HourDisplay.h"
#include "shell/InterfaceList.h"
#include "shell/ManageIP.h"
#include "shell/RouterSelect.h"
#include "shell/ThemeIcons.h"
#include "shell/TimedMessage.h"
#include "store/DBMove.h"
#include "store/DiskDB.h"
#include "tools/UpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

namespace {

QIcon Swatch(const QColor& Color)
{
    QPixmap Pixmap(24, 14);
    Pixmap.fill(Color);
    QPainter Painter(&Pixmap);
    Painter.setPen(Qt::gray);
    // With a one pixel pen drawRect covers one pixel more than the width and height it is given,
    // so 23 by 13 frames the 24 by 14 picture exactly; 24 by 14 would put the right and bottom
    // edges outside it.
    Painter.drawRect(0, 0, 23, 13);
    return QIcon(Pixmap);
}

// The widgets arrive without a parent. The layout makes them children of Box, and Box gets its own
// parent when the caller adds it to a page, so deleting the page deletes the whole row. The
// stretch at the end takes the spare width and keeps the widgets at the left.
QWidget* Row(std::initializer_list<QWidget*> Widgets)
{
    auto* Box = new QWidget;
    auto* Layout = new QHBoxLayout(Box);
    Layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* W : Widgets)
        Layout->addWidget(W);
    Layout->addStretch(1);
    return Box;
}

// The visible reason beside a choice this system cannot carry out.
QLabel* UnavailableHint(const char* Name, const QString& Reason)
{
    // Capitalises the first letter only and leaves the rest as it is. An empty reason gives an
    // empty label, which is how the hints are made whose text is set later, such as the one for
    // LAN traffic.
    auto* Hint = new QLabel(Reason.left(1).toUpper() + Reason.mid(1));
    Hint->setObjectName(QString::fromLatin1(Name));
    Hint->setWordWrap(true);
    Hint->setEnabled(false); // the greyed text of an unavailable choice
    return Hint;
}

// A launch line is split into the program and its arguments as
// QProcess::splitCommand does: a part in double quotes may hold blanks, and
// three double quotes there stand for one.
QString Unquoted(QString Text)
{
    // The outer pair is removed before the triple quotes inside are turned back into single ones.
    // The size test keeps a lone double quote from being taken for both ends of a pair.
    Text = Text.trimmed();
    if (Text.size() >= 2 && Text.startsWith(QLatin1Char('"')) && Text.endsWith(QLatin1Char('"')))
        Text = Text.mid(1, Text.size() - 2).replace(QStringLiteral("\"\"\""), QStringLiteral("\""));
    return Text;
}

// A chosen program as a launch line: enclosed in double quotes when it holds
// a blank or a double quote, so that the launch reads the same path back.
QString QuotedProgram(const QString& Path)
{
    // A path such as /usr/bin/xterm is returned unchanged, while /opt/my app/run comes back
    // enclosed in quotes. Quotes inside the path are tripled before the outer pair is added, so
    // the outer pair itself is not tripled. Unquoted undoes these steps in the opposite order.
    if (!Path.contains(QLatin1Char(' ')) && !Path.contains(QLatin1Char('\t')) &&
        !Path.contains(QLatin1Char('"')))
        return Path;
    QString Inner = Path;
    Inner.replace(QStringLiteral("\""), QStringLiteral("\"\"\""));
    return QLatin1Char('"') + Inner + QLatin1Char('"');
}

// The program a launch line starts: the line unquoted, cut at its last blank
// for as long as no such program is found (as a file, or by name on the
// PATH).
QString LaunchProgram(const QString& CommandLine)
{
    // A name with a slash must be an existing file; a bare name may also be found on the PATH. The
    // slash test keeps a path that does not exist from being searched for there.
    const auto Found = [](const QString& Name) {
        return QFileInfo(Name).isFile() ||
               (!Name.contains(QLatin1Char('/')) && !QStandardPaths::findExecutable(Name).isEmpty());
    };
    QString Program = Unquoted(CommandLine);
    // For "xterm -e top" the whole line is tried first, then "xterm -e", then "xterm", which is
    // found on the PATH if installed. Trying the longest text first lets an unquoted path that
    // holds blanks be found whole. When no blank is left the loop ends and the last name is
    // returned, even though it was not found.
    while (!Program.isEmpty() && !Found(Program)) {
        const qsizetype Blank = Program.lastIndexOf(QLatin1Char(' '));
        if (Blank < 0)
            break;
        // Unquoted again because cutting off an argument can bring a closing quote to the end. A
        // quoted /opt/my app/run followed by -x is no complete pair at first; once -x is cut off,
        // the quotes enclose the text and are removed.
        Program = Unquoted(Program.left(Blank));
    }
    return Program;
}

// A launch row's icon: the icon theme's picture of the program by its file
// name ("firefox-esr"), else the generic one of a program.
QIcon LaunchIcon(const QString& CommandLine)
{
    const QString Name = QFileInfo(LaunchProgram(CommandLine)).fileName();
    const QIcon Own = Name.isEmpty() ? QIcon() : QIcon::fromTheme(Name);
    return Own.isNull() ? ThemeIcon("application-x-executable", QStyle::SP_FileIcon) : Own;
}

QStringList Texts(std::initializer_list<const char*> English)
{
    // The order of the texts is kept, and it matters: where BindCombo gets no codes, a text's
    // position in this list is the number stored in the option. Inserting a text in the middle
    // would change the meaning of values already saved.
    QStringList List;
    for (const char* Text : English)
        List.append(Tr(Text));
    return List;
}

} // namespace

TMainTallbexForm::TMainTallbexForm(TDiskDB& DB, TAdapterList& Adapters, QWidget* Parent)
    : QDialog(Parent), FDB(DB), FAdapters(Adapters)
{
    setObjectName(QStringLiteral("TMainTallbexForm"));
    setWindowTitle(Tr("Tallbex Settings"));
    // The controls signal changes while they are being created and filled. With this flag set
    // ControlChanged returns at once; otherwise it would store half-filled controls into the
    // working copy and use widgets that do not exist yet.
    FLoading = true;

    FPageList = new QListWidget;
    FPageList->setObjectName(QStringLiteral("PageList"));
    FPageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FPages = new QStackedWidget;
    AddPage(BuildGeneralPage(), Tr("General"), "PageGeneral");
    AddPage(BuildUnitsPage(), Tr("Units"), "PageUnits");
    AddPage(BuildTrayPage(), Tr("Notification area"), "PageTray");
    AddPage(BuildGraphPage(), Tr("Graph"), "PageGraph");
    AddPage(BuildNotificationsPage(), Tr("Notifications"), "PageNotifications");
    AddPage(BuildReportsPage(), Tr("Reports"), "PageReports");
    AddPage(BuildTariffPage(), Tr("Tariff hours"), "PageTariff");
    AddPage(BuildDialupPage(), Tr("Dial-up"), "PageDialup");
    // The row number is used directly as the page index, so list and stack must hold the pages in
    // the same order. AddPage keeps this by appending to both. The connection is made once the
    // pages are in place, and setCurrentRow(0) below then shows the first.
    connect(FPageList, &QListWidget::currentRowChanged, FPages, &QStackedWidget::setCurrentIndex);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply |
                                         QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    FApplyButton = Buttons->button(QDialogButtonBox::Apply);
    FApplyButton->setText(Tr("&Apply"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TMainTallbexForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TMainTallbexForm::reject);
    connect(FApplyButton, &QPushButton::clicked, this, [this] { ApplySettings(); });

    ActionHiddenOptions = new QAction(Tr("Hidden Options"), this);
    ActionHiddenOptions->setObjectName(QStringLiteral("ActionHiddenOptions"));
    ActionHiddenOptions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    ActionHiddenOptions->setShortcutContext(Qt::WindowShortcut);
    // The action is put into no menu or tool bar here. Adding it to the dialog is what lets its
    // Ctrl+O shortcut work while the window is active.
    addAction(ActionHiddenOptions);
    connect(ActionHiddenOptions, &QAction::triggered, this,
            &TMainTallbexForm::ActionHiddenOptionsExecute);

    auto* Body = new QHBoxLayout;
    Body->addWidget(FPageList);
    Body->addWidget(FPages, 1);
    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(Body, 1);
    Layout->addWidget(Buttons);

    // As wide as its longest title, in whatever language: no title is cut.
    FPageList->setFixedWidth(FPageList->sizeHintForColumn(0) + 2 * FPageList->frameWidth() + 8);

    // Spin boxes and buttons keep their own width, as elsewhere on the
    // desktop, instead of stretching across the page.
    for (QFormLayout* Form : findChildren<QFormLayout*>())
        Form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    // The interface list must have its rows before LoadControls runs, because the interface
    // binding selects the configured one among them.
    FillInterfaceCombo();
    LoadControls();
    FPageList->setCurrentRow(0);
    FApplyButton->setEnabled(false);
    FLoading = false;
}

TMainTallbexForm::~TMainTallbexForm()
{
    // The children outlive this object's members; a signal one of them sends
    // while being destroyed must not reach the bindings.
    for (QObject* Child : findChildren<QObject*>())
        Child->disconnect(this);
}

// Appends the page to the stack and its title to the list, so both get the same index. The object
// name goes to the widget the builder returned, which for the graph page is the scroll area and
// not the widget inside it.
void TMainTallbexForm::AddPage(QWidget* Page, const QString& Title, const char* Name)
{
    Page->setObjectName(QString::fromLatin1(Name));
    FPages->addWidget(Page);
    FPageList->addItem(Title);
}

int TMainTallbexForm::PageCount() const
{
    return FPages->count();
}

QString TMainTallbexForm::PageTitle(int Index) const
{
    // item() gives null for an index outside the list, which yields an empty title here.
    const QListWidgetItem* Item = FPageList->item(Index);
    return Item ? Item->text() : QString();
}

void TMainTallbexForm::ShowPage(int Index)
{
    // Goes through the list, not the stack: the row change moves the stack along, so the
    // highlighted title and the visible page stay the same.
    FPageList->setCurrentRow(Index);
}

int TMainTallbexForm::CurrentPage() const
{
    return FPageList->currentRow();
}

QString TMainTallbexForm::InterfaceInfoText() const
{
    return FIfInfo->text();
}

// ---- Bindings

QCheckBox* TMainTallbexForm::BindCheck(const QString& Text, const char* Name,
                                       bool TOptionValues::*Member)
{
    auto* Check = new QCheckBox(Text);
    Check->setObjectName(QString::fromLatin1(Name));
    // The callbacks keep a pointer to member rather than the address of a value, and ask the model
    // for the working copy at each call. One function thus serves any bool option.
    FBindings.push_back({[this, Check, Member] { Check->setChecked(FModel.Values().*Member); },
                         [this, Check, Member] { FModel.Values().*Member = Check->isChecked(); }});
    connect(Check, &QCheckBox::toggled, this, &TMainTallbexForm::ControlChanged);
    return Check;
}

QCheckBox* TMainTallbexForm::BindActionBit(const QString& Text, const char* Name, int Bit)
{
    auto* Check = new QCheckBox(Text);
    Check->setObjectName(QString::fromLatin1(Name));
    // The action boxes share the one number NotifyActions, so each changes its own bit and leaves
    // the others. With the actions at binary 101 and a Mask of 010, ticking the box gives 111 and
    // clearing it gives 101 again.
    const unsigned Mask = 1u << Bit;
    FBindings.push_back(
        {[this, Check, Mask] { Check->setChecked((FModel.Values().NotifyActions & Mask) != 0); },
         [this, Check, Mask] {
             unsigned& Actions = FModel.Values().NotifyActions;
             Actions = Check->isChecked() ? Actions | Mask : Actions & ~Mask;
         }});
    connect(Check, &QCheckBox::toggled, this, &TMainTallbexForm::ControlChanged);
    return Check;
}

QComboBox* TMainTallbexForm::BindCombo(const char* Name, int TOptionValues::*Member,
                                       const QStringList& Items, const QList<int>& Codes)
{
    auto* Combo = new QComboBox;
    Combo->setObjectName(QString::fromLatin1(Name));
    Combo->addItems(Items);
    // Position in the list to stored code. Without codes the position is the code. The volume unit
    // passes 0, 4, 3, 2, 1, 5: choosing the third entry, KB, stores 3, and loading 3 finds
    // position 2 again. Codes must hold one number for each text, in the order shown.
    QList<int> Map = Codes;
    if (Map.isEmpty())
        for (int I = 0; I < Items.size(); ++I)
            Map.append(I);
    // A code missing from the map gives index -1, which leaves the box without a selection. The
    // store callback then changes nothing, so storing the controls because of some other edit does
    // not overwrite that code.
    FBindings.push_back({[this, Combo, Member, Map] {
                             Combo->setCurrentIndex(Map.indexOf(FModel.Values().*Member));
                         },
                         [this, Combo, Member, Map] {
                             // A stored code the list does not know stays as it is.
                             const int Index = Combo->currentIndex();
                             if (Index >= 0 && Index < Map.size())
                                 FModel.Values().*Member = Map[Index];
                         }});
    connect(Combo, &QComboBox::currentIndexChanged, this, &TMainTallbexForm::ControlChanged);
    return Combo;
}

QSpinBox* TMainTallbexForm::BindSpin(const char* Name, int TOptionValues::*Member, int Min, int Max)
{
    auto* Spin = new QSpinBox;
    Spin->setObjectName(QString::fromLatin1(Name));
    // The box clamps what it is given, so a stored value outside Min..Max is shown as the nearest
    // limit. Since StoreControls writes back each binding, that limit replaces the value the next
    // time the controls are stored, whichever control was edited.
    Spin->setRange(Min, Max);
    FBindings.push_back({[this, Spin, Member] { Spin->setValue(FModel.Values().*Member); },
                         [this, Spin, Member] { FModel.Values().*Member = Spin->value(); }});
    connect(Spin, &QSpinBox::valueChanged, this, &TMainTallbexForm::ControlChanged);
    return Spin;
}

QDoubleSpinBox* TMainTallbexForm::BindDouble(const char* Name, double TOptionValues::*Member,
                                             double Min, double Max, int Decimals)
{
    auto* Spin = new QDoubleSpinBox;
    Spin->setObjectName(QString::fromLatin1(Name));
    // The decimals are set before the range because the box rounds its limits to the decimals it
    // has at that moment.
    Spin->setDecimals(Decimals);
    Spin->setRange(Min, Max);
    Spin->setSingleStep(0.01);
    FBindings.push_back(
        {[this, Spin, Member] { Spin->setValue(FModel.Values().*Member); },
         [this, Spin, Member] {
             // The box rounds to its decimals; an unedited value keeps
             // its full precision.
             const double Shown =
                 QString::number(FModel.Values().*Member, 'f', Spin->decimals()).toDouble();
             // With three decimals a stored 1.23456 is shown as 1.235. The rounded text of the
             // stored value gives 1.235 as well, so the two agree and 1.23456 is kept. Once the
             // user enters 1.5 they differ and 1.5 is stored.
             if (Spin->value() != Shown)
                 FModel.Values().*Member = Spin->value();
         }});
    connect(Spin, &QDoubleSpinBox::valueChanged, this, &TMainTallbexForm::ControlChanged);
    return Spin;
}

QPushButton* TMainTallbexForm::BindColor(const char* Name, int TOptionValues::*Member)
{
    auto* Button = new QPushButton(Tr("Choose..."));
    Button->setObjectName(QString::fromLatin1(Name));
    // A button has no value of its own, so the chosen colour is kept in its colorRef property,
    // from which the store callback and the colour dialog read it. Show sets the property and the
    // icon together, so that the swatch matches what will be stored.
    const auto Show = [Button](int Ref) {
        Button->setProperty("colorRef", Ref);
        Button->setIcon(Swatch(ColorFromRef(Ref)));
    };
    FBindings.push_back({[this, Member, Show] { Show(FModel.Values().*Member); },
                         [this, Button, Member] {
                             FModel.Values().*Member = Button->property("colorRef").toInt();
                         }});
    connect(Button, &QPushButton::clicked, this, [this, Button, Show] {
        const QColor Chosen =
            QColorDialog::getColor(ColorFromRef(Button->property("colorRef").toInt()), this);
        // A cancelled colour dialog returns an invalid colour; the old one then stays and nothing
        // counts as changed.
        if (!Chosen.isValid())
            return;
        Show(RefFromColor(Chosen));
        // Setting the property or the icon raises no signal that is connected here, so the change
        // is announced by hand.
        ControlChanged();
    });
    return Button;
}

QKeySequenceEdit* TMainTallbexForm::BindHotKey(const char* Name, int TOptionValues::*Member)
{
    auto* Edit = new QKeySequenceEdit;
    Edit->setObjectName(QString::fromLatin1(Name));
    // Remembered for two uses: UpdateHotKeyHints sets the tooltips of these boxes, and the
    // notification area page disables them where hot keys cannot be used.
    FHotKeyEdits.push_back(Edit);
    FBindings.push_back({[this, Edit, Member] {
                             Edit->setKeySequence(KeySequenceFromShortCut(FModel.Values().*Member));
                         },
                         [this, Edit, Member] {
                             FModel.Values().*Member = ShortCutFromKeySequence(Edit->keySequence());
                         }});
    // The hint is refreshed outside ControlChanged, so it follows the keys during loading as well,
    // when ControlChanged returns early.
    connect(Edit, &QKeySequenceEdit::keySequenceChanged, this, [this] {
        UpdateHotKeyHints();
        ControlChanged();
    });
    return Edit;
}

// ---- Pages

QWidget* TMainTallbexForm::BuildGeneralPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);

    auto* IfBox = new QGroupBox(Tr("Monitored interface"));
    auto* IfLayout = new QVBoxLayout(IfBox);
    FInterfaces = new QListWidget;
    FInterfaces->setObjectName(QStringLiteral("cmbInterfaces"));
    FIfInfo = new QLabel;
    FIfInfo->setObjectName(QStringLiteral("lblIfInfo"));
    FIfInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FCaptureState = new QLabel;
    FCaptureState->setObjectName(QStringLiteral("lblCaptureState"));
    FCaptureState->setWordWrap(true);
    IfLayout->addWidget(FInterfaces);
    IfLayout->addWidget(FIfInfo);
    IfLayout->addWidget(FCaptureState);
    IfLayout->addWidget(BindCheck(Tr("List physical adapters only"), "PhysicalAdaptersOnly",
                                  &TOptionValues::PhysicalAdaptersOnly));
    FIgnoreLAN = BindCheck(Tr("Ignore local traffic within the LAN"), "IgnoreLAN",
                           &TOptionValues::IgnoreLAN);
    FSetupRanges = new QPushButton(Tr("Setup..."));
    FSetupRanges->setObjectName(QStringLiteral("btnSetupIgnoreRanges"));
    connect(FSetupRanges, &QPushButton::clicked, this, &TMainTallbexForm::ShowIgnoreRanges);
    IfLayout->addWidget(Row({FIgnoreLAN, FSetupRanges}));
    // Starts without a text. SetPacketFilterState fills it in, and UpdateInterfaceStates shows or
    // hides it.
    FIgnoreLANHint = UnavailableHint("lblIgnoreLANUnavailable", QString());
    IfLayout->addWidget(FIgnoreLANHint);
    auto* Networks = new QPushButton(Tr("Networks..."));
    Networks->setObjectName(QStringLiteral("btnNetworks"));
    connect(Networks, &QPushButton::clicked, this, &TMainTallbexForm::ShowNetworks);
    // The translated text is escaped so that a "<" or "&" in it is not read as markup. The link
    // target is a mere token: the handler ignores it and opens the router dialog.
    FRouterLink = new QLabel(QStringLiteral("<a href=\"router\">%1</a>")
                                 .arg(Tr("Monitor my router rather than this computer")
                                          .toHtmlEscaped()));
    FRouterLink->setObjectName(QStringLiteral("lbRouter"));
    FRouterLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                         Qt::LinksAccessibleByKeyboard);
    connect(FRouterLink, &QLabel::linkActivated, this, [this] { ShowRouter(); });
    IfLayout->addWidget(Row({Networks, FRouterLink}));
    // Loading selects the row of the configured interface. Storing skips an empty identifier, so a
    // list with nothing selected leaves the configured interface as it is instead of clearing it.
    FBindings.push_back({[this] { SelectConfiguredAdapter(); },
                         [this] {
                             const QString Guid = SelectedInterfaceGuid(*FInterfaces);
                             if (!Guid.isEmpty())
                                 FModel.Values().InterfaceGuid = Guid;
                         }});
    // A click makes the row current before it selects it: what depends on
    // the selection follows the selection.
    connect(FInterfaces, &QListWidget::itemSelectionChanged, this, [this] {
        FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
        UpdateInterfaceStates();
        ControlChanged();
    });
    Layout->addWidget(IfBox);
    // Packet filter and capture count as unavailable until SetPacketFilterState and
    // SetCaptureState are called with other news. The calls stand after the group is built because
    // UpdateInterfaceStates uses the list, the router link, the Setup button, the LAN box and its
    // hint, which must exist by then.
    SetPacketFilterState(false);
    SetCaptureState(false);

    auto* Form = new QFormLayout;
    FAutoRun = new QCheckBox(Tr("Start automatically at logon"));
    FAutoRun->setObjectName(QStringLiteral("AutoRun"));
    // Bound through the model's own functions and not through BindCheck, because autostart is no
    // member of the option values: the model holds it apart and Apply changes the system's entry.
    FBindings.push_back({[this] { FAutoRun->setChecked(FModel.AutoRun()); },
                         [this] { FModel.SetAutoRun(FAutoRun->isChecked()); }});
    connect(FAutoRun, &QCheckBox::toggled, this, &TMainTallbexForm::ControlChanged);
    Form->addRow(FAutoRun);
    Form->addRow(BindCheck(Tr("Show the graph at startup"), "DisplayOnStartup",
                           &TOptionValues::DisplayOnStartup));
    FAutoCheck = BindCheck(Tr("Check for updates automatically"), "AutoCheckEnabled",
                           &TOptionValues::AutoCheckEnabled);
    Form->addRow(FAutoCheck);
    // The address is a hidden setting: the box follows it each time the
    // window is shown.
    FAutoCheckHint = UnavailableHint("lblAutoCheckUnavailable", NoUpdateAddressText());
    Form->addRow(FAutoCheckHint);

    FLanguage = new QComboBox;
    FLanguage->setObjectName(QStringLiteral("UserLanguage"));
    QStringList Languages = Language().GetLanguages();
    // The order on screen is free to change, because the language is stored by its name and not by
    // its position.
    Languages.sort(Qt::CaseInsensitive);
    FLanguage->addItems(Languages);
    // The language in use: the stored one, else the current one, else the
    // built-in English.
    const auto Shown = [this] {
        QString Name = FModel.Values().UserLanguage;
        if (Name.isEmpty())
            Name = Language().CurrLang();
        return Name.isEmpty() ? QStringLiteral("English") : Name;
    };
    FBindings.push_back(
        {[this, Shown] {
             // MatchFixedString ignores case, as the comparison in the store callback does. A
             // language that is not listed gives -1, so the box shows no choice and the store
             // callback leaves the setting alone.
             FLanguage->setCurrentIndex(FLanguage->findText(Shown(), Qt::MatchFixedString));
         },
         [this, Shown] {
             // Only a choice made here counts: a first start keeps its
             // empty language until the user picks one.
             if (FLanguage->currentIndex() >= 0 &&
                 FLanguage->currentText().compare(Shown(), Qt::CaseInsensitive) != 0)
                 FModel.Values().UserLanguage = FLanguage->currentText();
         }});
    connect(FLanguage, &QComboBox::currentIndexChanged, this, &TMainTallbexForm::ControlChanged);
    Form->addRow(Tr("Language"), FLanguage);
    Layout->addLayout(Form);

    FSyncBox = new QGroupBox(Tr("Other computers"));
    FSyncBox->setObjectName(QStringLiteral("grpSync"));
    auto* SyncLayout = new QVBoxLayout(FSyncBox);
    FSyncInstances = BindCheck(Tr("Share usage with other computers on the LAN"), "SyncInstances",
                               &TOptionValues::SyncInstances);
    FSyncInstances->setToolTip(
        Tr("Computers running Tallbex on the same network show each other's users' usage in "
           "their reports"));
    SyncLayout->addWidget(FSyncInstances);
    Layout->addWidget(FSyncBox);

    auto* PassBox = new QGroupBox(Tr("Settings password"));
    auto* PassLayout = new QHBoxLayout(PassBox);
    FPasswordState = new QLabel;
    FPasswordState->setObjectName(QStringLiteral("lblPasswordState"));
    auto* SetPass = new QPushButton(Tr("Set Password..."));
    SetPass->setObjectName(QStringLiteral("btnSetPassword"));
    FClearPassword = new QPushButton(Tr("Clear Password"));
    FClearPassword->setObjectName(QStringLiteral("btnClearPassword"));
    PassLayout->addWidget(FPasswordState, 1);
    PassLayout->addWidget(SetPass);
    PassLayout->addWidget(FClearPassword);
    connect(SetPass, &QPushButton::clicked, this, &TMainTallbexForm::ChangePassword);
    connect(FClearPassword, &QPushButton::clicked, this, [this] {
        // Clears the hash in the working copy. The program keeps its password until the settings
        // are applied, and cancelling the window keeps it altogether.
        FModel.ClearPassword();
        UpdatePasswordState();
        ControlChanged();
    });
    Layout->addWidget(PassBox);
    Layout->addStretch(1);
    return Page;
}

QWidget* TMainTallbexForm::BuildUnitsPage()
{
    auto* Page = new QWidget;
    auto* Form = new QFormLayout(Page);
    Form->addRow(Tr("Measurement unit"),
                 BindCombo("Unit", &TOptionValues::Unit, Texts({"Bytes", "Bits"})));
    Form->addRow(Tr("Transfer rate unit"), BindCombo("RateUnit", &TOptionValues::RateUnit,
                                                     Texts({"Automatic", "Kilo", "Mega", "Giga"})));
    // Shown smallest first; stored as 0 automatic, 1 GB, 2 MB, 3 KB, 4 bytes, 5 TB.
    Form->addRow(Tr("Volume unit"), BindCombo("VolumeUnit", &TOptionValues::VolumeUnit,
                                              Texts({"Automatic", "Bytes", "KB", "MB", "GB", "TB"}),
                                              {0, 4, 3, 2, 1, 5}));
    Form->addRow(Tr("Kilo means"), BindCombo("VolumeMult", &TOptionValues::VolumeMult,
                                             {QStringLiteral("1024"), QStringLiteral("1000")}));
    QSpinBox* Decimals = BindSpin("NumberOfDecimals", &TOptionValues::NumberOfDecimals, 0, 9);
    // A spin box shows this text in place of its lowest value, so "Automatic" stands for a stored
    // 0.
    Decimals->setSpecialValueText(Tr("Automatic"));
    Form->addRow(Tr("Decimals"), Decimals);
    Form->addRow(BindCheck(Tr("Use thousand separator"), "UseThousandSeparator",
                           &TOptionValues::UseThousandSeparator));
    Form->addRow(Tr("Usage adjustment factor"),
                 BindDouble("UsageAdjustment", &TOptionValues::UsageAdjustment, 0, 1000, 3));
    Form->addRow(BindCheck(Tr("Swap received and sent"), "SwapInOut", &TOptionValues::SwapInOut));
    return Page;
}

QWidget* TMainTallbexForm::BuildTrayPage()
{
    auto* Page = new QWidget;
    auto* Form = new QFormLayout(Page);
    Form->addRow(Tr("Click shows"),
                 BindCombo("TrayIconMode", &TOptionValues::TrayIconMode,
                           Texts({"Current transfer rate", "Daily traffic", "Dial-up duration",
                                  "Usage graph", "Weekly traffic", "Monthly traffic", "Quota",
                                  "Session traffic", "Usage statistics"})));
    Form->addRow(Tr("Hover shows"),
                 BindCombo("TrayIconHoverMode", &TOptionValues::TrayIconHoverMode,
                           Texts({"Current transfer rate", "Daily traffic", "Dial-up duration",
                                  "Program version", "Weekly traffic", "Monthly traffic",
                                  "Session traffic"})));
    Form->addRow(Tr("Double-click opens"),
                 BindCombo("TrayIconDoubleClickMode", &TOptionValues::TrayIconDoubleClickMode,
                           Texts({"Usage statistics", "Usage graph", "Nothing", "Connections"})));
    Form->addRow(BindCheck(Tr("Hide the notification area icon"), "HideNotificationAreaIcon",
                           &TOptionValues::HideNotificationAreaIcon));
    Form->addRow(BindCheck(Tr("Show the dial-up speed in the tooltip"), "ShowDialupSpeedInTooltip",
                           &TOptionValues::ShowDialupSpeedInTooltip));
    Form->addRow(BindCheck(Tr("Show the graph in the notification area"), "ShowInTray",
                           &TOptionValues::ShowInTray));
    Form->addRow(Tr("Icon type"), BindCombo("GraphIconType", &TOptionValues::GraphIconType,
                                            Texts({"Histogram", "Thick bars", "Thin bars"})));
    Form->addRow(BindCheck(Tr("Frameless icon graph"), "FramelessTrayGraph",
                           &TOptionValues::FramelessTrayGraph));

    auto* Keys = new QGroupBox(Tr("Hot keys"));
    auto* KeyForm = new QFormLayout(Keys);
    KeyForm->addRow(Tr("Toggle click-through"),
                    BindHotKey("ClickThruShortCut", &TOptionValues::ClickThruShortCut));
    KeyForm->addRow(Tr("Show graph"), BindHotKey("GraphShortCut", &TOptionValues::GraphShortCut));
    KeyForm->addRow(Tr("Show usage"), BindHotKey("UsageShortCut", &TOptionValues::UsageShortCut));
    QCheckBox* OpensQuota =
        BindCheck(Tr("The usage hot key opens the quota window"), "UsageHotkeyOpensQuota",
                  &TOptionValues::UsageHotkeyOpensQuota);
    KeyForm->addRow(OpensQuota);
    // Where no key can be grabbed the keys stay as stored, for a session
    // that can, and the page says why they are not offered here.
    const QString NoHotKeys = GlobalHotKeysUnavailableReason();
    if (!NoHotKeys.isEmpty()) {
        // FHotKeyEdits was filled by the BindHotKey calls above, so this loop must come after
        // them. Disabling the boxes does not touch their bindings, which still load and store the
        // keys.
        for (QKeySequenceEdit* Edit : FHotKeyEdits)
            Edit->setEnabled(false);
        OpensQuota->setEnabled(false);
        KeyForm->addRow(UnavailableHint("lblHotKeysUnavailable", NoHotKeys));
    }
    Form->addRow(Keys);
    return Page;
}

QWidget* TMainTallbexForm::BuildGraphPage()
{
    auto* Inner = new QWidget;
    auto* Layout = new QVBoxLayout(Inner);

    auto* Sample = new QGroupBox(Tr("Sample graph"));
    auto* SampleLayout = new QVBoxLayout(Sample);
    // Random values, so the colours show before any traffic was measured.
    FSampleGraph = new THistogram;
    FSampleGraph->setObjectName(QStringLiteral("SampleGraph"));
    FSampleGraph->setMinimumSize(290, 114);
    FSampleGraph->SetEnableAverages(true);
    UpdateHistogram(*FSampleGraph);
    AssignLabels(*FSampleGraph);
    FSampleGraph->RandomValues();
    SampleLayout->addWidget(FSampleGraph);
    Layout->addWidget(Sample);

    auto* Look = new QGroupBox(Tr("Appearance"));
    auto* LookForm = new QFormLayout(Look);
    LookForm->addRow(Tr("Graph type"), BindCombo("LineType", &TOptionValues::LineType,
                                                 Texts({"Histogram", "Polyline", "Numeric"})));
    LookForm->addRow(Tr("Polyline step"), BindSpin("LineStep", &TOptionValues::LineStep, 1, 100));
    LookForm->addRow(Tr("Line width"),
                     BindSpin("GraphLineWidth", &TOptionValues::GraphLineWidth, 1, 100));
    LookForm->addRow(Tr("Font size"), BindSpin("FontSize", &TOptionValues::FontSize, 1, 200));
    LookForm->addRow(Tr("Samples in the averages"),
                     BindSpin("MaxMeanSamples", &TOptionValues::MaxMeanSamples, 1, 3600));
    LookForm->addRow(Tr("Background"), BindColor("ColorBack", &TOptionValues::ColorBack));
    LookForm->addRow(Tr("Received"), BindColor("ColorDataIn", &TOptionValues::ColorDataIn));
    LookForm->addRow(Tr("Sent"), BindColor("ColorDataOut", &TOptionValues::ColorDataOut));
    LookForm->addRow(Tr("Both"), BindColor("ColorDataBoth", &TOptionValues::ColorDataBoth));
    LookForm->addRow(Tr("Text"), BindColor("ColorDataText", &TOptionValues::ColorDataText));
    LookForm->addRow(Tr("Frame"), BindColor("ColorDataFrame", &TOptionValues::ColorDataFrame));
    LookForm->addRow(
        Row({BindCheck(Tr("Gradient"), "EnableGradient", &TOptionValues::EnableGradient),
             BindColor("GradientColor", &TOptionValues::GradientColor)}));
    LookForm->addRow(BindCheck(Tr("One-colour labels"), "MonochromeGraphLabels",
                               &TOptionValues::MonochromeGraphLabels));
    LookForm->addRow(BindCheck(Tr("Show the unit on the graph"), "ShowUnitOnGraph",
                               &TOptionValues::ShowUnitOnGraph));
    FBackImage = new QLineEdit;
    FBackImage->setObjectName(QStringLiteral("BackImageFile"));
    FBindings.push_back({[this] { FBackImage->setText(FModel.Values().BackImageFile); },
                         [this] { FModel.Values().BackImageFile = FBackImage->text(); }});
    connect(FBackImage, &QLineEdit::textChanged, this, &TMainTallbexForm::ControlChanged);
    auto* Browse = new QPushButton(Tr("Browse..."));
    connect(Browse, &QPushButton::clicked, this, [this] {
        const QString File =
            UserPrompts()
                .AskOpenFile(this,
                             TFileQuestion::Of(
                                 Tr("Background picture"), FBackImage->text(),
                                 {Tr("Pictures") + QStringLiteral(" (*.bmp *.png *.jpg *.jpeg)")}))
                .FileName;
        // No call of ControlChanged is needed after this: the box is connected through
        // textChanged, which setText raises too. The sound file's box uses textEdited, and there
        // the call is made by hand.
        if (!File.isEmpty())
            FBackImage->setText(File);
    });
    LookForm->addRow(
        BindCheck(Tr("Background picture"), "EnableBackImage", &TOptionValues::EnableBackImage));
    LookForm->addRow(Row({FBackImage, Browse}));
    Layout->addWidget(Look);

    auto* Scale = new QGroupBox(Tr("Scale"));
    auto* ScaleForm = new QFormLayout(Scale);
    ScaleForm->addRow(
        BindCheck(Tr("Grid and axes"), "EnableGridAndAxes", &TOptionValues::EnableGridAndAxes));
    ScaleForm->addRow(
        Row({BindCheck(Tr("Minute ticks every"), "EnableMinuteTicks",
                       &TOptionValues::EnableMinuteTicks),
             BindSpin("MinuteTicksPeriod", &TOptionValues::MinuteTicksPeriod, 1, 86400),
             new QLabel(Tr("samples"))}));
    ScaleForm->addRow(BindCheck(Tr("Logarithmic scale"), "LogScale", &TOptionValues::LogScale));
    ScaleForm->addRow(
        Row({BindCheck(Tr("Fixed scale"), "FixedScale", &TOptionValues::FixedScale),
             BindSpin("FixedScaleValue", &TOptionValues::FixedScaleValue, 0,
                      std::numeric_limits<int>::max()),
             BindCombo("FixedScaleUnit", &TOptionValues::FixedScaleUnit,
                       Texts({"bytes/s", "KB/s", "MB/s", "bit/s", "kbit/s", "Mbit/s"}))}));
    ScaleForm->addRow(BindCheck(Tr("Smooth spikes"), "EnableSmooth", &TOptionValues::EnableSmooth));
    ScaleForm->addRow(BindCheck(Tr("Left to right"), "LeftToRight", &TOptionValues::LeftToRight));
    ScaleForm->addRow(BindCheck(Tr("Animated bars"), "AnimatedBars", &TOptionValues::AnimatedBars));
    Layout->addWidget(Scale);

    auto* Window = new QGroupBox(Tr("Graph window"));
    auto* WindowForm = new QFormLayout(Window);
    WindowForm->addRow(BindCheck(Tr("Stay on top"), "StayOnTop", &TOptionValues::StayOnTop));
    WindowForm->addRow(BindCheck(Tr("Title bar"), "EnableCaption", &TOptionValues::EnableCaption));
    WindowForm->addRow(
        BindCheck(Tr("Frameless"), "FramelessWindowGraph", &TOptionValues::FramelessWindowGraph));
    WindowForm->addRow(BindCheck(Tr("Snap to screen edges"), "Sticky", &TOptionValues::Sticky));
    QSpinBox* Opacity = BindSpin("TransparentValue", &TOptionValues::TransparentValue, 0, 100);
    Opacity->setSuffix(QStringLiteral(" %"));
    WindowForm->addRow(Row({BindCheck(Tr("Transparent, opacity"), "EnableTransparent",
                                      &TOptionValues::EnableTransparent),
                            Opacity}));
    WindowForm->addRow(
        BindCheck(Tr("Click-through"), "EnableClickThrough", &TOptionValues::EnableClickThrough));
    WindowForm->addRow(BindCheck(Tr("Fade while click-through"), "FadeClickThroughGraph",
                                 &TOptionValues::FadeClickThroughGraph));
    WindowForm->addRow(BindCheck(Tr("Hide while a full-screen program is in front"),
                                 "HideGraphOnFullScreen", &TOptionValues::HideGraphOnFullScreen));
    WindowForm->addRow(BindCheck(Tr("Display usage summary on the graph"), "GraphSummaryEnabled",
                                 &TOptionValues::GraphSummaryEnabled));
    auto* InfoMode = new QComboBox;
    InfoMode->setObjectName(QStringLiteral("GraphInfoMode"));
    InfoMode->addItems(
        Texts({"Session traffic", "Daily traffic", "Weekly traffic", "Monthly traffic"}));
    // Bound by hand because the model maps between list position and stored mode: the first entry,
    // session traffic, stores 3, and daily traffic stores 0. With nothing selected the stored mode
    // is kept.
    FBindings.push_back({[this, InfoMode] {
                             InfoMode->setCurrentIndex(
                                 TSettingsModel::IndexOfInfoMode(FModel.Values().GraphInfoMode));
                         },
                         [this, InfoMode] {
                             if (InfoMode->currentIndex() >= 0)
                                 FModel.Values().GraphInfoMode =
                                     TSettingsModel::InfoModeOfIndex(InfoMode->currentIndex());
                         }});
    connect(InfoMode, &QComboBox::currentIndexChanged, this, &TMainTallbexForm::ControlChanged);
    WindowForm->addRow(Tr("Summary"), InfoMode);
    WindowForm->addRow(Tr("Position"),
                       Row({BindSpin("GraphLeft", &TOptionValues::GraphLeft, -100000, 100000),
                            BindSpin("GraphTop", &TOptionValues::GraphTop, -100000, 100000)}));
    WindowForm->addRow(Tr("Size"),
                       Row({BindSpin("GraphWidth", &TOptionValues::GraphWidth, 1, 100000),
                            BindSpin("GraphHeight", &TOptionValues::GraphHeight, 1, 100000)}));
    auto* Reset = new QPushButton(Tr("&Reset Position"));
    Reset->setObjectName(QStringLiteral("ButtonResetGraph"));
    connect(Reset, &QPushButton::clicked, this, &TMainTallbexForm::ResetGraphPositionRequested);
    WindowForm->addRow(Reset);
    Layout->addWidget(Window);

    auto* Scroll = new QScrollArea;
    Scroll->setWidgetResizable(true);
    // The scroll area takes ownership of Inner and becomes the page itself. The bound controls are
    // still reached by findChild, which searches through all levels below the dialog.
    Scroll->setWidget(Inner);
    return Scroll;
}

QWidget* TMainTallbexForm::BuildNotificationsPage()
{
    auto* Page = new QWidget;
    auto* Form = new QFormLayout(Page);
    Form->addRow(BindCheck(Tr("Enable notifications"), "EnableNotifications",
                           &TOptionValues::EnableNotifications));
    // Registers the control so that UpdateEnabledStates can grey it while notifications are off.
    // For a Row the container is registered, which disables the widgets in it. The "Enable
    // notifications" box is added directly to the form instead: registered here, it would disable
    // itself when cleared and could not be ticked again.
    const auto Add = [this, Form](const QString& Label, QWidget* Widget) {
        FNotificationControls.push_back(Widget);
        if (Label.isEmpty())
            Form->addRow(Widget);
        else
            Form->addRow(Label, Widget);
    };
    Add(Tr("When"), BindCombo("NotifyCondition", &TOptionValues::NotifyCondition,
                              Texts({"Received less", "Sent less", "Received more", "Sent more",
                                     "Received or sent more", "Received or sent less",
                                     "Received and sent more", "Received and sent less"})));
    Add(Tr("Amount"),
        Row({BindSpin("NotifyConditionAmount", &TOptionValues::NotifyConditionAmount, 1,
                      TSettingsModel::NotifyAmountMax),
             BindCombo("NotifyConditionAmountUnit", &TOptionValues::NotifyConditionAmountUnit,
                       Texts({"KB", "MB", "GB", "bytes"}))}));
    Add(Tr("Within"), Row({BindSpin("NotifyTimeMin", &TOptionValues::NotifyTimeMin, 1,
                                    TSettingsModel::NotifyTimeMax),
                           BindCombo("NotifyTimeUnit", &TOptionValues::NotifyTimeUnit,
                                     Texts({"seconds", "minutes", "hours"}))}));
    Add(Tr("Hours counted"), BindCombo("NotifyHours", &TOptionValues::NotifyHours,
                                       Texts({"All hours", "On-peak hours", "Off-peak hours"})));
    auto* Actions = new QGroupBox(Tr("Actions"));
    auto* ActionLayout = new QVBoxLayout(Actions);
    ActionLayout->addWidget(
        BindActionBit(Tr("Show a message and play a sound"), "EnableMsgAndSound", naMsgAndSound));
    auto* Sound = new QLineEdit;
    Sound->setObjectName(QStringLiteral("NotifySound"));
    Sound->setMinimumWidth(260);
    FBindings.push_back({[this, Sound] { Sound->setText(FModel.Values().NotifySound); },
                         [this, Sound] { FModel.Values().NotifySound = Sound->text(); }});
    // textEdited is raised by typing but not by setText, so filling the box from the model raises
    // no change. The Browse handler has to call ControlChanged itself for the same reason.
    connect(Sound, &QLineEdit::textEdited, this, &TMainTallbexForm::ControlChanged);
    auto* BrowseSound = new QPushButton(Tr("Browse..."));
    connect(BrowseSound, &QPushButton::clicked, this, [this, Sound] {
        const QString File =
            UserPrompts()
                .AskOpenFile(
                    this, TFileQuestion::Of(Tr("Sound file"), Sound->text(),
                                            {Tr("Sound files") + QStringLiteral(" (*.wav *.ogg)")}))
                .FileName;
        if (File.isEmpty())
            return;
        Sound->setText(File);
        ControlChanged();
    });
    auto* TestSound = new QPushButton(Tr("Test"));
    TestSound->setObjectName(QStringLiteral("btnTestSound"));
    connect(TestSound, &QPushButton::clicked, this, &TMainTallbexForm::TestSound);
    ActionLayout->addWidget(Row({Sound, BrowseSound, TestSound}));
    ActionLayout->addWidget(BindActionBit(Tr("Run a program"), "EnableExecProg", naExecProg));
    auto* Program = new QLineEdit;
    Program->setObjectName(QStringLiteral("ExecProg"));
    Program->setMinimumWidth(260);
    FBindings.push_back({[this, Program] { Program->setText(FModel.Values().ExecProg); },
                         [this, Program] { FModel.Values().ExecProg = Program->text(); }});
    connect(Program, &QLineEdit::textEdited, this, &TMainTallbexForm::ControlChanged);
    auto* TestProgram = new QPushButton(Tr("Test"));
    TestProgram->setObjectName(QStringLiteral("btnTestProgram"));
    connect(TestProgram, &QPushButton::clicked, this, &TMainTallbexForm::TestProgram);
    ActionLayout->addWidget(Row({Program, TestProgram}));
    QCheckBox* HangUp =
        BindActionBit(Tr("Hang up dial-up connections"), "EnableDropDialup", naDropDialup);
    ActionLayout->addWidget(HangUp);
    if (const QString NoHangUp = CreateDialupConnections()->UnavailableReason();
        !NoHangUp.isEmpty()) {
        // The box stays grey when notifications are switched on again, since Qt does not re-enable
        // a child that was disabled on its own. Its binding remains, so a stored choice survives
        // on a system that cannot carry it out.
        HangUp->setEnabled(false);
        ActionLayout->addWidget(UnavailableHint("lblDropDialupUnavailable", NoHangUp));
    }
    FShutdownType = BindCombo("ShutdownType", &TOptionValues::ShutdownType,
                              Texts({"Power off", "Stand by", "Hibernate", "Restart"}));
    ActionLayout->addWidget(
        Row({BindActionBit(Tr("Shut down the computer"), "Shutdown", naShutdown), FShutdownType}));
    ActionLayout->addWidget(BindActionBit(Tr("Show the graph"), "ShowGraph", naShowGraph));
    // Made without a caption: UpdateEmailCaption writes one from the mail server and recipient, at
    // loading and after the mail settings were edited.
    FSendMail = BindActionBit(QString(), "SendMail", naSendMail);
    QLabel* Link = NewEmailSettingsLink("lbEmailSettings");
    connect(Link, &QLabel::linkActivated, this, [this] { ConfigureEmail(true); });
    FEmailLink = Link;
    ActionLayout->addWidget(Row({FSendMail, Link}));
    Add(QString(), Actions);
    return Page;
}

QWidget* TMainTallbexForm::BuildReportsPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);
    auto* Title = new QLabel(
        Tr("Automatic reports allow you to export usage reports to a file or send by e-mail"));
    Title->setWordWrap(true);
    Layout->addWidget(Title);

    FReports = new QTreeWidget;
    FReports->setObjectName(QStringLiteral("lvReports"));
    FReports->setRootIsDecorated(false);
    FReports->setAllColumnsShowFocus(true);
    FReports->setSelectionMode(QAbstractItemView::SingleSelection);
    FReports->setHeaderLabels(Texts({"Type", "Target", "Frequency", "Format", "Due"}));
    for (const auto& [Column, Width] : {std::pair{0, 70}, {1, 170}, {2, 80}, {3, 60}})
        FReports->setColumnWidth(Column, Width);
    connect(FReports, &QTreeWidget::itemSelectionChanged, this, &TMainTallbexForm::ReportSelected);
    Layout->addWidget(FReports, 1);
    // The list edits the working copy directly; loading only shows it.
    FBindings.push_back({[this] { FillReportList(); }, [] {}});

    FReportOutput = new QComboBox;
    FReportOutput->setObjectName(QStringLiteral("cmbReportOutput"));
    // The position in this list is stored as the report's Output and used again to select the
    // entry, so the order must follow the values of rtEmail and rtFile. The same holds for the
    // frequency and format lists below.
    FReportOutput->addItems({AutoReportOutputText(rtEmail), AutoReportOutputText(rtFile)});
    FReportTargetLabel = new QLabel;
    FReportTarget = new QLineEdit;
    FReportTarget->setObjectName(QStringLiteral("leReportTarget"));
    FReportFreq = new QComboBox;
    FReportFreq->setObjectName(QStringLiteral("cmbReportFreq"));
    FReportFreq->addItems(
        {AutoReportPeriodText(rpDay), AutoReportPeriodText(rpWeek), AutoReportPeriodText(rpMonth)});
    FReportFormat = new QComboBox;
    FReportFormat->setObjectName(QStringLiteral("cmbReportFormat"));
    FReportFormat->addItems({AutoReportFormatText(rfHTM), AutoReportFormatText(rfCSV)});
    connect(FReportOutput, &QComboBox::currentIndexChanged, this,
            &TMainTallbexForm::ReportOutputChanged);
    connect(FReportTarget, &QLineEdit::textChanged, this, &TMainTallbexForm::UpdateReportButtons);

    auto* Form = new QFormLayout;
    Form->addRow(Tr("Type"), FReportOutput);
    Form->addRow(FReportTargetLabel, FReportTarget);
    Form->addRow(Tr("Frequency"), FReportFreq);
    Form->addRow(Tr("Format"), FReportFormat);
    Layout->addLayout(Form);

    const auto Button = [](const char* Caption, const char* Name) {
        auto* B = new QPushButton(Tr(Caption));
        B->setObjectName(QString::fromLatin1(Name));
        return B;
    };
    FAddReport = Button("Add", "acAddReport");
    FEditReport = Button("Update", "acEditReport");
    FDeleteReport = Button("Delete", "acDeleteReport");
    FTestReport = Button("Test", "acTestReport");
    connect(FAddReport, &QPushButton::clicked, this, &TMainTallbexForm::AddReport);
    connect(FEditReport, &QPushButton::clicked, this, &TMainTallbexForm::UpdateReport);
    connect(FDeleteReport, &QPushButton::clicked, this, &TMainTallbexForm::DeleteReport);
    connect(FTestReport, &QPushButton::clicked, this, &TMainTallbexForm::TestReport);
    QLabel* Link = NewEmailSettingsLink("lbReportEmailSettings");
    connect(Link, &QLabel::linkActivated, this, [this] { ConfigureEmail(false); });
    Layout->addWidget(Row({FAddReport, FEditReport, FDeleteReport, FTestReport, Link}));

    // The first entry was selected before the signal was connected, so the target's label and
    // placeholder are set by this call. It has to follow the creation of the four buttons, which
    // UpdateReportButtons enables or disables.
    ReportOutputChanged();
    return Page;
}

QWidget* TMainTallbexForm::BuildDialupPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);

    auto* ConnectionBox = new QGroupBox(Tr("Dial-up connection"));
    auto* ConnectionLayout = new QVBoxLayout(ConnectionBox);
    auto* Label = new QLabel(Tr("Dial the following connection on startup"));
    FDialEntries = new QComboBox;
    FDialEntries->setObjectName(QStringLiteral("DialRasName"));
    FDialEntries->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    FDialEntries->setMinimumContentsLength(24);
    Label->setBuddy(FDialEntries);
    auto* Properties = new QPushButton(Tr("&Properties"));
    Properties->setObjectName(QStringLiteral("btnDialProperties"));
    connect(Properties, &QPushButton::clicked, this, &TMainTallbexForm::EditDialEntry);
    auto* DialNowButton = new QPushButton(Tr("&Dial now"));
    DialNowButton->setObjectName(QStringLiteral("btnDialNow"));
    connect(DialNowButton, &QPushButton::clicked, this, &TMainTallbexForm::DialNow);
    ConnectionLayout->addWidget(Label);
    ConnectionLayout->addWidget(Row({FDialEntries, Properties, DialNowButton}));
    FDialupHint = UnavailableHint("lblDialupUnavailable", QString());
    ConnectionLayout->addWidget(FDialupHint);
    ConnectionLayout->addWidget(BindCheck(Tr("Redial if the connection seems to hang"),
                                          "RedialIfHangs", &TOptionValues::RedialIfHangs));
    FBindings.push_back({[this] { FillDialEntries(); },
                         [this] {
                             // Row 0 is "None", so an entry counts as chosen from row 1 on; an
                             // empty selection, -1, counts as none as well.
                             FModel.Values().DialRasEntry = FDialEntries->currentIndex() > 0;
                             FModel.Values().DialRasName = FDialEntries->currentText();
                         }});
    connect(FDialEntries, &QComboBox::currentIndexChanged, this, &TMainTallbexForm::ControlChanged);
    Layout->addWidget(ConnectionBox);

    auto* LaunchBox = new QGroupBox(Tr("Launch the following applications"));
    auto* LaunchLayout = new QVBoxLayout(LaunchBox);
    FLaunchApps = new QTreeWidget;
    FLaunchApps->setObjectName(QStringLiteral("DialLaunchApps"));
    FLaunchApps->setRootIsDecorated(false);
    FLaunchApps->setSelectionMode(QAbstractItemView::SingleSelection);
    FLaunchApps->setEditTriggers(QAbstractItemView::DoubleClicked |
                                 QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::SelectedClicked);
    FLaunchApps->setHeaderLabels({Tr("Application")});
    FBindings.push_back({[this] {
                             // AddLaunchApp sets flags and an icon, which raise itemChanged.
                             // Blocked, the filling of the list is not mistaken for an edit of
                             // each row.
                             const QSignalBlocker Blocker(FLaunchApps);
                             FLaunchApps->clear();
                             for (const QString& Line : FModel.Values().DialLaunchApps)
                                 AddLaunchApp(Line);
                         },
                         [this] {
                             // Rebuilds the whole list from the rows in the order shown, so added,
                             // edited and deleted rows need no handling of their own. A row's text
                             // is the complete launch line.
                             QStringList Lines;
                             for (int I = 0; I < FLaunchApps->topLevelItemCount(); ++I)
                                 Lines << FLaunchApps->topLevelItem(I)->text(0);
                             FModel.Values().DialLaunchApps = Lines;
                         }});
    connect(FLaunchApps, &QTreeWidget::itemChanged, this, &TMainTallbexForm::LaunchAppEdited);
    connect(FLaunchApps, &QTreeWidget::itemSelectionChanged, this,
            &TMainTallbexForm::UpdateDialupStates);
    LaunchLayout->addWidget(FLaunchApps, 1);
    FAddLaunchApp = new QPushButton(Tr("&Add"));
    FAddLaunchApp->setObjectName(QStringLiteral("btnAddLaunchApp"));
    connect(FAddLaunchApp, &QPushButton::clicked, this, &TMainTallbexForm::ChooseLaunchApp);
    FDeleteLaunchApp = new QPushButton(Tr("&Delete"));
    FDeleteLaunchApp->setObjectName(QStringLiteral("btnDeleteLaunchApp"));
    connect(FDeleteLaunchApp, &QPushButton::clicked, this, &TMainTallbexForm::DeleteLaunchApp);
    LaunchLayout->addWidget(Row({FAddLaunchApp, FDeleteLaunchApp}));
    Layout->addWidget(LaunchBox, 1);
    return Page;
}

// ---- Dial-up

void TMainTallbexForm::FillDialEntries()
{
    // Emptying and refilling the box changes its current index several times. The signals are
    // blocked so that none of these steps is taken for a choice by the user.
    const QSignalBlocker Blocker(FDialEntries);
    FDialEntries->clear();
    FDialEntries->addItem(Tr("None"));
    const std::unique_ptr<IDialupConnections> Connections = CreateDialupConnections();
    const QString Reason = Connections->UnavailableReason();
    if (Reason.isEmpty())
        FDialEntries->addItems(Connections->ListPhonebookEntries());
    // The hint is set at each filling, so it disappears again if dial-up has become available by
    // the next time the window is loaded. An empty reason gives an empty text and hides the label.
    FDialupHint->setText(Reason.left(1).toUpper() + Reason.mid(1));
    FDialupHint->setVisible(!Reason.isEmpty());
    // Starts at "None" and searches from row 1, so the first entry is never matched by its text. A
    // stored connection that is no longer in the phonebook leaves "None" selected. With no entries
    // at all the box is disabled, since there is nothing to choose.
    int Chosen = 0;
    for (int I = 1; I < FDialEntries->count() && Chosen == 0; ++I)
        if (FDialEntries->itemText(I) == FModel.Values().DialRasName)
            Chosen = I;
    FDialEntries->setCurrentIndex(Chosen);
    FDialEntries->setEnabled(FDialEntries->count() > 1);
}

QString TMainTallbexForm::ChosenDialEntry() const
{
    // Turns row 0, "None", and an empty selection into an empty name. The callers test that name
    // rather than the row number.
    return FDialEntries->currentIndex() > 0 ? FDialEntries->currentText() : QString();
}

void TMainTallbexForm::UpdateDialupStates()
{
    const bool Entry = !ChosenDialEntry().isEmpty();
    FLaunchApps->setEnabled(Entry);
    FAddLaunchApp->setEnabled(Entry);
    const QTreeWidgetItem* Current = FLaunchApps->currentItem();
    // The current row need not be selected, for instance after the selection was cleared, so both
    // are required. DeleteLaunchApp makes the same test.
    FDeleteLaunchApp->setEnabled(Entry && Current && Current->isSelected());
}

void TMainTallbexForm::EditDialEntry()
{
    const QString Name = ChosenDialEntry();
    if (Name.isEmpty())
        return;
    QString Error;
    if (!CreateDialupConnections()->EditEntry(Name, &Error))
        Tell(this, QMessageBox::Warning, Error);
}

void TMainTallbexForm::DialNow()
{
    const QString Name = ChosenDialEntry();
    if (Name.isEmpty())
        return;
    // Made at the first dialling and kept for later ones, so Finished is connected once and a
    // failure is not reported twice. As a child of the dialog it is deleted with it.
    if (!FDialer) {
        FDialer = new TDialAndLaunch(this);
        connect(FDialer, &TDialAndLaunch::Finished, this, &TMainTallbexForm::DialFinished);
    }
    // The programs as listed here, whether or not OK has stored them yet.
    StoreControls();
    FDialer->SetLaunchApps(FModel.Values().DialLaunchApps);
    QString Error;
    // Start reports an immediate failure through its result and Error. How the connection itself
    // ended arrives later through the Finished signal, in DialFinished.
    if (!FDialer->Start(Name, &Error))
        Tell(this, QMessageBox::Warning, Error);
}

void TMainTallbexForm::DialFinished(bool Connected, const QString& Error,
                                    const QStringList& NotStarted)
{
    // One message at most: a failed connection shows its own error, and the programs that did not
    // start are listed only after a successful one.
    if (!Connected)
        Tell(this, QMessageBox::Warning, Error);
    else if (!NotStarted.isEmpty())
        Tell(this, QMessageBox::Warning,
             Tr("These applications could not be started:") + QLatin1Char('\n') +
                 NotStarted.join(QLatin1Char('\n')));
}

void TMainTallbexForm::AddLaunchApp(const QString& CommandLine)
{
    // The item joins the list as it is constructed, so the changes to its flags and icon raise
    // itemChanged. Both callers block the list's signals first and leave it to the code after them
    // to announce a change.
    auto* Item = new QTreeWidgetItem(FLaunchApps, {CommandLine});
    Item->setFlags(Item->flags() | Qt::ItemIsEditable);
    Item->setIcon(0, LaunchIcon(CommandLine));
}

void TMainTallbexForm::ChooseLaunchApp()
{
    if (ChosenDialEntry().isEmpty())
        return;
    // Linux marks programs by their permission, not by a suffix: the
    // dialog offers every file, and one that is no program is refused.
    const QString File =
        UserPrompts()
            .AskOpenFile(this, TFileQuestion::Of(Tr("Add"), QStringLiteral("/usr/bin"),
                                                 {Tr("Executable Files") + QStringLiteral(" (*)")}))
            .FileName;
    if (File.isEmpty())
        return;
    // The file filter lets any file through, so the check is made here: a directory or a file
    // without execute permission is refused, with a message naming it.
    const QFileInfo Info(File);
    if (!Info.isFile() || !Info.isExecutable()) {
        Tell(this, QMessageBox::Warning, FormatItem("%s is not a program", File));
        return;
    }
    {
        // The block lasts for the insertion alone. ControlChanged then stores the rows, with the
        // new one among them, and updates the buttons.
        const QSignalBlocker Blocker(FLaunchApps);
        AddLaunchApp(QuotedProgram(File));
    }
    ControlChanged();
}

void TMainTallbexForm::DeleteLaunchApp()
{
    QTreeWidgetItem* Current = FLaunchApps->currentItem();
    if (!Current || !Current->isSelected())
        return;
    // Deleting an item also takes it out of its tree, so ControlChanged stores the list without
    // it.
    delete Current;
    ControlChanged();
}

void TMainTallbexForm::LaunchAppEdited(QTreeWidgetItem* Item)
{
    // A line edited to nothing starts nothing: the row goes, once the view
    // is done with the edit that emptied it.
    if (Item->text(0).trimmed().isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, Item] {
                // By the time the queued call runs the row may have been deleted or filled again.
                // The index test comes first because it only compares the pointer with the rows
                // present; Item is read after it is known to exist. The text is tested again so
                // that a row filled in the meantime stays.
                if (FLaunchApps->indexOfTopLevelItem(Item) >= 0 && Item->text(0).trimmed().isEmpty())
                    delete Item;
                ControlChanged();
            },
            Qt::QueuedConnection);
        return;
    } else {
        // Setting the icon raises itemChanged as well, which would call this function again from
        // within itself. The icon is looked up anew because the edited line may start another
        // program.
        const QSignalBlocker Blocker(FLaunchApps);
        Item->setIcon(0, LaunchIcon(Item->text(0)));
    }
    ControlChanged();
}

// ---- Reports

void TMainTallbexForm::FillReportList()
{
    const QSignalBlocker Blocker(FReports);
    // Remembered as a row number, because clear() deletes the items and a pointer would dangle.
    // With no current row it is -1 and nothing is selected afterwards.
    const int Selected = FReports->indexOfTopLevelItem(FReports->currentItem());
    FReports->clear();
    const QDate Today = CurrentClock().Now().date();
    for (const TAutoReportItem& Report : FModel.Values().AutoReports) {
        QString Due;
        try {
            Due = QLocale().toString(AutoReportDue(Report, Today), QLocale::ShortFormat);
        } catch (const Exception&) {
            // A hand-edited kind the program does not know: no due date.
        }
        // One row for each report, in the order of the list, even when no due date can be worked
        // out. The other report functions rely on this when they use the row number as an index
        // into AutoReports.
        new QTreeWidgetItem(FReports, {AutoReportOutputText(Report.Output), Report.Target,
                                       AutoReportPeriodText(Report.Period),
                                       AutoReportFormatText(Report.Format), Due});
    }
    if (Selected >= 0 && Selected < FReports->topLevelItemCount())
        FReports->setCurrentItem(FReports->topLevelItem(Selected));
    // The selection was restored with the signals blocked, so ReportSelected did not run. The
    // fields below the list keep what the user typed, and the buttons have to be refreshed here.
    UpdateReportButtons();
}

void TMainTallbexForm::ReportSelected()
{
    const int Index = FReports->indexOfTopLevelItem(FReports->currentItem());
    const QList<TAutoReportItem>& List = FModel.Values().AutoReports;
    // The index test comes first, so currentItem() is not used when it is null: the index is then
    // -1. The test of the selection matters because a row can be current without being selected.
    if (Index >= 0 && Index < List.size() && FReports->currentItem()->isSelected()) {
        const TAutoReportItem& Report = List[Index];
        FReportOutput->setCurrentIndex(Report.Output);
        FReportTarget->setText(Report.Target);
        FReportFreq->setCurrentIndex(Report.Period);
        FReportFormat->setCurrentIndex(Report.Format);
    }
    // Called even when no report was copied into the fields, since losing the selection must
    // disable Update, Delete and Test.
    UpdateReportButtons();
}

void TMainTallbexForm::ReportOutputChanged()
{
    // Compares the list position with rtEmail, which holds because the entries were added in the
    // order of the output codes. The label repeats the chosen type, so the target field is named
    // after what it expects.
    const bool Email = FReportOutput->currentIndex() == rtEmail;
    FReportTargetLabel->setText(FReportOutput->currentText());
    FReportTarget->setPlaceholderText(Email ? QStringLiteral("name@example.com")
                                            : QStringLiteral("/home/name/Tallbex.htm"));
    UpdateReportButtons();
}

void TMainTallbexForm::UpdateReportButtons()
{
    // Called at each keystroke in the target field as well as after a change of selection, because
    // Add and Update depend on the text and the other two on the row.
    const QTreeWidgetItem* Current = FReports->currentItem();
    const TReportButtonStates S = ReportButtonStates(
        FReportOutput->currentIndex(), FReportTarget->text(), Current && Current->isSelected());
    FAddReport->setEnabled(S.Add);
    FEditReport->setEnabled(S.Update);
    FDeleteReport->setEnabled(S.Delete);
    FTestReport->setEnabled(S.Test);
}

TAutoReportItem TMainTallbexForm::ReportFromControls() const
{
    TAutoReportItem Report;
    // An empty selection gives -1, which is raised to 0 so that the report holds a code that
    // exists. ID and LastRun are not filled in here; AddReport sets them, and UpdateReport keeps
    // those of the existing report.
    Report.Output = std::max(FReportOutput->currentIndex(), 0);
    Report.Target = FReportTarget->text().trimmed();
    Report.Period = std::max(FReportFreq->currentIndex(), 0);
    Report.Format = std::max(FReportFormat->currentIndex(), 0);
    return Report;
}

void TMainTallbexForm::AddReport()
{
    if (!ReportButtonStates(FReportOutput->currentIndex(), FReportTarget->text(), false).Add)
        return;
    TAutoReportItem Report = ReportFromControls();
    // The new ID is what Apply later uses to tell this report from the others when it carries over
    // the dates of the last runs.
    Report.ID = QUuid::createUuid();
    Report.LastRun = DateOfDayNumber(0); // never: the first check sends the last period
    FModel.Values().AutoReports.append(Report);
    FillReportList();
    // The signals are active again here, so selecting the new row runs ReportSelected, which puts
    // the stored values back into the fields; the target then appears without blanks around it.
    FReports->setCurrentItem(FReports->topLevelItem(FReports->topLevelItemCount() - 1));
    ControlChanged();
}

void TMainTallbexForm::UpdateReport()
{
    const int Index = FReports->indexOfTopLevelItem(FReports->currentItem());
    QList<TAutoReportItem>& List = FModel.Values().AutoReports;
    if (Index < 0 || Index >= List.size() ||
        !ReportButtonStates(FReportOutput->currentIndex(), FReportTarget->text(), true).Update)
        return;
    const TAutoReportItem Edited = ReportFromControls();
    TAutoReportItem& Report = List[Index];
    // Copied field by field so that the report keeps its ID and LastRun. Assigning the whole item
    // would replace both with those of the blank report ReportFromControls started from, and Apply
    // could no longer match it with the running program's copy.
    Report.Output = Edited.Output;
    Report.Target = Edited.Target;
    Report.Period = Edited.Period;
    Report.Format = Edited.Format;
    FillReportList();
    ControlChanged();
}

void TMainTallbexForm::DeleteReport()
{
    const int Index = FReports->indexOfTopLevelItem(FReports->currentItem());
    QList<TAutoReportItem>& List = FModel.Values().AutoReports;
    if (Index < 0 || Index >= List.size())
        return;
    List.removeAt(Index);
    // Without this FillReportList would restore the selection by row number. After deleting the
    // second of three reports the former third would stand selected, and another click on Delete
    // would remove it.
    FReports->setCurrentItem(nullptr);
    FillReportList();
    ControlChanged();
}

void TMainTallbexForm::TestReport()
{
    const int Index = FReports->indexOfTopLevelItem(FReports->currentItem());
    const QList<TAutoReportItem>& List = FModel.Values().AutoReports;
    if (Index < 0 || Index >= List.size())
        return;
    // The mail settings as edited here, so they can be tried before OK.
    const TOptionValues& V = FModel.Values();
    TMailSettings Mail;
    Mail.Server = V.EmailServer;
    Mail.Recipient = V.EmailRecipient;
    Mail.UserName = V.EmailUserName;
    Mail.Password = V.EmailPassword;
    // Clamped before the cast, so that a stored number outside 0 to 2 still gives one of the three
    // connection kinds: 9 is taken as 2.
    Mail.Connection = static_cast<TSMTPConnection>(std::clamp(V.EmailConnection, 0, 2));
    Mail.Transport.CAFile = V.EmailCAFile;
    QString Reason;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool Done = false;
    // An Exception is turned into a reason text, so the wait cursor is restored below after a
    // failure too.
    try {
        // Runs the stored report of the selected row, not what stands in the fields: changes there
        // count after Update was clicked.
        Done = RunAutoReport(FDB, List[Index], CurrentClock().Now().date(), Mail, &Reason);
    } catch (const Exception& E) {
        Reason = E.Message();
    }
    QApplication::restoreOverrideCursor();
    if (Done) {
        Tell(this, QMessageBox::Information, Tr("The report has been run"));
        return;
    }
    // The error text can repeat the password, so it is masked before it is shown. The test for an
    // empty one is needed because replacing an empty text would insert the stars around each
    // character.
    if (!Mail.Password.isEmpty())
        Reason.replace(Mail.Password, QStringLiteral("***"));
    QString Text = Tr("Error running this report");
    if (!Reason.isEmpty())
        Text += QStringLiteral("\n\n") + Reason;
    Tell(this, QMessageBox::Information, Text);
}

// ---- E-mail and the notification tests

void TMainTallbexForm::ConfigureEmail(bool WithRecipient)
{
    TfmEmailSettings Dialog(this);
    // The link on the notifications page passes true and the one on the reports page false, since
    // a report brings its own target and needs no recipient.
    Dialog.SetRecipientVisible(WithRecipient);
    Dialog.SetTestVisible(WithRecipient);
    Dialog.LoadFrom(FModel.Values());
    if (Dialog.exec() != QDialog::Accepted)
        return;
    // Goes into the working copy, so the new mail settings can be tried from this window but reach
    // the program when the settings are applied.
    Dialog.StoreInto(FModel.Values());
    UpdateEmailCaption();
    ControlChanged();
}

void TMainTallbexForm::UpdateEmailCaption()
{
    FSendMail->setText(
        EmailActionCaption(FModel.Values().EmailServer, FModel.Values().EmailRecipient));
}

void TMainTallbexForm::TestSound()
{
    StoreControls(); // the file as shown, typed or chosen
    QString SoundError;
    ShowAlert(FModel.Values().NotifySound, Tr("This is a test notification"), this, &SoundError);
    if (!SoundError.isEmpty())
        Tell(this, QMessageBox::Warning, SoundError);
}

void TMainTallbexForm::TestProgram()
{
    // The program is read from the working copy, so the controls are stored first and the line is
    // tested as it stands in the box.
    StoreControls();
    QString Error;
    if (!LaunchNotifyProgram(FModel.Values().ExecProg, Tr("This is a test notification"), Error))
        Tell(this, QMessageBox::Critical, Error);
}

QWidget* TMainTallbexForm::BuildTariffPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);
    auto* GridBox = new QGroupBox(Tr("Tariff hours"));
    auto* GridLayout = new QVBoxLayout(GridBox);
    FHourDisplay = new THourDisplay;
    FHourDisplay->setObjectName(QStringLiteral("HourDisplay"));
    // The display works on the model's own matrix through this pointer, so the hours need no
    // binding. The matrix is a member of the model and is not replaced by a load, so the pointer
    // stays good; a change made past the display needs an update() to be seen.
    FHourDisplay->SetMatrix(&FModel.HourMatrix());
    connect(FHourDisplay, &THourDisplay::Changed, this, &TMainTallbexForm::ControlChanged);
    connect(FHourDisplay, &THourDisplay::LegendDoubleClicked, this,
            &TMainTallbexForm::ChooseHourColor);
    GridLayout->addWidget(FHourDisplay);

    FPeakFrom = BindSpin("PeakHourFrom", &TOptionValues::PeakHourFrom, 0, 23);
    FPeakTo = BindSpin("PeakHourTo", &TOptionValues::PeakHourTo, 0, 23);
    auto* Fill = new QPushButton(Tr("Set on-peak hours"));
    Fill->setObjectName(QStringLiteral("btnApplyPeakWindow"));
    connect(Fill, &QPushButton::clicked, this, [this] {
        // ApplyPeakWindow takes the hours from the working copy, so both boxes are stored first.
        // It then overwrites on-peak and off-peak hours marked by hand and leaves the unmetered
        // ones.
        FModel.Values().PeakHourFrom = FPeakFrom->value();
        FModel.Values().PeakHourTo = FPeakTo->value();
        FModel.ApplyPeakWindow();
        FHourDisplay->update();
        ControlChanged();
    });
    GridLayout->addWidget(
        Row({new QLabel(Tr("On-peak from")), FPeakFrom, new QLabel(Tr("to")), FPeakTo, Fill}));
    Layout->addWidget(GridBox);

    auto* Form = new QFormLayout;
    Form->addRow(Tr("Hours shown"),
                 BindCombo("HoursShown", &TOptionValues::HoursShown,
                           Texts({"All hours", "On-peak hours", "Off-peak hours"})));
    // QLocale counts days from 1, Monday, to 7, Sunday, and the codes passed below are the same
    // numbers. The names follow the locale, not the language chosen for the program.
    QStringList Days;
    for (int Day = 1; Day <= 7; ++Day)
        Days.append(QLocale().dayName(Day, QLocale::LongFormat));
    Form->addRow(Tr("Week starts on"), BindCombo("WeekStartsOn", &TOptionValues::WeekStartsOn, Days,
                                                 {1, 2, 3, 4, 5, 6, 7}));
    // Made without texts but with its 31 codes, so position 0 stands for day 1. FillMonthStartList
    // supplies the texts and must keep them at 31, in order, for the positions to fit the codes.
    FMonthStart = BindCombo("MonthStartsOn", &TOptionValues::MonthStartsOn, {},
                            {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31});
    FillMonthStartList();
    Form->addRow(Tr("Month starts on"), FMonthStart);
    QSpinBox* Offset = BindSpin("TZOffSetMins", &TOptionValues::TZOffSetMins, -1440, 1440);
    Offset->setSuffix(QStringLiteral(" ") + Tr("minutes"));
    Form->addRow(Tr("Clock offset"), Offset);
    Layout->addLayout(Form);
    Layout->addStretch(1);
    return Page;
}

void TMainTallbexForm::FillMonthStartList()
{
    const QSignalBlocker Blocker(FMonthStart);
    // The days keep their positions whatever the language, so remembering the row is enough to
    // restore the choice. The signals are blocked because emptying the box would otherwise count
    // as a change.
    const int Index = FMonthStart->currentIndex();
    FMonthStart->clear();
    // No language chosen yet means the built-in English texts.
    const bool English = Language().IsEnglish() || Language().CurrLang().isEmpty();
    FMonthStart->addItems(TSettingsModel::MonthStartItems(English));
    FMonthStart->setCurrentIndex(Index);
}

// ---- State

void TMainTallbexForm::LoadControls()
{
    // The old state is restored rather than set to false, because the constructor and FormShow
    // call this function in the middle of their own loading. Clearing the flag here would let
    // their remaining steps pass for edits.
    const bool WasLoading = FLoading;
    FLoading = true;
    for (const TBinding& Binding : FBindings)
        Binding.Load();
    // The calls from here on refresh what no binding covers: the interface's details, the hour
    // colours, the captions and the greyed states.
    FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
    LoadHourColors();
    UpdatePasswordState();
    UpdateHotKeyHints();
    UpdateEmailCaption();
    UpdateEnabledStates();
    FLoading = WasLoading;
}

void TMainTallbexForm::StoreControls()
{
    // Writes back each bound control, not just the one that changed. A store callback must
    // therefore leave a value alone that its control cannot show faithfully, as BindCombo does
    // with unknown codes and BindDouble with extra decimals.
    for (const TBinding& Binding : FBindings)
        Binding.Store();
}

void TMainTallbexForm::ControlChanged()
{
    if (FLoading)
        return;
    FApplyButton->setEnabled(true);
    // Stored before the two updates, because both the enabled states and the sample graph read the
    // working copy. The other way round they would show the state before this edit.
    StoreControls();
    UpdateEnabledStates();
    UpdateGraphSample();
}

void TMainTallbexForm::UpdateEnabledStates()
{
    // Looked up by the object name that was given to BindCheck. The names here and there must
    // agree, and the results below are used without a test for null.
    const auto* Enable = findChild<QCheckBox*>(QStringLiteral("EnableNotifications"));
    for (QWidget* Control : FNotificationControls)
        Control->setEnabled(Enable && Enable->isChecked());
    FBackImage->setEnabled(findChild<QCheckBox*>(QStringLiteral("EnableBackImage"))->isChecked());
    FShutdownType->setEnabled(findChild<QCheckBox*>(QStringLiteral("Shutdown"))->isChecked());
    // The address is read from the working copy, so the box becomes usable as soon as one was
    // entered among the hidden options, before anything is applied.
    const bool NoUpdateAddress = FModel.Values().VersionFileURL.trimmed().isEmpty();
    FAutoCheck->setEnabled(!NoUpdateAddress);
    FAutoCheckHint->setVisible(NoUpdateAddress);
    SetEmailLinkEnabled(FEmailLink, FSendMail->isChecked());
    UpdateInterfaceStates();
    UpdateDialupStates();
}

void TMainTallbexForm::UpdateInterfaceStates()
{
    // Leaving out LAN traffic counts every interface: the list stands on its
    // first entry, and the ranges can be set up.
    const bool IgnoreLAN = FIgnoreLAN->isChecked();
    // With no current row currentRow() is -1, so the condition is met before currentItem(), which
    // would be null, is read. Testing the selection as well covers a first row that is current but
    // not selected. Once the first entry is selected, later calls leave the list alone.
    if (IgnoreLAN && FInterfaces->count() > 0 &&
        (FInterfaces->currentRow() != 0 || !FInterfaces->currentItem()->isSelected())) {
        FInterfaces->setCurrentRow(0);
        FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
    }
    FInterfaces->setEnabled(!IgnoreLAN);
    FRouterLink->setEnabled(!IgnoreLAN);
    // The button is usable with the LAN box ticked, and also with it cleared while an entry of
    // type ifWinPcap is selected.
    FSetupRanges->setEnabled(IgnoreLAN || SelectedInterfaceType(*FInterfaces) == ifWinPcap);
    // Greyed, the box keeps its tick, so the choice stays stored and the list remains locked to
    // its first entry as long as it is ticked.
    FIgnoreLAN->setEnabled(FPacketFilterAvailable);
    FIgnoreLANHint->setVisible(!FPacketFilterAvailable);
}

void TMainTallbexForm::SetPacketFilterState(bool Available, const QString& Reason)
{
    // Set before UpdateInterfaceStates, which reads it to grey the LAN box and show the hint.
    // Without a reason a general sentence is shown in its place.
    FPacketFilterAvailable = Available;
    const QString Text =
        Reason.isEmpty() ? Tr("Leaving out local traffic is not available on this system") : Reason;
    FIgnoreLANHint->setText(Text.left(1).toUpper() + Text.mid(1));
    UpdateInterfaceStates();
}

void TMainTallbexForm::SetLanSyncProblem(const QString& Problem)
{
    // An empty text means that there is no problem and restores the plain title. Otherwise the
    // choice is greyed and the problem stands in brackets in the group's title, where it can be
    // read without a tooltip.
    FSyncInstances->setEnabled(Problem.isEmpty());
    FSyncBox->setTitle(Problem.isEmpty()
                           ? Tr("Other computers")
                           : FormatItem("%s (%s)", Tr("Other computers"), Problem));
}

void TMainTallbexForm::SetCaptureState(bool Available, const QString& Reason)
{
    // When capture is available the reason is ignored. Otherwise the reason is shown if there is
    // one, and a general sentence if not.
    QString Text = Available          ? Tr("Packet capture: available")
                   : Reason.isEmpty() ? Tr("Packet capture: not available")
                                      : Reason;
    FCaptureState->setText(Text.left(1).toUpper() + Text.mid(1));
    // Greyed like the other lines that say why something cannot be used.
    FCaptureState->setEnabled(Available);
}

void TMainTallbexForm::UpdatePasswordState()
{
    FPasswordState->setText(FModel.HasPassword() ? Tr("A password is set")
                                                 : Tr("No password is set"));
    FClearPassword->setEnabled(FModel.HasPassword());
}

void TMainTallbexForm::UpdateHotKeyHints()
{
    // The keys are turned into the stored number and back into text, so the tooltip shows the
    // combination as it will be kept, which may be less than what was typed into the box.
    for (QKeySequenceEdit* Edit : FHotKeyEdits)
        Edit->setToolTip(ShortCutToText(ShortCutFromKeySequence(Edit->keySequence())));
}

void TMainTallbexForm::UpdateGraphSample()
{
    // The choices not yet applied, so the user sees them before OK.
    const TOptionValues& V = FModel.Values();
    THistogram& G = *FSampleGraph;
    G.SetBackColor(ColorFromRef(V.ColorBack));
    G.SetColorIn(ColorFromRef(V.ColorDataIn));
    G.SetColorOut(ColorFromRef(V.ColorDataOut));
    G.SetColorBoth(ColorFromRef(V.ColorDataBoth));
    G.SetFrameColor(ColorFromRef(V.ColorDataFrame));
    G.SetTextColor(ColorFromRef(V.ColorDataText));
    // The ticks share the colour of the text.
    G.SetTickColor(ColorFromRef(V.ColorDataText));
    G.SetGradColor(ColorFromRef(V.GradientColor));
    G.SetEnableGradient(V.EnableGradient);
    G.SetMonochromeLabels(V.MonochromeGraphLabels);
    // Clamped before the cast because the working copy may hold a number that has not been
    // validated yet: 5 is drawn as type 2. The line step and font size are raised to at least 1
    // for the same reason.
    G.SetLineType(static_cast<TLineType>(std::clamp(V.LineType, 0, 2)));
    G.SetLineStep(std::max(V.LineStep, 1));
    G.SetAveragesFontSize(std::max(V.FontSize, 1));
    // Stays an empty image when the picture is switched off or its file does not exist, and is
    // passed on even then, so a picture shown before does not remain.
    QImage Picture;
    if (V.EnableBackImage && QFileInfo::exists(V.BackImageFile))
        Picture.load(V.BackImageFile);
    G.SetBackImage(Picture);
}

void TMainTallbexForm::LoadHourColors()
{
    FHourDisplay->SetStatusColor(hsOnPeakHour, ColorFromRef(FModel.Values().OnPeakColor));
    FHourDisplay->SetStatusColor(hsOffPeakHour, ColorFromRef(FModel.Values().OffPeakColor));
    FHourDisplay->SetStatusColor(hsIgnoreHour, ColorFromRef(FModel.Values().IgnoreColor));
}

void TMainTallbexForm::ChooseHourColor(THourStatus Status)
{
    // Refers to the colour itself in the working copy, so the assignment below stores the choice
    // without a second look at the status. A status other than on-peak and off-peak means the
    // unmetered hours' colour.
    int& Ref = Status == hsOnPeakHour    ? FModel.Values().OnPeakColor
               : Status == hsOffPeakHour ? FModel.Values().OffPeakColor
                                         : FModel.Values().IgnoreColor;
    const QColor Chosen = QColorDialog::getColor(ColorFromRef(Ref), this);
    if (!Chosen.isValid())
        return;
    Ref = RefFromColor(Chosen);
    // The legend and the cells take their colours from the display, not from the working copy, so
    // the new one has to be handed over.
    LoadHourColors();
    ControlChanged();
}

void TMainTallbexForm::ChangePassword()
{
    // The dialog lives until this function ends, so both entries can still be read after exec()
    // has returned. The layout makes them its children, and they are deleted with it.
    QDialog Ask(this);
    Ask.setWindowTitle(Tr("Settings password"));
    auto* New = new QLineEdit;
    New->setEchoMode(QLineEdit::Password);
    auto* Again = new QLineEdit;
    Again->setEchoMode(QLineEdit::Password);
    auto* Form = new QFormLayout(&Ask);
    Form->addRow(Tr("New password"), New);
    Form->addRow(Tr("Confirm the password"), Again);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Form->addRow(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, &Ask, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, &Ask, &QDialog::reject);
    if (Ask.exec() != QDialog::Accepted)
        return;
    // The model judges the two entries, and only Set has changed the working copy. After the other
    // two results the dialog is already closed, so the user has to open it again for another try.
    switch (FModel.SetPassword(New->text(), Again->text())) {
    case TPasswordChange::Set:
        UpdatePasswordState();
        ControlChanged();
        break;
    case TPasswordChange::Mismatch:
        Tell(this, QMessageBox::Warning, Tr("The passwords do not match"));
        break;
    case TPasswordChange::Empty:
        Tell(this, QMessageBox::Warning, Tr("The password must not be empty"));
        break;
    }
}

// ---- Interfaces

void TMainTallbexForm::FillInterfaceCombo()
{
    FillInterfaceList(*FInterfaces, FAdapters);
    SelectConfiguredAdapter();
}

void TMainTallbexForm::RefillInterfaceList()
{
    // Remembered before the list is refilled, and by identifier rather than by row, because
    // adapters may have come, gone or moved in the new list.
    const QString Selected = SelectedInterfaceGuid(*FInterfaces);
    FillInterfaceList(*FInterfaces, FAdapters);
    const QSignalBlocker Blocker(FInterfaces);
    // Keeps a choice made in the window and not yet applied; without a selection the interface in
    // the working copy is used.
    SelectInterface(*FInterfaces, Selected.isEmpty() ? FModel.Values().InterfaceGuid : Selected);
    FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
    UpdateInterfaceStates();
}

void TMainTallbexForm::SelectConfiguredAdapter()
{
    // Showing the configured interface is no choice by the user, so the signal is blocked. The
    // details and the greyed states normally follow that signal and are therefore updated by hand
    // below.
    const QSignalBlocker Blocker(FInterfaces);
    SelectInterface(*FInterfaces, FModel.Values().InterfaceGuid);
    FIfInfo->setText(SelectedInterfaceInfo(*FInterfaces));
    UpdateInterfaceStates();
}

// ---- Life

void TMainTallbexForm::FormShow()
{
    // The order matters: the model takes fresh values first, then the month list gets its texts in
    // the current language, and then the controls are filled. Edits left from a cancelled showing
    // are dropped by the model's load.
    FLoading = true;
    FModel.Load();
    FillMonthStartList();
    LoadControls();
    SelectConfiguredAdapter();
    try {
        // Load leaves the hours alone, so they are read separately. If the database cannot be
        // read, a warning is logged and the window opens all the same.
        FModel.LoadHourMatrix(FDB);
    } catch (const Exception& E) {
        qWarning("Tariff hours not loaded: %s", qUtf8Printable(E.Message()));
    }
    FHourDisplay->update();
    // ControlChanged, which normally redraws the sample, is silenced during loading.
    UpdateGraphSample();
    FApplyButton->setEnabled(false);
    FLoading = false;
}

void TMainTallbexForm::ActionHiddenOptionsExecute()
{
    if (!isVisible())
        return;
    // The hidden options are edited in the same working copy, so what stands in the controls is
    // stored before the dialog takes its values. LoadControls would otherwise replace unsaved
    // entries with older values.
    StoreControls();
    const QString Current = QFileInfo(FDB.FileName()).absolutePath();
    THiddenOptionsForm Form(FModel.Values(), Current, this);
    if (Form.exec() != QDialog::Accepted)
        return;
    LoadControls();
    // LoadControls does not announce a change, so the button is enabled by hand.
    FApplyButton->setEnabled(true);
    UpdateEnabledStates();
    UpdateGraphSample();

    const QString Folder = Form.NewDatabaseLocation();
    // The hidden options accepted above remain in the working copy, waiting for Apply or OK; just
    // the move of the database is skipped. Returning further down has the same effect.
    if (DBMove::SameFolder(Folder, Current))
        return;
    try {
        // Checked before the user is asked, so that a folder that cannot be used is reported here
        // and not while the program is ending.
        DBMove::CheckTarget(FDB.FileName(), Folder);
    } catch (const Exception& E) {
        Tell(this, QMessageBox::Critical, E.Message());
        return;
    }
    const QString Text =
        Tr("You have chosen to relocate the database.") + QStringLiteral("\n\n") + Tr("From: ") +
        Current + QLatin1Char('\n') + Tr("To: ") + Folder + QStringLiteral("\n\n") +
        Tr("The application will terminate after you click OK. ") +
        Tr("On its way out it copies the database into the new folder and checks the copy; "
           "the current file is kept. The next start uses the new folder.");
    if (!Confirm(this, Text, QStringLiteral("Tallbex"), QMessageBox::Ok | QMessageBox::Cancel,
                 QMessageBox::Cancel))
        return;
    // The settings are applied before the move is requested: the program ends as part of it, and
    // edits still in the working copy would be lost.
    ApplySettings();
    Q_EMIT DatabaseMoveRequested(Folder);
}

TSettingsChanges TMainTallbexForm::ApplySettings()
{
    StoreControls();
    // Apply also reloads the model, so the working copy afterwards equals what the program holds.
    // The controls must be loaded after it and not before.
    const TSettingsChanges Changes = FModel.Apply();
    LoadControls(); // shows values that were put back into range
    FApplyButton->setEnabled(false);
    if (!Changes.AutoRunError.isEmpty())
        Tell(this, QMessageBox::Critical,
             Tr("Setting automatic startup failed") + QStringLiteral(": ") + Changes.AutoRunError);
    // Emitted even when nothing changed; Changes.Any tells the receiver. It comes last, when the
    // window already shows the applied values and an autostart failure has been reported.
    Q_EMIT Applied(Changes);
    return Changes;
}

void TMainTallbexForm::WriteSettings()
{
    // ApplySettings leaves the changed options and hours in memory; here they are saved. The hours
    // go first, which also clears their modified mark. If that throws, the configuration is not
    // saved by this call.
    FModel.SaveHourMatrix(FDB);
    SaveConfig(csDatabase, &FDB, QString());
}

void TMainTallbexForm::ShowNetworks()
{
    TNetworkSelectionForm Form(FGatewayFinders, this);
    if (Form.exec() == QDialog::Accepted)
        Q_EMIT NetworksChanged();
}

void TMainTallbexForm::ShowRouter()
{
    const TRouterInfo Router = ConfiguredRouter();
    // The dialog works on these local copies. After a cancel they are simply dropped, and neither
    // the program's options nor the working copy has changed.
    bool IsSNMP = Router.IsSNMP;
    std::uint32_t Address = Router.IPAddr;
    QString IfName = Router.IfName;
    QString Udn = Router.PNPUDN;
    // A connection string that does not read starts the dialog from the
    // defaults; its OK stores one that reads.
    TSNMPAuthInfo Auth = ConfiguredSNMPAuth();
    // The router's data come from the factory if one was set, else from the program's own sources.
    TRouterSelectForm Form(FRouterSources ? FRouterSources() : DefaultRouterSources(), this);
    if (!Form.Invoke(IsSNMP, Address, IfName, Udn, Auth))
        return;
    // The router is configured and chosen at once, in the running program
    // and in this window's working copy alike.
    for (TOptionValues* Values : {&OptionValues, &FModel.Values()}) {
        // Written to both places because this choice does not wait for Apply. With the program's
        // options alone changed, the list here would go on showing the old interface and the next
        // store would put it back into the working copy. Since both now agree, a later Apply
        // reports no change of interface for it; RouterChanged has announced it.
        Values->RouterSNMP = IsSNMP;
        Values->RouterAddr = TIPAddr(Address);
        Values->RouterIntf = IfName;
        Values->PNPUDN = Udn;
        Values->SNMPVersion = static_cast<int>(Auth.Version);
        Values->RouterCommunity = Auth.Community;
        Values->RouterConnString = Auth.V3ConnectionString();
        Values->InterfaceGuid = QString::fromLatin1(RouterGuid);
    }
    Q_EMIT RouterChanged();
    // The working copy now names the router as the interface, so the selection in the list is
    // moved to it.
    SelectConfiguredAdapter();
}

void TMainTallbexForm::ShowIgnoreRanges()
{
    TManageIPForm Form(this);
    // The range dialog fills itself from the working copy and writes back after OK, so a cancelled
    // dialog leaves the ranges untouched.
    Form.DataToDisplay(FModel.Values().IgnoreRanges);
    if (Form.exec() != QDialog::Accepted)
        return;
    Form.DisplayToData(FModel.Values().IgnoreRanges);
    ControlChanged();
}

void TMainTallbexForm::accept()
{
    // The window closes even if the autostart entry could not be changed; ApplySettings has shown
    // the message by then.
    ApplySettings();
    QDialog::accept();
}

void TMainTallbexForm::reject()
{
    // The edits stay in the working copy for now. They do no harm there, because FormShow takes a
    // fresh copy before the window is shown again.
    FApplyButton->setEnabled(false);
    QDialog::reject();
}

void TMainTallbexForm::showEvent(QShowEvent* Event)
{
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored. Loading again then would throw away what the user has edited but not applied.
    if (!Event->spontaneous())
        FormShow();
    QDialog::showEvent(Event);
}

void TMainTallbexForm::closeEvent(QCloseEvent* Event)
{
    FApplyButton->setEnabled(false);
    // While the program is exiting the close goes through. Otherwise it is refused and the window
    // is hidden, so the same object can be shown again later; the edits not applied are dropped by
    // FormShow at that time.
    if (FExiting) {
        QDialog::closeEvent(Event);
        return;
    }
    Event->ignore();
    hide();
}
