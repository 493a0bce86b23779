#!/usr/bin/env python3
"""Reads the report of one link checker on the benchmark site and prints the
missing pages it found, as "FOUND/EXPECTED", with "same" when they are exactly
the pages the generator left out.

usage: missing_found.py sitelark|sitelark-cl|linkchecker|linkinator REPORT SITE MISSING_TXT
"""
import csv
import os
import sys
from urllib.parse import unquote, urlparse


def sitelark(report, site):
    # page,line,link,kind,state,reason,target; a local link's target is its file.
    with open(report, newline="", encoding="latin-1") as f:
        for row in csv.DictReader(f):
            if row["kind"] == "page" and row["state"] == "broken":
                target = row["target"].replace("\\", "/")
                if not os.path.isabs(target):  # the classic rules show it as written
                    target = os.path.join(site, os.path.dirname(row["page"]), target)
                yield target


sitelark_cl = sitelark


def linkchecker(report, site):
    with open(report, newline="", encoding="utf-8") as f:
        lines = [l for l in f if not l.startswith("#")]
    for row in csv.DictReader(lines, delimiter=";"):
        if row["valid"] == "False" and row["url"].startswith("file://"):
            yield unquote(urlparse(row["url"]).path)


def linkinator(report, site):
    with open(report, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["state"] == "BROKEN" and not row["url"].startswith("http"):
                yield row["url"]


def main():
    tool, report, site, missing_txt = sys.argv[1:5]
    site = os.path.realpath(site)
    found = {os.path.relpath(os.path.normpath(p), site) for p in globals()[tool.replace("-", "_")](report, site)}
    with open(missing_txt) as f:
        expected = {l.strip() for l in f if l.strip()}
    print(f"{len(found & expected)}/{len(expected)}" + (" same" if found == expected else " DIFFERENT"))


if __name__ == "__main__":
    main()
