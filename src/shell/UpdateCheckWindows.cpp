/*
 * Puts the progress and the result of an update check on the screen. A presenter, made as a child
 * of the check, listens to two of its signals: Started opens a wait window unless the check is
 * silent, and Finished removes that window and passes the outcome to ShowUpdateCheckOutcome, which
 * picks a dialog by the outcome's kind. That dialog is opened without a nested event loop and
 * deletes itself on closing. The owner and the wait window are held by QPointer, because either
 * can be destroyed before the presenter.
 */
#include "shell/UpdateCheckWindows.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "shell/ThemeIcons.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

namespace {

QString CheckTitle()
{
    return Tr("Tallbex Update Check");
}

// Takes the size the widget's style uses for message box icons, so these dialogs match the
// QMessageBox windows shown for the other outcomes.
QPixmap ApplicationIconPixmap(const QWidget* Widget)
{
    const int Size = Widget->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, Widget);
    return ProgramIcon().pixmap(Size, Size);
}

// Centred on the owner when it shows, else on its screen (or the primary).
void CentreWindow(QWidget* Window, const QWidget* Owner)
{
    // Stays invalid when no screen is found either; the window is then left where it is.
    QRect Area;
    if (Owner != nullptr && Owner->isVisible()) {
        Area = Owner->window()->frameGeometry();
    } else {
        const QScreen* Screen = Owner != nullptr ? Owner->screen() : nullptr;
        if (Screen == nullptr)
            Screen = QGuiApplication::primaryScreen();
        if (Screen != nullptr)
            Area = Screen->availableGeometry();
    }
    // Uses the window's present size, so it must be laid out before the call. An owner frame of
    // 800 by 600 at (100, 100) has its centre at (499, 399); a window of 300 by 100 then goes to
    // (349, 349).
    if (Area.isValid())
        Window->move(Area.center() - QPoint(Window->width() / 2, Window->height() / 2));
}

// A host is required as well as the scheme, so a file address or a bare word fails.
bool IsWebAddress(const QUrl& Url)
{
    const QString Scheme = Url.scheme().toLower();
    return Url.isValid() && !Url.host().isEmpty() &&
           (Scheme == QLatin1String("http") || Scheme == QLatin1String("https"));
}

// Lives as long as the check it presents; holds the wait window between the
// two signals.
class TUpdateCheckPresenter final : public QObject
{
public:
    // As a child of Check the presenter is deleted with it, which also ends both connections and
    // keeps the captured reference to Check valid.
    TUpdateCheckPresenter(TUpdateCheck& Check, QWidget* Owner) : QObject(&Check), FOwner(Owner)
    {
        connect(&Check, &TUpdateCheck::Started, this, [this, &Check](bool Silent) {
            // A silent check gets no wait window, and a second start while one exists does not
            // open another.
            if (Silent || FWait)
                return;
            FWait = new TOnlineVersionCheckWaitForm(FOwner.data());
            FWait->SetLabelText(Tr("Checking for Update") + QStringLiteral(" ..."));
            // Rejecting only hides the dialog; FWait still points to it until Finished arrives and
            // clears it.
            connect(FWait, &QDialog::rejected, &Check, &TUpdateCheck::Cancel);
            CentreWindow(FWait, FOwner.data());
            FWait->show();
        });
        connect(&Check, &TUpdateCheck::Finished, this, [this](const TUpdateCheckOutcome& Outcome) {
            if (FWait) {
                // hide() does not emit rejected, so taking the window down here does not call
                // Cancel. Deletion is put off to the event loop because one of the window's own
                // handlers could still be running, and the cleared pointer lets the next check
                // open a new window.
                FWait->hide();
                FWait->deleteLater();
                FWait = nullptr;
            }
            ShowUpdateCheckOutcome(FOwner.data(), Outcome);
        });
    }
    // Covers a check destroyed before it finished. If the owner has already deleted the window,
    // the QPointer is null and the delete does nothing.
    ~TUpdateCheckPresenter() override { delete FWait.data(); }

private:
    QPointer<QWidget> FOwner;
    QPointer<TOnlineVersionCheckWaitForm> FWait;
};

} // namespace

