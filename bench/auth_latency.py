#!/usr/bin/env python3
"""What wrong passwords against a slow hash cost everyone else.

Starts a small backend and bastivod on loopback with site-wide Basic
authentication against a password file whose user "good" has a cost-12
bcrypt secret (made with htpasswd). Then, for --seconds, --attackers
clients each send requests with a wrong password for "good" as fast as they
are answered (every one of them needs a full bcrypt hash), while one more
client sends requests with the right password, one at a time on a kept-alive
connection: after its first request that answer comes from the cache of
verified credentials. It prints the latency of that client's requests:

    authenticated requests N: p50 X ms, p99 Y ms, max Z ms
    wrong-password answers M (401)

Only loopback is used, everything stops by itself, and only the processes
this script started are signalled. The standard library is all it uses.

    bench/auth_latency.py [--bastivod build/release/service/bastivod]
                          [--seconds 10] [--attackers 16] [--cost 12]
"""

import argparse
import base64
import os
import socket
import subprocess
import sys
import threading
import time

from loopback import HOST, FirewallRun, Responses


def request(user, password):
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    return f"GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic {token}\r\n\r\n".encode()


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bastivod", default=os.path.join(top, "build/release/service/bastivod"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--attackers", type=int, default=16)
    parser.add_argument("--cost", type=int, default=12)
    args = parser.parse_args()
    if not (0 < args.seconds <= 120 and 0 <= args.attackers <= 256):
        sys.exit("auth_latency.py: --seconds 0 to 120, --attackers 0 to 256")

    with FirewallRun(args.bastivod, "bastivo-auth-") as run:
        line = subprocess.run(["htpasswd", "-nbBC", str(args.cost), "good", "right"], check=True,
                              capture_output=True, text=True).stdout.strip()
        run.write("auth/passwd", line + "\n")
        run.write("config.xml", run.config_xml(
            "auth", ' <authentication status="valid"><file name="passwd"/></authentication>\n'))
        run.start()

        # The right password once, so that its answer is cached from then on.
        good = socket.create_connection((HOST, run.listen_port), timeout=30)
        answers = Responses(good)
        good.sendall(request("good", "right"))
        if answers.status() != 200:
            sys.exit("auth_latency.py: the right password was not accepted")

        stop = time.monotonic() + args.seconds
        refused = [0]
        lock = threading.Lock()

        def attacker(n):
            while time.monotonic() < stop:
                try:
                    with socket.create_connection((HOST, run.listen_port), timeout=30) as s:
                        s.sendall(request("good", f"wrong{n}"))
                        if Responses(s).status() == 401:
                            with lock:
                                refused[0] += 1
                except OSError:
                    time.sleep(0.01)

        threads = [threading.Thread(target=attacker, args=(n,)) for n in range(args.attackers)]
        for t in threads:
            t.start()
        time.sleep(0.5)  # the attackers' hashes are under way
        latencies = []
        while time.monotonic() < stop:
            began = time.perf_counter()
            good.sendall(request("good", "right"))
            if answers.status() != 200:
                sys.exit("auth_latency.py: the authenticated request failed")
            latencies.append((time.perf_counter() - began) * 1000)
            time.sleep(0.01)
        for t in threads:
            t.join()
        good.close()
        latencies.sort()

        def pick(q):
            return latencies[min(len(latencies) - 1, int(q * len(latencies)))]

        print(f"authenticated requests {len(latencies)}: p50 {pick(0.5):.1f} ms, p99 {pick(0.99):.1f} ms, "
              f"max {latencies[-1]:.1f} ms")
        print(f"wrong-password answers {refused[0]} (401)")


if __name__ == "__main__":
    main()
