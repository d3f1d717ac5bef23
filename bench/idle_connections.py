#!/usr/bin/env python3
"""Holds many idle TCP connections open to one loopback port.

Used by bench/load.sh to show what idle clients cost the firewall: each
connection is opened and then left silent, the way a browser keeps spare
connections to a site. The connections are opened in batches; once they
are all established the program prints one line,

    ready OPENED FAILED

and holds them. On SIGUSR1 (or after --hold seconds) it checks which of them
the server has closed meanwhile, prints

    open STILL_OPEN of OPENED

closes everything and exits. SIGTERM and SIGINT close everything at once.
Only loopback addresses are accepted. The standard library is all it uses.

With --send FILE each connection sends the file's bytes once it is open
(a request head and the first part of its body: a slow upload) before it
falls silent; "ready" is printed once every one has sent them. With
--sources N the connections come from N loopback source addresses in turn
(127.0.0.2 and up), as clients of several addresses would.
"""

import argparse
import errno
import ipaddress
import resource
import select
import signal
import socket
import sys
import time


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(needed, soft)), hard))
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    return soft


def open_connections(host, port, count, batch, deadline, sources=0):
    """Opens count connections, at most batch of them in flight. Returns the
    list of connected sockets and the number of connects that failed."""
    done = []
    failed = 0
    poller = select.epoll()
    pending = {}
    started = 0
    while (started < count or pending) and time.monotonic() < deadline:
        while started < count and len(pending) < batch:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if sources > 0:
                s.bind((f"127.0.0.{2 + started % sources}", 0))
            s.setblocking(False)
            result = s.connect_ex((host, port))
            started += 1
            if result not in (0, errno.EINPROGRESS):
                s.close()
                failed += 1
                continue
            pending[s.fileno()] = s
            poller.register(s.fileno(), select.EPOLLOUT)
        for fd, _ in poller.poll(0.5):
            s = pending.pop(fd)
            poller.unregister(fd)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                done.append(s)
            else:
                s.close()
                failed += 1
    for s in pending.values():
        s.close()
        failed += 1
    poller.close()
    return done, failed


def still_open(sockets):
    """Counts the sockets the server has not closed: nothing readable, or
    readable bytes rather than an end of stream or an error."""
    poller = select.epoll()
    for s in sockets:
        poller.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
    closed = set()
    for fd, events in poller.poll(0, len(sockets) + 1):
        if events & (select.EPOLLRDHUP | select.EPOLLHUP | select.EPOLLERR):
            closed.add(fd)
    poller.close()
    return len(sockets) - len(closed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--batch", type=int, default=1000, help="connects in flight at once")
    parser.add_argument("--hold", type=float, default=120.0, help="longest time to hold them, seconds")
    parser.add_argument("--open-timeout", type=float, default=60.0)
    parser.add_argument("--send", help="bytes each connection sends once open, from this file")
    parser.add_argument("--sources", type=int, default=0, help="loopback source addresses to spread over")
    args = parser.parse_args()
    if not 0 <= args.sources <= 250:
        print("idle_connections: --sources must be 0 to 250", file=sys.stderr)
        return 2

    if not ipaddress.ip_address(args.host).is_loopback:
        print("idle_connections: only loopback addresses are allowed", file=sys.stderr)
        return 2
    limit = raise_descriptor_limit(args.count + 64)
    if limit < args.count + 16:
        print(f"idle_connections: the descriptor limit {limit} is too low for {args.count}", file=sys.stderr)
        return 2

    checking = []
    stopping = []
    signal.signal(signal.SIGUSR1, lambda *_: checking.append(1))
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))

    sockets, failed = open_connections(args.host, args.port, args.count, args.batch,
                                       time.monotonic() + args.open_timeout, args.sources)
    if args.send:
        with open(args.send, "rb") as f:
            data = f.read()
        for s in sockets:
            s.setblocking(True)
            s.settimeout(5)
            try:
                s.sendall(data)
            except OSError:
                failed += 1
    print(f"ready {len(sockets)} {failed}", flush=True)

    end = time.monotonic() + args.hold
    while not checking and not stopping and time.monotonic() < end:
        time.sleep(0.2)
    if not stopping:
        print(f"open {still_open(sockets)} of {len(sockets)}", flush=True)
    for s in sockets:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
