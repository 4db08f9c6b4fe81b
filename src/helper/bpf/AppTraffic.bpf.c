/* The helper's eBPF programs, attached to a cgroup v2 (normally the root, so
 * every socket of the machine is seen):
 *
 *  - sock_create notes the process and user that made each IPv4 and IPv6
 *    socket, in storage that lives and dies with the socket (accepted
 *    sockets inherit their listener's), and tells the helper of each new
 *    process with its executable's path, read here: a program that ends a
 *    moment later is still named;
 *  - ingress and egress count every packet of every socket: local (loopback,
 *    an ignore range, a broadcast of this computer's subnets) or world, and
 *    world bytes per process and, on request, per connection; while blocking
 *    is on they drop everything but loopback.
 *
 * A byte is a byte of the IP packet (header included), as the interface
 * counters count it less the link header: a segmentation-offload packet
 * counts the headers of every segment it stands for. */

#include <linux/bpf.h>
#include <linux/in.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_core_read.h>

#include "AppTrafficShared.h"

char LICENSE[] SEC("license") = "Dual BSD/GPL";

struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
    __type(key, int);
    __type(value, struct tbx_owner);
} owners SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_HASH);
    __uint(max_entries, TBX_MAX_OWNERS);
    __type(key, struct tbx_owner_key);
    __type(value, struct tbx_bytes);
} app_bytes SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct tbx_totals);
} totals SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct tbx_config);
} config SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LPM_TRIE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TBX_MAX_PREFIXES);
    __type(key, struct tbx_lpm_key);
    __type(value, __u8);
} local0 SEC(".maps"), local1 SEC(".maps");


struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, TBX_EVENT_RING_BYTES);
} events SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_PERCPU_HASH);
    __uint(max_entries, TBX_MAX_CONNECTIONS);
    __type(key, struct tbx_conn_key);
    __type(value, struct tbx_bytes);
} connections SEC(".maps");

/* The processes already announced, with their start: one event per process. */
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, TBX_MAX_OWNERS);
    __type(key, __u32);
    __type(value, __u64);
} announced SEC(".maps");

#define LOOPBACK_IFINDEX 1

/* One 32-bit field of a socket, loaded at its own offset: the verifier
 * allows no pointer into a socket, which the compiler would otherwise make
 * for neighbouring fields. */
#define SOCK_U32(Sk, Field)                                                                    \
    ({                                                                                         \
        __u32 Value_;                                                                          \
        asm volatile("%0 = *(u32 *)(%1 + %2)"                                                  \
                     : "=r"(Value_)                                                            \
                     : "r"(Sk), "i"(__builtin_offsetof(struct bpf_sock, Field)));              \
        Value_;                                                                                \
    })

/* The few kernel fields the path is read from, found by name in the
 * running kernel's type information when the programs are loaded. */
struct qstr {
    const unsigned char *name;
} __attribute__((preserve_access_index));
struct dentry {
    struct dentry *d_parent;
    struct qstr d_name;
} __attribute__((preserve_access_index));
struct vfsmount {
    struct dentry *mnt_root;
} __attribute__((preserve_access_index));
struct mount {
    struct mount *mnt_parent;
    struct dentry *mnt_mountpoint;
    struct vfsmount mnt;
} __attribute__((preserve_access_index));
struct path {
    struct vfsmount *mnt;
    struct dentry *dentry;
} __attribute__((preserve_access_index));
struct file {
    struct path f_path;
} __attribute__((preserve_access_index));
struct mm_struct {
    struct file *exe_file;
} __attribute__((preserve_access_index));
struct task_struct {
    struct mm_struct *mm;
    struct task_struct *group_leader;
    __u64 start_boottime;
} __attribute__((preserve_access_index));

