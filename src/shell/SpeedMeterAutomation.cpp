/*
 * Lets other programs drive one speed meter over D-Bus. RegisterSpeedMeterService exports the
 * object and then claims the bus name, after which slot calls and reads of Text come in from the
 * bus. Start obtains a meter from the factory when there is none; the other members use that meter
 * or manage without it. Errors meant for the caller go through Fail.
 */
#include "shell/SpeedMeterAutomation.h"

#include "core/Exceptions.h"
#include "tools/SpeedMeter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDir>
#include <QFileInfo>

TSpeedMeter::TSpeedMeter(TMeterFactory CreateMeter, QObject* Parent)
    : QObject(Parent), FCreateMeter(std::move(CreateMeter))
{
}

QString TSpeedMeter::Text() const
{
    return SpeedMeterForm ? SpeedMeterForm->GetText() : SpeedMeterInactiveText();
}

void TSpeedMeter::Start()
{
    // The guarded pointer turns null when the meter is destroyed, so this one test covers both the
    // first Start and a Start after the window was closed.
    if (!SpeedMeterForm)
        SpeedMeterForm = FCreateMeter();
    if (!SpeedMeterForm) {
        Fail(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
             QStringLiteral("the speed meter could not be created"));
        return;
    }
    SpeedMeterForm->Start();
}

void TSpeedMeter::Stop()
{
    // Without a meter this does nothing and the caller gets a normal reply, not an error.
    if (SpeedMeterForm)
        SpeedMeterForm->Stop();
}

void TSpeedMeter::Reset()
{
    if (SpeedMeterForm)
        SpeedMeterForm->Reset();
}

void TSpeedMeter::SaveToFile(const QString& FileName)
{
    // The caller's working folder is not ours: a relative name would land
    // wherever this program happened to start.
    if (FileName.isEmpty() || !QDir::isAbsolutePath(FileName)) {
        Fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
             QStringLiteral("The file name must be an absolute path: %1").arg(FileName));
        return;
    }
    try {
        // With no meter, the inactive text is what gets written to the file.
        SaveSpeedMeterText(Text(), FileName);
    } catch (const Exception& E) {
        Fail(QStringLiteral("org.freedesktop.DBus.Error.Failed"), E.Message());
    }
}

void TSpeedMeter::Fail(const QString& Name, const QString& Message)
{
    // A direct C++ call has no bus message to answer, so the failure is dropped then.
    if (calledFromDBus())
        sendErrorReply(Name, Message);
}

QString RegisterSpeedMeterService(TSpeedMeter& Object)
{
    // Without an address the bus library would try to launch a bus of its own
    // on the X display: a daemon that no client of the session knows and that
    // outlives the program.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // The per-user socket, for example /run/user/1000/bus, is accepted in place of the
        // variable.
        if (Runtime.isEmpty() || !QFileInfo::exists(Runtime + QStringLiteral("/bus")))
            return QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    }
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected()) {
        const QString Reason = Bus.lastError().message();
        return Reason.isEmpty() ? QStringLiteral("no session bus")
                                : QStringLiteral("no session bus (%1)").arg(Reason);
    }
    // Exported before the name is claimed, so a client that sees the name also finds the object
    // behind it.
    if (!Bus.registerObject(QString::fromLatin1(SpeedMeterObjectPath), &Object,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return QStringLiteral("the object path %1 is taken").arg(SpeedMeterObjectPath);
    const auto Reply = Bus.interface()->registerService(
        QString::fromLatin1(SpeedMeterBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!Reply.isValid() || Reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // Takes the export back, so a failed registration leaves nothing of the object on the
        // shared connection.
        Bus.unregisterObject(QString::fromLatin1(SpeedMeterObjectPath));
        return Reply.isValid() ? QStringLiteral("the name %1 is owned by another program")
                                     .arg(QString::fromLatin1(SpeedMeterBusName))
                               : Reply.error().message();
    }
    return QString();
}
