#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Calls Answer with the next modal dialog once it is shown (the next one for
// which Wanted holds, when given: a dialog that follows another may only show
// once the first has gone).
//
// A test whose dialog never comes, or whose answer leaves it open (a failed
// assertion inside Answer), would wait in the dialog's event loop for ever:
// after a generous limit the modal dialog is rejected and the test fails.
inline void WhenModal(std::function<void(QWidget*)> Answer,
                      std::function<bool(QWidget*)> Wanted = nullptr)
{
    auto* Timer = new QTimer;
    Timer->setInterval(10);
    const auto Deadline = std::make_shared<QDeadlineTimer>(30000);
    const auto CloseStuck = [](QWidget* Modal, const char* Why) {
        ADD_FAILURE() << Why;
        if (auto* Dialog = qobject_cast<QDialog*>(Modal))
            Dialog->reject();
        else if (Modal)
            Modal->close();
    };
    QObject::connect(
        Timer, &QTimer::timeout,
        [Timer, Deadline, CloseStuck, Answer = std::move(Answer), Wanted = std::move(Wanted)] {
            QWidget* Modal = QApplication::activeModalWidget();
            const bool Found = Modal && Modal->isVisible() && (!Wanted || Wanted(Modal));
            if (!Found) {
                if (Deadline->hasExpired()) {
                    Timer->stop();
                    Timer->deleteLater();
                    CloseStuck(Modal, "the awaited modal dialog did not appear");
                }
                return;
            }
            Timer->stop();
            Timer->deleteLater();
            const QPointer<QWidget> Answered = Modal;
            Answer(Modal);
            // An answer that returned early leaves its dialog
            // waiting; give it a moment to close, then close it.
            QTimer::singleShot(5000, [Answered, CloseStuck] {
                if (Answered && Answered->isVisible() &&
                    QApplication::activeModalWidget() == Answered)
                    CloseStuck(Answered, "the answered dialog stayed open");
            });
        });
    Timer->start();
}
