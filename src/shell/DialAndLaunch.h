#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QTimer;
class IDialupConnections;

// Dials an entry and, once it is connected, starts the programs of
// DialLaunchApps. The dial goes on in the background: Start returns at once,
// and Finished tells the end.
class TDialAndLaunch final : public QObject
{
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 250;
    static constexpr int DefaultTimeoutMs = 120000; // a modem may take a while

    explicit TDialAndLaunch(QObject* Parent = nullptr);
    ~TDialAndLaunch() override;

    // Dials Name; false with the reason in Error when the dial could not even
    // be asked for (or another one is still running).
    bool Start(const QString& Name, QString* Error);
    bool Running() const;
    const QString& Name() const { return FName; }
    void SetTimeoutMs(int Value) { FTimeoutMs = Value; }

    // The programs to start instead of DialLaunchApps (the settings window's
    // list as edited, before OK).
    void SetLaunchApps(QStringList CommandLines) { FLaunchApps = std::move(CommandLines); }

    // Shown while the programs start, when set (the desktop's wait window).
    void SetLaunchWindow(std::function<void(bool Shown)> Show) { FShowLaunching = std::move(Show); }

Q_SIGNALS:
    // Connected, with the programs that could not be started; or not, with
    // the reason.
    void Finished(bool Connected, const QString& Error, const QStringList& NotStarted);

private:
    void Poll();
    void End(bool Connected, const QString& Error);

    QString FName;
    QTimer* FTimer = nullptr;
    int FWaitedMs = 0;
    int FTimeoutMs = DefaultTimeoutMs;
    bool FSeenConnecting = false;
    std::function<void(bool)> FShowLaunching;
    std::optional<QStringList> FLaunchApps;
};
