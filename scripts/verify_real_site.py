#!/usr/bin/python3
"""Checks what sitelark-cli reports on a real site against an independent crawl.

    verify_real_site.py [options] SITELARK_CLI ROOT

Runs `SITELARK_CLI --all -f json ROOT` (web rules) and crawls the same site
from ROOT on its own: pages parsed with html5lib's tree builder, links taken
from the elements and attributes a browser loads or follows and from the
url()s and @imports of <style>, style attributes and the style sheets the
pages link (<link rel=stylesheet>, @import; tokenized by tinycss2, and read
as pages of their own), resolved with
Node's URL (verify_real_site_url.js, one node process for the whole run) and
judged by a file test. It then demands that

  * every page sitelark read holds, as a multiset, exactly the links the
    independent extractor finds there (the link as written, decoded and
    trimmed of ASCII whitespace);
  * every link sitelark reports broken is broken here, for the same reason
    (missing file, missing anchor, no valid URL, no local file);
  * every link broken here is reported broken by sitelark;
  * a fragment is found where a reader lands: an id of its page; a line range
    "A-B" or "LA-LB" (the same letters before the digits of both ends) whose
    ends are both ids, found as "line range" on both sides (unless
    --no-line-ranges); else, on a redirect stub (a page whose first 2 KB,
    parsed on their own, hold as their first meta refresh one without delay
    to an HTML file), the page the refresh leads to, through at most 5 stubs,
    missing there as "missing anchor (via redirect page STUB)" with STUB the
    first stub, from the site root.

With --pages, only the named pages (relative to ROOT's directory) are parsed
and compared; the pages they link to are still read for their ids when a link
carries a fragment. Counts go to standard output, with examples of every
disagreement. The exit status is 0 when the two agree, 1 on a disagreement,
2 on a usage error or when sitelark-cli fails to produce a report.

Needs Debian's python3-html5lib, python3-tinycss2 and nodejs. Run it with /usr/bin/python3 (the
one Debian's html5lib is installed for).
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

try:
    import html5lib
except ImportError:
    html5lib = None
try:
    import tinycss2
except ImportError:
    tinycss2 = None

HTML_NS = "http://www.w3.org/1999/xhtml"
SVG_NS = "http://www.w3.org/2000/svg"
XLINK_HREF = "{http://www.w3.org/1999/xlink}href"
ASCII_WS = " \t\n\f\r"
# A value longer than this (in bytes) is reported by sitelark as too long and
# not kept; it shows this text in place of the link.
MAX_VALUE = 64 * 1024
TOO_LONG_TEXT = "(link longer than 64 KiB)"
# A redirect stub holds its refresh whole in this many first bytes; a fragment
# follows at most MAX_STUBS of them.
STUB_BYTES = 2048
MAX_STUBS = 5
VIA_STUB = "missing anchor (via redirect page "
LINE_RANGE = re.compile(r"([A-Za-z]*)([0-9]+)-\1([0-9]+)", re.ASCII)

# Elements whose attribute names a resource a browser loads or follows.
SRC_ELEMENTS = {"img", "script", "iframe", "frame", "embed", "source", "track", "audio", "video"}
CITE_ELEMENTS = {"blockquote", "q", "ins", "del"}

# Verdicts on one link, on both sides.
OK = "ok"
OK_RANGE = "ok (line range)"
NOT_FOUND = "not found"
MISSING_ANCHOR = "missing anchor"
INVALID = "not a valid URL"
NO_FILE = "names no local file"
TOO_LONG = "too long"

# sitelark's reasons for a broken link, as verdicts.
REASONS = {
    "not found": NOT_FOUND,
    "missing anchor": MISSING_ANCHOR,
    "not a valid URL": INVALID,
    "a file on another host": NO_FILE,
}


def split_srcset(value):
    """The candidates' URLs of a srcset, by the HTML standard's parsing.

    A candidate whose descriptors are invalid is dropped by a browser; it is
    kept here, as sitelark keeps it: its URL is still one the author wrote."""
    urls, pos, n = [], 0, len(value)
    while True:
        while pos < n and (value[pos] in ASCII_WS or value[pos] == ","):
            pos += 1
        if pos >= n:
            return urls
        start = pos
        while pos < n and value[pos] not in ASCII_WS:
            pos += 1
        url = value[start:pos]
        if url.endswith(","):
            url = url.rstrip(",")
        else:
            # Descriptors: up to a comma that is not inside parentheses.
            in_parens = False
            while pos < n:
                c = value[pos]
                pos += 1
                if in_parens:
                    in_parens = c != ")"
                elif c == "(":
                    in_parens = True
                elif c == ",":
                    break
        if url:
            urls.append(url)


def refresh_url(content):
    """The URL part of a meta refresh, by the HTML standard's shared declarative
    refresh steps; None when there is none (the page reloads itself, which is
    no link to another resource)."""
    s, pos, n = content, 0, len(content)

    def skip_ws():
        nonlocal pos
        while pos < n and s[pos] in ASCII_WS:
            pos += 1

    skip_ws()
    start = pos
    while pos < n and s[pos].isascii() and s[pos].isdigit():
        pos += 1
    if pos == start and not (pos < n and s[pos] == "."):
        return None
    while pos < n and s[pos].isascii() and (s[pos].isdigit() or s[pos] == "."):
        pos += 1
    if pos < n and s[pos] not in ";," + ASCII_WS:
        return None
    skip_ws()
    if pos < n and s[pos] in ";,":
        pos += 1
    skip_ws()
    if pos >= n:
        return None
    url = s[pos:]
    if s[pos:pos + 3].lower() == "url":
        pos += 3
        skip_ws()
        if pos < n and s[pos] == "=":
            pos += 1
            skip_ws()
        else:
            return url
    elif s[pos] in "uU":
        return url
    quote = None
    if pos < n and s[pos] in "'\"":
        quote = s[pos]
        pos += 1
    url = s[pos:]
    if quote and quote in url:
        url = url[:url.index(quote)]
    return url


def refresh_is_immediate(content):
    """Whether a refresh sends the reader on at once: the integer part of
    the number it begins with is 0."""
    s = content.strip(ASCII_WS)
    digits = re.match(r"[0-9]*", s).group(0)
    return int(digits) == 0 if digits else s[:1] == "."


def css_links(text):
    """The URLs of a sheet, as (kind, value): kind "sheet" for an @import, else
    "link". url tokens and url() with a string, anywhere in the sheet; an
    empty URL names the sheet itself, which nobody fetches for it."""
    links = []

    def visit(tokens):
        import_pending = False
        for token in tokens:
            kind = token.type
            if kind in ("whitespace", "comment"):
                continue
            url = None
            if kind == "url":
                url = token.value
            elif kind == "function" and token.lower_name == "url":
                args = [t for t in token.arguments if t.type not in ("whitespace", "comment")]
                if args and args[0].type == "string":
                    url = args[0].value
            elif kind == "string" and import_pending:
                url = token.value
            if url:
                links.append(("sheet" if import_pending else "link", url))
            import_pending = kind == "at-keyword" and token.lower_value == "import"
            if kind in ("() block", "[] block", "{} block"):
                visit(token.content)
            elif kind == "function" and token.lower_name != "url":
                visit(token.arguments)

    visit(tinycss2.parse_component_value_list(text, skip_comments=True))
    return links


def is_sheet_link(attrs):
    return "stylesheet" in attrs.get("rel", "").lower().split()


def page_links(root_element):
    """(kind, value) in document order: kind is "base" for a base href,
    "refresh" for the URL of a meta refresh without delay, "refresh-later"
    for one with a delay, "sheet" for a style sheet's, else "link"; and the
    set of the page's anchors (ids and <a name>)."""
    links, anchors = [], set()

    def add(value):
        links.append(("link", value))

    # Document order, each element with whether it is in a template's content,
    # which is not the document: its ids are no anchors, its base no base.
    stack = [(root_element, False)]
    while stack:
        el, in_template = stack.pop()
        tag = el.tag
        if not isinstance(tag, str) or not tag.startswith("{"):
            continue  # comments and the like
        ns, _, name = tag[1:].partition("}")
        inner = in_template or (ns == HTML_NS and name == "template")
        stack.extend((child, inner) for child in reversed(el))
        attrs = el.attrib
        ident = attrs.get("id")
        if ident and not in_template:
            anchors.add(ident)
        if ns in (SVG_NS, HTML_NS) and "style" in attrs:
            links.extend(css_links(attrs["style"]))
        if ns == HTML_NS and name == "style":
            links.extend(css_links(el.text or ""))
        if ns == SVG_NS:
            for key in ("href", XLINK_HREF):
                if key in attrs:
                    add(attrs[key])
            continue
        if ns != HTML_NS:
            continue
        if name == "a" and attrs.get("name") and not in_template:
            anchors.add(attrs["name"])
        for key, value in attrs.items():
            if key == "href":
                if name in ("a", "area"):
                    add(value)
                elif name == "link":
                    links.append(("sheet" if is_sheet_link(attrs) else "link", value))
                elif name == "base" and not in_template:
                    links.append(("base", value))
            elif key == "src":
                if name in SRC_ELEMENTS or (name == "input" and
                                            attrs.get("type", "").lower() == "image"):
                    add(value)
            elif key == "srcset" and name in ("img", "source"):
                for url in split_srcset(value):
                    add(url)
            elif key == "poster" and name == "video":
                add(value)
            elif key == "data" and name == "object":
                add(value)
            elif key == "cite" and name in CITE_ELEMENTS:
                add(value)
            elif key == "content" and name == "meta" and \
                    attrs.get("http-equiv", "").lower() == "refresh":
                url = refresh_url(value)
                if url is not None:
                    links.append(("refresh" if refresh_is_immediate(value) else "refresh-later",
                                  url))
    return links, anchors


