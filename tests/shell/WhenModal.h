#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Calls Answer with the next modal dialog once it is shown.
inline void WhenModal(std::function<void(QWidget*)> Answer)
{
    auto* Timer = new QTimer;
    Timer->setInterval(10);
    QObject::connect(Timer, &QTimer::timeout, [Timer, Answer = std::move(Answer)] {
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal || !Modal->isVisible())
            return;
        Timer->stop();
        Timer->deleteLater();
        Answer(Modal);
    });
    Timer->start();
}
