/*
 * Builds the About dialog, and finds and opens the manual. The dialog is put together once in its
 * constructor, with the version, licence and address taken from the static functions below. Its
 * update button only closes the dialog and emits a signal, so the check itself runs in whatever is
 * connected to it. The help part does not depend on the dialog: HelpFileCandidates gives full
 * paths in order of preference, and OpenHelp walks such a list, its own or one passed by the
 * caller.
 */
#include "shell/AboutWindow.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "shell/ThemeIcons.h"
#include "shell/UserPrompts.h"
#include "tools/UpdateCheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString HelpFileName = QStringLiteral("README.md");

// What the About window says of the project, in one place: the licence as an
// SPDX expression, and the address.
const QString Licence = QStringLiteral("GPL-3.0-or-later");
// The project's public address; none yet, and a made-up one would lead
// nowhere: the line is left out while it is empty.
const QString Address;

// The label is made without a parent; it gets an owner only when it is added to a layout that is
// installed on a window.
QLabel* CentredLabel(const QString& Text, const char* Name)
{
    auto* Label = new QLabel(Text);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->setAlignment(Qt::AlignCenter);
    Label->setWordWrap(true);
    return Label;
}

} // namespace

TAboutWindow::TAboutWindow(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("TAboutWindow"));
    setWindowTitle(Tr("About Tallbex"));

    auto* Icon = new QLabel;
    Icon->setObjectName(QStringLiteral("imgIcon"));
    // Twice the style's large icon size: where the style answers 32, the picture is 64 pixels wide
    // and high.
    const int IconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this) * 2;
    Icon->setPixmap(ProgramIcon().pixmap(IconSize, IconSize));
    Icon->setAlignment(Qt::AlignCenter);

    QLabel* Name = CentredLabel(QStringLiteral("Tallbex"), "lblName");
    QFont Big = Name->font();
    Big.setPointSizeF(Big.pointSizeF() * 1.6);
    Big.setBold(true);
    Name->setFont(Big);

    QLabel* Description = CentredLabel(Tr("Network-traffic monitor for Linux"), "lblDescription");
    QLabel* Version = CentredLabel(FormatItem("Version %s", VersionText()), "lblVersion");
    Version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // From here on this name means the label and hides the constant of the same name;
    // LicenceText() still reads the constant.
    QLabel* Licence = CentredLabel(FormatItem("Licence: %s", LicenceText()), "lblLicence");
    QLabel* Site =
        CentredLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(ProjectAddress()), "lblAddress");
    Site->setTextFormat(Qt::RichText);
    Site->setTextInteractionFlags(Qt::TextBrowserInteraction);
    Site->setOpenExternalLinks(true);
    // With no address the label stays in the layout but hidden, and a hidden widget takes no room
    // there.
    Site->setVisible(!ProjectAddress().isEmpty());

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    Buttons->button(QDialogButtonBox::Close)->setText(Tr("Close"));
    // The standard Close button has the reject role, so its click arrives as the box's rejected
    // signal.
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* CheckUpdates = Buttons->addButton(Tr("Check Updates"), QDialogButtonBox::ActionRole);
    CheckUpdates->setObjectName(QStringLiteral("btnCheckUpdates"));
    QLabel* NoAddress = nullptr;
    // Trimmed, so that an address of blanks alone counts as none. NoAddress then also tells the
    // layout code below to add the explaining line.
    if (OptionValues.VersionFileURL.trimmed().isEmpty()) {
        CheckUpdates->setEnabled(false);
        CheckUpdates->setToolTip(NoUpdateAddressText());
        NoAddress = CentredLabel(NoUpdateAddressText(), "lblNoUpdateAddress");
        NoAddress->setEnabled(false);
    }
    connect(CheckUpdates, &QPushButton::clicked, this, [this] {
        // Closed first, so the check's windows do not open behind it.
        close();
        // Still valid after close(): even with WA_DeleteOnClose set, Qt deletes the window later
        // from the event loop, not inside the call.
        Q_EMIT CheckUpdatesRequested();
    });

    // Installing the layout on the dialog makes each widget added to it a child of the dialog,
    // which then deletes it.
    auto* Layout = new QVBoxLayout(this);
    const int Gap = fontMetrics().height() / 2;
    Layout->addWidget(Icon);
    Layout->addWidget(Name);
    Layout->addWidget(Description);
    Layout->addSpacing(Gap);
    Layout->addWidget(Version);
    Layout->addWidget(Licence);
    Layout->addWidget(Site);
    if (NoAddress) {
        Layout->addSpacing(Gap);
        Layout->addWidget(NoAddress);
    }
    Layout->addSpacing(Gap);
    Layout->addWidget(Buttons);
    // The lines at a readable width rather than a narrow column.
    Layout->addStrut(std::max(Buttons->sizeHint().width(), fontMetrics().averageCharWidth() * 52));
    // The window always has the layout's own size and the user cannot drag it, so the strut above
    // decides the least width.
    Layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TAboutWindow::VersionText()
{
#ifdef TALLBEX_VERSION
    // The macro has to expand to a quoted string literal, as QStringLiteral takes nothing else.
    return QStringLiteral(TALLBEX_VERSION);
#else
    return QCoreApplication::applicationVersion();
#endif
}

QString TAboutWindow::LicenceText()
{
    return Licence;
}

QString TAboutWindow::ProjectAddress()
{
    return Address;
}

QStringList HelpFileCandidates()
{
    const QString ProgramDir = QCoreApplication::applicationDirPath();
    QStringList Candidates;
    // A program in /usr/bin gives /usr/share/doc/tallbex/README.md, since cleanPath folds the ".."
    // away.
    Candidates << QDir::cleanPath(ProgramDir + QStringLiteral("/../share/doc/tallbex/") +
                                  HelpFileName);
    const QStringList DataDirs =
        QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& Dir : DataDirs) {
        const QString File = QDir::cleanPath(Dir + QStringLiteral("/doc/tallbex/") + HelpFileName);
        // A system data folder often leads to the path already listed first; a double would show
        // twice in OpenHelp's message.
        if (!Candidates.contains(File))
            Candidates << File;
    }
    // For a program in /work/build/bin this is /work/README.md.
    Candidates << QDir::cleanPath(ProgramDir + QStringLiteral("/../../") + HelpFileName);
    return Candidates;
}

void OpenHelp(QWidget* Parent, const QStringList& Candidates)
{
    const QString Title = Tr("Tallbex Help");
    for (const QString& File : Candidates) {
        if (!QFileInfo(File).isFile())
            continue;
        // The first file present ends the search, even when no viewer takes it: later candidates
        // are not tried.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(File)))
            Tell(Parent, QMessageBox::Warning,
                 FormatItem("No program to show the manual is set up on this desktop. The "
                            "manual is the file %s.",
                            QDir::toNativeSeparators(File)),
                 Title);
        return;
    }
    // Reached only when no candidate is a file, which includes an empty list.
    Tell(Parent, QMessageBox::Warning,
         FormatItem("The manual (%s) is not installed. It was looked for in:\n%s", HelpFileName,
                    Candidates.join(QLatin1Char('\n'))),
         Title);
}
