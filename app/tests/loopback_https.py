#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for the update checker's tests.

Makes a self-signed certificate for 127.0.0.1 in DIR/cert.pem (the tests trust it), serves
the files under DIR/www, and prints "PORT PID" on one line once it listens. Paths that
start with /stall send nothing for as long as the server lives. It answers at most
--requests requests and ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=60)
    parser.add_argument("--requests", type=int, default=200)
    args = parser.parse_args()

    cert = os.path.join(args.dir, "cert.pem")
    key = os.path.join(args.dir, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    www = os.path.join(args.dir, "www")
    os.makedirs(www, exist_ok=True)
    deadline = time.monotonic() + args.lifetime

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=www, **kw)

        def do_GET(self):
            if self.path.startswith("/stall"):
                time.sleep(max(0.0, deadline - time.monotonic()))
                return
            super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], os.getpid(), flush=True)

    def stop_at_deadline():
        time.sleep(max(0.0, deadline - time.monotonic()))
        os._exit(0)

    threading.Thread(target=stop_at_deadline, daemon=True).start()
    server.timeout = 0.5
    served = 0
    while served < args.requests and time.monotonic() < deadline:
        server.handle_request()
        served += 1
    sys.exit(0)


if __name__ == "__main__":
    main()
