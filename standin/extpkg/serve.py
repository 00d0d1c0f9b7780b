#!/usr/bin/python3
"""Serves a catalog folder over HTTPS on 127.0.0.1, as the download host does.

    serve.py ROOT --state DIR [--answer PATH=ANSWER]... [--port N] [--plain]

A certificate for 127.0.0.1 and localhost is made for the run with
`openssl req -x509` into DIR (cert.pem, which a client trusts, and key.pem).
With --plain it serves plain HTTP instead (no certificate is made): the
insecure host a redirect may lead to.
Once listening it prints "port N" on standard output and writes DIR/port.
Every request is appended to DIR/requests.log as one JSON line
({"path": ..., "status": ...}: the path as it came on the request line and
the status answered, 0 for none).

A GET of a file under ROOT answers 200 with its bytes; anything else 404.
A file F may have header lines of its own in F.headers ("Name: value", one
a line, "{port}" replaced by the server's port), sent with its answer; the
release index pages carry their Link headers so.
An --answer replaces the answer for one exact path:
    204, 404, 500...     that status with no body
    big:N                200 with N bytes of "x" (sent in pieces)
    redirect:LOCATION    302 to LOCATION ("{port}" replaced by the server's port)
    hang                 no answer until the client goes away
    delay:MS             the file's own answer, MS milliseconds late
    cut:N                the file's status and length, but only its first N
                         bytes, then the connection is closed

Font fixtures, always served: five small files standing for the pinned
font's, at /fonts/v3.5.1/patched-fonts/JetBrainsMono/Ligatures/<name>; DIR/font.pin
is a pin text naming them with their digests (the program's pin format).
Prefixes that change how any path is answered:
    /hops/N/REST         302 to /hops/N-1/REST, the last hop to /REST: N redirects
    /http/REST           302 to http://127.0.0.1:PORT/REST
    /bad/REST            REST's answer with its first byte changed
    /slow/REST           REST's status and length, then a byte every 100 ms
"""

import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

CHUNK = 1 << 20
FONT_DIR = "/fonts/v3.5.1/patched-fonts/JetBrainsMono/Ligatures/"
# (installed name, name at the download location)
FONT_FILES = [
    ("JetBrainsMonoNerdFontMono-Regular.ttf", "JetBrainsMonoNerdFontMono-Regular.ttf"),
    ("JetBrainsMonoNerdFontMono-Bold.ttf", "JetBrainsMonoNerdFontMono-Bold.ttf"),
    ("JetBrainsMonoNerdFontMono-Italic.ttf", "JetBrainsMonoNerdFontMono-Italic.ttf"),
    ("JetBrainsMonoNerdFontMono-BoldItalic.ttf", "JetBrainsMonoNerdFontMono-BoldItalic.ttf"),
    ("JetBrainsMonoNerdFont-OFL.txt", "OFL.txt"),
]


def font_body(remote):
    return ("fixture font file %s\n" % remote).encode() * 64


def write_font_pin(state, port):
    import hashlib
    lines = ["version v3.5.1\n"]
    for name, remote in FONT_FILES:
        digest = hashlib.sha256(font_body(remote)).hexdigest()
        lines.append("file %s %s https://127.0.0.1:%d%s%s\n" % (name, digest, port, FONT_DIR, remote))
    tmp = os.path.join(state, "font.pin.tmp")
    with open(tmp, "w") as f:
        f.write("".join(lines))
    os.rename(tmp, os.path.join(state, "font.pin"))


