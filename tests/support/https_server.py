#!/usr/bin/env python3
"""Throw-away manifest servers for the update request tests.

Usage: https_server.py WORKDIR

Makes a test CA and two server certificates with openssl in WORKDIR (ca.pem
is the trust file), then serves on 127.0.0.1: a TLS server whose certificate
names 127.0.0.1, one whose certificate names another host, and a plain HTTP
server. Prints "ports GOOD WRONG PLAIN" once ready. Stops when its standard
input closes or after a bounded lifetime.
"""

import gzip
import http.server
import os
import select
import ssl
import subprocess
import sys
import threading
import time

LIFETIME_S = 120
SILENT_S = 8
STALL_S = 3
LIMIT = 16384


def release(seq, version):
    return ('{"os": "linux", "format": "vst3", "arch": "x86_64", "channel": "stable", '
            '"sequence": %d, "version": [%s], "min_os": [0, 0, 0]}' % (seq, version))


UP_TO_DATE = ('{"schema": 1, "product": "brennic", "releases": [%s]}' %
              release(2, "2, 0, 0")).encode()
NEWER = ('{"schema": 1, "product": "brennic", "releases": [%s]}' %
         release(3, "2, 1, 0")).encode()


def padded(size):
    return UP_TO_DATE + b" " * (size - len(UP_TO_DATE))


def make_certs(work):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Throw-away test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("good", "IP:127.0.0.1"), ("wrong", "DNS:other-host.example")):
        run("req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + name)
        with open(os.path.join(work, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n" % san)
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


class Handler(http.server.BaseHTTPRequestHandler):
    timeout = 10

    def log_message(self, *args):
        pass

    def reply(self, body, status=200, ctype="application/json", length=True, extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for key, value in extra:
            self.send_header(key, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def stream(self, body):
        # No announced length: the body ends when the connection closes.
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        for i in range(0, len(body), 4096):
            self.wfile.write(body[i:i + 4096])
            self.wfile.flush()

    def do_GET(self):
        path = self.path
        if path == "/v3":
            self.reply(UP_TO_DATE)
        elif path == "/v2":
            self.reply(NEWER)
        elif path == "/charset":
            self.reply(UP_TO_DATE, ctype="application/json; charset=utf-8")
        elif path == "/upper-type":
            self.reply(UP_TO_DATE, ctype="Application/JSON")
        elif path == "/text":
            self.reply(UP_TO_DATE, ctype="text/plain")
        elif path == "/no-type":
            self.reply(UP_TO_DATE, ctype=None)
        elif path == "/gzip":
            self.reply(gzip.compress(UP_TO_DATE), extra=[("Content-Encoding", "gzip")])
        elif path == "/identity":
            self.reply(UP_TO_DATE, extra=[("Content-Encoding", "IDENTITY")])
        elif path == "/exact":
            self.reply(padded(LIMIT))
        elif path == "/over":
            self.reply(padded(LIMIT + 1))
        elif path == "/exact-stream":
            self.stream(padded(LIMIT))
        elif path == "/over-stream":
            self.stream(padded(LIMIT + 1))
        elif path == "/redirect":
            self.reply(b"", status=301, ctype=None, extra=[("Location", "/v3")])
        elif path == "/not-found":
            self.reply(UP_TO_DATE, status=404)
        elif path == "/empty":
            self.reply(b"")
        elif path == "/invalid":
            self.reply(b'{"schema": 1}')
        elif path == "/headers":
            # Answers only a request with exactly the expected header fields.
            h = self.headers
            ok = (h.get_all("Accept") == ["application/json"]
                  and h.get_all("Accept-Encoding") == ["identity"]
                  and h.get("Cookie") is None and h.get("Authorization") is None)
            self.reply(UP_TO_DATE if ok else b"{}", status=200 if ok else 400)
        elif path == "/silent":
            time.sleep(SILENT_S)
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(UP_TO_DATE)))
            self.end_headers()
            self.wfile.write(UP_TO_DATE[:10])
            self.wfile.flush()
            time.sleep(STALL_S)
            self.wfile.write(UP_TO_DATE[10:])
        else:
            self.reply(b"{}", status=404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context is not None:
            # The handshake runs on the handler's thread, on first read.
            sock = self.context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass


def tls(work, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(work, name + ".pem"), os.path.join(work, name + ".key"))
    return context


def main():
    work = sys.argv[1]
    make_certs(work)
    servers = [Server(tls(work, "good")), Server(tls(work, "wrong")), Server(None)]
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1},
                         daemon=True).start()
    print("ports %d %d %d" % tuple(s.server_address[1] for s in servers), flush=True)
    end = time.monotonic() + LIFETIME_S
    while time.monotonic() < end:
        ready, _, _ = select.select([sys.stdin], [], [], 0.5)
        if ready and not os.read(sys.stdin.fileno(), 4096):
            break
    os._exit(0)


if __name__ == "__main__":
    main()
