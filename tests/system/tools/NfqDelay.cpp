// Holds every packet of an NFQUEUE queue for a fixed time before letting it
// go: a fixed delay on a link, for tests on kernels without netem.
//
//   tallbex-test-nfq-delay QUEUE MILLISECONDS
//
// Prints "READY" once bound; runs until killed.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <sys/socket.h>

namespace {

long DelayNs;

void Wait(const struct timespec* Until)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, Until, nullptr) != 0)
        ;
}

int Packet(struct nfq_q_handle* Queue, struct nfgenmsg* Message, struct nfq_data* Data,
           void* Arrival)
{
    (void)Message;
    struct nfqnl_msg_packet_hdr* Header = nfq_get_msg_packet_hdr(Data);
    if (!Header)
        return 0;
    struct timespec Until = *static_cast<const timespec*>(Arrival);
    Until.tv_nsec += DelayNs % 1000000000L;
    Until.tv_sec += DelayNs / 1000000000L + Until.tv_nsec / 1000000000L;
    Until.tv_nsec %= 1000000000L;
    Wait(&Until);
    return nfq_set_verdict(Queue, ntohl(Header->packet_id), NF_ACCEPT, 0, nullptr);
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc != 3) {
        fprintf(stderr, "usage: %s QUEUE MILLISECONDS\n", Argv[0]);
        return 2;
    }
    DelayNs = atol(Argv[2]) * 1000000L;
    struct timespec Arrival;
    struct nfq_handle* Handle = nfq_open();
    if (!Handle) {
        perror("nfq_open");
        return 1;
    }
    struct nfq_q_handle* Queue =
        nfq_create_queue(Handle, static_cast<u_int16_t>(std::atoi(Argv[1])), &Packet, &Arrival);
    if (!Queue || nfq_set_mode(Queue, NFQNL_COPY_META, 0) < 0) {
        perror("nfq_create_queue");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    char Buffer[65536];
    for (;;) {
        const ssize_t Size = recv(nfq_fd(Handle), Buffer, sizeof Buffer, 0);
        if (Size < 0)
            continue;
        clock_gettime(CLOCK_MONOTONIC, &Arrival);
        nfq_handle_packet(Handle, Buffer, static_cast<int>(Size));
    }
}
