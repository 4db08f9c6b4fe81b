#pragma once

#include <QObject>

// Keeps a mouse wheel that scrolls a page from changing the combo boxes and
// spin boxes it passes over: such a box takes wheel turns only while it has
// the keyboard focus, and a wheel turn does not give it the focus. Others go
// on to the page under it.
class TWheelGuard final : public QObject
{
    Q_OBJECT

public:
    // Guards every widget of the application from now on; once is enough.
    static void Install();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    using QObject::QObject;
};