def read_text(path):
    """A page's text: UTF-8, else Latin-1 (as sitelark's report takes bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


DOCTYPE = re.compile(rb"(?:<!doctype[ \t\n\f\r]+html|<html)(?:[ \t\n\f\r>]|$)", re.I)


def looks_like_html(path):
    """A page by its name, or by its first bytes: after a byte order mark and
    white space, "<!doctype html" or "<html"."""
    if path.lower().endswith((".html", ".htm", ".xhtml", ".shtml")):
        return True
    try:
        with open(path, "rb") as f:
            head = f.read(512)
    except OSError:
        return False
    if head.startswith(b"\xef\xbb\xbf"):
        head = head[3:]
    return bool(DOCTYPE.match(head.lstrip(b" \t\n\f\r")))


def place(path):
    """A page's identity: its file and its directory, by device and inode."""
    try:
        f, d = os.stat(path), os.stat(os.path.dirname(path) or ".")
    except OSError:
        return ("name", path)
    return (f.st_dev, f.st_ino, d.st_dev, d.st_ino)


def file_url(path):
    return "file://" + urllib.parse.quote(os.fsencode(path), safe="/")


class Resolver:
    """Node's URL, asked a page's links at a time through one process."""

    def __init__(self):
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "verify_real_site_url.js")
        self.node = subprocess.Popen(["node", helper], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8",
                                     errors="surrogateescape")

    def resolve(self, pairs):
        if not pairs:
            return []
        self.node.stdin.write(json.dumps(pairs) + "\n")
        self.node.stdin.flush()
        return json.loads(self.node.stdout.readline())

    def close(self):
        self.node.stdin.close()
        self.node.wait()


