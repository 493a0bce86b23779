#!/usr/bin/env python3
"""Opens a written site index in headless Chromium and checks that every local
link, backslashes included, leads to the file it names.

Usage: check_index_links.py WRITER FIXTURE_SITE
Exit 0 on success, 1 on a failed check, 77 when chromium is not installed.
"""
import html
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

SKIP = 77

# Nodes expanded as the user would, after the root.
EXPAND = ["about.htm", "docs\\guide.htm", "..\\index.htm"]

# The links of the index in order: anchor text, the file under TMP the link must
# open (None: a link written as it stands) and that page's title (None: the page
# is missing, so the link names a file that does not exist).
EXPECTED = [
    ("{root}", "site/index.htm", "Home"),
    ("about.htm", "site/about.htm", "About"),
    ("team.htm", "site/team.htm", "team"),
    ("r&d.htm", "site/r&d.htm", "r&d"),
    ("my page.htm", "site/my page.htm", "my page"),
    ("old.htm", "site/old.htm", None),
    ("docs\\guide.htm", "site/docs/guide.htm", "Guide"),
    ("..\\index.htm", "site/index.htm", "Home"),
    ("about.htm", "site/about.htm", "About"),
    ("old.htm", "site/old.htm", None),
    ("docs\\guide.htm", "site/docs/guide.htm", "Guide"),
    ("news:comp.misc", None, None),
    ("#top", None, None),
    ("news:comp.misc", None, None),
]

# Loads the index in one frame, then opens each of its file links in another
# frame and reads the title of what arrived there.
CHECK_PAGE = """<!DOCTYPE html>
<html><body><pre id="result">pending</pre>
<iframe id="index"></iframe><iframe id="page"></iframe>
<script>
var links = [];
function show(text) { document.getElementById('result').textContent = text; }
function openNext(i) {
  while (i < links.length && !links[i].href.startsWith('file:')) i++;
  if (i >= links.length) { show(JSON.stringify(links)); return; }
  show('pending: opening link ' + i);
  var page = document.getElementById('page');
  page.onload = function () {
    try { links[i].title = page.contentDocument.title; } catch (e) { links[i].title = null; }
    openNext(i + 1);
  };
  page.src = links[i].href;
}
var index = document.getElementById('index');
index.onload = function () {
  var anchors = this.contentDocument.querySelectorAll('a');
  links = Array.from(anchors, function (a) {
    return {text: a.textContent, raw: a.getAttribute('href'), href: a.href, title: null};
  });
  openNext(0);
};
index.src = 'map.htm';  // only now that the handler is in place
</script></body></html>
"""

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--allow-file-access-from-files", "--virtual-time-budget=30000", "--dump-dom",
]


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_browser(chromium, tmp, page):
    # Chromium keeps its crash reports under the user's config directory
    # whatever the profile: that too goes into the temporary directory.
    env = dict(os.environ, HOME=str(tmp), XDG_CONFIG_HOME=str(tmp / "config"),
               XDG_CACHE_HOME=str(tmp / "cache"))
    result = subprocess.run(
        [chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + str(tmp / "profile"), page.as_uri()],
        capture_output=True, text=True, timeout=150, env=env)
    match = re.search(r'<pre id="result">(.*?)</pre>', result.stdout, re.S)
    if not match or match.group(1).startswith("pending"):
        state = match.group(1) if match else result.stdout[-2000:]
        sys.exit(f"the check page did not finish ({state}); chromium said:\n"
                 + result.stderr[-3000:])
    return json.loads(html.unescape(match.group(1)))


def file_of(href):
    url = urllib.parse.urlsplit(href)
    if url.scheme != "file" or url.netloc not in ("", "localhost"):
        return None
    return pathlib.Path(urllib.parse.unquote(url.path))


def check(links, tmp, root):
    failures = []
    if len(links) != len(EXPECTED):
        failures.append(f"{len(links)} links in the index, {len(EXPECTED)} expected")
    for link, (text, name, title) in zip(links, EXPECTED):
        text = text.replace("{root}", str(root))
        where = f"link {link['text']!r} (HREF {link['raw']!r}, opened {link['href']!r})"
        if link["text"] != text:
            failures.append(f"{where}: anchor text, expected {text!r}")
        if name is None:
            if link["raw"] != text:
                failures.append(f"{where}: expected as it stands")
            continue
        if "\\" not in link["raw"]:
            failures.append(f"{where}: expected a relative path with backslashes")
        target = tmp / name
        if file_of(link["href"]) != target:
            failures.append(f"{where}: expected to open {target}")
        if target.is_file() != (title is not None):
            failures.append(f"{where}: fixture file {target} exists={target.is_file()}")
        if link["title"] != title:
            failures.append(f"{where}: page title {link['title']!r}, expected {title!r}")
    return failures


def main():
    writer, fixture = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if not chromium:
        print("chromium is not installed: skipped")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="sitelark-browser-",
                                     ignore_cleanup_errors=True) as name:
        tmp = pathlib.Path(name).resolve()
        shutil.copytree(fixture, tmp / "site")
        (tmp / "out").mkdir()
        root = tmp / "site" / "index.htm"
        index = tmp / "out" / "map.htm"
        subprocess.run([writer, str(root), str(index), *EXPAND], check=True)
        page = tmp / "out" / "check.htm"
        page.write_text(CHECK_PAGE)
        links = run_browser(chromium, tmp, page)
        failures = check(links, tmp, root)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{len(links)} links checked in chromium")
    return 0


if __name__ == "__main__":
    sys.exit(main())
