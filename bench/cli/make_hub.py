#!/usr/bin/env python3
"""Makes a page of a copy of the generated site a hub: COUNT other pages get a
link to it (relative, at their end), so that watch_latency.py can time a save
of a page that many links name. Run once on the copy; a page that links the
hub already is left as it is.
usage: make_hub.py SITE_DIR HUB_PAGE COUNT
  e.g. make_hub.py /work/sites/gen30k-watch/pretty d0/s0/p2.htm 10000
"""
import os
import sys

MARK = "<!-- hub -->"


def main():
    site, hub, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if os.path.realpath(site).startswith(os.path.realpath("/work/sites/gen30k") + os.sep):
        sys.exit("edit a copy, not the generated site itself")
    hub_path = os.path.join(site, hub)
    pages = []
    for dirpath, _, files in os.walk(site):
        for name in files:
            if name.endswith((".htm", ".html")) and not name.startswith("."):
                path = os.path.join(dirpath, name)
                if os.path.abspath(path) != os.path.abspath(hub_path):
                    pages.append(path)
    pages.sort()
    made = 0
    for path in pages[:count]:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        if MARK in text:
            made += 1
            continue
        rel = os.path.relpath(hub_path, os.path.dirname(path))
        with open(path, "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(f'{MARK}<a href="{rel}">hub</a>\n')
        made += 1
    print(f"{made} pages link {hub}")


if __name__ == "__main__":
    main()