def is_ok(verdict):
    return verdict in (OK, OK_RANGE)


def decode_head(data):
    """The first bytes of a page as text: UTF-8 (a character the cut splits
    left out), else Latin-1."""
    for cut in range(4):
        try:
            return data[:len(data) - cut].decode("utf-8")
        except UnicodeDecodeError:
            continue
    return data.decode("latin-1")


class Site:
    def __init__(self, root, site_root, check_fragments, line_ranges=True):
        self.root = os.path.abspath(root)
        self.root_dir = os.path.dirname(self.root)
        self.site_root = os.path.abspath(site_root or self.root_dir).rstrip("/") + "/"
        self.site_root_url = file_url(self.site_root)
        self.check_fragments = check_fragments
        self.line_ranges = line_ranges
        self.stubs = {}  # page path -> the page its refresh leads to, or None
        self.resolver = Resolver()
        self.parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                          namespaceHTMLElements=True)
        self.ids = {}  # page path -> its anchors
        self.parse_seconds = 0.0

    def name(self, path):
        return os.path.relpath(path, self.root_dir).replace(os.sep, "/")

    def parse(self, path, sheet=False):
        started = time.monotonic()
        try:
            if sheet:
                text = read_text(path)
                return css_links(text[1:] if text.startswith("\ufeff") else text), set()
            tree = self.parser.parse(read_text(path))
        finally:
            self.parse_seconds += time.monotonic() - started
        return page_links(tree)

    def anchors_of(self, path):
        if path not in self.ids:
            try:
                self.ids[path] = self.parse(path)[1]
            except OSError:
                self.ids[path] = set()
        return self.ids[path]

    def request(self, value, against):
        # A path from "/" is taken from the site root, as a web server
        # serving the site would (file: is a special scheme: "\" is "/").
        if against.startswith("file:") and value[:1] in ("/", "\\") and \
                value[1:2] not in ("/", "\\"):
            return [self.site_root_url, "." + value]
        return [against, value]

    def stub_target(self, path):
        """The HTML file a redirect stub's refresh leads to; None when the
        page is no stub."""
        if path not in self.stubs:
            self.stubs[path] = None
            try:
                with open(path, "rb") as f:
                    head = decode_head(f.read(STUB_BYTES))
            except OSError:
                return None
            links, _ = page_links(self.parser.parse(head))
            # The first refresh decides; one after a delay makes no stub.
            refresh = [(k, v) for k, v in links if k.startswith("refresh")]
            if refresh and refresh[0][0] == "refresh":
                text = refresh[0][1].strip(ASCII_WS)
                answer = self.resolver.resolve([self.request(text, file_url(path))])[0]
                if answer and answer["scheme"] == "file":
                    target = self.local_file(answer)
                    if target and os.path.isfile(target) and looks_like_html(target):
                        self.stubs[path] = target
        return self.stubs[path]

    def resolve_page(self, path, links):
        """Each link of a page as (text, answer of Node's URL or None)."""
        base = file_url(path)
        out, pending = [], []
        base_seen = False

        request = self.request

        # The first base with an href is the base of every link of the page,
        # the links before it too, as a browser takes it.
        for kind, value in links:
            if kind == "base" and not base_seen:
                base_seen = True
                answer = self.resolver.resolve([request(value.strip(ASCII_WS), base)])[0]
                if answer:
                    base = answer["href"]
        for kind, value in links:
            text = value.strip(ASCII_WS)
            kind = "link" if kind.startswith("refresh") else kind
            if kind == "base":
                continue
            if len(text.encode("utf-8", "surrogateescape")) > MAX_VALUE:
                out.append((TOO_LONG_TEXT, None, True, False))
                continue
            out.append((text, request(text, base), False, kind == "sheet"))
        answers = iter(self.resolver.resolve([r for _, r, long, _ in out if not long]))
        return [(text, None if long else next(answers), long, sheet)
                for text, _, long, sheet in out]

    def local_file(self, answer):
        """The file a file: URL names (a directory: its index.html, else its
        index.htm), or None when it names none."""
        path = answer.get("path")
        if path is None:
            if answer.get("pathError") != "URIError":
                return None  # another host, or an encoded "/"
            raw = urllib.parse.unquote_to_bytes(answer["pathname"])
            if b"%2f" in answer["pathname"].lower().encode():
                return None
            path = os.fsdecode(raw)
        if "\0" in path:
            return None
        if os.path.isdir(path):
            directory = path.rstrip("/") + "/"
            if os.path.exists(directory + "index.html") or \
                    not os.path.exists(directory + "index.htm"):
                return directory + "index.html"
            return directory + "index.htm"
        return path

    def fragment_verdict(self, answer, target):
        fragment = answer["hash"][1:]
        if not fragment:
            return OK  # none, or empty: the top of the page
        decoded = urllib.parse.unquote(fragment, errors="surrogateescape")
        page = target
        for stubs in range(MAX_STUBS + 1):
            anchors = self.anchors_of(page)
            # The HTML standard: the fragment as is, then percent-decoded, then
            # "top" in any case.
            if fragment in anchors or decoded in anchors or decoded.lower() == "top":
                return OK
            if self.line_ranges and LINE_RANGE.fullmatch(fragment):
                first, _, last = fragment.partition("-")
                if first in anchors and last in anchors:
                    return OK_RANGE
            following = self.stub_target(page) if stubs < MAX_STUBS else None
            if following is None:
                break
            page = following
        if stubs == 0:
            return MISSING_ANCHOR
        shown = target[len(self.site_root):] if target.startswith(self.site_root) else target
        return VIA_STUB + shown + ")"

    def crawl(self, only_pages=None):
        """{page name: [(link text, verdict)]} of every page read, and the
        number of pages read."""
        # A page, and whether it is read as a style sheet.
        start = [self.root] if only_pages is None else only_pages
        queue = collections.deque((p, p.lower().endswith(".css")) for p in start)
        # A page is its file in the directory it is reached through: a file
        # reached through a symlinked directory is read there too, and a
        # cycle of directories ends.
        seen = {place(p) for p in start}
        report = {}
        pages_read = 0
        judged = []  # (page name, text, answer, target) whose fragment waits for ids
        while queue:
            path, as_sheet = queue.popleft()
            links, anchors = self.parse(path, as_sheet)
            self.ids[path] = anchors
            pages_read += 1
            entries = report.setdefault(self.name(path), [])
            for text, answer, long, sheet in self.resolve_page(path, links):
                if long:
                    entries.append([text, TOO_LONG])
                    continue
                if answer is None:
                    entries.append([text, INVALID])
                    continue
                if answer["scheme"] != "file":
                    entries.append([text, OK])  # web, mail, news and other links
                    continue
                target = self.local_file(answer)
                if target is None:
                    entries.append([text, NO_FILE])
                    continue
                if not os.path.exists(target):
                    entries.append([text, NOT_FOUND])
                    continue
                is_page = looks_like_html(target)
                if only_pages is None and (is_page or sheet) and not text.startswith("#") and \
                        target.startswith(self.site_root) and place(target) not in seen:
                    seen.add(place(target))
                    queue.append((target, sheet))
                entry = [text, OK]
                entries.append(entry)
                # A fragment is an HTML page's id; in a PDF or an image it is
                # something else, which a file test cannot judge.
                if self.check_fragments and is_page and answer["hash"]:
                    judged.append((entry, answer, target))
        for entry, answer, target in judged:
            entry[1] = self.fragment_verdict(answer, target)
        return report, pages_read


