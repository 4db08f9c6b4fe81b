#pragma once

#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>

// A saved connection of a kind that makes a point-to-point or mobile link.
struct TNMConnection
{
    QString Uuid;
    QString Id; // the name the user sees
    QString Type; // connection.type: gsm, cdma, pppoe, bluetooth or vpn
    QDBusObjectPath Path; // the settings object
};

// An active connection of one of those kinds.
struct TNMActiveSession
{
    QString Uuid;
    QString Id;
    QString Interface; // the IP interface of its device (ppp0, wwan0); empty without one
    QDBusObjectPath ActivePath;
    uint State = 0; // NMActiveConnectionState: 1 activating, 2 activated, 3 deactivating
};

// Dial-up and mobile-broadband connections through NetworkManager on the
// system bus (named by DBUS_SYSTEM_BUS_ADDRESS, else the standard one). Every
// call waits at most CallTimeoutMs and reports failures as text.
class TNetworkManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNetworkManager)

public:
    static constexpr int CallTimeoutMs = 5000;

    explicit TNetworkManager(QObject* Parent = nullptr);
    ~TNetworkManager() override;

    // Whether NetworkManager runs on the system bus; why not in Reason.
    bool Available(QString* Reason) const;
    // The saved connections of the dial-up kinds, in NetworkManager's order.
    QList<TNMConnection> Connections(QString* Error = nullptr) const;
    // The active connections of the dial-up kinds.
    QList<TNMActiveSession> ActiveSessions(QString* Error = nullptr) const;
    bool Activate(const TNMConnection& Connection, QString* Error);
    bool Deactivate(const TNMActiveSession& Session, QString* Error);

    // Whether a connection of this type (with these settings for bluetooth)
    // is one of the dial-up kinds.
    static bool IsDialupType(const QString& Type, const QString& BluetoothType);

Q_SIGNALS:
    // An active connection appeared, went, or changed its state.
    void SessionsChanged();

private Q_SLOTS:
    void OnActiveStateChanged();
    void OnManagerPropertiesChanged(const QString& Interface, const QVariantMap& Changed,
                                    const QStringList& Invalidated);
    void OnLegacyPropertiesChanged(const QVariantMap& Changed);

private:
    bool Connect(QString* Reason) const;

    QString FConnectionName; // unique per object: each has its own connection
    mutable bool FConnected = false;
    mutable bool FSubscribed = false;
};

// Opens the connection's properties in nm-connection-editor, detached. False
// with the reason in Error when that program is missing or cannot start.
bool EditConnection(const TNMConnection& Connection, QString* Error);
