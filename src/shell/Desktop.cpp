/*
 * Gives the resident program its desktop side: tray icon, menu, graph window, hot keys and tool
 * windows, while measuring and recording stay with TResident. Many methods extend a step of that
 * base class, and whether the base runs before or after the added part matters. CreateWindows must
 * have run before the methods that use the icon or the graph. A changed option is put into
 * OptionValues, spread to the windows by ApplyOptions and stored by WriteSettings. Tool windows
 * are children of the hidden FOwner; windows without an owner are deleted in the destructor.
 */
#include "shell/Desktop.h"

#include "measure/NFDriver.h"
#include "measure/WinPCap.h"

#include "shell/ConnMonWindow.h"
#include "shell/NetStatWindow.h"
#include "shell/ToolWindows.h"

#include "core/Clock.h"
#include "core/ConfigStore.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "display/GraphWindow.h"
#include "display/Histogram.h"
#include "display/TrayGraphIcon.h"
#include "measure/Adapters.h"
#include "platform/Dialup.h"
#include "platform/FullScreen.h"
#include "quota/Quota.h"
#include "shell/AboutWindow.h"
#include "shell/AccessPassword.h"
#include "shell/GlobalHotKeys.h"
#include "shell/QuotaWindow.h"
#include "shell/SettingsWindow.h"
#include "shell/SetupWizard.h"
#include "shell/SpeedMeterWindow.h"
#include "shell/TimedMessage.h"
#include "shell/TotalsWindow.h"
#include "shell/UpdateCheckWindows.h"
#include "shell/UserPrompts.h"
#include "shell/WheelGuard.h"
#include "store/DiskDB.h"
#include "store/MultiUserSync.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCollator>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace {

// The tray's state pictures: two arrows for a measured source, grey ones for
// an unavailable source, and a struck-through picture for an excluded network.
QIcon MakeStateIcon(int Index)
{
    QIcon Icon;
    // Drawn once for each usual size, so that the tray can take a sharp picture instead of scaling
    // one.
    for (const int Size : {16, 22, 24, 32, 48}) {
        QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
        Image.fill(Qt::transparent);
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        // The coordinates are on a grid of 16 units. At 48 pixels S is 3, and the tip of the down
        // arrow at (5.5, 15) lands on (16.5, 45).
        const double S = Size / 16.0;
        const QColor Down = Index == 1 ? QColor(128, 128, 128) : QColor(85, 107, 47);
        const QColor Up = Index == 1 ? QColor(160, 160, 160) : QColor(139, 0, 0);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Down);
        const QPointF DownArrow[] = {{1 * S, 6 * S},   {4 * S, 6 * S}, {4 * S, 1 * S},
                                     {7 * S, 1 * S},   {7 * S, 6 * S}, {10 * S, 6 * S},
                                     {5.5 * S, 15 * S}};
        Painter.drawPolygon(DownArrow, 7);
        Painter.setBrush(Up);
        const QPointF UpArrow[] = {{6 * S, 10 * S},  {9 * S, 10 * S},  {9 * S, 15 * S},
                                   {12 * S, 15 * S}, {12 * S, 10 * S}, {15 * S, 10 * S},
                                   {10.5 * S, 1 * S}};
        Painter.drawPolygon(UpArrow, 7);
        // Index 2 keeps the coloured arrows of index 0 and adds the stroke; only index 1 is grey.
        if (Index == 2) {
            Painter.setPen(QPen(QColor(255, 140, 0), 2.5 * S));
            Painter.drawLine(QPointF(1 * S, 15 * S), QPointF(15 * S, 1 * S));
        }
        // The painter has to let go of the image before it is turned into a pixmap.
        Painter.end();
        Icon.addPixmap(QPixmap::fromImage(Image));
    }
    return Icon;
}

QString VersionText()
{
    return QCoreApplication::applicationVersion();
}

} // namespace

TDesktop::TDesktop(TCommandLine Arguments, QObject* Parent)
    : TResident(std::move(Arguments), Parent)
{
    TWheelGuard::Install();
}

TDesktop::~TDesktop()
{
    // First, because it still asks the graph, the meters and the settings window for their state.
    // After an orderly end its window part has already run and FExiting makes it skip that.
    ShutdownCleanup();
    // The meters are fed by this object's signal and have no owner to take
    // them along.
    for (const QPointer<TSpeedMeterForm>& Meter : FSpeedMeters)
        delete Meter.data();
    delete FGraphForm;
    delete FSettingsForm.data();
    delete FAboutForm.data();
    // The icon goes before the menu it points to; setContextMenu does not take ownership, so each
    // is deleted on its own.
    delete FTrayIcon;
    delete FTrayMenu;
    // Takes its children along, among them the tray graph and the tool windows still open.
    delete FOwner;
}

