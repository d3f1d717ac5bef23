#!/usr/bin/env python3
"""How long learning takes as the site profile grows.

Starts a small backend and bastivod on loopback with the trusted address
127.0.0.1 and static and dynamic learning on, then sends --count requests
for new URLs (half of them with a query, so both profile lists grow) one
after another on one kept-alive connection, and prints the time of each
tenth and of the whole run:

    learned 10000 URLs in X s (per 1000: a b c ...)

followed by the entries the profile file holds after the stop. Only
loopback is used, everything stops by itself, and only the processes this
script started are signalled. The standard library is all it uses.

    bench/learning_load.py [--bastivod build/release/service/bastivod] [--count 10000] [--baseline]
"""

import argparse
import os
import socket
import sys
import time

from loopback import HOST, FirewallRun, Responses


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bastivod", default=os.path.join(top, "build/release/service/bastivod"))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--baseline", action="store_true",
                        help="learning switched off: the same requests, for what the rest of the road costs")
    args = parser.parse_args()
    if not 10 <= args.count <= 100000:
        sys.exit("learning_load.py: --count 10 to 100000")

    lrn = 0 if args.baseline else 1
    with FirewallRun(args.bastivod, "bastivo-learn-") as run:
        run.write("config.xml", run.config_xml(
            "learn", f' <policy type="dynamic" static_lrn_enable="{lrn}" dynamic_lrn_enable="{lrn}" static_enable="0"'
            ' dynamic_enable="0"><trust ip="127.0.0.1"/><file name="profile.xml"/></policy>\n'
            ' <authentication status="invalid"/>\n'))
        run.start()
        # Pipelined in batches, so that the client's own turn-around does not
        # hide what the firewall spends.
        s = socket.create_connection((HOST, run.listen_port), timeout=60)
        responses = Responses(s)
        began = time.perf_counter()
        marks = []
        tenth = max(1, args.count // 10)
        batch = 50
        for first in range(0, args.count, batch):
            numbers = range(first, min(args.count, first + batch))
            s.sendall(b"".join((f"GET /page{i}.html" if i % 2 == 0 else f"GET /find{i}?q=abc&n={i}").encode()
                               + b" HTTP/1.1\r\nHost: a\r\n\r\n" for i in numbers))
            for i in numbers:
                if responses.status() != 200:
                    sys.exit(f"learning_load.py: request {i} was not answered with 200")
                if (i + 1) % tenth == 0:
                    marks.append(time.perf_counter())
        total = time.perf_counter() - began
        s.close()
        steps = [marks[0] - began] + [b - a for a, b in zip(marks, marks[1:])]
        print(f"learned {args.count} URLs in {total:.2f} s (per {tenth}: "
              + " ".join(f"{x:.2f}" for x in steps) + ")")
        run.stop()
        if not args.baseline:
            with open(os.path.join(run.work, "profile.xml")) as f:
                print(f"profile.xml after the stop: {f.read().count('<request ')} requests")


if __name__ == "__main__":
    main()
