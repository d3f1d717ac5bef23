#!/usr/bin/env python3
"""What half-open TLS handshakes cost the firewall in memory.

Starts bastivod with TLS on port 443 inside a network namespace of its own
(re-running itself under `unshare -rn` when it is not root of one already),
opens --count connections from several loopback addresses, sends on each
nothing but a ClientHello, waits until the firewall has answered every one of
them (so it holds the handshake state), and reads the program's resident
memory (VmRSS of /proc/PID/status) before, while they are open, and after they
were closed. Prints one line per figure:

    baseline KB
    open KB (+DELTA KB, PER bytes each over COUNT connections)
    closed KB (+DELTA KB over the baseline)

With --tls12 the ClientHellos offer TLS 1.2 only, which cannot be asked to
retry with a cookie: the figures then show what max_tls_handshakes bounds.
Set it with --site-attributes 'max_tls_handshakes="N"'.

Loopback only, bounded in count and time; the program it starts is stopped by
its PID. Needs openssl (for the certificate) and unshare.
"""

import argparse
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def in_own_namespace():
    return os.environ.get("BASTIVO_NETNS") == "1"


def reexec_in_namespace():
    unshare = shutil.which("unshare")
    if unshare is None:
        sys.exit("tls_handshake_memory: needs unshare (util-linux)")
    env = dict(os.environ, BASTIVO_NETNS="1")
    script = "ip link set lo up && exec \"$0\" \"$@\""
    return subprocess.call([unshare, "-rn", "sh", "-c", script, sys.executable, os.path.abspath(__file__)]
                           + sys.argv[1:], env=env)


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def write_config(base, backend_port, ttl, extra_site):
    os.makedirs(os.path.join(base, "ssl"))
    os.makedirs(os.path.join(base, "logfiles", "access"))
    os.makedirs(os.path.join(base, "logfiles", "attack"))
    os.makedirs(os.path.join(base, "auth"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", os.path.join(base, "ssl", "server.key"), "-out",
                    os.path.join(base, "ssl", "server.crt"), "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    with open(os.path.join(base, "config.xml"), "w") as f:
        f.write(f"""<?xml version="1.0"?>
<site name="memory" url="localhost" ip="127.0.0.1" port="{backend_port}" listen_port="443" start_count="1"
      ttl="{ttl}" ssl="enable"{extra_site}>
 <ssl>
  <file type="server certificate" name="server.crt"/>
  <file type="server key" name="server.key"/>
 </ssl>
 <policy type="static">
  <filter type="method"><rule name="GET" status="valid"/></filter>
 </policy>
 <log>
  <file type="access" name=" " enable="0"/>
  <file type="attack" name=" " enable="0"/>
 </log>
</site>
""")


def client_hello(context):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        session.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def open_half_handshakes(count, sources, deadline, tls12):
    """Connects count sockets spread over the source addresses and sends a
    ClientHello on each. Returns the sockets."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if tls12:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    sockets = []
    for i in range(count):
        if time.monotonic() > deadline:
            break
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((sources[i % len(sources)], 0))
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", 443))
            s.sendall(client_hello(context))
        except OSError:
            s.close()
            continue
        s.setblocking(False)
        sockets.append(s)
    return sockets


def wait_answered(sockets, deadline):
    """Waits until every socket has received the server's first flight (read
    and dropped). Returns how many did."""
    poller = select.epoll()
    waiting = {}
    for s in sockets:
        poller.register(s.fileno(), select.EPOLLIN)
        waiting[s.fileno()] = s
    answered = 0
    while waiting and time.monotonic() < deadline:
        for fd, _ in poller.poll(0.5):
            s = waiting.pop(fd)
            poller.unregister(fd)
            try:
                if s.recv(65536):
                    answered += 1
            except OSError:
                pass
    poller.close()
    return answered


def count_open(sockets):
    """How many of the sockets the firewall has not closed."""
    still = 0
    for s in sockets:
        try:
            still += 0 if s.recv(65536) == b"" else 1
        except BlockingIOError:
            still += 1
        except OSError:
            pass
    return still


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bastivod", default=os.path.join(TOP, "build", "release", "service", "bastivod"))
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--sources", type=int, default=16, help="loopback source addresses to spread them over")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds to wait after the closes")
    parser.add_argument("--site-attributes", default="", help="more attributes for <site>, written as given")
    parser.add_argument("--tls12", action="store_true", help="ClientHellos that offer TLS 1.2 only")
    args = parser.parse_args()
    if not 1 <= args.count <= 20000 or not 1 <= args.sources <= 250:
        sys.exit("tls_handshake_memory: --count 1..20000, --sources 1..250")
    if not in_own_namespace():
        return reexec_in_namespace()

    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.count + 256)), hard))

    base = tempfile.mkdtemp(prefix="tls-memory-")
    process = None
    try:
        backend = socket.socket()
        backend.bind(("127.0.0.1", 0))
        backend.listen(16)
        extra = " " + args.site_attributes if args.site_attributes else ""
        write_config(base, backend.getsockname()[1], 600, extra)
        process = subprocess.Popen([args.bastivod, "--base-dir", base], stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(base, "stderr.txt"), "w"),
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                         (min(hard, args.count + 1024), hard)))
        start = time.monotonic()
        while True:
            if process.poll() is not None:
                sys.exit("tls_handshake_memory: bastivod ended: " + open(os.path.join(base, "stderr.txt")).read())
            try:
                socket.create_connection(("127.0.0.1", 443), timeout=1).close()
                break
            except OSError:
                if time.monotonic() - start > 10:
                    sys.exit("tls_handshake_memory: bastivod does not listen on 443")
                time.sleep(0.1)
        time.sleep(0.5)
        baseline = rss_kb(process.pid)
        sources = [f"127.0.1.{i + 1}" for i in range(args.sources)]
        sockets = open_half_handshakes(args.count, sources, time.monotonic() + 120, args.tls12)
        answered = wait_answered(sockets, time.monotonic() + 30)
        time.sleep(0.5)
        opened = rss_kb(process.pid)
        still_open = count_open(sockets)
        for s in sockets:
            s.close()
        time.sleep(args.settle)
        closed = rss_kb(process.pid)
        n = len(sockets)
        print(f"baseline {baseline} KB")
        print(f"open {opened} KB (+{opened - baseline} KB, {(opened - baseline) * 1024 // max(n, 1)} bytes each"
              f" over {n} connections, {answered} answered, {still_open} still open)")
        print(f"closed {closed} KB (+{closed - baseline} KB over the baseline)")
        return 0
    finally:
        if process is not None and process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
