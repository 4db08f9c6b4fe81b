#include "XvfbSession.h"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString GNoXServerReason = QStringLiteral("no X server was started");

// A private Xvfb for this process. -displayfd lets the server pick a free
// display number itself and write it once it accepts connections, so there is
// neither a race for a number nor a wait loop.
class TXvfb final
{
public:
    TXvfb() = default;
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    ~TXvfb()
    {
        if (FPid <= 0)
            return;
        ::kill(FPid, SIGTERM);
        int Status = 0;
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
    }

    // The display name (":7"), or empty with Reason set.
    std::string Start(std::string& Reason)
    {
        int Fds[2];
        if (::pipe2(Fds, O_CLOEXEC) != 0) {
            Reason = std::string("pipe: ") + std::strerror(errno);
            return {};
        }
        // dup2 in the child clears close-on-exec on the copy only.
        const int ChildFd = Fds[1] == 3 ? 4 : 3;
        const std::string FdText = std::to_string(ChildFd);
        std::string Args[] = {"Xvfb",       "-displayfd", FdText, "-screen", "0",
                              "800x600x24", "-nolisten",  "tcp",  "-noreset"};
        char* Argv[std::size(Args) + 1];
        for (std::size_t Index = 0; Index < std::size(Args); ++Index)
            Argv[Index] = Args[Index].data();
        Argv[std::size(Args)] = nullptr;
        const pid_t Parent = ::getpid();
        FPid = ::fork();
        if (FPid == 0) {
            // A test run killed by a time limit or a crash takes its server
            // along instead of leaving it behind.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != Parent)
                ::_exit(127);
            ::dup2(Fds[1], ChildFd);
            const int Null = ::open("/dev/null", O_WRONLY);
            if (Null >= 0)
                ::dup2(Null, STDOUT_FILENO);
            ::execvp(Argv[0], Argv);
            ::_exit(127);
        }
        const int ForkError = errno;
        ::close(Fds[1]);
        if (FPid < 0) {
            ::close(Fds[0]);
            FPid = 0;
            Reason = std::string("Xvfb could not be started: ") + std::strerror(ForkError);
            return {};
        }

        std::string Number;
        for (;;) {
            pollfd Wait{Fds[0], POLLIN, 0};
            // Generous: only a broken server takes this long.
            if (::poll(&Wait, 1, 30000) <= 0)
                break;
            char Byte = 0;
            const ssize_t Read = ::read(Fds[0], &Byte, 1);
            if (Read < 0 && errno == EINTR)
                continue;
            if (Read <= 0 || Byte == '\n')
                break;
            Number += Byte;
        }
        ::close(Fds[0]);
        if (Number.empty()) {
            Reason = "Xvfb did not start (is it installed? see its messages above)";
            return {};
        }
        return ":" + Number;
    }

private:
    pid_t FPid = 0;
};

bool ListsTestsOnly(int argc, char** argv)
{
    for (int Index = 1; Index < argc; ++Index)
        if (std::strncmp(argv[Index], "--gtest_list_tests", 18) == 0)
            return true;
    return false;
}

} // namespace

QString NoXServerReason()
{
    return GNoXServerReason;
}

// Global hot keys and the active window exist only on a real X server, and Qt
// picks its platform once, when the application object is made; so the server
// comes first. Test discovery (--gtest_list_tests) needs no server.
int main(int argc, char** argv)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TXvfb Server;
    if (!ListsTestsOnly(argc, argv)) {
        std::string Reason;
        const std::string Display = Server.Start(Reason);
        if (Display.empty()) {
            GNoXServerReason = QString::fromStdString(Reason);
        } else {
            GNoXServerReason.clear();
            qputenv("DISPLAY", QByteArray::fromStdString(Display));
            qunsetenv("WAYLAND_DISPLAY");
        }
    }
    qputenv("QT_QPA_PLATFORM", GNoXServerReason.isEmpty() ? "xcb" : "offscreen");
    int Result = 0;
    {
        // Closed before the server goes away.
        QApplication App(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        Result = RUN_ALL_TESTS();
    }
    return Result;
}
