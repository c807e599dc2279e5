"""Loopback stand-in for the update hosting and the download mirrors.

Serves the files of one folder on 127.0.0.1 (HTTPS when given a certificate)
and prints the bound port on the first line of stdout. Single paths can be
made to misbehave:

  --redirect PATH=URL   answer 302 to URL
  --status PATH=CODE    answer CODE with a short body
  --stall PATH          send the headers and a few bytes, then nothing more
  --rate PATH=BPS       send the file at about BPS bytes per second
  --no-length PATH      send the file without Content-Length

PATH "*" matches every path. Every request path is appended to --log FILE.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def parse_pairs(items):
    result = {}
    for item in items or []:
        path, _, value = item.partition("=")
        result[path] = value
    return result


def lookup(table, path):
    if path in table:
        return table[path]
    return table.get("*")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--redirect", action="append")
    parser.add_argument("--status", action="append")
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--rate", action="append")
    parser.add_argument("--no-length", action="append", default=[])
    args = parser.parse_args()

    redirects = parse_pairs(args.redirect)
    statuses = parse_pairs(args.status)
    rates = parse_pairs(args.rate)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *values):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if args.log:
                with log_lock, open(args.log, "a") as log:
                    log.write(path + "\n")
            target = lookup(redirects, path)
            if target is not None:
                return self.reply(302, b"moved", [("Location", target)])
            code = lookup(statuses, path)
            if code is not None:
                return self.reply(int(code), b"failure body " * 64)
            if path in args.stall or "*" in args.stall:
                return self.stall()
            file_path = os.path.join(args.dir, path.lstrip("/"))
            if not os.path.isfile(file_path):
                return self.reply(404, b"not found")
            with open(file_path, "rb") as f:
                body = f.read()
            rate = lookup(rates, path)
            with_length = not (path in args.no_length or "*" in args.no_length)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if with_length:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if rate is None:
                self.wfile.write(body)
                return
            chunk = max(1, int(rate) // 20)
            for start in range(0, len(body), chunk):
                self.wfile.write(body[start:start + chunk])
                self.wfile.flush()
                time.sleep(0.05)

        def reply(self, code, body, headers=()):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def stall(self):
            self.send_response(200)
            self.send_header("Content-Length", str(100 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(b"x" * 16)
            self.wfile.flush()
            try:
                while True:
                    time.sleep(0.2)
                    self.wfile.write(b"")
                    self.wfile.flush()
            except OSError:
                pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    # Ends with the test program that started it, also when that one dies
    # without stopping it (a sanitizer abort): left behind, it would keep the
    # test runner's output open until the runner's timeout.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
