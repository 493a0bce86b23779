#!/usr/bin/env python3
"""Writes the benchmark site twice: OUT/pretty (short lines) and OUT/minified
(one line per page), the same pages and links in both.

PAGES pages (2,000 unless told) in nested folders of 20 pages each, 10 to a
folder above (8 to 20 KB each, LINKS_MIN to LINKS_MAX links: 20 to 40 unless
told), about 2% of the local links to pages that do not exist, and a few web
links per page to the loopback server on PORT. OUT/missing.txt lists the
missing pages (relative to the site), one a line. VARIANTS (pretty,minified
unless told) picks which of the two to write.

usage: gen_site.py OUT PORT [SEED [PAGES [LINKS_MIN LINKS_MAX [VARIANTS]]]]
"""
import os
import random
import sys

WORDS = ("site map link page local disk tree node check index folder anchor "
         "text list open save report broken found state level expand").split()


def main():
    out, port = sys.argv[1], int(sys.argv[2])
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    pages_count = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    links_min, links_max = (int(sys.argv[5]), int(sys.argv[6])) if len(sys.argv) > 6 else (20, 40)
    variants = sys.argv[7].split(",") if len(sys.argv) > 7 else ["pretty", "minified"]
    # index.html at the top, then d0/s0/p0.htm ... d9/s9/p19.htm.
    names = ["index.html"] + [f"d{i // 200}/s{i // 20 % 10}/p{i % 20}.htm" for i in range(pages_count - 1)]
    missing = set()

    def rel(src, dst):
        return os.path.relpath(dst, os.path.dirname(src) or ".").replace(os.sep, "/")

    pages = {}
    for k, name in enumerate(names):
        targets = []
        # A chain through every page, so that all are reachable from the root.
        if k + 1 < len(names):
            targets.append(names[k + 1])
        if k == 0:
            targets += [f"d{d}/s0/p0.htm" for d in range(10)]
        for _ in range(rnd.randint(links_min, links_max) - len(targets)):
            if rnd.random() < 0.02:
                gone = f"d{rnd.randrange(10)}/s{rnd.randrange(10)}/gone{rnd.randrange(100000)}.htm"
                missing.add(gone)
                targets.append(gone)
            else:
                targets.append(rnd.choice(names))
        hrefs = [rel(name, t) for t in targets]
        for _ in range(rnd.randint(0, 2)):
            hrefs.append(f"http://127.0.0.1:{port}/slow/p{rnd.randrange(150)}.htm")
        rnd.shuffle(hrefs)
        size = rnd.randint(8000, 20000)
        parts = [f"<html><head><title>Page {k}</title></head><body><h1>Page {k}</h1>"]
        per = size // (len(hrefs) + 1)
        for h in hrefs:
            words = " ".join(rnd.choice(WORDS) for _ in range(per // 6))
            parts.append(f"<p>{words}</p>")
            parts.append(f'<p><a href="{h}">{rnd.choice(WORDS)}</a></p>')
        parts.append("</body></html>")
        pages[name] = parts

    for variant in variants:
        for name, parts in pages.items():
            path = os.path.join(out, variant, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if variant == "pretty":
                # Short lines, as an editor leaves them.
                text = "\n".join(wrap(p) for p in parts) + "\n"
            else:
                text = "".join(parts)
            with open(path, "w") as f:
                f.write(text)
    with open(os.path.join(out, "missing.txt"), "w") as f:
        f.write("".join(m + "\n" for m in sorted(missing)))


def wrap(part, width=100):
    if len(part) <= width:
        return part
    lines, line = [], ""
    for word in part.split(" "):
        if line and len(line) + len(word) + 1 > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return "\n".join(lines + [line])


if __name__ == "__main__":
    main()
