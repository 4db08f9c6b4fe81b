// Reading the connections list with many sockets open, next to iproute2's
// `ss -tuanp` (the same kernel dump and /proc walk) run on the same sockets.
//
//   tallbex-bench-netstat [--sockets N] [--runs R]
//
// Opens N TCP connections over the loopback (2N + 1 sockets; raise `ulimit -n`
// first) and prints the medians and their ratio.

#include "BenchUtil.h"

#include "tools/NetStat.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Holds both ends of the loopback connections in its own process while MedianMs times ReadNetStat
// and then ss over the same sockets. The descriptor limit must be raised before the connections
// are made, and the descriptors stay open until both measurements are done. Failures checked
// during the setup end the program through Fail.
int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addOption(
        {QStringLiteral("sockets"), QString(), QStringLiteral("N"), QStringLiteral("2000")});
    Parser.addOption({QStringLiteral("runs"), QString(), QStringLiteral("R"), QStringLiteral("9")});
    Parser.process(App);
    const int Count = IntOption(Parser, QStringLiteral("sockets"), 1);
    const int Runs = IntOption(Parser, QStringLiteral("runs"), 1);
    const QString Ss = QStandardPaths::findExecutable(QStringLiteral("ss"),
                                                      {"/usr/bin", "/bin", "/usr/sbin", "/sbin"});
    if (Ss.isEmpty())
        Fail(QStringLiteral("ss (iproute2) is needed as the reference"));
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    // Raising the soft limit up to the hard one needs no privilege. The default 2000 connections
    // take 4000 descriptors, plus the listener.
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);

    const int Listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Addr;
    // The port is still 0 in bind, so the kernel picks a free one; getsockname writes it back into
    // Addr, which the clients then connect to.
    if (bind(Listener, reinterpret_cast<sockaddr*>(&Addr), Size) != 0 ||
        listen(Listener, 4096) != 0 ||
        getsockname(Listener, reinterpret_cast<sockaddr*>(&Addr), &Size) != 0)
        Fail(QStringLiteral("cannot listen on the loopback"));
    std::vector<int> Fds;
    for (int I = 0; I < Count; ++I) {
        const int Client = socket(AF_INET, SOCK_STREAM, 0);
        if (Client < 0 || ::connect(Client, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0)
            Fail(QStringLiteral("socket %1 failed; raise ulimit -n").arg(I));
        Fds.push_back(Client);
        // Accepting right after each connect keeps the backlog short, so its size does not limit
        // Count.
        Fds.push_back(accept(Listener, nullptr, nullptr));
    }

    std::size_t Rows = 0;
    const double Ours =
        MedianMs(Runs, [&] { Rows = ReadNetStat(TNetStatOptions(), nullptr).size(); });
    // The time for ss includes starting its process. Its output is discarded, so no time goes into
    // reading a pipe here.
    const double Theirs = MedianMs(Runs, [&] {
        QProcess P;
        P.setStandardOutputFile(QProcess::nullDevice());
        P.start(Ss, {QStringLiteral("-tuanp")});
        P.waitForFinished(-1);
    });
    // A ratio below 1 means ReadNetStat was faster. Rows comes from its last timed run.
    QTextStream(stdout) << QStringLiteral(
                               "sockets %1, rows %2\nReadNetStat %3 ms, ss -tuanp %4 ms, "
                               "ratio %5\n")
                               .arg(2 * Count + 1)
                               .arg(Rows)
                               .arg(Ours, 0, 'f', 1)
                               .arg(Theirs, 0, 'f', 1)
                               .arg(Ours / Theirs, 0, 'f', 2);
    for (const int Fd : Fds)
        close(Fd);
    close(Listener);
    return 0;
}
