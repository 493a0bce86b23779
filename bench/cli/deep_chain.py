#!/usr/bin/env python3
"""A chain of pages mapped whole and written as an index, CPU per page by depth.

    python3 bench/cli/deep_chain.py [--rounds N] [--levels 10000,20000,...]
                                    CLI [CLI ...]

Each page links the next, taking turns between two directories
(a/c0.htm -> ../b/c1.htm -> ../a/c2.htm ...), so the map is one chain as deep as
the site is large. Every CLI given runs `--all -q -o index` over every chain,
interleaved round by round (the machine is shared: compare ratios, not times).
The time per page should not grow with the depth.
"""
import argparse
import os
import resource
import subprocess
import tempfile


def make_chain(folder, levels):
    for d in ("a", "b"):
        os.makedirs(os.path.join(folder, d), exist_ok=True)
    for i in range(levels):
        here, there = ("b", "a") if i % 2 else ("a", "b")
        with open(os.path.join(folder, here, f"c{i}.htm"), "w") as page:
            page.write(f"<html><body><p>Level {i}</p>\n")
            link = f'<a href="../{there}/c{i + 1}.htm">next</a>\n' if i + 1 < levels else ""
            page.write(link + "</body></html>\n")
    return os.path.join(folder, "a", "c0.htm")


def run(cli, root, index, rules):
    site = os.path.dirname(os.path.dirname(root))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(
        [cli, "--rules", rules, "--all", "--site-root", site, "-q", "-o", index, root],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0, 1):
        raise SystemExit(f"{cli} failed ({done.returncode}): {done.stderr.decode()[:400]}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--levels", default="10000,20000,40000,70000")
    parser.add_argument("--rules", default="web")
    parser.add_argument("cli", nargs="+")
    args = parser.parse_args()
    levels = [int(n) for n in args.levels.split(",")]
    with tempfile.TemporaryDirectory(prefix="sitelark-deep-chain-") as tmp:
        roots = {n: make_chain(os.path.join(tmp, str(n)), n) for n in levels}
        best = {}
        for _ in range(args.rounds):
            for n in levels:
                for cli in args.cli:
                    cpu = run(cli, roots[n], os.path.join(tmp, "index.htm"), args.rules)
                    key = (cli, n)
                    best[key] = min(best.get(key, cpu), cpu)
        print(f"rules {args.rules}, best of {args.rounds}, CPU per page (us)")
        print("| levels | " + " | ".join(args.cli) + " |")
        print("|---|" + "---|" * len(args.cli))
        for n in levels:
            cells = [f"{best[(cli, n)] / n * 1e6:.1f}" for cli in args.cli]
            print(f"| {n:,} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