void TDesktop::CreateWindows()
{
    // Serves only as the parent of other windows and is not shown itself.
    FOwner = new QWidget;
    AttachUpdateCheckWindows(UpdateCheck(), FOwner);
    // The positions are the numeric values of TTrayState, which SetTrayState casts to an index; a
    // new state needs a picture here.
    for (int I = 0; I < 3; ++I)
        FStateIcons[I] = MakeStateIcon(I);
    // A picture of the program's name next to the program replaces the
    // application icon and the picture of a measured source.
    const QString Custom = QCoreApplication::applicationDirPath() + QStringLiteral("/") +
                           QCoreApplication::applicationName().toLower() + QStringLiteral(".ico");
    if (QFileInfo::exists(Custom)) {
        const QIcon Icon(Custom);
        if (!Icon.isNull()) {
            FStateIcons[0] = Icon;
            QApplication::setWindowIcon(Icon);
        }
    } else {
        QApplication::setWindowIcon(FStateIcons[0]);
    }

    // The order matters: the menu is filled with the actions, and its last step translates both.
    CreateActions();
    CreateTrayMenu();

    // Holds a single click on the icon back until a double click can no longer follow;
    // TrayIconActivated starts and stops it.
    TimerClick = new QTimer(this);
    TimerClick->setSingleShot(true);
    connect(TimerClick, &QTimer::timeout, this, &TDesktop::TimerClickTimer);

    FTrayIcon = new QSystemTrayIcon(FStateIcons[0]);
    FTrayIcon->setContextMenu(FTrayMenu);
    FTrayIcon->setToolTip(QStringLiteral("Tallbex ") + VersionText());
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, &TDesktop::TrayIconActivated);

    // The tray graph: hidden, the small-icon size, no grid, no averages.
    TrayGraph = new THistogram(FOwner);
    const int IconSize = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    FIconSize = QSize(IconSize, IconSize);
    ConfigureTrayGraph(*TrayGraph, FIconSize);

    // No owner: the graph window stays when every other window is hidden.
    FGraphForm = new TGraphForm();
    // ShutdownCleanup closes the graph too, with FExiting already set, and that closing must not
    // store the settings from here.
    connect(FGraphForm, &TGraphForm::Closed, this, [this] {
        if (!FExiting)
            WriteSettings();
    });
    connect(FGraphForm, &TGraphForm::MenuRequested, this, [this](QPoint Pos) {
        TrayMenuPopup();
        FTrayMenu->popup(Pos);
    });

    FHotKeys = new TGlobalHotKeys(this);
    connect(FHotKeys, &TGlobalHotKeys::HotKeyPressed, this, &TDesktop::HandleHotKey);

    BuildLanguageMenu();

    if (FirstRun) {
        // Remembered before the wizard runs: a cancelled wizard leads back to this language, and
        // then nothing is stored here.
        const QString Proposed = Language().CurrLang();
        TSetupWizard Wizard(Adapters());
        const bool Accepted = Wizard.exec() == QDialog::Accepted;
        UseLanguage(Accepted ? Wizard.ChosenLanguage() : Proposed);
        if (Accepted) {
            const QString Guid = Wizard.SelectedInterfaceGuid();
            // Only a source that was really chosen and differs from the present one makes the loop
            // start over with it.
            if (!Guid.isEmpty() && Guid != OptionValues.InterfaceGuid) {
                OptionValues.InterfaceGuid = Guid;
                Loop().SourceChanged();
            }
            OptionValues.AutoCheckEnabled = Wizard.AutoCheckEnabled();
            OptionValues.QueryForAutoCheck = false;
            WriteSettings();
        }
    }

    // The key "tray" is also used by TrayIconFailed, so that both places count as one message for
    // SayOnce.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !OptionValues.HideNotificationAreaIcon)
        SayOnce(QStringLiteral("tray"),
                QStringLiteral("there is no notification area (system tray) on this desktop; the "
                               "icon appears when one starts, and starting tallbex again shows "
                               "the graph window"));
    if (!OptionValues.HideNotificationAreaIcon && QSystemTrayIcon::isSystemTrayAvailable())
        FTrayIcon->show();
}

void TDesktop::Started()
{
    // The trigger switches between showing and hiding, so it brings the graph up only because the
    // graph is not showing yet.
    if (OptionValues.DisplayOnStartup)
        ActionToggleGraph->trigger();
    // Counting from the program's start, out of sight until asked for.
    if (OptionValues.AutoStartSpeedMeter)
        StartSharedSpeedMeter();
    // Put off until the event loop runs, so the greeting comes after the rest of the start.
    if (Arguments().HasSwitch(QStringLiteral("hello")))
        QTimer::singleShot(0, this, [this] {
            if (FTrayIcon->isVisible())
                ShowBalloon(Tr("I am here!"), Tr("Right-click the icon to access menu..."));
            else
                Say(Tr("I am here!"));
        });
}

void TDesktop::CreateActions()
{
    // The member is passed by reference and filled here. The caption is kept untranslated for
    // TranslateMenu, and as a bare pointer, so it has to be a string literal.
    const auto Make = [this](QAction*& Action, const char* Caption) {
        Action = new QAction(this);
        FCaptions.push_back({Action, Caption});
    };
    // Its text says what it does ("Hide Graph" while the graph shows), so it
    // carries no tick besides.
    Make(ActionToggleGraph, "&Graph");
    // Whether the graph shows is asked at the moment of the click, not when the connection is
    // made.
    connect(ActionToggleGraph, &QAction::triggered, this, [this] { ToggleGraph(!GraphShowing()); });
    Make(ActionResetGraph, "&Reset Graph");
    connect(ActionResetGraph, &QAction::triggered, this, &TDesktop::ResetGraph);
    Make(ActionToggleClickThrough, "Enable Graph &Click-Through");
    ActionToggleClickThrough->setCheckable(true);
    connect(ActionToggleClickThrough, &QAction::triggered, this, &TDesktop::ToggleClickThrough);
    Make(ActionUsageStats, "&Usage Statistics");
    connect(ActionUsageStats, &QAction::triggered, this, &TDesktop::OpenUsageStatistics);
    Make(ActionQuota, "&Quota...");
    connect(ActionQuota, &QAction::triggered, this, [this] {
        // One window at a time; it deletes itself when closed.
        if (auto* Open = FOwner->findChild<TQuotaForm*>()) {
            Open->show();
            Open->raise();
            Open->activateWindow();
            return;
        }
        try {
            auto* Form = new TQuotaForm(DB(), FOwner, NFDriver().CanBlock(),
                                        QuotaBlockNote(NFDriver().IsInstalled()));
            // The new limits are checked at once when the window closes, and the settings are
            // stored after that, so they include what the check has changed.
            connect(Form, &TQuotaForm::Closed, this, [this] {
                try {
                    ProcessQuotaOveruse();
                    WriteSettings();
                } catch (const Exception& E) {
                    ShowError(E.Message());
                }
            });
            Form->show();
        } catch (const Exception& E) {
            ShowError(E.Message());
        }
    });
    // The network tools: one window of each; the command again brings it to
    // the front.
    const auto OneWindow = [this](QAction* Action, auto Create) {
        // Create must make the window a child of FOwner; otherwise the search below would not find
        // it and each command would open another.
        connect(Action, &QAction::triggered, this, [this, Create] {
            using TForm = std::remove_pointer_t<decltype(Create())>;
            // The search goes by the window's class, taken from what Create returns, so two
            // commands cannot share one class.
            QWidget* Form = FOwner->findChild<TForm*>(QString(), Qt::FindDirectChildrenOnly);
            if (!Form)
                Form = Create();
            Form->show();
            // Clears the minimised flag alone, so a maximised window stays maximised.
            Form->setWindowState(Form->windowState() & ~Qt::WindowMinimized);
            Form->raise();
            Form->activateWindow();
            // Some desktops refuse to give a window the focus; the task bar then at least marks
            // it. For an active window this does nothing.
            QApplication::alert(Form);
        });
    };
    Make(ActionTraceRoute, "&Trace Route...");
    OneWindow(ActionTraceRoute, [this] { return new TTraceRouteForm(FOwner); });
    Make(ActionPing, "&Ping...");
    OneWindow(ActionPing, [this] { return new TPingForm(FOwner); });
    Make(ActionNetStat, "Co&nnections");
    OneWindow(ActionNetStat, [this] {
        // The note is worked out when the window is made; bringing an open one to the front does
        // not renew it.
        return new TNetStatForm(FOwner, AppTrackingNote(OptionValues.IgnoreLAN, WinPCap().Active(),
                                                        NFDriver().IsInstalled()));
    });
    Make(ActionConnectionMonitor, "&Connection Monitor");
    OneWindow(ActionConnectionMonitor, [this] { return new TfmConnMon(ConnMon(), DB(), FOwner); });
    Make(ActionSpeedMeter, "Speed &Meter...");
    connect(ActionSpeedMeter, &QAction::triggered, this, &TDesktop::OpenSpeedMeter);
    Make(ActionSettings, "&Settings...");
    connect(ActionSettings, &QAction::triggered, this, &TDesktop::OpenSettings);
    Make(ActionHelp, "&Help");
    connect(ActionHelp, &QAction::triggered, this, &TDesktop::ShowHelp);
    Make(ActionAbout, "&About...");
    connect(ActionAbout, &QAction::triggered, this, &TDesktop::OpenAbout);
    Make(ActionExit, "&Exit");
    connect(ActionExit, &QAction::triggered, this, &TDesktop::Exit);
    // Hiding the entries is only the outer part: Exit() itself also refuses in this mode, however
    // it is reached.
    if (ReadOnlyMode) {
        ActionSettings->setVisible(false);
        ActionExit->setVisible(false);
        ActionExit->setEnabled(false);
    }
}

