#!/usr/bin/python3
"""Serves a catalog folder over HTTPS on 127.0.0.1, as the download host does.

    serve.py ROOT --state DIR [--answer PATH=SPEC]... [--port N]

A certificate for 127.0.0.1 and localhost is made for the run with
`openssl req -x509` into DIR (cert.pem, which a client trusts, and key.pem).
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

    def do_GET(self):
        spec = self.answers.get(self.path)
        cut = None
        if spec is not None and spec.startswith("delay:"):
            time.sleep(int(spec[len("delay:"):]) / 1000.0)
            spec = None
        elif spec is not None and spec.startswith("cut:"):
            cut = int(spec[len("cut:"):])
            spec = None
        if spec is not None:
            if spec.startswith("big:"):
                n = int(spec[4:])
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
            if spec == "hang":
                self.note(0)
                try:
                    while not self.rfile.read(1) == b"":
                        pass
                except (OSError, ssl.SSLError):
                    pass
                self.close_connection = True
                return
            if spec.startswith("redirect:"):
                location = spec[len("redirect:"):].replace("{port}", str(self.server.server_address[1]))
                self.empty(302, [("Location", location)])
                return
            self.empty(int(spec))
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
    args = p.parse_args(argv)
    os.makedirs(args.state, exist_ok=True)
    Handler.root = os.path.realpath(args.root)
    Handler.log_path = os.path.join(args.state, "requests.log")
    for a in args.answer:
        path, _, spec = a.partition("=")
        Handler.answers[path] = spec
    cert, key = make_cert(args.state)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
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
