/* What the helper's eBPF programs and their loader share: the layout of
 * every map's keys and values. Plain C types only; included by the BPF
 * program (built with clang for the BPF target) and by C++. */
#ifndef TALLBEX_APP_TRAFFIC_SHARED_H
#define TALLBEX_APP_TRAFFIC_SHARED_H

#ifdef __cplusplus
#include <cstdint>
typedef std::uint8_t tbx_u8;
typedef std::uint16_t tbx_u16;
typedef std::uint32_t tbx_u32;
typedef std::uint64_t tbx_u64;
#else
typedef __u8 tbx_u8;
typedef __u16 tbx_u16;
typedef __u32 tbx_u32;
typedef __u64 tbx_u64;
#endif

#define TBX_MAX_OWNERS 16384     /* processes counted at once */
#define TBX_MAX_PREFIXES 65536   /* local prefixes in one trie */
#define TBX_MAX_CONNECTIONS 16384
#define TBX_EVENT_RING_BYTES (256 * 1024)

/* Who made a socket: kept with the socket itself (socket-local storage),
 * so it goes when the socket goes. A TCP socket also keeps whether its far
 * end is local, with the far end and the trie generation it was found for
 * (an accepted socket starts with a copy of its listener's storage, and a
 * socket may connect again after a failed try). */
struct tbx_owner {
    tbx_u32 tgid;
    tbx_u32 uid;
    tbx_u32 local_gen; /* the trie generation it was found with, 0: none */
    tbx_u32 local;     /* the far end is local */
    tbx_u32 remote[4]; /* the far end it was found for, as the socket has it */
};

/* The key of a process's bytes. Tgid 0: a socket whose maker is not known
 * (made before the programs were attached), counted for the socket's uid. */
struct tbx_owner_key {
    tbx_u32 tgid;
    tbx_u32 uid;
};

/* IP bytes in both directions, per CPU where the map is per CPU. */
struct tbx_bytes {
    tbx_u64 in;
    tbx_u64 out;
};

/* The totals since the programs were loaded, per CPU. */
struct tbx_totals {
    tbx_u64 world_in;
    tbx_u64 world_out;
    tbx_u64 local_in;
    tbx_u64 local_out;
    tbx_u64 blocked_packets;
};

/* Set by the helper; read by every packet. */
struct tbx_config {
    tbx_u32 trie;       /* which local trie is in force: 0 or 1 */
    tbx_u32 blocked;    /* drop everything but loopback */
    tbx_u32 track;      /* keep per-connection bytes */
    tbx_u32 generation; /* of the trie in force, counted from 1 */
};

/* A local prefix: the family byte (4 or 6) and then the address; the
 * prefix length counts the family byte's 8 bits too. */
struct tbx_lpm_key {
    tbx_u32 prefixlen;
    tbx_u8 data[17];
};

/* One connection's key, as the connections list keys it: TCP by both ends,
 * UDP by the local end alone (the remote fields zero). Ports in network
 * order, addresses as on the wire (IPv4 in the first four bytes). */
struct tbx_conn_key {
    tbx_u8 protocol; /* 6 or 17 */
    tbx_u8 family;   /* 4 or 6 */
    tbx_u16 local_port;
    tbx_u16 remote_port;
    tbx_u16 pad;
    tbx_u8 local_addr[16];
    tbx_u8 remote_addr[16];
};

/* The executable's path as the kernel reads it: its names from the file up
 * to the root, each ended by a NUL, the file's own name first. */
#define TBX_PATH_BYTES 1024 /* a power of two */
#define TBX_PATH_NAMES 32   /* names read at most */

/* A process made its first socket (or the first since its id was reused). */
struct tbx_event {
    tbx_u32 tgid;
    tbx_u32 uid;
    tbx_u64 start;     /* the process's start, to tell a reused id */
    tbx_u32 length;    /* bytes of names */
    tbx_u32 complete;  /* the names reach the root */
    char names[TBX_PATH_BYTES];
};

#endif
