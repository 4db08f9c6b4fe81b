#pragma once

#include "tools/SpeedMeter.h"

#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// The speed meter's automation object on the session bus: other programs
// start, stop, reset and read a speed meter of their own through it, or have
// it save its text. It creates its meter on the first Start (the desktop shows
// it in a window); until then the text members answer "Speed meter is
// inactive". Calls arrive on the main thread, where the meters count.
// From a shell: gdbus call --session --dest org.tallbex.Tallbex
// --object-path /SpeedMeter --method org.tallbex.ISpeedMeter.Start
class TSpeedMeter final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tallbex.ISpeedMeter")
    Q_PROPERTY(QString Text READ Text)

public:
    // Creates a meter for the object; its owner keeps it. The object lets go
    // of a meter that is destroyed (its window closed) and creates another at
    // the next Start.
    using TMeterFactory = std::function<TSpeedMeterCounter*()>;

    explicit TSpeedMeter(TMeterFactory CreateMeter, QObject* Parent = nullptr);

    QString Text() const;
    TSpeedMeterCounter* Meter() const { return SpeedMeterForm; }

public Q_SLOTS:
    void Start();
    void Stop();
    // FileName must be an absolute path; the file is replaced whole.
    void SaveToFile(const QString& FileName);
    void Reset();

private:
    // A failure goes back to the caller as a D-Bus error.
    void Fail(const QString& Name, const QString& Message);

    TMeterFactory FCreateMeter;
    QPointer<TSpeedMeterCounter> SpeedMeterForm;
};

inline constexpr const char* SpeedMeterBusName = "org.tallbex.Tallbex";
inline constexpr const char* SpeedMeterObjectPath = "/SpeedMeter";

// Publishes Object on the session bus under SpeedMeterBusName. Returns why it
// could not (no session bus, the name taken by another program), else empty.
QString RegisterSpeedMeterService(TSpeedMeter& Object);
