#pragma once

#include <QDialog>

// The program's name and version, and the button that asks the server for a
// newer one.
class TAboutWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutWindow(QWidget* Parent = nullptr);

    // The version the program was built as; the application's version when
    // the build did not name one.
    static QString VersionText();

Q_SIGNALS:
    // "Check Updates" was clicked; the window has closed itself.
    void CheckUpdatesRequested();
};