void TDesktop::TranslateMenu()
{
    // It always starts from the kept captions, so a second change of language does not try to
    // translate an already translated text.
    for (const auto& [Action, Caption] : FCaptions)
        Action->setText(Tr(Caption));
    FToolsMenu->setTitle(Tr("&Tools"));
    FDialupMenu->setTitle(Tr("&Dial-up"));
    FLanguageMenu->setTitle(Tr("&Language"));
}

void TDesktop::CreateTrayMenu()
{
    FTrayMenu = new QMenu;
    FTrayMenu->addAction(ActionToggleGraph);
    FTrayMenu->setDefaultAction(ActionToggleGraph);
    FTrayMenu->addAction(ActionResetGraph);
    FTrayMenu->addAction(ActionToggleClickThrough);
    FTrayMenu->addAction(ActionSpeedMeter);
    FTrayMenu->addAction(ActionUsageStats);
    FTrayMenu->addAction(ActionQuota);
    FTrayMenu->addAction(ActionSettings);
    // The submenus are made without a title. TranslateMenu at the end names them, and so must not
    // be called before all three exist.
    FToolsMenu = FTrayMenu->addMenu(QString());
    FToolsMenu->addAction(ActionTraceRoute);
    FToolsMenu->addAction(ActionPing);
    FToolsMenu->addAction(ActionNetStat);
    FToolsMenu->addAction(ActionConnectionMonitor);
    FDialupMenu = FTrayMenu->addMenu(QString());
    FTrayMenu->addSeparator();
    FTrayMenu->addAction(ActionHelp);
    QMenu* Program = FTrayMenu->addMenu(QStringLiteral("T&allbex"));
    FLanguageMenu = Program->addMenu(QString());
    Program->addAction(ActionAbout);
    FTrayMenu->addAction(ActionExit);
    TranslateMenu();
    // Texts, ticks and the dial-up entries are brought up to date at each opening, so changes
    // elsewhere need not touch the menu.
    connect(FTrayMenu, &QMenu::aboutToShow, this, &TDesktop::TrayMenuPopup);
}

void TDesktop::BuildLanguageMenu()
{
    // Called again after every change of language, so the old entries and their group go first.
    FLanguageMenu->clear();
    delete FLanguageGroup;
    FLanguageGroup = new QActionGroup(this);
    QStringList Names = Language().GetLanguages();
    Names.sort(Qt::CaseInsensitive);
    // An empty current language stands for the built-in English texts, and the entry "English" is
    // then ticked.
    const QString Current =
        Language().CurrLang().isEmpty() ? QStringLiteral("English") : Language().CurrLang();
    for (const QString& Name : Names) {
        QAction* Item = FLanguageMenu->addAction(Name);
        Item->setCheckable(true);
        Item->setChecked(Name.compare(Current, Qt::CaseInsensitive) == 0);
        FLanguageGroup->addAction(Item);
        connect(Item, &QAction::triggered, this, [this, Name] { ChooseLanguage(Name); });
    }
    FLanguageMenu->addSeparator();
    // Not part of the group above, so it carries no tick and leaves the tick of the chosen
    // language alone.
    connect(FLanguageMenu->addAction(Tr("Open File...")), &QAction::triggered, this,
            &TDesktop::OpenLanguageFile);
}

void TDesktop::ChooseLanguage(const QString& Name)
{
    UseLanguage(Name);
    WriteSettings();
}

bool TDesktop::UseLanguage(const QString& Name)
{
    bool Used = true;
    try {
        // A language loaded from a file is given up before a named one is chosen.
        if (Language().IsExternal())
            Language().RestoreBuiltIn();
        Language().SetCurrLang(Name);
        // Set only once the language is really in use: after a failure the option keeps the former
        // name, and so does the next save.
        OptionValues.UserLanguage = Name;
    } catch (const Exception& E) {
        ShowError(E.Message());
        Used = false;
    }
    // Needed after a failure too, since the built-in texts may have been restored by then and the
    // menu has to match. It also ends in ApplyOptions, on which the settings window's handler
    // relies.
    LanguageChanged();
    return Used;
}

void TDesktop::LanguageChanged()
{
    TranslateMenu();
    BuildLanguageMenu();
    // The settings window builds its texts once: a closed one is made anew in
    // the new language when it is next opened, an open one at once, where it
    // stands and on the page it shows. Later, since the change may come from
    // that window's own OK or Apply.
    if (FSettingsForm) {
        QTimer::singleShot(0, this, [this, Former = FSettingsForm] {
            // Two changes in a row queue this twice. The first run replaces the window; the second
            // finds Former gone or no longer the current one and stops.
            if (!Former || Former != FSettingsForm)
                return;
            // Read before the old window is hidden, as the new one takes over its visibility,
            // place and page.
            const bool Shown = Former->isVisible();
            const QRect Geometry = Former->geometry();
            const int Page = Former->CurrentPage();
            Former->hide();
            Former->deleteLater();
            // Cleared here because deleteLater leaves the old window alive for a while, and
            // OpenSettings would show it again.
            FSettingsForm = nullptr;
            if (!Shown)
                return;
            TMainTallbexForm* Form = CreateSettingsForm();
            Form->setGeometry(Geometry);
            Form->show();
            Form->ShowPage(Page);
        });
    }
    ApplyOptions();
}

