#pragma once

#include "tools/UpdateCheck.h"

#include <QDialog>

class QLabel;
class QPushButton;

// The small window shown while a check the user asked for waits for the
// server: the application icon and "Checking for Update ...". It has no
// title-bar buttons; while it shows, the other windows take no input. Escape
// rejects it, which the wiring below turns into a cancellation.
class TOnlineVersionCheckWaitForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TOnlineVersionCheckWaitForm)

public:
    explicit TOnlineVersionCheckWaitForm(QWidget* Owner = nullptr);

    void SetLabelText(const QString& Text);
    QString LabelText() const;

private:
    QLabel* FInfo = nullptr;
};

// "Tallbex Update Found": the versions and a button that opens the product
// page.
class TUpdateFoundForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUpdateFoundForm)

public:
    // The button is hidden when InfoPageURL is not an http or https address.
    TUpdateFoundForm(const QString& Text, const QString& InfoPageURL, QWidget* Owner = nullptr);

    QPushButton* DownloadButton() const { return FDownload; }

private:
    QPushButton* FDownload = nullptr;
};

// Shows the outcome as the user should see it, not waiting for it to be
// closed: an information box for "no new version", an error box for errors,
// the update-found dialog (product page from OptionValues.InfoPageURL) for a
// new version, nothing when ShowsUpdateCheckOutcome says so. Returns the
// window shown, which deletes itself when closed, or nullptr.
QWidget* ShowUpdateCheckOutcome(QWidget* Owner, const TUpdateCheckOutcome& Outcome);

// Everything the desktop needs around Check: the wait window while a check
// that is not silent runs (Escape cancels it), then the outcome shown with
// ShowUpdateCheckOutcome. Owner may be hidden; the windows then centre on the
// screen.
void AttachUpdateCheckWindows(TUpdateCheck& Check, QWidget* Owner);
