#!/usr/bin/python3
"""Compares the broken links of a site mapped from disk with those of the same
site served over HTTP.

    compare_served_run.py DISK_CSV SERVED_CSV
    compare_served_run.py --cli SITELARK_CLI --disk ROOT_PAGE --url URL
    compare_served_run.py --cli SITELARK_CLI --disk ROOT_PAGE --serve [nginx|python]

The csv files are sitelark-cli's `--all --format csv` reports, one of the
site's root page on disk and one of its address (ROOT_PAGE's directory served
as the address's directory). With --cli the two runs are made here (with
--serve the directory of ROOT_PAGE is served first by bench/served/serve.sh,
the root page's address is its name under the server's root).

A broken link is keyed by its page (named relative to the root page's
directory), its line, its column when both reports have one, and the link as
written; the keys are compared as multisets (a link may stand twice on a
line). Every key broken on one side only is put in a class that says why it
may legitimately differ, tried in order:

  elsewhere          the same link of the same page is broken on the other
                     side too, on another line
  renamed            the same link is broken on the other side once the
                     page's name and the link are %-decoded
  page not read      the other run never read the page (scope, a page's
                     Content-Type, robots.txt, --max-pages)
  file: link         a page fetched over HTTP never leads to a file: link
                     being read
  directory          the link names a directory without index.html: on disk
                     its index is missing, served it is nginx's 403 or
                     http.server's listing
  gzipped only       the file is missing, NAME.gz is there (a server with
                     gzip_static would answer for NAME)
  symbolic link      the target is a symbolic link on disk (the server
                     follows it, or refuses it)
  %-escape           the link holds a %-escape, decoded by the server and the
                     file test each in its own way
  case               a file whose name differs only in case is there
  root-relative      the link begins with "/": the disk run resolves it
                     against the site root, the served run against the host
  fragment           the link's fragment is judged differently
  unverified         the other side has the link as unverified (a fetch that
                     failed, 401, 403, 429)
  unexplained        none of the above

The classes are listed with counts and examples, each with both sides'
states and reasons. The exit status is 0 when the two broken sets are equal
(--accept CLASS counts a class as equal), 1 when they differ, 2 on a usage
error or a run that gave no report.
"""

import argparse
import collections
import csv
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse

def fail(message):
    """Ends the run with status 2: no comparison was made."""
    sys.stderr.write(message + "\n")
    sys.exit(2)


HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "bench", "served", "serve.sh")

CLASSES = [
    "elsewhere", "renamed", "page not read", "file: link", "directory", "gzipped only",
    "symbolic link", "%-escape", "case", "root-relative", "fragment", "unverified", "unexplained",
]


class Report:
    """One csv report: its link records by key, and the pages it read."""

    def __init__(self, path, name):
        self.name = name
        self.rows = []
        self.totals = {}
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
            reader = csv.DictReader(f)
            self.has_column = "column" in (reader.fieldnames or [])
            for row in reader:
                if row.get("kind") == "total":
                    self.totals[row["link"]] = row["state"]
                else:
                    self.rows.append(row)
        if "pages" not in self.totals:
            fail(f"{path}: no totals: not a complete sitelark-cli csv report")
        self.pages = collections.Counter(r["page"] for r in self.rows)
        self.by_page_link = collections.defaultdict(list)
        self.by_decoded = collections.defaultdict(list)
        for r in self.rows:
            self.by_page_link[(r["page"], r["link"])].append(r)
            self.by_decoded[decoded(r["page"], r["link"])].append(r)

    def key(self, row, with_column):
        k = (row["page"], int(row["line"] or 0))
        if with_column:
            k += (int(row.get("column") or 0),)
        return k + (row["link"],)

    def keyed(self, states, with_column):
        """{key: [rows]} of the records in one of STATES."""
        out = collections.defaultdict(list)
        for r in self.rows:
            if r["state"] in states:
                out[self.key(r, with_column)].append(r)
        return out


def infer_doc_dir(disk):
    """The root page's directory, from a record of a page beside the root whose
    link is a plain relative name of a file that was found."""
    for r in disk.rows:
        link, target, page = r["link"], r["target"], r["page"]
        if "/" in page or not target.startswith("/") or r["state"] != "found":
            continue
        if not link or link[0] in "/#." or re.search(r"[?#%:\\]", link):
            continue
        if target.endswith("/" + link):
            return target[: -len(link)]
    return None


