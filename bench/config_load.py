#!/usr/bin/env python3
"""How long bastivod takes from its start to its first accepted connection
with a large rule set.

Writes a config.xml of --rules keyword rules (a mix of basic and file type
rules, each its own pattern, about 70 bytes a rule, so 150,000 rules make a
file of about 10 MB), starts bastivod on loopback in front of a small
backend, and prints the time until the listening port accepts, the best of
--runs starts:

    150000 rules (10.4 MB): 3.21 s (runs: 3.21 3.40 3.35)

Several counts may be given (--rules 5000,10000,20000,150000). A start that
has not accepted within --limit seconds is stopped and reported as such.
Only loopback is used, everything stops by itself, and only the processes
this script started are signalled. The standard library is all it uses.

    bench/config_load.py [--bastivod build/release/service/bastivod] [--rules 5000,10000] [--runs 3] [--limit 300]
"""

import argparse
import os
import sys
import time

from loopback import FirewallRun


def rules_xml(count):
    """count rules: one in ten a file type, the others keyword rules spread
    over the seven groups, with patterns of the shapes the shipped rules use."""
    files, basics = [], []
    for i in range(count):
        if i % 10 == 0:
            files.append(f'   <rule name=".ext{i}" keyword="\\.ext{i}$" status="valid"/>\n')
        else:
            basics.append(f'   <rule name="r{i}" keyword="\\bword{i}\\s*(?:=|\\()" status="valid" '
                          f'group="{i % 7 + 1}"/>\n')
    return ('<filter type="method"><rule keyword="GET" status="valid"/></filter>\n'
            '  <filter type="file" enable="1">\n' + "".join(files) + '  </filter>\n'
            '  <filter type="basic">\n' + "".join(basics) + '  </filter>\n')


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bastivod", default=os.path.join(top, "build/release/service/bastivod"))
    parser.add_argument("--rules", default="5000,10000,20000,150000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=float, default=300)
    args = parser.parse_args()
    counts = [int(n) for n in args.rules.split(",")]
    if any(not 1 <= n <= 1000000 for n in counts) or not 1 <= args.runs <= 20:
        sys.exit("config_load.py: --rules 1 to 1000000 each, --runs 1 to 20")

    for count in counts:
        with FirewallRun(args.bastivod, "bastivo-load-") as run:
            text = run.config_xml("load", "").replace(
                '<filter type="method"><rule keyword="GET" status="valid"/></filter>', rules_xml(count), 1)
            run.write("config.xml", text)
            size = os.path.getsize(os.path.join(run.work, "config.xml"))
            times = []
            for _ in range(args.runs):
                began = time.perf_counter()
                started = run.start(timeout=args.limit, must=False)
                took = time.perf_counter() - began
                run.stop()
                if not started:
                    print(f"{count} rules ({size / 1e6:.1f} MB): not accepting after {took:.0f} s", flush=True)
                    break
                times.append(took)
            if times:
                shown = " ".join(f"{t:.2f}" for t in times)
                print(f"{count} rules ({size / 1e6:.1f} MB): {min(times):.2f} s (runs: {shown})", flush=True)


if __name__ == "__main__":
    main()
