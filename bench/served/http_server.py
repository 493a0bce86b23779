#!/usr/bin/python3
"""Python's http.server, as `python3 -m http.server --bind 127.0.0.1` runs it,
with an access log that ends every line with the bytes sent (headers and
body), as serve.sh's nginx log does.

    http_server.py --directory DIR --log FILE [PORT]

PORT 0 (the default) takes a free port; the port is printed on a line of its
own once the server listens. SIGTERM or SIGINT stops it.
"""

import argparse
import functools
import http.server
import signal
import sys
import threading


class CountingWriter:
    """Passes writes on to the socket's file and counts their bytes."""

    def __init__(self, raw):
        self.raw = raw
        self.count = 0

    def write(self, data):
        self.count += len(data)
        return self.raw.write(data)

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(http.server.SimpleHTTPRequestHandler):
    log_file = None
    log_lock = threading.Lock()

    def setup(self):
        super().setup()
        self.wfile = CountingWriter(self.wfile)

    def handle_one_request(self):
        self.wfile.count = 0
        super().handle_one_request()
        if getattr(self, "requestline", "") and self.wfile.count:
            user_agent = self.headers.get("User-Agent", "-") if self.headers else "-"
            line = (f'{self.client_address[0]} [{self.log_date_time_string()}] '
                    f'"{self.requestline}" {getattr(self, "status", "-")} "{user_agent}" '
                    f'{self.wfile.count}\n')
            with self.log_lock:
                self.log_file.write(line)
                self.log_file.flush()

    def send_response(self, code, message=None):
        self.status = code
        super().send_response(code, message)

    def log_message(self, format, *args):
        pass  # the access log above takes its place


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--directory", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("port", type=int, nargs="?", default=0)
    args = ap.parse_args()
    Handler.log_file = open(args.log, "a", encoding="utf-8")
    handler = functools.partial(Handler, directory=args.directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
