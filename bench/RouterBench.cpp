// The two halves of bench/run-router-bench.sh that a shell cannot measure
// closely enough:
//
//   tallbex-bench-router spawn COUNT INTERVAL_MS PROGRAM [ARGS...]
//       starts PROGRAM (a path, with its arguments as they are: no shell)
//       COUNT times, the n-th start INTERVAL_MS * n after the first (0: each
//       as soon as the one before ended), waits for each and then for the
//       rest of the last interval; prints the children's CPU (user and
//       system from wait4, to the microsecond) and the span. Output goes to
//       /dev/null; a run that does not exit with 0 is counted as failed.
//       SIGTERM or SIGINT ends the run in progress and the program.
//   tallbex-bench-router poll --agent HOST --community TEXT --router-intf NAME
//                             --link NAME [--polls N] [--rounds R]
//       the tight loop: one SNMP v2c session reads the counters of the
//       agent's interface NAME N times (default 1000) through
//       TSNMPSession::Counters, as the router's poller does once a second;
//       then the kernel's counters of the local link NAME are read as many
//       times through TNetlinkLinkSource::ReadLink, as the tick does; R
//       such rounds (default 7), the two taking turns. Prints the median
//       over the rounds of the CPU time of this process per reading, and of
//       the wall time. The first reading of each is made before the clock
//       starts (the SNMP one looks the row up in the interface table).

#include "measure/NetlinkLinkSource.h"
#include "measure/SNMPAuth.h"
#include "measure/SNMPClient.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& Message)
{
    std::fprintf(stderr, "%s\n", Message.c_str());
    std::exit(2);
}

void Usage()
{
    Fail("usage: tallbex-bench-router spawn COUNT INTERVAL_MS PROGRAM [ARGS...]\n"
         "       tallbex-bench-router poll --agent HOST --community TEXT --router-intf NAME\n"
         "                                 --link NAME [--polls N]");
}

unsigned long Number(const char* Text)
{
    char* End = nullptr;
    errno = 0;
    const unsigned long Value = std::strtoul(Text, &End, 10);
    if (!*Text || *End || errno != 0 || *Text == '-')
        Fail(std::string("not a whole number: ") + Text);
    return Value;
}

double Seconds(clockid_t Clock)
{
    timespec T{};
    clock_gettime(Clock, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

double Microseconds(const timeval& T)
{
    return double(T.tv_sec) * 1e6 + double(T.tv_usec);
}

volatile sig_atomic_t Stopped = 0;

void OnStop(int)
{
    Stopped = 1;
}

// Sleeps until the monotonic clock reads At (seconds), or until stopped.
void SleepUntil(double At)
{
    timespec T{};
    T.tv_sec = static_cast<time_t>(At);
    T.tv_nsec = static_cast<long>((At - double(T.tv_sec)) * 1e9);
    while (!Stopped && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &T, nullptr) == EINTR) {
    }
}

int Spawn(int Argc, char** Argv)
{
    if (Argc < 5)
        Usage();
    const unsigned long Count = Number(Argv[2]);
    const double Interval = double(Number(Argv[3])) / 1000.0;
    char** Program = Argv + 4;

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Without SA_RESTART, so that a wait is cut short by the signal.
    struct sigaction Stop;
    std::memset(&Stop, 0, sizeof Stop);
    Stop.sa_handler = OnStop;
    sigemptyset(&Stop.sa_mask);
    sigaction(SIGTERM, &Stop, nullptr);
    sigaction(SIGINT, &Stop, nullptr);

    double CpuUs = 0;
    unsigned long Failed = 0;
    const double Start = Seconds(CLOCK_MONOTONIC);
    for (unsigned long Run = 0; Run < Count; ++Run) {
        if (Interval > 0)
            SleepUntil(Start + Interval * double(Run));
        if (Stopped)
            Fail("stopped");
        pid_t Child = 0;
        if (const int Error = posix_spawn(&Child, Program[0], &Actions, nullptr, Program, environ))
            Fail(std::string("cannot start ") + Program[0] + ": " + std::strerror(Error));
        int Status = 0;
        rusage Usage{};
        while (wait4(Child, &Status, 0, &Usage) < 0) {
            if (errno != EINTR)
                Fail(std::string("wait4: ") + std::strerror(errno));
            if (Stopped) {
                kill(Child, SIGTERM);
                waitpid(Child, nullptr, 0);
                Fail("stopped");
            }
        }
        CpuUs += Microseconds(Usage.ru_utime) + Microseconds(Usage.ru_stime);
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
            ++Failed;
    }
    if (Interval > 0)
        SleepUntil(Start + Interval * double(Count));
    if (Stopped)
        Fail("stopped");
    const double Span = Seconds(CLOCK_MONOTONIC) - Start;
    posix_spawn_file_actions_destroy(&Actions);
    std::printf("runs %lu\nfailed %lu\ncpu_us %.0f\nspan_s %.3f\n", Count, Failed, CpuUs, Span);
    return 0;
}

// The median of a few figures.
double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const std::size_t Mid = Values.size() / 2;
    return Values.size() % 2 ? Values[Mid] : (Values[Mid - 1] + Values[Mid]) / 2;
}

