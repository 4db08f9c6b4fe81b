/*
 * Serves the helper protocol on a Unix socket from one thread that polls the listening socket, a
 * wake-up pipe and the connected clients. Incoming bytes go through a frame reader per client, and
 * each complete request is answered from data the test can read and change under the same lock.
 * Other threads never touch the client sockets: to stop or to drop connections they set a flag
 * under the lock and write a byte to the pipe.
 */
#include "FakeHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

using namespace HelperApi;

// One connection, owned by the serving thread. An Fd of -1 marks it as closed and due for removal;
// Reader keeps an incomplete frame until the rest arrives.
struct TFakeHelper::TClient
{
    int Fd = -1;
    int Number = 0;
    TFrameReader Reader;
};

TFakeHelper::TFakeHelper(QString SocketPath) : FPath(std::move(SocketPath))
{
    FData.State.Mode = TAppMode::Ebpf;
    FData.State.Generation = 1;
    const QByteArray Path = FPath.toLocal8Bit();
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // Equal length is refused too, because the copy below includes the terminating zero.
    if (static_cast<std::size_t>(Path.size()) >= sizeof Address.sun_path)
        throw std::runtime_error("socket path too long");
    std::memcpy(Address.sun_path, Path.constData(), static_cast<std::size_t>(Path.size()) + 1);
    FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(FListen, 8) != 0 || pipe2(FWake, O_CLOEXEC) != 0)
        throw std::runtime_error(std::strerror(errno));
    // Started last, so the thread finds the socket, the pipe and the data ready, and a client can
    // connect as soon as the constructor returns.
    FThread = std::thread([this] { Run(); });
}

// The thread must have ended before the descriptors are closed, as it polls them until then.
TFakeHelper::~TFakeHelper()
{
    {
        std::lock_guard Guard(FLock);
        FStop = true;
    }
    const char Byte = 0;
    (void)!write(FWake[1], &Byte, 1);
    FThread.join();
    close(FListen);
    close(FWake[0]);
    close(FWake[1]);
    unlink(FPath.toLocal8Bit().constData());
}

// Must not be called from inside With, which already holds FLock. The wait releases the lock so
// that the serving thread can take it, close the clients and clear FDrop.
void TFakeHelper::DropConnections()
{
    std::unique_lock Guard(FLock);
    FDrop = true;
    const char Byte = 0;
    (void)!write(FWake[1], &Byte, 1);
    FDropped.wait(Guard, [this] { return !FDrop; });
}

std::vector<std::uint8_t>
TFakeHelper::Answer(std::uint16_t Type, const std::vector<std::uint8_t>& Payload, int Connection)
{
    std::lock_guard Guard(FLock);
    switch (static_cast<TMessage>(Type)) {
    case TMessage::GetState: // asked by a program that waits for the helper
        return Frame(ReplyType(TMessage::GetState), EncodeState(TCaptureState()));
    case TMessage::GetAppState:
        return Frame(ReplyType(TMessage::GetAppState), EncodeAppState(FData.State));
    case TMessage::GetAppUsage: {
        TAppUsagePage Page;
        // A payload that can't be decoded counts as 0. The page holds everything from Start on:
        // with three applications, Start 0 gives all three and Start 3 an empty page, both with
        // Next 3.
        const std::uint32_t Start = DecodeU32(Payload).value_or(0);
        for (std::size_t I = Start; I < FData.Apps.size(); ++I)
            Page.Apps.push_back(FData.Apps[I]);
        Page.Next = static_cast<std::uint32_t>(FData.Apps.size());
        return Frame(ReplyType(TMessage::GetAppUsage), EncodeAppUsage(Page));
    }
    case TMessage::SetBlocked: {
        // Returns before anything is recorded, so BlockRequests lists only the requests that were
        // granted.
        if (FData.RefuseBlocking)
            return Frame(
                TMessage::Error,
                EncodeError({TErrorCode::NotPermitted,
                             "blocking network access is for root and the group tallbex"}));
        const bool Block = DecodeBool(Payload).value_or(false);
        FData.BlockRequests.emplace_back(Connection, Block);
        FData.State.Blocked = Block;
        return Frame(ReplyType(TMessage::SetBlocked), EncodeAppState(FData.State));
    }
    case TMessage::SetFilter:
        ++FData.FilterRequests;
        return Frame(ReplyType(TMessage::SetFilter), EncodeState(TCaptureState()));
    case TMessage::GetConnections:
        return Frame(ReplyType(TMessage::GetConnections), EncodeConnections({}));
    default:
        return Frame(TMessage::Error, EncodeError({TErrorCode::UnknownRequest, "unknown request"}));
    }
}

void TFakeHelper::Run()
{
    std::vector<std::unique_ptr<TClient>> Clients;
    const auto CloseAll = [&Clients] {
        for (const auto& C : Clients)
            close(C->Fd);
        Clients.clear();
    };
    for (;;) {
        std::vector<pollfd> Polled{{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        for (const auto& C : Clients)
            Polled.push_back({C->Fd, POLLIN, 0});
        if (poll(Polled.data(), Polled.size(), -1) < 0)
            continue;
        // Several wake-ups may be read as one; the flags, not the bytes, say what to do.
        if (Polled[1].revents != 0) {
            char Bytes[16];
            (void)!read(FWake[0], Bytes, sizeof Bytes);
            std::lock_guard Guard(FLock);
            if (FStop) {
                CloseAll();
                return;
            }
            if (FDrop) {
                CloseAll();
                FDrop = false;
                FDropped.notify_all();
            }
            continue; // the polled descriptors may be closed now
        }
        if (Polled[0].revents != 0) {
            const int Fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (Fd >= 0) {
                auto Client = std::make_unique<TClient>();
                Client->Fd = Fd;
                Client->Number = ++FConnections;
                // The new client has no slot in Polled yet and is served from the next pass on.
                Clients.push_back(std::move(Client));
            }
        }
        for (std::size_t I = 2; I < Polled.size(); ++I) {
            if (Polled[I].revents == 0)
                continue;
            TClient& C = *Clients[I - 2];
            std::uint8_t Buffer[4096];
            const ssize_t N = recv(C.Fd, Buffer, sizeof Buffer, 0);
            // Zero means the peer closed. The entry stays in place until the loop ends, since
            // erasing it here would shift the clients behind it away from their slots.
            if (N <= 0) {
                close(C.Fd);
                C.Fd = -1;
                continue;
            }
            C.Reader.Feed(Buffer, static_cast<std::size_t>(N));
            THeader Header;
            std::vector<std::uint8_t> Payload;
            // One read may bring several requests or only part of one.
            while (C.Reader.Next(Header, Payload)) {
                const std::vector<std::uint8_t> Out = Answer(Header.Type, Payload, C.Number);
                (void)!send(C.Fd, Out.data(), Out.size(), MSG_NOSIGNAL);
            }
        }
        std::erase_if(Clients, [](const auto& C) { return C->Fd < 0; });
    }
}
