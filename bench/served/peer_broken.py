#!/usr/bin/python3
"""The broken links of one tool's report on a served site, in one shape.

    peer_broken.py TOOL REPORT BASE [--against SITELARK_CSV] [--list N]

TOOL is linkinator (its --format csv), linkchecker (its -o csv) or sitelark
(sitelark-cli's --format csv, of the disk or the served run). BASE is the
served root directory's address (or, for a disk report, the root page's
directory), which the targets are named relative to. Prints one line:

    BROKEN DISTINCT

the broken records the report holds and the distinct broken targets among
them (a target is the address without its fragment; with the fragment when
the fragment is what is missing). The tools count differently: sitelark a
record per link as written (page, line, link), linkinator one per target and
linking page, LinkChecker one per target (the first page that links it).
With --against, the targets of a sitelark report are compared too: the
targets only the tool finds broken and only sitelark finds broken follow,
a line each, "only TOOL: TARGET" / "only sitelark: TARGET".
"""

import argparse
import collections
import csv
import os
import sys
import urllib.parse


def relative(target, base):
    """TARGET named from BASE, %-escapes decoded (a file's name and an
    address then compare)."""
    target = urllib.parse.unquote(target)
    base = urllib.parse.unquote(base)
    return target[len(base):] if target.startswith(base) else target


def sitelark_broken(path, base):
    out = []
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        for r in csv.DictReader(f):
            if r["kind"] == "total" or r["state"] != "broken":
                continue
            target = r["target"]
            # A disk run's target is a file, which holds no fragment.
            target = target if target.startswith("/") else target.split("#", 1)[0]
            if r["reason_code"] == "missing_anchor" and "#" in r["link"]:
                target += "#" + r["link"].split("#", 1)[1]
            out.append(relative(target, base))
    return out


def linkinator_broken(path, base):
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        return [relative(r["url"], base) for r in csv.DictReader(f) if r["state"] == "BROKEN"]


def linkchecker_broken(path, base):
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        lines = [line for line in f if not line.startswith("#")]
    rows = csv.DictReader(lines, delimiter=";")
    return [relative(r["url"], base) for r in rows if r["valid"] == "False"]


READERS = {"sitelark": sitelark_broken, "linkinator": linkinator_broken,
           "linkchecker": linkchecker_broken}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tool", choices=sorted(READERS))
    ap.add_argument("report")
    ap.add_argument("base")
    ap.add_argument("--against", metavar="SITELARK_CSV")
    ap.add_argument("--against-base", help="BASE of the --against report (default BASE)")
    ap.add_argument("--list", type=int, default=10, metavar="N", help="differences listed")
    args = ap.parse_args()
    if not os.path.exists(args.report):
        print("0 0 (no report)")
        return 2
    broken = READERS[args.tool](args.report, args.base)
    targets = collections.Counter(broken)
    print(f"{len(broken)} {len(targets)}")
    if args.against:
        theirs = collections.Counter(sitelark_broken(args.against, args.against_base or args.base))
        for name, a, b in ((args.tool, targets, theirs), ("sitelark", theirs, targets)):
            extra = sorted(set(a) - set(b))
            for t in extra[:args.list]:
                print(f"only {name}: {t} ({a[t]})")
            if len(extra) > args.list:
                print(f"only {name}: ... {len(extra) - args.list} more")
    return 0


if __name__ == "__main__":
    sys.exit(main())
