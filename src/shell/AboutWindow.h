#pragma once

#include <QDialog>

// The program's name and version.
class TAboutWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutWindow(QWidget* Parent = nullptr);

    // The version the program was built as; the application's version when
    // the build did not name one.
    static QString VersionText();
};
