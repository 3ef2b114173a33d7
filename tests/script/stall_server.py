#!/usr/bin/env python3
"""A model download server for the setup script's tests: HTTPS on 127.0.0.1 with byte ranges,
whose answer stops at a chosen byte of the file and then holds the connection open without
sending, as a stalled network does.

    stall_server.py CERT KEY FILE STALL_AT MODE PORT_FILE LOG_FILE

MODE "once": only the first request stalls, later ones are served to the end; "always": every
request stops at STALL_AT. Writes its port to PORT_FILE once it listens, and one line per
request ("from OFFSET") to LOG_FILE.
"""
import http.server
import os
import re
import ssl
import sys
import threading
import time

cert, key, path, stall_at, mode, port_file, log_file = sys.argv[1:8]
stall_at = int(stall_at)
with open(path, "rb") as f:
    data = f.read()
count_lock = threading.Lock()
request_count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global request_count
        with count_lock:
            request_count += 1
            first = request_count == 1
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        start = int(match.group(1)) if match else 0
        with open(log_file, "a") as log:
            log.write(f"from {start}\n")
        body = data[start:]
        self.send_response(206 if match else 200)
        if match:
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        stalls = mode == "always" or first
        self.wfile.write(body[: max(stall_at - start, 0)] if stalls else body)
        self.wfile.flush()
        if stalls:
            time.sleep(3600)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