def make_cert(state):
    cert, key = os.path.join(state, "cert.pem"), os.path.join(state, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def file_headers(path, port):
    """The header lines of path's F.headers file, if it has one."""
    try:
        with open(path + ".headers") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    out = []
    for line in lines:
        name, sep, value = line.partition(":")
        if sep:
            out.append((name.strip(), value.strip().replace("{port}", str(port))))
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = ""
    answers = {}
    log_path = ""
    log_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def note(self, status):
        with self.log_lock, open(self.log_path, "a") as f:
            f.write(json.dumps({"path": self.path, "status": status}) + "\n")

    def empty(self, status, headers=()):
        self.note(status)
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    def fixture(self, path):
        """The status and body of a font fixture path, or None."""
        if path.startswith(FONT_DIR):
            remote = path[len(FONT_DIR):]
            if any(remote == r for _, r in FONT_FILES):
                return 200, font_body(remote)
        return None

    def send_body(self, status, body, slow=False):
        self.note(status)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if not slow:
                self.wfile.write(body)
                return
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def prefixed(self):
        """Answers a /hops/, /http/, /bad/ or /slow/ path; False for others."""
        path = self.path
        if path.startswith("/hops/"):
            n, _, rest = path[len("/hops/"):].partition("/")
            left = int(n) - 1
            self.empty(302, [("Location", ("/hops/%d/%s" % (left, rest)) if left > 0 else "/" + rest)])
            return True
        if path.startswith("/http/"):
            self.empty(302, [("Location", "http://127.0.0.1:%d/%s" % (self.server.server_address[1],
                                                                    path[len("/http/"):]))])
            return True
        for prefix in ("/bad/", "/slow/"):
            if path.startswith(prefix):
                got = self.fixture("/" + path[len(prefix):])
                if got is None:
                    self.empty(404)
                    return True
                status, body = got
                if prefix == "/bad/":
                    body = bytes([body[0] ^ 1]) + body[1:]
                self.send_body(status, body, slow=prefix == "/slow/")
                return True
        got = self.fixture(path)
        if got is not None:
            self.send_body(*got)
            return True
        return False

    def do_GET(self):
        if self.path not in self.answers and self.prefixed():
            return
        answer = self.answers.get(self.path)
        cut = None
        if answer is not None and answer.startswith("delay:"):
            time.sleep(int(answer[len("delay:"):]) / 1000.0)
            answer = None
        elif answer is not None and answer.startswith("cut:"):
            cut = int(answer[len("cut:"):])
            answer = None
        if answer is not None:
            if answer.startswith("big:"):
                n = int(answer[4:])
                self.note(200)
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                piece = b"x" * CHUNK
                try:
                    while n > 0:
                        k = min(n, CHUNK)
                        self.wfile.write(piece[:k])
                        n -= k
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    self.close_connection = True
                return
            if answer == "hang":
                self.note(0)
                try:
                    while not self.rfile.read(1) == b"":
                        pass
                except (OSError, ssl.SSLError):
                    pass
                self.close_connection = True
                return
            if answer.startswith("redirect:"):
                location = answer[len("redirect:"):].replace("{port}", str(self.server.server_address[1]))
                self.empty(302, [("Location", location)])
                return
            self.empty(int(answer))
            return
        rel = urllib.parse.unquote(self.path.split("?", 1)[0]).lstrip("/")
        path = os.path.realpath(os.path.join(self.root, rel))
        if not path.startswith(self.root + os.sep) or not os.path.isfile(path):
            self.empty(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.note(200)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        for k, v in file_headers(path, self.server.server_address[1]):
            self.send_header(k, v)
        self.end_headers()
        if cut is not None:
            body = body[:cut]
            self.close_connection = True
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


def main(argv):
    p = argparse.ArgumentParser(prog="serve.py")
    p.add_argument("root")
    p.add_argument("--state", required=True)
    p.add_argument("--answer", action="append", default=[])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--plain", action="store_true")
    args = p.parse_args(argv)
    os.makedirs(args.state, exist_ok=True)
    Handler.root = os.path.realpath(args.root)
    Handler.log_path = os.path.join(args.state, "requests.log")
    for a in args.answer:
        path, _, answer = a.partition("=")
        Handler.answers[path] = answer
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if not args.plain:
        cert, key = make_cert(args.state)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    write_font_pin(args.state, port)
    tmp = os.path.join(args.state, "port.tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, os.path.join(args.state, "port"))
    print("port %d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv[1:])