void TDesktop::OpenLanguageFile()
{
    const QString File =
        UserPrompts()
            .AskOpenFile(nullptr, TFileQuestion::Of(Tr("Open File..."), QString(),
                                                    {QStringLiteral("*.ini"), QStringLiteral("*")}))
            .FileName;
    if (File.isEmpty())
        return;
    try {
        Language().LoadFromFile(File);
    } catch (const Exception& E) {
        ShowError(E.Message());
        return;
    }
    // Neither OptionValues.UserLanguage nor the stored settings are changed here, unlike in
    // ChooseLanguage.
    LanguageChanged();
}

void TDesktop::TrayMenuPopup()
{
    const bool Shown = GraphShowing();
    ActionToggleGraph->setText(Shown ? Tr("Hide &Graph") : Tr("Show &Graph"));
    // The command clears the tray's graph as well, so it is offered while either of the two is on
    // show.
    ActionResetGraph->setVisible(Shown || OptionValues.ShowInTray);
    ActionToggleClickThrough->setVisible(OptionValues.EnableTransparent && Shown);
    ActionToggleClickThrough->setChecked(OptionValues.EnableClickThrough);
    BuildDialupMenu();
}

void TDesktop::BuildDialupMenu()
{
    FDialupMenu->clear();
    const std::unique_ptr<IDialupConnections> Connections = CreateDialupConnections();
    // Emptied before the question, so that an unavailable service leaves no old entries, and the
    // submenu disappears.
    FRecentRasInfo.clear();
    if (Connections->UnavailableReason().isEmpty())
        FRecentRasInfo = Connections->ListPhonebookEntries();
    FDialupMenu->menuAction()->setVisible(!FRecentRasInfo.isEmpty());
    if (FRecentRasInfo.isEmpty())
        return;
    QCollator Order;
    Order.setNumericMode(true);
    std::sort(FRecentRasInfo.begin(), FRecentRasInfo.end(), Order);
    const QStringList Connected = Connections->ConnectedEntries();
    for (const QString& Name : FRecentRasInfo) {
        // An ampersand in a name is a character, not an access key.
        QAction* Item = FDialupMenu->addAction(QString(Name).replace(
            QLatin1Char('&'), QStringLiteral("&&")));
        Item->setCheckable(true);
        // Handed to DialupCommand with the click, because the click itself flips the tick.
        const bool IsConnected = Connected.contains(Name);
        Item->setChecked(IsConnected);
        connect(Item, &QAction::triggered, this,
                [this, Name, IsConnected] { DialupCommand(Name, IsConnected); });
    }
    FDialupMenu->addSeparator();
    connect(FDialupMenu->addAction(Tr("Drop all dial-up connections")), &QAction::triggered, this,
            [this] {
                // A new connection object is made on the click, since the one used to fill the
                // menu is gone when this method returns.
                QString Error;
                if (!CreateDialupConnections()->HangUpConnections(&Error))
                    ShowError(Error);
            });
}

void TDesktop::DialupCommand(const QString& Name, bool Connected)
{
    // The state the menu showed when it opened decides, not the tick the
    // click has just toggled.
    const std::unique_ptr<IDialupConnections> Connections = CreateDialupConnections();
    QString Error;
    const bool Done = Connected ? Connections->HangUpConnection(Name, &Error)
                                : Connections->DialEntry(Name, &Error);
    if (!Done)
        ShowError(Error);
}

void TDesktop::SetTrayIconIndex(int Index)
{
    // Kept so that ApplyOptions can put the same state picture back later.
    FTrayIconIndex = Index;
    // The painter passes on only pictures that differ from its last one. Without the reset an
    // unchanged graph would count as sent already, and the state picture would stay in the tray.
    FTrayPainter.Reset();
    FTrayIcon->setIcon(FStateIcons[static_cast<size_t>(Index)]);
}

