/*
 * Builds a fixed dialog with the program's name, its version, a close button and an update button;
 * after the constructor nothing in it changes. The update button does no checking itself: it
 * closes the window and emits a signal, and whoever opened the window starts the check.
 */
#include "shell/AboutWindow.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "tools/UpdateCheck.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAboutWindow::TAboutWindow(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("TAboutWindow"));
    setWindowTitle(Tr("About"));

    auto* Name = new QLabel(QStringLiteral("Tallbex"));
    Name->setObjectName(QStringLiteral("lblName"));
    QFont Big = Name->font();
    Big.setPointSizeF(Big.pointSizeF() * 1.6);
    Big.setBold(true);
    Name->setFont(Big);
    Name->setAlignment(Qt::AlignCenter);

    auto* Version = new QLabel(FormatItem("Version %s", VersionText()));
    Version->setObjectName(QStringLiteral("lblVersion"));
    Version->setAlignment(Qt::AlignCenter);
    Version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    Buttons->button(QDialogButtonBox::Close)->setText(Tr("Close"));
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* CheckUpdates = Buttons->addButton(Tr("Check Updates"), QDialogButtonBox::ActionRole);
    CheckUpdates->setObjectName(QStringLiteral("btnCheckUpdates"));
    QLabel* NoAddress = nullptr;
    // Decided once, when the window is built. An address of blanks counts as none. The reason
    // appears both as a tooltip and as a label of its own in the window.
    if (OptionValues.VersionFileURL.trimmed().isEmpty()) {
        CheckUpdates->setEnabled(false);
        CheckUpdates->setToolTip(NoUpdateAddressText());
        NoAddress = new QLabel(NoUpdateAddressText());
        NoAddress->setObjectName(QStringLiteral("lblNoUpdateAddress"));
        NoAddress->setAlignment(Qt::AlignCenter);
        NoAddress->setEnabled(false);
    }
    connect(CheckUpdates, &QPushButton::clicked, this, [this] {
        // Closed first, so the check's windows do not open behind it.
        close();
        // Still valid when the window has WA_DeleteOnClose: Qt then deletes it later, from the
        // event loop, not inside close().
        Q_EMIT CheckUpdatesRequested();
    });

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Name);
    Layout->addWidget(Version);
    if (NoAddress)
        Layout->addWidget(NoAddress);
    Layout->addWidget(Buttons);
}

// TALLBEX_VERSION must expand to a string literal, since QStringLiteral takes nothing else.
QString TAboutWindow::VersionText()
{
#ifdef TALLBEX_VERSION
    return QStringLiteral(TALLBEX_VERSION);
#else
    return QCoreApplication::applicationVersion();
#endif
}
