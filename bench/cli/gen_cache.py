#!/usr/bin/env python3
"""Writes a --cache file of N found entries (default 1,500,000), sorted by
address as sitelark-cli writes it, with addresses about as long as a real
site's (about 100 bytes a line).

usage: gen_cache.py FILE [N] [CHECKED]   (CHECKED: seconds since 1970, default now)
"""
import sys
import time

path = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_500_000
checked = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
lines = []
for i in range(count):
    host = f"www.host{i % 4999:04d}.example.com"
    address = f"https://{host}/article/{i // 4999:05d}/page-about-{i:07d}.html"
    lines.append((address, f"{checked}\tfound\t200\t{10000 + i % 90000}\t-\t{address}\n"))
lines.sort()
with open(path, "w") as out:
    out.write("# sitelark-cli cache of checked web links, version 1\n")
    out.writelines(line for _, line in lines)
