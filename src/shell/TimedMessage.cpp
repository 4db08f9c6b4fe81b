/*
 * Shows topmost messages that confirm themselves after a countdown or ask when a quota warning
 * should return. Showing the window starts a one-second timer; each tick lowers the count and
 * renews the button's caption, and at 0 the same virtual OK action runs as on a click. The remind
 * window switches the countdown off while it is built and writes its choice into the global option
 * values when the dialog finishes. An alert plays its sound first, then opens a window only if no
 * such message is visible.
 */
#include "shell/TimedMessage.h"

#include "core/Clock.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "platform/Power.h"
#include "platform/Sound.h"
#include "quota/Quota.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// One more than asked is stored, because showing the window takes the first step at once: 30 is
// kept as 31 and reads 30 on the button. The timer is only created here; the first showing starts
// it.
TTimedMessageForm::TTimedMessageForm(QWidget* AOwner, int TimeOut, const QString& Text,
                                     bool ShutDown)
    : QDialog(AOwner), FShutdown(ShutDown), FTimeOut(TimeOut + 1)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Tallbex ") + Tr("Notification"));

    FLabel = new QLabel(Text, this);
    FLabel->setWordWrap(true);
    if (ShutDown) {
        QPalette Palette = FLabel->palette();
        Palette.setColor(QPalette::WindowText, Qt::red);
        FLabel->setPalette(Palette);
    }
    FOKButton = new QPushButton(Tr("&OK"), this);
    FOKButton->setDefault(true);
    FCancelButton = new QPushButton(Tr("&Cancel"), this);
    FCancelButton->setVisible(ShutDown);
    connect(FOKButton, &QPushButton::clicked, this, [this] { OKAction(); });
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);

    FBody = new QVBoxLayout;
    FBody->addWidget(FLabel);
    // Stretch on both sides: OK alone sits in the middle, and so do both.
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(FOKButton);
    Buttons->addWidget(FCancelButton);
    Buttons->addStretch();
    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(FBody);
    Layout->addSpacing(fontMetrics().height() / 2);
    Layout->addLayout(Buttons);
    // The title whole in the title bar, with room for its buttons, and never
    // a narrow strip around a short text.
    setMinimumWidth(
        std::max(fontMetrics().horizontalAdvance(windowTitle()) + fontMetrics().height() * 8,
                 fontMetrics().averageCharWidth() * 40));

    FTimer = new QTimer(this);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TTimedMessageForm::TimerTimer);
}

TTimedMessageForm::~TTimedMessageForm() = default;

// Clearing the flag keeps a later showing from starting the timer, so this also works before the
// window has ever been shown.
void TTimedMessageForm::StopCountdown()
{
    FCountdown = false;
    FTimer->stop();
    FOKButton->setText(Tr("&OK"));
}

void TTimedMessageForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // A dialog is centred on its owner; the resident's owner is never shown.
    const QWidget* Owner = parentWidget();
    if (!FPlaced && (!Owner || !Owner->isVisible()) && screen())
        move(screen()->availableGeometry().center() - rect().center());
    FPlaced = true;
    // The first step at once: a countdown from 30 reads 30 when it appears.
    if (FCountdown && !FTimer->isActive()) {
        // Started before the step, since a time-out of 0 goes from 1 to 0 in that step and the OK
        // action then stops the timer.
        FTimer->start();
        TimerTimer();
    }
}

void TTimedMessageForm::UpdateOKCaption()
{
    FOKButton->setText(FormatItem("&%s (%d %s)", Tr("OK"), FTimeOut, Tr("s")));
}

void TTimedMessageForm::TimerTimer()
{
    if (!FCountdown)
        return;
    --FTimeOut;
    UpdateOKCaption();
    if (FTimeOut <= 0)
        OKAction();
}

void TTimedMessageForm::OKAction()
{
    // The countdown ends before the power action, so no later tick can run the action a second
    // time.
    FTimer->stop();
    FCountdown = false;
    if (FShutdown) {
        // Nothing here may stop the window from closing: a refusal is
        // reported and the window goes.
        QString Error;
        try {
            // A refusal comes back as false with its reason in Error, a failure as an exception;
            // both end in the same signal, and accept() still follows.
            if (!RequestPowerAction(OptionValues.ShutdownType, &Error))
                Q_EMIT PowerActionFailed(Error);
        } catch (const Exception& E) {
            Q_EMIT PowerActionFailed(E.Message());
        }
    }
    accept();
}

// ---------------------------------------------------------------- the remind window