// CPU and wall seconds of Count calls of Read, which says whether it read.
template <typename F> std::pair<double, double> TimeReadings(unsigned long Count, F&& Read)
{
    const double Cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), Wall0 = Seconds(CLOCK_MONOTONIC);
    for (unsigned long N = 0; N < Count; ++N)
        if (!Read())
            Fail("a reading failed");
    return {Seconds(CLOCK_PROCESS_CPUTIME_ID) - Cpu0, Seconds(CLOCK_MONOTONIC) - Wall0};
}

int Poll(int Argc, char** Argv)
{
    QString Agent, Community, RouterIntf, Link;
    unsigned long Polls = 1000, Rounds = 7;
    for (int I = 2; I < Argc; ++I) {
        const std::string Option = Argv[I];
        if (I + 1 >= Argc)
            Usage();
        const char* Value = Argv[++I];
        if (Option == "--agent")
            Agent = QString::fromLocal8Bit(Value);
        else if (Option == "--community")
            Community = QString::fromLocal8Bit(Value);
        else if (Option == "--router-intf")
            RouterIntf = QString::fromLocal8Bit(Value);
        else if (Option == "--link")
            Link = QString::fromLocal8Bit(Value);
        else if (Option == "--polls")
            Polls = Number(Value);
        else if (Option == "--rounds")
            Rounds = Number(Value);
        else
            Usage();
    }
    if (Agent.isEmpty() || RouterIntf.isEmpty() || Link.isEmpty() || Polls == 0 || Rounds == 0)
        Usage();

    TSNMPAuthInfo Auth;
    Auth.Version = pvSNMPv2c;
    Auth.Community = Community;
    std::vector<double> SnmpCpu, SnmpWall, LinkCpu, LinkWall;
    try {
        TSNMPSession Session(Agent, Auth, 1000, 0);
        if (!Session.Counters(RouterIntf))
            Fail("the agent has no interface named " + RouterIntf.toStdString());
        TNetlinkLinkSource Source;
        TLinkInfo Info;
        if (!Source.ReadLink(Link, Info))
            Fail("no link named " + Link.toStdString());
        for (unsigned long Round = 0; Round < Rounds; ++Round) {
            const auto [Cpu, Wall] =
                TimeReadings(Polls, [&] { return Session.Counters(RouterIntf).has_value(); });
            SnmpCpu.push_back(Cpu);
            SnmpWall.push_back(Wall);
            const auto [LCpu, LWall] =
                TimeReadings(Polls, [&] { return Source.ReadLink(Link, Info); });
            LinkCpu.push_back(LCpu);
            LinkWall.push_back(LWall);
        }
    } catch (const ESNMPException& E) {
        Fail("SNMP: " + E.Message().toStdString());
    }

    const double Per = 1e9 / double(Polls);
    std::printf("polls %lu\nrounds %lu\nsnmp_cpu_ns %.0f\nsnmp_wall_ns %.0f\nnetlink_cpu_ns %.0f\n"
                "netlink_wall_ns %.0f\n",
                Polls, Rounds, Median(SnmpCpu) * Per, Median(SnmpWall) * Per, Median(LinkCpu) * Per,
                Median(LinkWall) * Per);
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 2)
        Usage();
    if (std::strcmp(Argv[1], "spawn") == 0)
        return Spawn(Argc, Argv);
    if (std::strcmp(Argv[1], "poll") == 0)
        return Poll(Argc, Argv);
    Usage();
}