TOnlineVersionCheckWaitForm::TOnlineVersionCheckWaitForm(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("TOnlineVersionCheckWaitForm"));
    setWindowTitle(CheckTitle());
    setWindowModality(Qt::ApplicationModal);

    auto* Icon = new QLabel;
    Icon->setObjectName(QStringLiteral("imgIcon"));
    Icon->setPixmap(ApplicationIconPixmap(this));
    Icon->setAlignment(Qt::AlignCenter);
    FInfo = new QLabel;
    FInfo->setObjectName(QStringLiteral("FInfo"));
    FInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* Layout = new QHBoxLayout(this);
    const int Border = fontMetrics().height();
    Layout->setContentsMargins(Border, Border, Border, Border);
    Layout->setSpacing(Border);
    Layout->addWidget(Icon);
    Layout->addWidget(FInfo, 1);
    // As large as the text needs, with the title whole, and no larger.
    FInfo->setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) +
                           fontMetrics().height() * 6);
    // The dialog follows the layout's size hint, so a longer text from SetLabelText enlarges it,
    // while the user cannot resize it.
    Layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TOnlineVersionCheckWaitForm::SetLabelText(const QString& Text)
{
    FInfo->setText(Text);
}

QString TOnlineVersionCheckWaitForm::LabelText() const
{
    return FInfo->text();
}

TUpdateFoundForm::TUpdateFoundForm(const QString& Text, const QString& InfoPageURL, QWidget* Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("TUpdateFoundForm"));
    setWindowTitle(Tr("Tallbex Update Found"));

    auto* Icon = new QLabel;
    Icon->setObjectName(QStringLiteral("imgIcon"));
    Icon->setPixmap(ApplicationIconPixmap(this));
    Icon->setAlignment(Qt::AlignTop);
    auto* Label = new QLabel(Text);
    Label->setObjectName(QStringLiteral("lblText"));
    Label->setWordWrap(true);
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont Bold = Label->font();
    Bold.setBold(true);
    Label->setFont(Bold);
    // A paragraph of a readable width rather than one long line.
    Label->setMinimumWidth(fontMetrics().averageCharWidth() * 44);

    auto* Row = new QHBoxLayout;
    Row->setSpacing(fontMetrics().height());
    Row->addWidget(Icon, 0, Qt::AlignTop);
    Row->addWidget(Label, 1);

    auto* Buttons = new QDialogButtonBox;
    FDownload = Buttons->addButton(Tr("&Download Now"), QDialogButtonBox::AcceptRole);
    FDownload->setObjectName(QStringLiteral("btnDownload"));
    FDownload->setDefault(true);
    // Strict parsing turns a malformed address into an invalid URL instead of repairing it, and
    // the button then stays hidden. Spaces around the setting are removed first.
    const QUrl Page(InfoPageURL.trimmed(), QUrl::StrictMode);
    // Only a web page is handed to the desktop's opener: a file or program
    // address in the settings must not be started from here.
    FDownload->setVisible(IsWebAddress(Page));
    // Page is captured by value because the click comes long after the constructor's arguments are
    // gone.
    connect(FDownload, &QPushButton::clicked, this, [this, Page] {
        QDesktopServices::openUrl(Page);
        accept();
    });

    auto* Layout = new QVBoxLayout(this);
    const int Border = fontMetrics().height();
    Layout->setContentsMargins(Border, Border, Border, Border);
    Layout->setSpacing(Border);
    Layout->addLayout(Row);
    Layout->addWidget(Buttons);
    Layout->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* ShowUpdateCheckOutcome(QWidget* Owner, const TUpdateCheckOutcome& Outcome)
{
    // Must come before a window is made, as a suppressed outcome returns nullptr.
    if (!ShowsUpdateCheckOutcome(Outcome))
        return nullptr;
    QDialog* Window = nullptr;
    // Every kind has to set Window, which is used right after the switch; a new kind needs a case
    // here.
    switch (Outcome.Kind) {
    case TUpdateCheckKind::ucNewVersion:
        Window = new TUpdateFoundForm(Outcome.Message, OptionValues.InfoPageURL, Owner);
        break;
    case TUpdateCheckKind::ucUpToDate:
        Window = new QMessageBox(QMessageBox::Information, CheckTitle(), Outcome.Message,
                                 QMessageBox::Ok, Owner);
        break;
    case TUpdateCheckKind::ucCannotReadLocal:
    case TUpdateCheckKind::ucCannotReadRemote:
    case TUpdateCheckKind::ucUnexpected:
        Window = new QMessageBox(QMessageBox::Critical, CheckTitle(), Outcome.Message,
                                 QMessageBox::Ok, Owner);
        break;
    }
    // A caller that keeps the returned pointer should hold it in a QPointer, since closing the
    // window deletes it.
    Window->setAttribute(Qt::WA_DeleteOnClose);
    // Gives the window its real size before CentreWindow halves its width and height.
    Window->adjustSize();
    CentreWindow(Window, Owner);
    // Not waited for: the sampling goes on while the window is open.
    Window->open();
    return Window;
}

void AttachUpdateCheckWindows(TUpdateCheck& Check, QWidget* Owner)
{
    // Calling this twice for one check would add a second presenter and show each outcome twice.
    new TUpdateCheckPresenter(Check, Owner); // owned by Check
}
