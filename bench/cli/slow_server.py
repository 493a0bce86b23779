#!/usr/bin/env python3
"""The benchmark's web server on 127.0.0.1: every page under /slow/ answers 200
after 20 ms, anything else 404. It sends a "LinkChecker" header, which lets
LinkChecker lift its per-host rate limit. Prints its port, then serves.

usage: slow_server.py [PORT]
"""
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body):
        time.sleep(0.02)
        found = self.path.startswith("/slow/")
        data = body if found else b"<html><body>Not Found</body></html>"
        self.send_response(200 if found else 404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("LinkChecker", "unlimited")
        self.end_headers()
        return data

    def do_GET(self):
        self.wfile.write(self.answer(b"<html><body>A page of the web server.</body></html>"))

    def do_HEAD(self):
        self.answer(b"")

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 256
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a checker that drops a connection early is no news


if __name__ == "__main__":
    server = Server(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
