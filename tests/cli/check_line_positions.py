"""Lines and columns of sitelark-cli's json report under both rule sets, held
to html5lib's input stream, an independent reader of the HTML standard's line
ends (LF, CR LF and a lone CR; no byte order mark).

usage: check_line_positions.py SITELARK_CLI PAGE...
Exits 77 (skipped) when html5lib is not installed.
"""

import json
import os
import subprocess
import sys

try:
    from html5lib import constants
    from html5lib._inputstream import HTMLInputStream
except ImportError:
    sys.exit(77)


def html5lib_positions(data):
    """line:column of each "href=" as html5lib reads the page, the column in
    bytes of UTF-8 (html5lib counts characters)."""
    stream = HTMLInputStream(data, useChardet=False, override_encoding="utf-8")
    chars, where = [], []
    while True:
        c = stream.char()
        if c is None or c is constants.EOF:
            break
        chars.append(c)
        where.append(stream.position())  # (line, 0-based column of the next)
    text = "".join(chars)
    out = []
    at = text.find("href=")
    while at >= 0:
        line, column = where[at]  # column: 1-based column of chars[at]
        start = at - (column - 1)
        out.append((line, len(text[start:at].encode("utf-8")) + 1))
        at = text.find("href=", at + 1)
    return out


def counted_positions(data):
    """The same, counted here byte by byte by the rule."""
    i = 3 if data.startswith(b"\xef\xbb\xbf") else 0
    line, column, out = 1, 1, []
    while i < len(data):
        if data.startswith(b"href=", i):
            out.append((line, column))
        if data[i] in b"\r\n":
            if data[i : i + 2] == b"\r\n":
                i += 1
            line, column = line + 1, 1
        else:
            column += 1
        i += 1
    return out


def cli_positions(cli, page, rules):
    run = subprocess.run(
        [cli, "--rules", rules, "--format", "json", page], capture_output=True, check=False
    )
    assert run.returncode in (0, 1), (rules, page, run.returncode, run.stderr)
    report = json.loads(run.stdout)
    name = os.path.basename(page)
    return [(r["line"], r["column"]) for r in report["links"] if r["page"] == name]


def main():
    cli, pages = sys.argv[1], sys.argv[2:]
    failed = False
    for page in pages:
        with open(page, "rb") as f:
            data = f.read()
        expected = html5lib_positions(data)
        found = {"rule": counted_positions(data)}
        for rules in ("web", "classic"):
            found[rules] = cli_positions(cli, page, rules)
        for who, positions in found.items():
            if positions != expected:
                failed = True
                print(f"{page}: {who} gives {positions}, html5lib {expected}")
        print(f"{os.path.basename(page)}: {expected}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
