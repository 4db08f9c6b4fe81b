#!/usr/bin/env python3
"""A computer of the LAN synchronisation for the tests, written from the
message format alone (SyncProtocol.h): its own encoder and decoder, Python's
sqlite3 module for the table it serves.

  SyncPeer.py serve --db FILE --name NAME [--port P] [--whole-only]
                    [--announce ADDRESS]
      Serves the usage table of FILE, read anew for each request: the whole
      table for command 0; for command 1 the rows from its hour on and the
      sums of the older rows, or (--whole-only) the connection closed without
      an answer, as a computer does that knows only the whole table. With
      --announce, sends its name to ADDRESS (UDP, the same port) once a
      second. Prints "ready" once it listens, "request C [H]" for each
      request read. Lines on its input change how it answers from then on,
      each acknowledged with a line "ok ...":
        mode M [ARG]  good, huge, truncated, garbage, text, name N, hour99,
                      trailing, silent, half (sends half of a large answer,
                      prints "half", then waits to be killed)
        count         prints "connections N": connections since the last mode
  SyncPeer.py pull --host ADDRESS [--port P] [--command 0|1] [--from-hour H]
      Asks once and prints "name NAME", each row "user|day|hour|in|out|dial"
      in the order of the key, and for command 1 "older ROWS IN OUT".
  SyncPeer.py client --host ADDRESS [--port P] --mode huge|idle|flood
      A client that misbehaves: a request announcing 4 GiB, a connection that
      never sends, or 70 connections at once that never send while one good
      request (command 0) is made beside them. Exits 0 when the server closed
      the bad connections and (flood) answered the good one; prints
      "closed" / "answered ROWS".
"""

import argparse
import random
import socket
import sqlite3
import struct
import sys
import threading
import time

PORT = 8703


def out(line):
    sys.stdout.buffer.write((line + "\n").encode("utf-8"))
    sys.stdout.buffer.flush()


# --- The value stream ------------------------------------------------------


def integer(value):
    for tag, fmt, low, high in ((0x02, "<b", -(1 << 7), 1 << 7),
                                (0x03, "<h", -(1 << 15), 1 << 15),
                                (0x04, "<i", -(1 << 31), 1 << 31)):
        if low <= value < high:
            return bytes([tag]) + struct.pack(fmt, value)
    return b"\x13" + struct.pack("<q", value)