def disk_path(doc_dir, row):
    """The file a link names on disk: its target when absolute, else the link
    resolved against its page's directory (query and fragment dropped)."""
    if row["target"].startswith("/"):
        return row["target"]
    if doc_dir is None:
        return None
    link = re.split(r"[?#]", row["link"], maxsplit=1)[0]
    if not link or re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", link):
        return None
    base = doc_dir if link.startswith("/") else os.path.join(doc_dir, os.path.dirname(row["page"]))
    return os.path.normpath(os.path.join(base, urllib.parse.unquote(link.lstrip("/"))))


def case_twin(path):
    """Whether a file whose name differs from PATH's only in case is there."""
    directory, name = os.path.split(path)
    try:
        return any(n.lower() == name.lower() and n != name for n in os.listdir(directory))
    except OSError:
        return False


def decoded(page, link):
    return urllib.parse.unquote(page), urllib.parse.unquote(link)


def classify(row, there, doc_dir):
    """Why ROW, broken on its side, is not broken in THERE."""
    page, link = row["page"], row["link"]
    # Listed otherwise first: the same broken link under another name or line.
    same = there.by_page_link.get((page, link), [])
    if any(r["state"] == "broken" and r["line"] != row["line"] for r in same):
        return "elsewhere"
    if any(r["state"] == "broken" and r["line"] == row["line"] and (r["page"], r["link"]) != (page, link)
           for r in there.by_decoded.get(decoded(page, link), [])):
        return "renamed"
    if page not in there.pages:
        return "page not read"
    if link.lower().startswith("file:"):
        return "file: link"
    path = disk_path(doc_dir, row)
    if path:
        index_of = path[: -len("index.html")] if path.endswith("/index.html") else None
        if os.path.isdir(path) or (index_of and os.path.isdir(index_of) and not os.path.exists(path)):
            return "directory"
        if not os.path.exists(path) and os.path.exists(path + ".gz"):
            return "gzipped only"
        if os.path.islink(path) or (os.path.lexists(path) and not os.path.exists(path)):
            return "symbolic link"
    if "%" in link:
        return "%-escape"
    if path and not os.path.exists(path) and case_twin(path):
        return "case"
    if link.startswith("/") and not link.startswith("//"):
        return "root-relative"
    same_line = [r for r in same if r["line"] == row["line"]]
    if "#" in link and any(r["state"] == "found" for r in same_line):
        return "fragment"
    if any(r["state"] == "unverified" for r in same_line):
        return "unverified"
    return "unexplained"


def describe(row, there):
    """ROW with its state and reason, and the other side's records of the same
    link: on its line, else on other lines or under %-decoded names."""
    def state(r):
        return r["state"] + (f" ({r['reason']})" if r["reason"] else "")

    same = there.by_page_link.get((row["page"], row["link"]), [])
    on_line = [r for r in same if r["line"] == row["line"]]
    if on_line:
        other = "; ".join(state(r) for r in on_line)
    else:
        near = same or there.by_decoded.get(decoded(row["page"], row["link"]), [])
        other = "; ".join(f"{state(r)} as {r['page']}:{r['line']}: {r['link']}" for r in near[:3])
    return f"{row['page']}:{row['line']}: {row['link']}  [{state(row)}; {there.name}: {other or 'not listed'}]"


def compare(disk, served, doc_dir, examples, accept):
    with_column = disk.has_column and served.has_column
    a = disk.keyed({"broken"}, with_column)
    b = served.keyed({"broken"}, with_column)
    ca = collections.Counter({k: len(v) for k, v in a.items()})
    cb = collections.Counter({k: len(v) for k, v in b.items()})
    both = ca & cb
    only = {"disk": ca - cb, "served": cb - ca}

    print(f"pages read: disk {disk.totals['pages']}, served {served.totals['pages']}; "
          f"links: disk {disk.totals.get('links')}, served {served.totals.get('links')}")
    print(f"broken: disk {sum(ca.values())}, served {sum(cb.values())}, on both "
          f"{sum(both.values())} (keyed by page, line, {'column, ' if with_column else ''}link)")
    print(f"unverified: disk {disk.totals.get('unverified')}, served {served.totals.get('unverified')}")
    for name, mine, theirs in (("disk", disk, served), ("served", served, disk)):
        missing = sorted(set(mine.pages) - set(theirs.pages))
        if missing:
            print(f"pages listed only {'on disk' if name == 'disk' else 'served'}: {len(missing)}, "
                  f"such as {', '.join(missing[:examples])}")

    # Reasons of the links broken on both sides, side by side: a served
    # "not found" reads differently from the file test's.
    pairs = collections.Counter()
    for k in both:
        for x, y in zip(a[k], b[k]):
            pairs[(x["reason"], y["reason"])] += 1
    if pairs:
        print("reasons of the links broken on both (disk -> served):")
        for (x, y), n in pairs.most_common():
            print(f"  {n:7d}  {x or '-'} -> {y or '-'}")

    failing = 0
    for side, counter in only.items():
        there = served if side == "disk" else disk
        rows = a if side == "disk" else b
        classes = collections.defaultdict(list)
        for k, n in counter.items():
            # The surplus records of a key: the last n of its rows.
            for row in rows[k][-n:]:
                classes[classify(row, there, doc_dir)].append(row)
        total = sum(counter.values())
        print(f"broken only {'on disk' if side == 'disk' else 'served'}: {total}")
        for name in CLASSES:
            items = classes.get(name)
            if not items:
                continue
            accepted = name in accept
            if not accepted:
                failing += len(items)
            print(f"  {name}: {len(items)}" + (" (accepted)" if accepted else ""))
            for row in sorted(items, key=lambda r: (r["page"], int(r["line"] or 0)))[:examples]:
                print(f"    {describe(row, there)}")
    print("the broken sets are " + ("equal" if failing == 0 else f"not equal: {failing} differ"))
    return 0 if failing == 0 else 1


