// tallbex-helper: the small root daemon that captures packets, counts the
// traffic of every program and blocks on request for the resident program,
// and answers it over a local socket.

#include "helper/HelperServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Carries a stop signal into the server's loop: the handler writes to [1], and Run is given [0].
int StopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // The handler can interrupt code that has made a system call but not yet read errno, so the
    // value is put back before returning.
    const int Saved = errno;
    const char Byte = 1;
    // write may be called from a signal handler. If the pipe is full the byte is dropped, which
    // does no harm: earlier bytes are still waiting to be read.
    [[maybe_unused]] const ssize_t Ignored = write(StopPipe[1], &Byte, 1);
    errno = Saved;
}

const char Usage[] =
    "usage: tallbex-helper [--socket PATH] [--group NAME] [--cgroup PATH]\n"
    "  --socket PATH  the local socket to serve (default /run/tallbex/helper.sock)\n"
    "  --group NAME   the group whose members may change the capture and block (default "
    "tallbex)\n"
    "  --cgroup PATH  the cgroup v2 whose sockets are counted per application (default the "
    "root of the hierarchy)\n";

} // namespace

int main(int argc, char* argv[])
{
    std::string SocketPath = HelperApi::DefaultSocketPath;
    std::string Group = HelperApi::DefaultGroup;
    std::string Cgroup;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        // An option in last place has no value, so it falls through to the unknown argument branch
        // and exits with 2. If an option is repeated, the last value counts.
        if ((Arg == "--socket" || Arg == "--group" || Arg == "--cgroup") && I + 1 < argc) {
            (Arg == "--socket" ? SocketPath : Arg == "--group" ? Group : Cgroup) = argv[++I];
        } else if (Arg == "--help" || Arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tallbex-helper: unknown argument\n%s", Usage);
            return 2;
        }
    }
    if (geteuid() != 0)
        std::fputs("tallbex-helper: not running as root; capturing will most likely be "
                   "refused by the kernel\n",
                   stderr);

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1. O_NONBLOCK keeps the handler from hanging on a full pipe.
    if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tallbex-helper: pipe");
        return 1;
    }
    struct sigaction Action{};
    Action.sa_handler = OnStopSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);
    // Writing to a client that has gone away then fails with EPIPE instead of killing the daemon.
    signal(SIGPIPE, SIG_IGN);

    // Started by hand, the socket's folder may not exist yet.
    const std::string::size_type Slash = SocketPath.rfind('/');
    // A bare file name has no folder to make, and /helper.sock lies in the root, where Slash is 0.
    // Only the last folder of the path is created, not its parents.
    if (Slash != std::string::npos && Slash > 0)
        mkdir(SocketPath.substr(0, Slash).c_str(), 0755);

    try {
        // The order of these objects matters: later ones are built on earlier ones and are
        // destroyed first, so nothing outlives what it refers to.
        TTcpConnectionStats Tcp;
        TUdpConnectionStats Udp;
        TPacketAccount Account(Tcp, Udp);
        // Until a program hands over its own, the ranges of a new installation.
        Account.SetFilter(DefaultIgnoreRanges());
        TPcapCapture Capture(Account);
        TAppTraffic Apps(Cgroup);
        Apps.SetFilter(DefaultIgnoreRanges());
        // Missing per-application accounting is reported but does not stop the daemon; the service
        // is given Apps either way.
        if (Apps.Available())
            std::fprintf(stderr, "tallbex-helper: counting per application with eBPF on %s\n",
                         Apps.CgroupPath().c_str());
        else
            std::fprintf(stderr, "tallbex-helper: no per-application accounting: %s\n",
                         Apps.Reason().c_str());
        THelperService Service(Capture, Account, Tcp, Udp, Group, &Apps);
        THelperServer Server(Service, SocketPath);
        Server.Listen();
        std::fprintf(stderr, "tallbex-helper: serving %s; group %s may change the capture\n",
                     SocketPath.c_str(), Group.c_str());
        Server.Run(StopPipe[0]);
        std::fputs("tallbex-helper: stopped\n", stderr);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "tallbex-helper: %s\n", E.what());
        return 1;
    }
    return 0;
}