/* The executable's names, file first, up through every mount to the root. */
static __always_inline void read_path(struct tbx_event *Event)
{
    struct task_struct *Task = (struct task_struct *)bpf_get_current_task();
    struct file *Exe = BPF_CORE_READ(Task, mm, exe_file);
    if (!Exe)
        return;
    struct dentry *Dentry = BPF_CORE_READ(Exe, f_path.dentry);
    struct vfsmount *Vfs = BPF_CORE_READ(Exe, f_path.mnt);
    struct mount *Mount = (struct mount *)((char *)Vfs - bpf_core_field_offset(struct mount, mnt));
    __u32 Length = 0;
    for (int I = 0; I < TBX_PATH_NAMES; I++) {
        struct dentry *Root = BPF_CORE_READ(Mount, mnt.mnt_root);
        if (Dentry == Root) {
            struct mount *Parent = BPF_CORE_READ(Mount, mnt_parent);
            if (Parent == Mount) {
                Event->complete = 1;
                break;
            }
            Dentry = BPF_CORE_READ(Mount, mnt_mountpoint);
            Mount = Parent;
            continue;
        }
        struct dentry *Up = BPF_CORE_READ(Dentry, d_parent);
        if (Up == Dentry) {
            Event->complete = 1;
            break;
        }
        const unsigned char *Name = BPF_CORE_READ(Dentry, d_name.name);
        const __u32 At = Length & (TBX_PATH_BYTES - 1);
        const long Got = bpf_probe_read_kernel_str(&Event->names[At], TBX_PATH_BYTES - At, Name);
        if (Got <= 0 || Length + Got >= TBX_PATH_BYTES)
            break;
        Length += Got;
        Dentry = Up;
    }
    Event->length = Length;
}