def string(text):
    if text and all(ord(c) < 0x80 for c in text):
        data = text.encode("ascii")
        if len(data) < 256:
            return bytes([0x06, len(data)]) + data
        return b"\x0c" + struct.pack("<I", len(data)) + data
    utf8 = text.encode("utf-8")
    if text and len(utf8) < 2 * len(text):
        return b"\x14" + struct.pack("<I", len(utf8)) + utf8
    units = text.encode("utf-16-le")
    return b"\x12" + struct.pack("<I", len(units) // 2) + units


def answer(name, rows, older=None):
    body = bytearray(b"TPF0" + string(name) + b"\x01")
    for user, day, hour, data_in, data_out, dial in rows:
        body += string(user) + integer(day) + integer(hour)
        body += integer(data_in) + integer(data_out) + integer(dial)
    body += b"\x00"
    if older is not None:
        body += b"".join(integer(v) for v in older)
    return bytes(body)


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("the message ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def integer(self):
        tag = self.take(1)[0]
        fmt = {0x02: "<b", 0x03: "<h", 0x04: "<i", 0x13: "<q"}.get(tag)
        if fmt is None:
            raise ValueError("tag 0x%02x where an integer should be" % tag)
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]

    def string(self):
        tag = self.take(1)[0]
        if tag == 0x06:
            return self.take(self.take(1)[0]).decode("ascii")
        if tag in (0x0C, 0x14):
            n = struct.unpack("<I", self.take(4))[0]
            return self.take(n).decode("ascii" if tag == 0x0C else "utf-8")
        if tag == 0x12:
            n = struct.unpack("<I", self.take(4))[0]
            return self.take(2 * n).decode("utf-16-le")
        raise ValueError("tag 0x%02x where a string should be" % tag)


def read_answer(payload, with_older):
    r = Reader(payload)
    if r.take(4) != b"TPF0":
        raise ValueError("no signature")
    name = r.string()
    if r.take(1) != b"\x01":
        raise ValueError("no list")
    rows = []
    while r.data[r.pos:r.pos + 1] != b"\x00":
        rows.append((r.string(), r.integer(), r.integer(), r.integer(), r.integer(),
                     r.integer()))
    r.take(1)
    older = (r.integer(), r.integer(), r.integer()) if with_older else None
    if r.pos != len(r.data):
        raise ValueError("bytes after the end")
    return name, rows, older


def receive(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(n - len(data), 1 << 16))
        if not chunk:
            return bytes(data)
        data += chunk
    return bytes(data)


def receive_frame(sock):
    head = receive(sock, 4)
    if len(head) < 4:
        return None
    length = struct.unpack("<I", head)[0]
    payload = receive(sock, length)
    return payload if len(payload) == length else None


def request(command, from_hour=0):
    body = struct.pack("<i", command)
    if command == 1:
        body += struct.pack("<i", from_hour)
    return frame(body)


# --- The server --------------------------------------------------------------


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.mode, self.arg, self.connections = "good", None, 0

    def rows(self, from_hour=None):
        db = sqlite3.connect("file:%s?mode=ro" % self.args.db, uri=True)
        try:
            where = "" if from_hour is None else " WHERE DAY * 24 + HOUR >= %d" % from_hour
            rows = db.execute("SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION "
                              "FROM usage" + where).fetchall()
            older = None
            if from_hour is not None:
                older = db.execute("SELECT COUNT(*), TOTAL(DATA_IN), TOTAL(DATA_OUT) FROM usage "
                                   "WHERE DAY * 24 + HOUR < ?", (from_hour,)).fetchone()
                older = tuple(int(v) for v in older)
            return rows, older
        finally:
            db.close()

    def handle(self, conn):
        with conn:
            with self.lock:
                mode, arg = self.mode, self.arg
                self.connections += 1
            req = receive_frame(conn)
            if req is None or len(req) < 4:
                return
            command = struct.unpack("<i", req[:4])[0]
            from_hour = struct.unpack("<i", req[4:8])[0] if command == 1 and len(req) >= 8 else 0
            out("request %d" % command + (" %d" % from_hour if command == 1 else ""))
            if command not in (0, 1) or (command == 1 and self.args.whole_only):
                return  # closed without an answer
            rows, older = self.rows(from_hour if command == 1 else None)
            name = self.args.name
            if mode == "good":
                conn.sendall(frame(answer(name, rows, older)))
            elif mode == "name":
                conn.sendall(frame(answer(arg, rows, older)))
            elif mode == "huge":
                conn.sendall(struct.pack("<I", 0xFFFFFFF0) + b"\x00" * 4096)
                self.hold(conn)
            elif mode == "truncated":
                # A whole message whose value stream stops inside a row.
                payload = answer(name, rows, older)
                conn.sendall(frame(payload[:len(payload) // 2]))
            elif mode == "garbage":
                noise = random.Random(7).randbytes(5000)
                conn.sendall(frame(b"TPF0" + string(name) + b"\x01" + noise))
            elif mode == "text":
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")
            elif mode == "hour99":
                bad = list(rows)
                bad.insert(len(bad) // 2, (bad[0][0], bad[0][1], 99, 1, 1, 0))
                conn.sendall(frame(answer(name, bad, older)))
            elif mode == "trailing":
                conn.sendall(frame(answer(name, rows, older) + b"\x02\x00"))
            elif mode == "silent":
                self.hold(conn)
            elif mode == "half":
                payload = self.big
                conn.sendall(struct.pack("<I", len(payload)) + payload[:len(payload) // 2])
                out("half")
                time.sleep(3600)

    @staticmethod
    def hold(conn):
        # Until the other side gives up.
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass

    def commands(self):
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            if words[0] == "mode":
                if words[1] == "half":
                    # A large answer with rows that are not this computer's,
                    # made before it is asked for.
                    big = self.rows()[0] + [("intruder", 40000 + i // 24, i % 24, 1 << 33, 5, 0)
                                            for i in range(300000)]
                    self.big = answer(self.args.name, big)
                with self.lock:
                    self.mode = words[1]
                    self.arg = " ".join(words[2:]) or None
                    self.connections = 0
                out("ok mode %s" % words[1])
            elif words[0] == "count":
                with self.lock:
                    out("ok connections %d" % self.connections)

    def announce(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        while True:
            sock.sendto(self.args.name.encode("utf-16-le"), (self.args.announce, self.args.port))
            time.sleep(1)

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("0.0.0.0", self.args.port))
        listener.listen(16)
        threading.Thread(target=self.commands, daemon=True).start()
        if self.args.announce:
            threading.Thread(target=self.announce, daemon=True).start()
        out("ready")
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()


# --- The clients -------------------------------------------------------------


def pull(args):
    with socket.create_connection((args.host, args.port), timeout=30) as sock:
        sock.sendall(request(args.command, args.from_hour))
        payload = receive_frame(sock)
    if payload is None:
        out("no answer")
        return 1
    name, rows, older = read_answer(payload, args.command == 1)
    out("name " + name)
    # The key's order, as SQLite's binary collation has it (UTF-8 bytes).
    for row in sorted(rows, key=lambda r: (r[0].encode("utf-8"), r[1], r[2])):
        out("|".join(str(v) for v in row))
    if older is not None:
        out("older %d %d %d" % older)
    return 0


def closed_by_server(sock, within):
    sock.settimeout(within)
    try:
        while sock.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def client(args):
    if args.mode == "huge":
        sock = socket.create_connection((args.host, args.port), timeout=30)
        sock.sendall(struct.pack("<I", 0xFFFFFFFF) + b"\x00" * 16)
        ok = closed_by_server(sock, 30)
    elif args.mode == "idle":
        sock = socket.create_connection((args.host, args.port), timeout=30)
        ok = closed_by_server(sock, 60)
    else:
        idle = [socket.create_connection((args.host, args.port), timeout=60) for _ in range(70)]
        with socket.create_connection((args.host, args.port), timeout=60) as sock:
            sock.sendall(request(0))
            payload = receive_frame(sock)
        if payload is None:
            out("no answer")
            return 1
        out("answered %d" % len(read_answer(payload, False)[1]))
        ok = all(closed_by_server(s, 60) for s in idle)
    out("closed" if ok else "still open")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--db", required=True)
    s.add_argument("--name", required=True)
    s.add_argument("--port", type=int, default=PORT)
    s.add_argument("--whole-only", action="store_true")
    s.add_argument("--announce")
    p = sub.add_parser("pull")
    p.add_argument("--host", required=True)
    p.add_argument("--port", type=int, default=PORT)
    p.add_argument("--command", type=int, default=0)
    p.add_argument("--from-hour", type=int, default=0)
    c = sub.add_parser("client")
    c.add_argument("--host", required=True)
    c.add_argument("--port", type=int, default=PORT)
    c.add_argument("--mode", required=True, choices=("huge", "idle", "flood"))
    args = parser.parse_args()
    if args.what == "serve":
        Server(args).run()
        return 0
    return pull(args) if args.what == "pull" else client(args)


if __name__ == "__main__":
    sys.exit(main())
