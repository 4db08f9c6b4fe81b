#pragma once

// A version file on this computer's loopback address for the update check's
// windows: a request is held until Answer, so the wait window can be
// pictured, or answered at once after AnswerAtOnce.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <vector>

class TVersionServer final : public QObject
{
public:
    TVersionServer()
    {
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* Socket = FServer.nextPendingConnection()) {
                connect(Socket, &QTcpSocket::readyRead, this, [this, Socket] { Read(Socket); });
                connect(Socket, &QTcpSocket::disconnected, Socket, &QObject::deleteLater);
            }
        });
        FServer.listen(QHostAddress::LocalHost, 0);
    }

    quint16 Port() const { return FServer.serverPort(); }

    // Requests read whole and not yet answered.
    int Waiting()
    {
        std::erase_if(FHeld, [](const QPointer<QTcpSocket>& S) { return !S; });
        return int(FHeld.size());
    }

    void Answer(const QByteArray& Version)
    {
        for (const QPointer<QTcpSocket>& Socket : FHeld)
            if (Socket)
                Reply(Socket, Version);
        FHeld.clear();
    }

    void AnswerAtOnce(const QByteArray& Version) { FAtOnce = Version; }

private:
    void Read(QTcpSocket* Socket)
    {
        QByteArray& Request = FRequests[Socket];
        Request += Socket->readAll();
        if (!Request.contains("\r\n\r\n"))
            return;
        FRequests.erase(Socket);
        if (!FAtOnce.isEmpty())
            Reply(Socket, FAtOnce);
        else
            FHeld.emplace_back(Socket);
    }

    static void Reply(QTcpSocket* Socket, const QByteArray& Body)
    {
        Socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(Body.size()) + "\r\n\r\n" + Body);
        Socket->disconnectFromHost();
    }

    QTcpServer FServer;
    std::map<QTcpSocket*, QByteArray> FRequests;
    std::vector<QPointer<QTcpSocket>> FHeld;
    QByteArray FAtOnce;
};