def run_sitelark(cli, root, extra):
    command = [cli, "--all", "-f", "json"] + extra + [root]
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    if done.returncode not in (0, 1):
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
        raise SystemExit(f"sitelark-cli failed with status {done.returncode}")
    return json.loads(done.stdout), seconds


def sitelark_verdict(link):
    reason = link.get("reason", "")
    if link["state"] == "broken":
        if reason.startswith(VIA_STUB):
            return reason
        return REASONS.get(reason, "broken: " + reason)
    if reason.startswith("link longer than"):
        return TOO_LONG
    return OK_RANGE if reason == "line range" else OK


def compare(theirs, ours, pages, examples):
    """Disagreements by category, each a list of example texts; and counts."""
    problems = collections.defaultdict(list)
    counts = collections.Counter()
    for page in sorted(pages):
        a = collections.defaultdict(list)
        b = collections.defaultdict(list)
        for text, verdict in theirs.get(page, []):
            a[text].append(verdict)
        for text, verdict in ours.get(page, []):
            b[text].append(verdict)
        for text in set(a) | set(b):
            va, vb = sorted(a.get(text, [])), sorted(b.get(text, []))
            if len(va) < len(vb):
                problems["missed by sitelark"].append(
                    f"{page}: {text!r} ({len(vb) - len(va)} of {len(vb)})")
            elif len(va) > len(vb):
                problems["not found by the independent extractor"].append(
                    f"{page}: {text!r} ({len(va) - len(vb)} of {len(va)})")
            for x, y in zip(va, vb):
                counts["links compared"] += 1
                if x == y:
                    counts["agreements"] += 1
                    if not is_ok(x):
                        counts["broken, agreed"] += 1
                    elif x == OK_RANGE:
                        counts["line ranges, agreed"] += 1
                elif is_ok(x) and is_ok(y):
                    problems["found, but not both as a line range"].append(
                        f"{page}: {text!r} (sitelark: {x}; here: {y})")
                elif is_ok(x):
                    problems["broken here, not by sitelark"].append(
                        f"{page}: {text!r} ({y})")
                elif is_ok(y):
                    problems["broken by sitelark, not here"].append(
                        f"{page}: {text!r} ({x})")
                else:
                    problems["broken for another reason"].append(
                        f"{page}: {text!r} (sitelark: {x}; here: {y})")
    return problems, counts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("cli", help="the sitelark-cli binary")
    ap.add_argument("root", help="the site's root page")
    ap.add_argument("--site-root", help="passed on to sitelark-cli; the crawl uses it too")
    ap.add_argument("--no-fragments", action="store_true", help="passed on; fragments unchecked")
    ap.add_argument("--no-line-ranges", action="store_true",
                    help="passed on; a fragment A-B is a missing anchor unless it is an id")
    ap.add_argument("--pages", nargs="+", metavar="PAGE",
                    help="compare only these pages (relative to ROOT's directory)")
    ap.add_argument("--examples", type=int, default=10, help="examples per disagreement")
    ap.add_argument("--list-broken", type=int, default=5, metavar="N",
                    help="list N of the broken links both agree on")
    ap.add_argument("--skip-if-missing", action="store_true",
                    help="exit 77 (skipped) when ROOT, html5lib or node is not installed")
    args = ap.parse_args()
    missing = [what for what, there in (("ROOT", os.path.exists(args.root)),
                                        ("python3-html5lib", html5lib is not None),
                                        ("python3-tinycss2", tinycss2 is not None),
                                        ("node", shutil.which("node") is not None)) if not there]
    if missing:
        print("not installed: " + ", ".join(missing))
        return 77 if args.skip_if_missing else 2

    extra = []
    if args.site_root:
        extra += ["--site-root", args.site_root]
    if args.no_fragments:
        extra.append("--no-fragments")
    if args.no_line_ranges:
        extra.append("--no-line-ranges")
    report, cli_seconds = run_sitelark(args.cli, args.root, extra)
    theirs = collections.defaultdict(list)
    for link in report.get("links", []):
        theirs[link["page"]].append((link["link"], sitelark_verdict(link)))

    site = Site(args.root, args.site_root, not args.no_fragments, not args.no_line_ranges)
    started = time.monotonic()
    only = None
    if args.pages:
        only = [os.path.join(site.root_dir, p) for p in args.pages]
        missing = [p for p in args.pages if p not in theirs]
        if missing:
            raise SystemExit(f"pages sitelark did not read: {', '.join(missing)}")
    ours, pages_read = site.crawl(only)
    site.resolver.close()
    crawl_seconds = time.monotonic() - started

    problems, counts = compare(theirs, ours, set(ours) if only else set(theirs) | set(ours),
                               args.examples)
    if only is None:
        # A page with no links shows in sitelark's report only in its count.
        if report["totals"]["pages"] != pages_read:
            problems["pages read"].append(
                f"sitelark read {report['totals']['pages']}, the crawl {pages_read}")
        for page in sorted(set(ours) - set(theirs)):
            if ours[page]:
                problems["pages sitelark did not read"].append(page)
        for page in sorted(set(theirs) - set(ours)):
            problems["pages the crawl did not read"].append(page)

    def total(side, verdicts=None):
        return sum(1 for page in (ours if only else side) for _, v in side.get(page, [])
                   if verdicts is None or not is_ok(v))

    print(f"root: {site.root}")
    print(f"sitelark-cli: {report['totals']['pages']} pages read, {total(theirs)} links, "
          f"{total(theirs, True)} broken in {cli_seconds:.2f} s"
          + (f" (compared: the {len(ours)} pages given)" if only else ""))
    print(f"independent crawl: {pages_read} pages parsed, {len(site.ids) - pages_read} more "
          f"read for their ids, {total(ours)} links, {total(ours, True)} broken in "
          f"{crawl_seconds:.1f} s (html5lib {site.parse_seconds:.1f} s)")
    print(f"links compared: {counts['links compared']}, agreements: {counts['agreements']} "
          f"(of them broken on both sides: {counts['broken, agreed']}, line ranges on both: "
          f"{counts['line ranges, agreed']})")
    broken = [(p, t, v) for p in sorted(ours) for t, v in ours[p] if not is_ok(v)]
    if broken and args.list_broken:
        # Through a stub: counted together, whichever stub each names.
        by_reason = collections.Counter(VIA_STUB + "...)" if v.startswith(VIA_STUB) else v
                                        for _, _, v in broken)
        print("broken here: " + ", ".join(f"{n} {v}" for v, n in by_reason.most_common()))
        for p, t, v in broken[:args.list_broken]:
            print(f"  {p}: {t} ({v})")
    disagreements = sum(len(v) for v in problems.values())
    print(f"disagreements: {disagreements}")
    for category, items in sorted(problems.items()):
        print(f"  {category}: {len(items)}")
        for item in items[:args.examples]:
            print(f"    {item}")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
