#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QVBoxLayout;

// A message that confirms itself: its OK button counts the seconds down and
// runs the OK action at 0. Used by the traffic notification (with a shutdown
// as the OK action) and the quota warnings. Topmost, never modal; a closed
// window frees itself.
class TTimedMessageForm : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTimedMessageForm)

public:
    // CreateWithParams: TimeOut seconds until the automatic confirmation.
    // With ShutDown the text is red, Cancel shows and OK asks logind for the
    // power action of ShutdownType; otherwise only OK shows, centred. The
    // caller shows the window without waiting.
    TTimedMessageForm(QWidget* AOwner, int TimeOut, const QString& Text, bool ShutDown);
    ~TTimedMessageForm() override;

    bool Shutdown() const { return FShutdown; }
    // Seconds left plus one until the automatic confirmation.
    int TimeOut() const { return FTimeOut; }

    QLabel* TextLabel() const { return FLabel; }
    QPushButton* OKButton() const { return FOKButton; }
    QPushButton* CancelButton() const { return FCancelButton; }
    QTimer* Timer() const { return FTimer; }

    // One second of the countdown; at 0 the OK action runs.
    void TimerTimer();

Q_SIGNALS:
    // The power action was refused or could not be asked for; the window
    // closes all the same.
    void PowerActionFailed(const QString& Reason);

protected:
    void showEvent(QShowEvent* Event) override;
    // The OK button: stops the countdown, runs the power action of a
    // shutdown message, closes.
    virtual void OKAction();

    QVBoxLayout* BodyLayout() const { return FBody; }
    // The remind window has no countdown.
    void StopCountdown();

private:
    void UpdateOKCaption();

    bool FShutdown = false;
    int FTimeOut = 0;
    bool FCountdown = true;
    bool FPlaced = false; // placed on the screen at the first showing
    QLabel* FLabel = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    QTimer* FTimer = nullptr;
    QVBoxLayout* FBody = nullptr; // the text, and what a descendant adds under it
};

// The quota warning: the message without a countdown and the choice of when
// to be warned again. However the window closes, the choice goes into the
// option values (QuotaNextNotify, QuotaReminderType, QuotaOverusePercentage)
// and Closed runs, so the owner can save the settings.
class TTimedMessageWithRemindOptionForm final : public TTimedMessageForm
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTimedMessageWithRemindOptionForm)

public:
    TTimedMessageWithRemindOptionForm(QWidget* AOwner, const QString& Text,
                                      std::function<void()> Closed);
    ~TTimedMessageWithRemindOptionForm() override;

    QRadioButton* RemindTimeChoice() const { return FRemindTimeChoice; }
    QComboBox* RemindTimeList() const { return FRemindTimeList; }
    QRadioButton* RemindSizeChoice() const { return FRemindSizeChoice; }
    // Each item carries its percentage as data.
    QComboBox* RemindSizeList() const { return FRemindSizeList; }

protected:
    void showEvent(QShowEvent* Event) override;
    void OKAction() override;

private:
    void ApplyChoice();

    std::function<void()> FClosed;
    QRadioButton* FRemindTimeChoice = nullptr;
    QComboBox* FRemindTimeList = nullptr;
    QRadioButton* FRemindSizeChoice = nullptr;
    QComboBox* FRemindSizeList = nullptr;
};

// True while any timed message window (of either kind) is open.
bool IsTimedMessageShown();

// The message-and-sound action: the sound file (surrounding double quotes
// removed) starts playing when it exists, then, unless a timed message is
// already open, the text shows with a 30-second countdown (the window is
// returned, nullptr when none opened). Why no sound could be played goes to
// SoundError (when given); a missing file is not an error.
TTimedMessageForm* ShowAlert(const QString& SoundFile, const QString& Text,
                             QWidget* AOwner = nullptr, QString* SoundError = nullptr);
