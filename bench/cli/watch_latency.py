#!/usr/bin/env python3
"""The time from a page's save (rename into place) to the totals line of its
batch under sitelark-cli --watch, on a copy of the generated site (the copy
is edited; make it once with `cp -r /work/sites/gen30k /work/sites/gen30k-watch`,
550 MB). Each round saves a page with one link more, to a page that does not
exist (a "broken:" line), then saves it back (a "mended:" line); then a page
is made and linked from it ("page added:"), and the link taken out again
("page dropped:"), the pages made removed, the page renamed away and back;
then the page is saved with other text and the same links.
usage: watch_latency.py CLI [SITE_DIR [ROUNDS [PAGE...]]]
  SITE_DIR: the copy's pretty/ (default /work/sites/gen30k-watch/pretty)
  PAGE: relative to SITE_DIR (default d0/s0/p1.htm, 69 links, and d0/s0/p2.htm,
        which 10,000 pages link once make_hub.py has made it a hub)
"""
import os
import statistics
import subprocess
import sys
import time


def save_by_rename(path, text):
    temp = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".tmp")
    with open(temp, "w") as f:
        f.write(text)
    os.rename(temp, path)
    return time.monotonic()


def wait_for(proc, prefix):
    lines = []
    while True:
        line = proc.stdout.readline()
        if not line:
            sys.exit("sitelark-cli ended:\n" + "".join(lines))
        lines.append(line)
        if line.startswith(prefix):
            return time.monotonic(), lines


def main():
    cli = os.path.abspath(sys.argv[1])
    site = sys.argv[2] if len(sys.argv) > 2 else "/work/sites/gen30k-watch/pretty"
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    pages = sys.argv[4:] or ["d0/s0/p1.htm", "d0/s0/p2.htm"]
    if os.path.realpath(site).startswith(os.path.realpath("/work/sites/gen30k") + os.sep):
        sys.exit("edit a copy, not the generated site itself")
    started = time.monotonic()
    proc = subprocess.Popen([cli, "--watch", "--all", "-q", "index.html"], cwd=site,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wait_for(proc, "sitelark-cli: following")
    print(f"first map and report: {time.monotonic() - started:.2f} s")
    try:
        for page in pages:
            path = os.path.join(site, page)
            with open(path) as f:
                original = f.read()
            links = original.count("href=")
            broken, mended = [], []
            for k in range(rounds):
                edited = original + f"<a href=\"watch-missing-{k}.htm\">x</a>\n"
                t0 = save_by_rename(path, edited)
                t1, _ = wait_for(proc, "totals:")
                broken.append((t1 - t0) * 1000)
                t0 = save_by_rename(path, original)
                t1, _ = wait_for(proc, "totals:")
                mended.append((t1 - t0) * 1000)
            # A page made, then linked from this one (it is newly reached),
            # then the link taken out again (it is dropped).
            added, dropped = [], []
            for k in range(rounds):
                new_page = os.path.join(os.path.dirname(path), f"watch-new-{k}.htm")
                with open(new_page, "w") as f:
                    f.write('<a href="p1.htm">1</a>\n<a href="watch-none.htm">x</a>\n')
                t0 = save_by_rename(path, original + f'<a href="watch-new-{k}.htm">new</a>\n')
                t1, _ = wait_for(proc, "totals:")
                added.append((t1 - t0) * 1000)
                t0 = save_by_rename(path, original)
                t1, _ = wait_for(proc, "totals:")
                dropped.append((t1 - t0) * 1000)
            # The pages made removed (no link names them any more).
            t0 = time.monotonic()
            for k in range(rounds):
                os.remove(os.path.join(os.path.dirname(path), f"watch-new-{k}.htm"))
            t1, _ = wait_for(proc, "totals:")
            removed = (t1 - t0) * 1000
            # The page renamed away (the links to it break) and back.
            away = path + ".moved"
            t0 = time.monotonic()
            os.rename(path, away)
            t1, _ = wait_for(proc, "totals:")
            renamed = (t1 - t0) * 1000
            t0 = time.monotonic()
            os.rename(away, path)
            t1, _ = wait_for(proc, "totals:")
            back = (t1 - t0) * 1000
            # The same links, other text: from the second save on the map stands.
            prose = []
            for k in range(rounds + 1):
                t0 = save_by_rename(path, original + f"<p>prose {k}</p>\n")
                t1, _ = wait_for(proc, "totals:")
                prose.append((t1 - t0) * 1000)
            save_by_rename(path, original)
            wait_for(proc, "totals:")
            print(f"{page}: text only, links kept: first {prose[0]:.0f} ms, then median "
                  f"{statistics.median(prose[1:]):.0f} ms")
            print(f"{page} ({links} links): save to change line, median of {rounds}: "
                  f"broken {statistics.median(broken):.0f} ms, mended {statistics.median(mended):.0f} ms"
                  f" (all: {', '.join(f'{x:.0f}' for x in broken + mended)})")
            print(f"{page}: a page made and linked, median of {rounds}: page added "
                  f"{statistics.median(added):.0f} ms, page dropped {statistics.median(dropped):.0f} ms;"
                  f" the pages made removed: {removed:.0f} ms; the page renamed away {renamed:.0f} ms,"
                  f" back {back:.0f} ms")
        with open(f"/proc/{proc.pid}/status") as f:
            peak = next(line.split()[1] for line in f if line.startswith("VmHWM:"))
        print(f"peak RSS of the watch: {int(peak) // 1024} MB")
    finally:
        proc.send_signal(2)
        print("exit status after SIGINT:", proc.wait())


if __name__ == "__main__":
    main()