TTimedMessageWithRemindOptionForm::TTimedMessageWithRemindOptionForm(QWidget* AOwner,
                                                                     const QString& Text,
                                                                     std::function<void()> Closed)
    : TTimedMessageForm(AOwner, 0, Text, false), FClosed(std::move(Closed))
{
    // The base got a time-out of 0, so without this the window would confirm itself as soon as it
    // appeared.
    StopCountdown();

    FRemindTimeChoice = new QRadioButton(Tr("Remind me again in"), this);
    FRemindTimeList = new QComboBox(this);
    FRemindTimeList->addItems(RemindTimeTexts());
    FRemindSizeChoice = new QRadioButton(Tr("Remind me again when I have used"), this);
    FRemindSizeList = new QComboBox(this);
    for (const int Percent : RemindThresholds(OptionValues.QuotaOverusePercentage))
        FRemindSizeList->addItem(QString::number(Percent) + QLatin1Char('%'), Percent);
    FRemindTimeList->setCurrentIndex(0);
    FRemindSizeList->setCurrentIndex(0);

    auto* Choices = new QGridLayout;
    Choices->addWidget(FRemindTimeChoice, 0, 0);
    Choices->addWidget(FRemindTimeList, 0, 1);
    Choices->addWidget(FRemindSizeChoice, 1, 0);
    Choices->addWidget(FRemindSizeList, 1, 1);
    Choices->setColumnStretch(2, 1); // the lists keep their own width, at the left
    BodyLayout()->addLayout(Choices);

    // The radio buttons of one parent exclude each other by themselves.
    connect(FRemindTimeChoice, &QRadioButton::toggled, FRemindTimeList, &QWidget::setEnabled);
    connect(FRemindSizeChoice, &QRadioButton::toggled, FRemindSizeList, &QWidget::setEnabled);
    // Both lists start disabled, because a radio button that stays unchecked sends no toggled
    // signal; checking one below then enables just its own list.
    FRemindTimeList->setEnabled(false);
    FRemindSizeList->setEnabled(false);
    if (OptionValues.QuotaReminderType == qrSize)
        FRemindSizeChoice->setChecked(true);
    else
        FRemindTimeChoice->setChecked(true);

    // Button, Escape, the window's close box: every way out ends here.
    connect(this, &QDialog::finished, this, &TTimedMessageWithRemindOptionForm::ApplyChoice);
}

TTimedMessageWithRemindOptionForm::~TTimedMessageWithRemindOptionForm() = default;

void TTimedMessageWithRemindOptionForm::showEvent(QShowEvent* Event)
{
    TTimedMessageForm::showEvent(Event);
    QApplication::beep();
}

void TTimedMessageWithRemindOptionForm::OKAction()
{
    accept();
}

void TTimedMessageWithRemindOptionForm::ApplyChoice()
{
    const QDateTime Now = CurrentClock().Now();
    try {
        TQuotaSetup Quota;
        Quota.LoadParams(&OptionValues);
        // The position in the time list is cast to TRemindTime, so the texts must stand in the
        // order of that enumeration.
        const TRemindOutcome Outcome =
            FRemindSizeChoice->isChecked()
                ? RemindAtThreshold(FRemindSizeList->currentData().toInt(), Now)
                : RemindAfterTime(Quota, static_cast<TRemindTime>(FRemindTimeList->currentIndex()),
                                  OptionValues.QuotaOverusePercentage, Now);
        // Stored only after the whole outcome is known, so an exception above leaves all three
        // options as they were.
        OptionValues.QuotaNextNotify = Outcome.QuotaNextNotify;
        OptionValues.QuotaReminderType = Outcome.QuotaReminderType;
        OptionValues.QuotaOverusePercentage = Outcome.QuotaOverusePercentage;
    } catch (const Exception& E) {
        // Only a programming error gets here; the next warning then comes at
        // the next check, as no choice was taken.
        qWarning("%s", qUtf8Printable(E.Message()));
    }
    // Runs after a failure too; an empty function is skipped, as calling one would throw.
    if (FClosed)
        FClosed();
}

// ---------------------------------------------------------------- shared

bool IsTimedMessageShown()
{
    // Hidden windows are listed too, so one that has closed but is not yet deleted does not count.
    // The cast also matches the remind window, a descendant.
    const QWidgetList Windows = QApplication::topLevelWidgets();
    for (QWidget* Window : Windows)
        if (Window->isVisible() && qobject_cast<TTimedMessageForm*>(Window) != nullptr)
            return true;
    return false;
}

TTimedMessageForm* ShowAlert(const QString& SoundFile, const QString& Text, QWidget* AOwner,
                             QString* SoundError)
{
    QString File = SoundFile;
    // At least two characters, so a lone quote is not taken for a pair: "a.wav" with its quotes
    // has 7, and the 5 from position 1 are kept.
    if (File.size() >= 2 && File.startsWith(QLatin1Char('"')) && File.endsWith(QLatin1Char('"')))
        File = File.mid(1, File.size() - 2);
    if (!File.isEmpty() && QFileInfo(File).isFile())
        PlaySoundFile(File, SoundError);
    // Checked after the sound, so an alert is still heard while an earlier message is open.
    if (IsTimedMessageShown())
        return nullptr;
    // The form deletes itself when closed, so the returned pointer is good only while the window
    // is open.
    auto* Form = new TTimedMessageForm(AOwner, 30, Text, false);
    Form->show();
    return Form;
}
