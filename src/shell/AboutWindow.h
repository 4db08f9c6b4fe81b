#pragma once

#include <QDialog>
#include <QStringList>

// The program's icon, name, what it is, its version, licence and address,
// and the button that asks the server for a newer one.
class TAboutWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutWindow(QWidget* Parent = nullptr);

    // The version the program was built as; the application's version when
    // the build did not name one.
    static QString VersionText();
    // The licence the program is distributed under (an SPDX expression) and
    // the project's address.
    static QString LicenceText();
    static QString ProjectAddress();

Q_SIGNALS:
    // "Check Updates" was clicked; the window has closed itself.
    void CheckUpdatesRequested();
};

// Where the manual (the README) may be, in the order looked at: beside an
// installed program (<prefix>/share/doc/tallbex), in the system's data
// folders, and in the source folder of a build folder inside it (build/bin).
QStringList HelpFileCandidates();

// Opens the first of Candidates that exists in the desktop's viewer for its
// type; says why when none exists or no viewer would take it.
void OpenHelp(QWidget* Parent, const QStringList& Candidates = HelpFileCandidates());