void TDesktop::TrayIconActivated(QSystemTrayIcon::ActivationReason Reason)
{
    switch (Reason) {
    case QSystemTrayIcon::Trigger:
        // A click waits out the double-click time, so that a double-click
        // never also runs the click's action.
        if (OptionValues.TrayIconDoubleClickMode == 2) {
            // In mode 2 RunDoubleClickAction does nothing, so there is no second click to wait
            // for.
            TimerClickTimer();
        } else {
            // With a double-click time of 400 ms the action of a single click runs 400 ms after
            // it, unless the second click stops the timer.
            TimerClick->start(QApplication::doubleClickInterval());
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        // Drops the single click's action, which the first half of the double click has started to
        // count down.
        TimerClick->stop();
        RunDoubleClickAction();
        break;
    // The context menu needs no handling, as the icon opens the menu set with setContextMenu by
    // itself.
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void TDesktop::TimerClickTimer()
{
    TimerClick->stop();
    switch (OptionValues.TrayIconMode) {
    case 3:
        ActionToggleGraph->trigger();
        break;
    case 6:
        ActionQuota->trigger();
        break;
    case 8:
        ActionUsageStats->trigger();
        break;
    default:
        // The other valid modes each stand for a kind of text in a balloon; a number that is
        // neither a command nor such a kind is reported.
        if (const std::optional<TDisplayKind> Kind = TrayClickKind(OptionValues.TrayIconMode))
            ShowClickBalloon(*Kind);
        else
            ShowError(Tr("Incorrect TrayIconClickMode value"));
    }
}

void TDesktop::RunDoubleClickAction()
{
    switch (OptionValues.TrayIconDoubleClickMode) {
    case 0:
        ActionUsageStats->trigger();
        break;
    case 1:
        ActionToggleGraph->trigger();
        break;
    case 3:
        ActionNetStat->trigger();
        break;
    default:
        break;
    }
}

void TDesktop::ShowClickBalloon(TDisplayKind Kind)
{
    QString Title, Text;
    Loop().BuildTrayTexts(Kind, Title, Text);
    ShowBalloon(Title, Text);
}

void TDesktop::ShowBalloon(const QString& Title, const QString& Text)
{
    // Sent even while the icon is hidden, so whoever listens gets the text although no balloon
    // appears.
    Q_EMIT BalloonRequested(Title, Text);
    if (FTrayIcon->isVisible())
        FTrayIcon->showMessage(Title, Text, QSystemTrayIcon::Information);
}

void TDesktop::PacketFilterFailed(const QString& Error)
{
    ShowError(Error);
}

void TDesktop::ShowError(const QString& Text)
{
    // The text also goes to Say, so it is not lost when the box is closed.
    Say(Text);
    // Not modal: the sampling goes on while the box is open.
    auto* Box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Tallbex"), Text, QMessageBox::Ok);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->open();
}

void TDesktop::ToggleGraph(bool Show)
{
    // From here on the graph is shown or hidden by choice, and no longer counts as brought up by
    // ShowAuto.
    FGraphForm->SetAutoShow(false);
    if (Show) {
        Loop().SetForceInfoUpdate();
        FGraphForm->show();
        FGraphForm->raise();
    } else {
        // Closed rather than hidden, as CheckFullScreen does it: the graph's Closed signal is what
        // stores the settings.
        FGraphForm->close();
    }
}

void TDesktop::ResetGraph()
{
    Loop().ClearAverages();
    FGraphForm->ClearGraph();
    TrayGraph->Clear();
    // The cleared graph must reach the tray even if its picture equals the one sent last.
    FTrayPainter.Reset();
    ResetDeskBand();
}

void TDesktop::ToggleClickThrough()
{
    if (!OptionValues.EnableTransparent) {
        // Qt has flipped the tick before this runs. As nothing changes without transparency, the
        // tick is set back to the option.
        ActionToggleClickThrough->setChecked(OptionValues.EnableClickThrough);
        return;
    }
    OptionValues.EnableClickThrough = !OptionValues.EnableClickThrough;
    FGraphForm->SetEnableClickThrough(OptionValues.EnableClickThrough);
    // Set explicitly, since a call from the hot key does not go through the action and leaves its
    // tick as it was.
    ActionToggleClickThrough->setChecked(OptionValues.EnableClickThrough);
}

void TDesktop::OpenSettings()
{
    const QString Stored = OptionValues.UserPass;
    if (!CheckAccessPassword(nullptr))
        return;
    // An old stored form was replaced by a stronger hash on the way in.
    if (OptionValues.UserPass != Stored)
        WriteSettings();
    // A window already made is used again, hidden or not, and only what it says of the helper is
    // renewed; CreateSettingsForm does that itself for a new one.
    if (!FSettingsForm)
        CreateSettingsForm();
    else
        ShowHelperStates();
    FSettingsForm->show();
    FSettingsForm->raise();
    FSettingsForm->activateWindow();
}

TMainTallbexForm* TDesktop::CreateSettingsForm()
{
    // Made without an owner, so it is deleted either in the destructor or by LanguageChanged.
    FSettingsForm = new TMainTallbexForm(DB(), Adapters());
    ShowHelperStates();
    connect(FSettingsForm, &TMainTallbexForm::Applied, this, [this](const TSettingsChanges& C) {
        // The adapter list is rebuilt before the source is looked at again below, so that the
        // source is sought in the new list.
        if (C.AdapterListChanged) {
            // The new filter applies now, not at the next address change;
            // the window's list follows through AdapterListRebuilt.
            try {
                Loop().RebuildAdapters();
            } catch (const Exception& E) {
                ShowError(Tr("Unable to enumerate network connections: ") + E.Message());
            }
        }
        if (C.InterfaceChanged || C.AdapterListChanged)
            Loop().SourceChanged();
        // The language in use follows the choice at once, and is what the
        // settings store keeps.
        if (C.LanguageChanged)
            UseLanguage(OptionValues.UserLanguage);
        else
            ApplyOptions();
        // Ticked for the first time, the synchronisation has tried to start.
        FSettingsForm->SetLanSyncProblem(LanSyncError());
        // FSettingsForm is still the window that sent the signal, because LanguageChanged leaves
        // its replacement to the event loop.
        WriteSettings();
    });
    connect(FSettingsForm, &TMainTallbexForm::DatabaseMoveRequested, this,
            [this](const QString& Folder) {
                if (!Arguments().DBDir.isEmpty()) {
                    ShowError(Tr("The database folder is given on the command line; the "
                                 "database is not moved."));
                    return;
                }
                // At the start the role may still be on its way.
                if (!Sync().CanWrite() && !Sync().WaitForWriter(2000)) {
                    ShowError(Tr("Another instance records usage in this database; it cannot "
                                 "be moved now."));
                    return;
                }
                // Here the folder is only noted and the program told to end. The move belongs to
                // the shutdown, and ShutdownCleanup reports when it has failed.
                MoveDatabaseAtExit(Folder);
                Quit(QStringLiteral("the database moves to %1").arg(Folder));
            });
    connect(FSettingsForm, &TMainTallbexForm::NetworksChanged, this, [this] {
        Loop().RecheckNetwork();
        // Not through WriteSettings: that stores the settings window's
        // tariff hours too, which wait for that window's own OK.
        TResident::WriteSettings();
    });
    connect(FSettingsForm, &TMainTallbexForm::RouterChanged, this, [this] {
        try {
            Loop().RebuildAdapters();
        } catch (const Exception& E) {
            ShowError(Tr("Unable to enumerate network connections: ") + E.Message());
        }
        Loop().SourceChanged();
        ApplyOptions();
        // Not through WriteSettings, as for the Networks window.
        TResident::WriteSettings();
    });
    connect(FSettingsForm, &TMainTallbexForm::ResetGraphPositionRequested, this, [this] {
        FGraphForm->ResetPosition();
    });
    return FSettingsForm;
}

void TDesktop::ShowHelperStates()
{
    // The capture entries and leaving out LAN traffic come from the
    // privileged helper; without it the window says why they cannot be had.
    if (WinPCap().IsInstalled())
        FSettingsForm->SetCaptureState(true);
    else
        FSettingsForm->SetCaptureState(false, Tr("Packet capture: not available") +
                                                  QStringLiteral(" (") +
                                                  WinPCap().UnavailableReason() + QLatin1Char(')'));
    if (NFDriver().IsInstalled())
        FSettingsForm->SetPacketFilterState(true);
    else
        FSettingsForm->SetPacketFilterState(false, NFDriver().UnavailableReason());
    FSettingsForm->SetLanSyncProblem(LanSyncError());
}

void TDesktop::AdapterListRebuilt()
{
    // The base handles the new list first; the window then fills its own list from it.
    TResident::AdapterListRebuilt();
    if (FSettingsForm)
        FSettingsForm->RefillInterfaceList();
}

void TDesktop::OpenUsageStatistics()
{
    // A new window each time; it deletes itself when closed, and the hidden
    // owner takes an open one along at the end.
    TTotalsHooks Hooks;
    Hooks.SuspendSampling = [this](bool Suspend) {
        // While Suspended() holds, the timer is left alone, so a window that ends its own pause
        // cannot start the sampling again too early.
        if (!Suspended())
            EnableTimer(!Suspend);
    };
    Hooks.FlushBuffer = [this] { Loop().FlushDB(); };
    Hooks.FlushAppUsage = [this] { FlushAppUsage(); };
    Hooks.WriteSettings = [this] { WriteSettings(); };
    Hooks.WriteProblem = [this] {
        // An empty answer means that writing is possible. Otherwise a problem of this instance is
        // named first, and only without one is another instance given as the reason.
        if (Sync().CanWrite())
            return QString();
        const QString Problem = Sync().WriteProblem();
        if (!Problem.isEmpty())
            return FormatItem("This instance of Tallbex cannot write the usage database: %s",
                              Problem);
        return Tr("Another instance of Tallbex records the usage into this database. Restore "
                  "from that one, or end it first.");
    };
    try {
        auto* Form = new TTotalsForm(DB(), std::move(Hooks), FOwner);
        Form->show();
        Form->raise();
        Form->activateWindow();
    } catch (const Exception& E) {
        ShowError(E.Message());
    }
}

void TDesktop::OpenAbout()
{
    // The window deletes itself when closed and the pointer is then empty, so the next command
    // makes a new one; an open one is only brought to the front.
    if (!FAboutForm) {
        auto* About = new TAboutWindow;
        About->setAttribute(Qt::WA_DeleteOnClose);
        connect(About, &TAboutWindow::CheckUpdatesRequested, this,
                [this] { UpdateCheck().CheckNow(false); });
        FAboutForm = About;
    }
    FAboutForm->show();
    FAboutForm->raise();
    FAboutForm->activateWindow();
}

void TDesktop::OpenSpeedMeter()
{
    // The shared meter is shown as it is, counts and all; otherwise every
    // command is a new stopwatch.
    ReleaseSharedSpeedMeter();
    // With the setting on, this gives the same running meter each time; with it off, a new window
    // that starts from nothing.
    TSpeedMeterForm* Form =
        OptionValues.AutoStartSpeedMeter ? StartSharedSpeedMeter() : CreateSpeedMeter(false);
    Form->show();
    Form->setWindowState(Form->windowState() & ~Qt::WindowMinimized);
    Form->raise();
    Form->activateWindow();
}

TSpeedMeterForm* TDesktop::CreateSpeedMeter(bool Shared)
{
    auto* Form = new TSpeedMeterForm(Adapters().GetCurrentAdapterTitle());
    // The shared meter survives being closed and goes on counting unseen; any other is destroyed
    // with its window.
    Form->setAttribute(Qt::WA_DeleteOnClose, !Shared);
    FeedSpeedMeter(Form->Counter());
    // Meters closed since the last call have left empty pointers behind; they are dropped here, so
    // the list does not grow with every meter opened.
    std::erase_if(FSpeedMeters, [](const QPointer<TSpeedMeterForm>& Meter) { return !Meter; });
    FSpeedMeters.emplace_back(Form);
    return Form;
}

TSpeedMeterForm* TDesktop::StartSharedSpeedMeter()
{
    if (!FSharedMeter) {
        FSharedMeter = CreateSpeedMeter(true);
        // Started only when it is made. A later call returns the running meter without touching
        // its counts.
        FSharedMeter->StartClick(true);
    }
    return FSharedMeter;
}

void TDesktop::ReleaseSharedSpeedMeter()
{
    // With the setting off, a shared meter is one like the others: closing
    // destroys it, and a hidden one nobody can reach any more goes now.
    if (OptionValues.AutoStartSpeedMeter || !FSharedMeter)
        return;
    TSpeedMeterForm* Former = FSharedMeter;
    // Forgotten at once, so that turning the setting on again makes a new shared meter instead of
    // taking back one about to be deleted.
    FSharedMeter = nullptr;
    if (Former->isVisible())
        Former->setAttribute(Qt::WA_DeleteOnClose);
    else
        Former->deleteLater();
}

TSpeedMeterCounter* TDesktop::CreateAutomationMeter()
{
    TSpeedMeterForm* Form = CreateSpeedMeter(false);
    Form->show();
    return &Form->Counter();
}

void TDesktop::ShowHelp()
{
    // The manual in the desktop's own viewer; where there is none, the
    // window says where it looked.
    OpenHelp(nullptr);
}

void TDesktop::Exit()
{
    // In read-only mode the password is not even asked for, since the first condition already
    // decides.
    if (ReadOnlyMode || !CheckAccessPassword(nullptr))
        return;
    Quit(QStringLiteral("Exit was chosen"));
}

void TDesktop::SecondInstance()
{
    // Another start shows where this one is: the menu at the pointer, or the
    // graph window when there is no icon to show it at.
    if (FTrayIcon->isVisible()) {
        TrayMenuPopup();
        FTrayMenu->popup(QCursor::pos());
        FTrayMenu->activateWindow();
    } else {
        // Triggered only for a hidden graph, as the same command would close one that is showing.
        if (!GraphShowing())
            ActionToggleGraph->trigger();
        FGraphForm->raise();
        FGraphForm->activateWindow();
    }
}

void TDesktop::BeforeSleep()
{
    // Screens can come back from sleep in another arrangement, so the place is stored now and
    // AfterWake puts the graph back.
    FGraphForm->SaveGraphPos();
}

void TDesktop::AfterWake()
{
    FGraphForm->RepositionGraph();
}

void TDesktop::ApplyOptions()
{
    // The base applies its part first; the titles below then name the adapter now in use.
    TResident::ApplyOptions();
    const QString ImageError = FGraphForm->ApplyOptions();
    if (!ImageError.isEmpty())
        ShowError(ImageError);
    ApplyTrayGraph();
    // With the graph gone from the tray, or the numeric style chosen, the last graph picture would
    // remain on the icon; the picture of the present state replaces it.
    if (!OptionValues.ShowInTray || OptionValues.LineType == ltNumeric)
        SetTrayIconIndex(FTrayIconIndex);
    // Lets TrayIconMissing tell an icon hidden by the user's choice from one that is wanted but
    // has no tray to appear in.
    FTrayWanted = !OptionValues.HideNotificationAreaIcon;
    if (!FTrayWanted)
        FTrayIcon->hide();
    else if (QSystemTrayIcon::isSystemTrayAvailable())
        FTrayIcon->show();
    RegisterHotKeys();
    FGraphForm->setWindowTitle(QStringLiteral("Tallbex - ") + Adapters().GetCurrentAdapterTitle());
    ReleaseSharedSpeedMeter();
    for (const QPointer<TSpeedMeterForm>& Meter : FSpeedMeters)
        if (Meter)
            Meter->SetConnectionTitle(Adapters().GetCurrentAdapterTitle());
    // The version stands here only until the next SetTrayHint, which compares with the tooltip
    // itself and therefore sets its own text again.
    FTrayIcon->setToolTip(QStringLiteral("Tallbex ") + VersionText());
}

void TDesktop::ApplyTrayGraph()
{
    ConfigureTrayGraph(*TrayGraph, FIconSize);
    // 0 means that no fixed maximum is given.
    TrayGraph->SetMaxValue(OptionValues.FixedScale ? GetFixedScaleValue() : 0);
    TrayGraph->SetSmooth(OptionValues.EnableSmooth);
    TrayGraph->SetLeftToRight(OptionValues.LeftToRight);
    // The graph may look different now, so the next picture has to be sent whatever the last one
    // was.
    FTrayPainter.Reset();
}

void TDesktop::WriteSettings()
{
    if (!FSettingsForm) {
        TResident::WriteSettings();
        return;
    }
    // The tariff hours as the settings window holds them, then the settings.
    try {
        // A failure is said and not thrown on, since this is called from closing windows and
        // signal handlers.
        FSettingsForm->WriteSettings();
    } catch (const Exception& E) {
        Say(QStringLiteral("the settings could not be saved: %1").arg(E.Message()));
    }
}

void TDesktop::ShutdownCleanup()
{
    // This runs at the program's end and again from the destructor. FExiting lets the window part
    // through once, and without a graph window there is nothing to put away.
    if (!FExiting && FGraphForm) {
        // Set before the graph is closed below, because its Closed handler reads this to know that
        // it must not store the settings.
        FExiting = true;
        if (FTrayIcon)
            FTrayIcon->hide();
        if (FHotKeys)
            FHotKeys->UnregisterAll();
        // The graph comes back at the next start exactly when it is open now.
        OptionValues.DisplayOnStartup = FGraphForm->isVisible();
        if (FSettingsForm)
            FSettingsForm->SetExiting(true);
        // A hidden meter is passed over, and a pointer is empty when its window has been closed
        // and destroyed.
        for (const QPointer<TSpeedMeterForm>& Meter : FSpeedMeters)
            if (Meter && Meter->isVisible())
                Meter->StoreLayout();
        if (FGraphForm->isVisible())
            FGraphForm->close();
        else
            FGraphForm->SaveGraphPos();
    }
    // The base comes after the window part, so that the options changed above hold their last
    // values when it runs.
    TResident::ShutdownCleanup();
    // Asked only now, since the outcome of a move is known after the base has finished. The
    // message waits for the user, as no event loop has to go on behind it.
    if (!DatabaseMoveProblem().isEmpty())
        Tell(nullptr, QMessageBox::Critical,
             Tr("The database could not be moved; it stays where it is: ") + DatabaseMoveProblem());
}

void TDesktop::RegisterHotKeys()
{
    FHotKeys->UnregisterAll();
    // The position in this array is the hot key's number, and HandleHotKey uses the same 0, 1 and
    // 2; change both together. A value of 0 means no key chosen.
    const int Keys[3] = {OptionValues.ClickThruShortCut, OptionValues.GraphShortCut,
                         OptionValues.UsageShortCut};
    for (int Id = 0; Id < 3; ++Id) {
        if (Keys[Id] == 0)
            continue;
        // Asked only for a key that is set, so a user without hot keys is not told that the
        // desktop lacks them.
        if (!FHotKeys->Available()) {
            SayOnce(QStringLiteral("hotkeys"), FHotKeys->UnavailableReason());
            return;
        }
        const QString Error = FHotKeys->Register(Id, Keys[Id]);
        // One refused key does not stop the loop; those after it are still registered.
        if (!Error.isEmpty())
            ShowError(Error);
    }
}

void TDesktop::HandleHotKey(int Id)
{
    switch (Id) {
    case 0:
        ToggleClickThrough();
        break;
    case 1:
        ToggleGraph(!GraphShowing());
        break;
    case 2:
        (OptionValues.UsageHotkeyOpensQuota ? ActionQuota : ActionUsageStats)->trigger();
        break;
    default:
        break;
    }
}

bool TDesktop::TrayIconMissing()
{
    // An icon switched off in the options is not missing, and ShowTrayIcon is of no use for it.
    return FTrayWanted && !FTrayIcon->isVisible();
}

bool TDesktop::ShowTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    FTrayIcon->show();
    if (FTrayIcon->isVisible())
        Say(QStringLiteral("the tray icon is shown"));
    // Answers with what is really the case after the attempt, not with what was asked for.
    return FTrayIcon->isVisible();
}

void TDesktop::TrayIconFailed()
{
    // Ending the program for want of a tray would lose the monitoring; the
    // graph window stays reachable through a second start instead.
    SayOnce(QStringLiteral("tray"),
            QStringLiteral("there is no notification area (system tray) on this desktop; the icon "
                           "appears when one starts, and starting tallbex again shows the graph "
                           "window"));
}

bool TDesktop::TrayIconVisible()
{
    // May also be asked before CreateWindows has made the icon, hence the test of the pointer.
    return FTrayIcon && FTrayIcon->isVisible();
}

void TDesktop::SetTrayState(TTrayState State)
{
    TResident::SetTrayState(State);
    SetTrayIconIndex(static_cast<int>(State));
}

void TDesktop::SetTrayHint(const QString& Hint)
{
    // Kept without the failure text, so that UsageWriteRecovered can show the plain hint again.
    FHint = Hint;
    const QString Shown =
        FWriteFailure.isEmpty() ? Hint : FWriteFailure + QStringLiteral("\r\n\r\n") + Hint;
    // The hint can come with every sample; an unchanged one is not sent to the tray again.
    if (FTrayIcon->toolTip() != Shown)
        FTrayIcon->setToolTip(Shown);
}

void TDesktop::UsageWriteFailing(const QString& Text)
{
    TResident::UsageWriteFailing(Text);
    // Before the first rates the tooltip itself is taken as the hint. With a failure already
    // showing it would contain that failure's text, which is why both have to be empty.
    if (FHint.isEmpty() && FWriteFailure.isEmpty())
        FHint = FTrayIcon->toolTip(); // no rates yet: the version
    // Stored before SetTrayHint is called, as that puts the failure above the hint.
    FWriteFailure = Text;
    ShowBalloon(Tr("Usage is not being recorded"), Text);
    SetTrayHint(FHint);
}

void TDesktop::UsageWriteRecovered()
{
    TResident::UsageWriteRecovered();
    // Emptied first; SetTrayHint would otherwise write the old failure into the tooltip once more.
    FWriteFailure.clear();
    SetTrayHint(FHint);
}

void TDesktop::GraphStep(std::uint64_t In, std::uint64_t Out)
{
    // The limits are worked out anew for every step, since they depend on the loop's running
    // averages.
    FGraphForm->Step(In, Out, ComputeEffectiveMaxRateIn(), ComputeEffectiveMaxRateOut());
    // The tray graph keeps its history whether or not the icon shows it.
    TrayGraph->Step(In, Out);
}

void TDesktop::TrayGraphStep(std::uint64_t, std::uint64_t)
{
    UpdateTrayGraphIcon();
}

void TDesktop::UpdateTrayGraphIcon()
{
    const QImage Picture =
        RenderTrayIcon(*TrayGraph, FIconSize, LastSample.BytesIn, LastSample.BytesOut,
                       Loop().AvgRateIn(), Loop().AvgRateOut());
    // The tray host repaints on every change: only a new picture is sent.
    if (const auto Changed = FTrayPainter.Update(Picture))
        FTrayIcon->setIcon(QIcon(QPixmap::fromImage(*Changed)));
}

std::uint64_t TDesktop::ComputeEffectiveMaxRateIn()
{
    return ComputeEffectiveMaxRate(true, Loop().AvgRateIn());
}

std::uint64_t TDesktop::ComputeEffectiveMaxRateOut()
{
    return ComputeEffectiveMaxRate(false, Loop().AvgRateOut());
}

bool TDesktop::GraphShowing()
{
    return FGraphForm && FGraphForm->isVisible();
}

void TDesktop::SetGraphSummary(const QString& Text)
{
    FGraphForm->SetInfoText(Text);
}

void TDesktop::HideGraphAuto()
{
    FGraphForm->HideAuto();
}

void TDesktop::NotificationConditionMet(std::uint64_t Recv, std::uint64_t Sent)
{
    // NotifyActions holds one bit for each action: an action numbered 2 is chosen when the bit
    // worth 4 is set.
    TResident::NotificationConditionMet(Recv, Sent);
    // Brought up without taking the focus, and not over a full-screen program
    // when the graph keeps away from those.
    if ((OptionValues.NotifyActions & (1u << naShowGraph)) != 0 &&
        !(OptionValues.HideGraphOnFullScreen && IsFullScreenAppActive()))
        FGraphForm->ShowAuto();
}

void TDesktop::NotificationAlert(const QString& Text)
{
    QString SoundError;
    // The alert is given either way; a sound that cannot be played is reported separately and only
    // once.
    ShowAlert(OptionValues.NotifySound, Text, FOwner, &SoundError);
    if (!SoundError.isEmpty())
        SayOnce(QStringLiteral("sound"), SoundError);
}

void TDesktop::DialFinished(bool Connected, const QString& Error, const QStringList& NotStarted)
{
    // Said with the box.
    QStringList Lines;
    // A successful dialling can still bring a box, when a program to be started after it has
    // failed; all the lines then share that one box.
    if (!Connected)
        Lines << Error;
    for (const QString& Line : NotStarted)
        Lines << QStringLiteral("the program to start after dialling could not be started: ") + Line;
    if (!Lines.isEmpty())
        ShowError(Lines.join(QLatin1Char('\n')));
}

void TDesktop::NotificationProgramFailed(const QString& Error)
{
    Say(Error);
    // A box still open takes the new text, so a program that fails at each notification leaves one
    // box and not a pile.
    if (FProgramErrorBox) {
        FProgramErrorBox->setText(Error);
        FProgramErrorBox->raise();
        return;
    }
    // Not modal: the sampling goes on while the box is open.
    FProgramErrorBox =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Tallbex"), Error, QMessageBox::Ok);
    FProgramErrorBox->setObjectName(QStringLiteral("NotifyProgramError"));
    FProgramErrorBox->setAttribute(Qt::WA_DeleteOnClose);
    FProgramErrorBox->open();
}

bool TDesktop::ShutdownCountdown(const QString& Text)
{
    // Only one timed message is shown at a time; false tells the caller that no countdown has
    // begun.
    if (IsTimedMessageShown())
        return false;
    auto* Form = new TTimedMessageForm(FOwner, 60, Text, true);
    connect(Form, &TTimedMessageForm::PowerActionFailed, this,
            [this](const QString& Reason) { Say(QStringLiteral("shutdown: %1").arg(Reason)); });
    Form->show();
    return true;
}

void TDesktop::ProcessQuotaOveruse()
{
    try {
        // The state comes from the base, except whether a message is on the screen, which only the
        // windows know.
        TQuotaCheckState State = QuotaBlockerState();
        State.MessageOpen = IsTimedMessageShown();
        // This call decides and the lines below carry out: each flag is tested by itself, so one
        // check may warn, send mail and block together.
        const TQuotaActions Actions = CheckQuotaOveruse(DB(), State, CurrentClock().Now());
        if (Actions.ShowWarning) {
            // Handed to the window so that it can have the settings stored when the user changes
            // the reminder.
            const auto Save = [this] { WriteSettings(); };
            (new TTimedMessageWithRemindOptionForm(FOwner, Actions.WarningText, Save))->show();
        }
        if (Actions.BlockingNotAvailable)
            Say(QStringLiteral("quota: %1").arg(BlockingNotAvailableText()));
        if (Actions.SendMail)
            PostMail(Actions.MailSubject, Actions.MailBody, Actions.MailSynchronous);
        // NewBlocked means something only together with SetBlocked; without that flag the present
        // blocking stays as it is.
        if (Actions.SetBlocked)
            SetBlockedByQuota(Actions.NewBlocked);
        if (Actions.ShowBlockedMessage)
            (new TTimedMessageForm(FOwner, Actions.BlockedCountdownSecs, Actions.BlockedText,
                                   false))
                ->show();
    } catch (const Exception& E) {
        Say(QStringLiteral("quota check: %1").arg(E.Message()));
    }
}

void TDesktop::CheckFullScreen()
{
    const bool FullScreen = IsFullScreenAppActive();
    if (FullScreen && FGraphForm->isVisible()) {
        FGraphForm->hide();
        // Remembers that the graph was hidden here. One that the user had already hidden does not
        // set this, and so does not appear when the full-screen program ends.
        FShowUponFullScreenLeave = true;
    } else if (!FullScreen && FShowUponFullScreenLeave) {
        FShowUponFullScreenLeave = false;
        // Set just for this one showing, so that the graph returns without taking the focus; later
        // showings by command behave as usual.
        FGraphForm->setAttribute(Qt::WA_ShowWithoutActivating);
        FGraphForm->show();
        FGraphForm->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
}

void TDesktop::TickException(const QString& Title, const QString& Message)
{
    // Once per distinct failure: a fault that repeats every second must not
    // pile up boxes.
    const QString Text = QStringLiteral("%1: %2").arg(Title, Message);
    // Only the last failure is compared: A, A, A gives one box, while A, B, A gives three.
    if (Text == FLastTickError)
        return;
    FLastTickError = Text;
    ShowError(Text);
}