def run_cli(cli, root, extra, out):
    command = [cli, "--all", "--format", "csv"] + extra + [root]
    started = time.monotonic()
    with open(out, "wb") as f:
        done = subprocess.run(command, stdout=f, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    if done.returncode not in (0, 1):
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
        fail(f"{' '.join(command)}: status {done.returncode}")
    print(f"ran: {' '.join(command)} ({seconds:.2f} s)")


def start_server(kind, doc_dir, state):
    command = [SERVE, "--state", state] + (["--python"] if kind == "python" else []) + [doc_dir]
    server = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    url = None
    for line in server.stdout:
        if line.startswith("url: "):
            url = line[5:].strip()
            break
    if url is None:
        server.wait()
        fail(f"{' '.join(command)}: no server")
    return server, url


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="classes: " + ", ".join(CLASSES))
    ap.add_argument("csv", nargs="*", help="DISK_CSV SERVED_CSV")
    ap.add_argument("--cli", help="sitelark-cli, to make both runs here")
    ap.add_argument("--disk", metavar="ROOT_PAGE", help="the root page on disk")
    ap.add_argument("--url", help="the root page's address")
    ap.add_argument("--serve", nargs="?", const="nginx", choices=["nginx", "python"],
                    help="serve ROOT_PAGE's directory here (default nginx)")
    ap.add_argument("--cli-arg", action="append", default=[], metavar="ARG",
                    help="passed on to both runs (repeatable)")
    ap.add_argument("--doc-dir", help="the root page's directory (default: taken from the disk csv)")
    ap.add_argument("--keep", metavar="DIR", help="write the two csv reports to DIR")
    ap.add_argument("--examples", type=int, default=5, help="examples per class")
    ap.add_argument("--accept", action="append", default=[], choices=CLASSES, metavar="CLASS",
                    help="count a class of differences as equal (repeatable)")
    args = ap.parse_args()

    server = None
    if args.cli:
        if not args.disk or bool(args.url) == bool(args.serve) or args.csv:
            ap.error("--cli needs --disk and one of --url and --serve, and no csv files")
        scratch = None if args.keep else tempfile.TemporaryDirectory(prefix="sitelark-compare.")
        work = args.keep or scratch.name
        os.makedirs(work, exist_ok=True)
        os.chmod(work, 0o755)  # serve.sh run as root serves as nobody
        disk_csv, served_csv = os.path.join(work, "disk.csv"), os.path.join(work, "served.csv")
        doc_dir = args.doc_dir or os.path.dirname(os.path.abspath(args.disk))
        url = args.url
        try:
            if args.serve:
                server, base = start_server(args.serve, doc_dir, os.path.join(work, "server"))
                url = base + urllib.parse.quote(os.path.basename(args.disk))
            run_cli(args.cli, args.disk, args.cli_arg, disk_csv)
            run_cli(args.cli, url, args.cli_arg, served_csv)
        finally:
            if server:
                server.terminate()
                print(server.stdout.read().strip())
                server.wait()
    elif len(args.csv) == 2:
        disk_csv, served_csv = args.csv
        doc_dir = args.doc_dir
    else:
        ap.error("give DISK_CSV SERVED_CSV, or --cli with --disk and --url or --serve")

    disk = Report(disk_csv, "disk")
    served = Report(served_csv, "served")
    doc_dir = doc_dir or infer_doc_dir(disk)
    if not args.cli:
        print(f"disk report: {disk_csv}\nserved report: {served_csv}")
    print(f"root directory: {doc_dir}")
    return compare(disk, served, doc_dir, args.examples, set(args.accept))


if __name__ == "__main__":
    sys.exit(main())