SEC("cgroup/sock_create")
int tbx_sock_create(struct bpf_sock *sk)
{
    const __u64 PidTgid = bpf_get_current_pid_tgid();
    const __u32 Tgid = (__u32)(PidTgid >> 32);
    const __u32 Uid = (__u32)bpf_get_current_uid_gid();
    struct tbx_owner *Owner = bpf_sk_storage_get(&owners, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (Owner) {
        Owner->tgid = Tgid;
        Owner->uid = Uid;
        Owner->local_gen = 0;
    }
    /* The process's start: of its group leader, the clock /proc's stat reads. */
    struct task_struct *Task = (struct task_struct *)bpf_get_current_task();
    const __u64 Start = BPF_CORE_READ(Task, group_leader, start_boottime);
    const __u64 *Known = bpf_map_lookup_elem(&announced, &Tgid);
    if (Known && *Known == Start)
        return 1;
    bpf_map_update_elem(&announced, &Tgid, &Start, BPF_ANY);
    struct tbx_event *Event = bpf_ringbuf_reserve(&events, sizeof(struct tbx_event), 0);
    if (!Event)
        return 1;
    Event->tgid = Tgid;
    Event->uid = Uid;
    Event->start = Start;
    Event->length = 0;
    Event->complete = 0;
    read_path(Event);
    bpf_ringbuf_submit(Event, 0);
    return 1;
}

struct tbx_packet {
    __u8 family;
    __u8 protocol;
    __u16 local_port;
    __u16 remote_port;
    __u32 headers; /* IP and transport header bytes of one segment */
    __u8 local_addr[16];
    __u8 remote_addr[16];
};

/* Reads the IP header and the ports. 0 when the packet is not one to count. */
static __always_inline int parse(struct __sk_buff *Skb, int Egress, struct tbx_packet *P)
{
    __u8 First = 0;
    if (bpf_skb_load_bytes(Skb, 0, &First, 1) < 0)
        return 0;
    __u32 Transport = 0;
    if ((First >> 4) == 4) {
        struct {
            __u8 ver_ihl, tos;
            __u16 tot_len, id, frag_off;
            __u8 ttl, protocol;
            __u16 check;
            __u32 saddr, daddr;
        } Ip;
        if (bpf_skb_load_bytes(Skb, 0, &Ip, sizeof Ip) < 0)
            return 0;
        const __u32 Ihl = (Ip.ver_ihl & 0x0F) * 4;
        if (Ihl < 20)
            return 0;
        P->family = 4;
        P->protocol = Ip.protocol;
        __builtin_memcpy(P->local_addr, Egress ? &Ip.saddr : &Ip.daddr, 4);
        __builtin_memcpy(P->remote_addr, Egress ? &Ip.daddr : &Ip.saddr, 4);
        Transport = Ihl;
        /* Ports only in the first fragment. */
        if ((bpf_ntohs(Ip.frag_off) & 0x1FFF) != 0) {
            P->headers = Ihl;
            return 1;
        }
    } else if ((First >> 4) == 6) {
        struct {
            __u32 flow;
            __u16 payload_len;
            __u8 nexthdr, hop_limit;
            __u8 saddr[16], daddr[16];
        } Ip6;
        if (bpf_skb_load_bytes(Skb, 0, &Ip6, sizeof Ip6) < 0)
            return 0;
        P->family = 6;
        P->protocol = Ip6.nexthdr;
        __builtin_memcpy(P->local_addr, Egress ? Ip6.saddr : Ip6.daddr, 16);
        __builtin_memcpy(P->remote_addr, Egress ? Ip6.daddr : Ip6.saddr, 16);
        Transport = 40;
    } else {
        return 0;
    }
    P->headers = Transport;
    if (P->protocol == IPPROTO_TCP || P->protocol == IPPROTO_UDP) {
        struct {
            __u16 source, dest;
            __u32 seq, ack;
            __u8 doff;
        } Ports;
        const __u32 Want = P->protocol == IPPROTO_TCP ? sizeof Ports : 4;
        if (Want == sizeof Ports) {
            if (bpf_skb_load_bytes(Skb, Transport, &Ports, sizeof Ports) < 0)
                return 1;
            P->headers += (Ports.doff >> 4) * 4;
        } else {
            if (bpf_skb_load_bytes(Skb, Transport, &Ports, 4) < 0)
                return 1;
            P->headers += 8;
        }
        P->local_port = Egress ? Ports.source : Ports.dest;
        P->remote_port = Egress ? Ports.dest : Ports.source;
    }
    return 1;
}

static __always_inline int is_local(const struct tbx_config *Config, const struct tbx_packet *P)
{
    struct tbx_lpm_key Key = {};
    Key.prefixlen = P->family == 4 ? 8 + 32 : 8 + 128;
    Key.data[0] = P->family;
    __builtin_memcpy(&Key.data[1], P->remote_addr, 16);
    void *Trie = Config->trie ? (void *)&local1 : (void *)&local0;
    return bpf_map_lookup_elem(Trie, &Key) != 0;
}

static __always_inline void add_bytes(struct tbx_bytes *Bytes, int Egress, __u64 Length)
{
    if (Egress)
        Bytes->out += Length;
    else
        Bytes->in += Length;
}

/* The ends of a full TCP socket as the packet would give them; a socket's
 * fields are read one by one (the verifier allows no pointer into it). */
static __always_inline void socket_ends(const struct bpf_sock *Sk, const __u32 *Remote,
                                        struct tbx_packet *P)
{
    P->protocol = IPPROTO_TCP;
    P->local_port = bpf_htons((__u16)Sk->src_port);
    P->remote_port = (__u16)Sk->dst_port;
    __u32 Local[4] = {};
    if (Sk->family == 2 /* AF_INET */) {
        P->family = 4;
        Local[0] = Sk->src_ip4;
    } else {
        P->family = 6;
        Local[0] = SOCK_U32(Sk, src_ip6[0]);
        Local[1] = SOCK_U32(Sk, src_ip6[1]);
        Local[2] = SOCK_U32(Sk, src_ip6[2]);
        Local[3] = SOCK_U32(Sk, src_ip6[3]);
    }
    __builtin_memcpy(P->local_addr, Local, 16);
    __builtin_memcpy(P->remote_addr, Remote, 16);
}

static __always_inline int account(struct __sk_buff *Skb, int Egress)
{
    if (Skb->ifindex == LOOPBACK_IFINDEX)
        return 1;
    const __u32 Zero = 0;
    const struct tbx_config *Config = bpf_map_lookup_elem(&config, &Zero);
    struct tbx_totals *Totals = bpf_map_lookup_elem(&totals, &Zero);
    if (!Config || !Totals)
        return 1;

    struct bpf_sock *Sk = Skb->sk;
    if (Sk)
        Sk = bpf_sk_fullsock(Sk);
    struct tbx_owner *Owner = Sk ? bpf_sk_storage_get(&owners, Sk, 0, 0) : 0;
    /* A TCP socket past listening has one far end: whether it is local is
     * looked up once per far end and trie, not per packet. */
    const int Connected = Sk && Sk->protocol == IPPROTO_TCP && Sk->state != BPF_TCP_LISTEN &&
                          (Sk->family == 2 || Sk->family == 10);
    __u32 Remote[4] = {};
    if (Connected) {
        if (Sk->family == 2) {
            Remote[0] = Sk->dst_ip4;
        } else {
            Remote[0] = SOCK_U32(Sk, dst_ip6[0]);
            Remote[1] = SOCK_U32(Sk, dst_ip6[1]);
            Remote[2] = SOCK_U32(Sk, dst_ip6[2]);
            Remote[3] = SOCK_U32(Sk, dst_ip6[3]);
        }
    }
    struct tbx_packet P = {};
    int Parsed = 0;
    int Local;
    if (Connected && Owner && Owner->local_gen == Config->generation &&
        Owner->remote[0] == Remote[0] && Owner->remote[1] == Remote[1] &&
        Owner->remote[2] == Remote[2] && Owner->remote[3] == Remote[3]) {
        Local = Owner->local;
    } else {
        if (!parse(Skb, Egress, &P))
            return Config->blocked ? 0 : 1;
        Parsed = 1;
        Local = is_local(Config, &P);
        if (Connected && Owner) {
            Owner->local = Local;
            Owner->local_gen = Config->generation;
            __builtin_memcpy(Owner->remote, Remote, sizeof Remote);
        }
    }

    if (Config->blocked) {
        /* Loopback addresses on another link are never blocked either. */
        if (!Parsed && !parse(Skb, Egress, &P))
            return 0;
        Parsed = 1;
        if (!(P.family == 4 && P.remote_addr[0] == 127)) {
            Totals->blocked_packets += 1;
            return 0;
        }
    }
    __u64 Length = Skb->len;
    if (Skb->gso_segs > 1) {
        if (!Parsed)
            Parsed = parse(Skb, Egress, &P);
        Length += (__u64)(Skb->gso_segs - 1) * P.headers;
    }
    if (Local) {
        if (Egress)
            Totals->local_out += Length;
        else
            Totals->local_in += Length;
        return 1;
    }
    if (Egress)
        Totals->world_out += Length;
    else
        Totals->world_in += Length;

    struct tbx_owner_key Key = {};
    if (Owner) {
        Key.tgid = Owner->tgid;
        Key.uid = Owner->uid;
    } else if (Sk) {
        Key.uid = bpf_get_socket_uid(Skb);
    }
    struct tbx_bytes *Bytes = bpf_map_lookup_elem(&app_bytes, &Key);
    if (!Bytes) {
        const struct tbx_bytes Nothing = {};
        bpf_map_update_elem(&app_bytes, &Key, &Nothing, BPF_NOEXIST);
        Bytes = bpf_map_lookup_elem(&app_bytes, &Key);
        if (!Bytes) {
            /* A full table: the entry the helper keeps for this case. */
            const struct tbx_owner_key Spare = {};
            Bytes = bpf_map_lookup_elem(&app_bytes, &Spare);
        }
    }
    if (Bytes)
        add_bytes(Bytes, Egress, Length);

    if (!Config->track)
        return 1;
    /* A TCP socket's connection by the socket's own ends, as the socket
     * table lists it (a dual-stack socket's IPv4 peer as a mapped address). */
    if (Connected)
        socket_ends(Sk, Remote, &P);
    else if (!Parsed && !parse(Skb, Egress, &P))
        return 1;
    if (P.protocol == IPPROTO_TCP || P.protocol == IPPROTO_UDP) {
        struct tbx_conn_key Conn = {};
        Conn.protocol = P.protocol;
        Conn.family = P.family;
        Conn.local_port = P.local_port;
        __builtin_memcpy(Conn.local_addr, P.local_addr, 16);
        if (P.protocol == IPPROTO_TCP) {
            Conn.remote_port = P.remote_port;
            __builtin_memcpy(Conn.remote_addr, P.remote_addr, 16);
        }
        struct tbx_bytes *Per = bpf_map_lookup_elem(&connections, &Conn);
        if (!Per) {
            const struct tbx_bytes Nothing = {};
            bpf_map_update_elem(&connections, &Conn, &Nothing, BPF_NOEXIST);
            Per = bpf_map_lookup_elem(&connections, &Conn);
        }
        if (Per)
            add_bytes(Per, Egress, Length);
    }
    return 1;
}

SEC("cgroup_skb/ingress")
int tbx_ingress(struct __sk_buff *Skb)
{
    return account(Skb, 0);
}

SEC("cgroup_skb/egress")
int tbx_egress(struct __sk_buff *Skb)
{
    return account(Skb, 1);
}
