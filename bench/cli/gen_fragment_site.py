#!/usr/bin/env python3
"""Writes a site shaped like generated API documentation, whose fragments a
reader meets in three ways: line ranges over numbered ids in source pages
(`src/m3.rs.html#10-14`, `#L10-L14` in the pages that number lines "L"),
redirect stubs (small pages whose only content is a meta refresh and a
script, to the page that holds the id; some through a second stub), and ids
that are missing outright.

MODULES modules (200 unless told) of ITEMS item pages each (10 unless told);
each item page has a source page, a redirect stub in the module's old place,
and links into all of them. About 3% of the fragments name no id (on an item
page, past a source page's last line, or through a stub), so those links are
broken; OUT/expected.txt gives the counts of links written by pattern.

usage: gen_fragment_site.py OUT [MODULES [ITEMS [SEED]]]
"""
import collections
import os
import random
import sys

STUB = ('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">'
        '<meta http-equiv="refresh" content="0;URL={target}"><title>Redirection</title>'
        '</head><body><p>Redirecting to <a href="{target}">{target}</a>...</p>'
        '<script>location.replace("{target}" + location.search + location.hash);</script>'
        '</body></html>\n')


def main():
    out = sys.argv[1]
    modules = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    counts = collections.Counter()
    files = {}

    def rel(src, dst):
        return os.path.relpath(dst, os.path.dirname(src) or ".").replace(os.sep, "/")

    # What each page holds: item pages their method ids, source pages their lines.
    methods = {}
    lines = {}
    prefix = {}
    for m in range(modules):
        for i in range(items):
            item = f"m{m}/struct.Item{i}.html"
            methods[item] = [f"method.call{k}" for k in range(rnd.randint(3, 12))]
            source = f"src/m{m}/item{i}.rs.html"
            lines[source] = rnd.randint(40, 400)
            prefix[source] = "L" if (m + i) % 3 == 0 else ""
    item_pages = sorted(methods)

    def fragment_link(page, broken):
        """A link from page into an item, a source page or a stub."""
        kind = rnd.choice(("item", "range", "stub", "stub2"))
        item = rnd.choice(item_pages)
        m, i = item.split("/")[0], item.split("Item")[1].split(".")[0]
        if kind == "range":
            source = f"src/{m}/item{i}.rs.html"
            p, n = prefix[source], lines[source]
            a = rnd.randint(1, n - 5)
            b = a + rnd.randint(1, 5) if not broken else n + rnd.randint(1, 50)
            counts["range (broken)" if broken else "range"] += 1
            return f"{rel(page, source)}#{p}{a}-{p}{b}"
        fragment = rnd.choice(methods[item]) if not broken else "method.gone"
        target = {"item": item, "stub": f"{m}/old/Item{i}.html",
                  "stub2": f"{m}/older/Item{i}.html"}[kind]
        counts[f"{kind} (broken)" if broken else kind] += 1
        return f"{rel(page, target)}#{fragment}"

    for item, ids in methods.items():
        m, i = item.split("/")[0], item.split("Item")[1].split(".")[0]
        source = f"src/{m}/item{i}.rs.html"
        # The stubs: one in the module's old place, one that leads to it.
        old, older = f"{m}/old/Item{i}.html", f"{m}/older/Item{i}.html"
        files[old] = STUB.format(target=rel(old, item))
        files[older] = STUB.format(target=rel(older, old))
        links = [rel(item, source) + f"#{prefix[source]}1"]
        for _ in range(rnd.randint(10, 30)):
            links.append(fragment_link(item, rnd.random() < 0.03))
        body = [f'<h1 id="main">Item{i}</h1>']
        for k, ident in enumerate(ids):
            body.append(f'<section id="{ident}"><h4>fn call{k}()</h4>'
                        f'<a class="src" href="{rel(item, source)}#{prefix[source]}{k + 1}-'
                        f'{prefix[source]}{k + 3}">source</a></section>')
            counts["range"] += 1
        body += [f'<p><a href="{h}">see also</a></p>' for h in links]
        files[item] = ("<!DOCTYPE html><html><head><title>Item</title></head><body>"
                       + "".join(body) + "</body></html>\n")
        p = prefix[source]
        numbers = "".join(f'<a href="#{p}{n}" id="{p}{n}">{n}</a>\n'
                          for n in range(1, lines[source] + 1))
        counts["line link"] += lines[source]
        files[source] = ("<!DOCTYPE html><html><head><title>source</title></head><body>"
                         f'<pre class="src-line-numbers">{numbers}</pre>'
                         "<pre><code>fn main() {}</code></pre></body></html>\n")
    index = "index.html"
    links = [rel(index, page) for page in item_pages]
    files[index] = ("<!DOCTYPE html><html><body>"
                    + "".join(f'<a href="{h}">{h}</a>\n' for h in links) + "</body></html>\n")
    for name, text in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write(f"pages {len(files)}\n")
        f.write("".join(f"{k} {v}\n" for k, v in sorted(counts.items())))


if __name__ == "__main__":
    main()
