/*
 * Installs one application-wide event filter that stops unfocused combo and spin boxes from
 * reacting to the mouse wheel. Install sets the filter and corrects the boxes that already exist;
 * eventFilter corrects later ones when they are polished and sends wheel events for unfocused
 * boxes to their parent widget.
 */
#include "shell/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace {

bool Guarded(const QObject* Object)
{
    return qobject_cast<const QComboBox*>(Object) || qobject_cast<const QAbstractSpinBox*>(Object);
}

} // namespace

void TWheelGuard::Install()
{
    static TWheelGuard* Guard = nullptr;
    if (Guard || !qApp)
        return;
    Guard = new TWheelGuard(qApp);
    qApp->installEventFilter(Guard);
    // Boxes polished already get no Polish event again.
    for (QWidget* Widget : QApplication::allWidgets())
        if (Guarded(Widget) && Widget->focusPolicy() == Qt::WheelFocus)
            Widget->setFocusPolicy(Qt::StrongFocus);
}

bool TWheelGuard::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::Polish && Guarded(Watched)) {
        auto* Box = static_cast<QWidget*>(Watched);
        if (Box->focusPolicy() == Qt::WheelFocus)
            Box->setFocusPolicy(Qt::StrongFocus);
    } else if (Event->type() == QEvent::Wheel && Guarded(Watched)) {
        auto* Box = static_cast<QWidget*>(Watched);
        if (!Box->hasFocus()) {
            // The page under the box scrolls instead.
            if (QWidget* Page = Box->parentWidget()) {
                auto* Wheel = static_cast<QWheelEvent*>(Event);
                // Event positions are relative to the receiving widget, so the local one is worked
                // out anew for Page while the global one stays.
                QWheelEvent Passed(Page->mapFromGlobal(Wheel->globalPosition()),
                                   Wheel->globalPosition(), Wheel->pixelDelta(),
                                   Wheel->angleDelta(), Wheel->buttons(), Wheel->modifiers(),
                                   Wheel->phase(), Wheel->inverted(), Wheel->source());
                QCoreApplication::sendEvent(Page, &Passed);
            }
            // Consumes the event, also for a box without a parent, so the box itself does not see
            // it.
            return true;
        }
    }
    return QObject::eventFilter(Watched, Event);
}
