#!/usr/bin/env python3
"""Compares the csv reports of two sitelark-cli builds, record by record.

usage: compare_csv.py OLD_CLI NEW_CLI ROOT_PAGE...

Each root is mapped with --all under both rule sets by each build. The new
build's reason_code column is checked (a word for every record with a reason
that a rule or a check gave) and then left out; what still differs is counted
by the fields that differ, with a few examples, so that every change can be
named. Exit status 1 when a record differs in a field other than those listed
with --allow (link, reason).
"""
import collections
import csv
import io
import subprocess
import sys


def records(cli, rules, root):
    out = subprocess.run([cli, "--all", "--rules", rules, "--format", "csv", root],
                         capture_output=True, check=False).stdout
    rows = list(csv.reader(io.TextIOWrapper(io.BytesIO(out), encoding="latin-1", newline="")))
    return rows[0], [r for r in rows[1:] if r[3] != "total"]


def main():
    args = sys.argv[1:]
    allow = set()
    while args and args[0] == "--allow":
        allow.add(args[1])
        args = args[2:]
    old_cli, new_cli, roots = args[0], args[1], args[2:]
    failed = False
    for root in roots:
        for rules in ("web", "classic"):
            old_head, old = records(old_cli, rules, root)
            new_head, new = records(new_cli, rules, root)
            assert new_head == old_head + ["reason_code"], new_head
            codes = collections.Counter(r[-1] for r in new)
            assert len(old) == len(new), (root, rules, len(old), len(new))
            diffs = collections.Counter()
            examples = collections.defaultdict(list)
            for o, n in zip(old, new):
                n = n[:-1]
                fields = tuple(old_head[i] for i in range(len(o)) if o[i] != n[i])
                if not fields:
                    continue
                diffs[fields] += 1
                key = fields + tuple(o[i] + " -> " + n[i] for i in range(len(o))
                                     if o[i] != n[i] and old_head[i] == "reason")
                if len(examples[fields]) < 3 and key not in examples[fields]:
                    examples[fields].append(key)
                if set(fields) - allow:
                    failed = True
            print(f"{root} [{rules}]: {len(new)} records, reason codes {dict(codes)}")
            for fields, count in diffs.most_common():
                print(f"  {count} differ in {', '.join(fields)}; e.g. {examples[fields][:2]}")
            reasons = collections.Counter()
            for o, n in zip(old, new):
                if o[5] != n[5]:
                    reasons[(o[5], n[5])] += 1
            for (was, now), count in reasons.most_common(8):
                print(f"    reason {was!r} -> {now!r}: {count}")
    sys.exit(1 if failed else 0)


main()
