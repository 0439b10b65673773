#!/usr/bin/env python3
"""Peak memory of the stdio server around one 25 MiB attachment: a base64 `content` upload, a
download, and a `file_path` upload, each in a fresh process against a fake tracker on loopback.

For each it prints the resident memory after start (initialize and one small call answered), the
peak (VmHWM) once the call is answered, the growth between the two, and that growth as a multiple
of the payload.

Usage: bench/attachment_memory.py [path/to/vantorel] [payload MiB]   (defaults: build/src/vantorel, 25)
Prints figures only; asserts nothing.
"""
import base64
import http.server
import io
import json
import os
import subprocess
import sys
import tempfile
import threading

from stdio_server import server_env, status_kib

binary = sys.argv[1] if len(sys.argv) > 1 else "build/src/vantorel"
payload_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 25
PAYLOAD = os.urandom(payload_mib * 1024 * 1024)
FIELDS = "?fields=id,name,url,size,mimeType,created,author(login,fullName)"
LIST_PATH = "/api/issues/P-1/attachments" + FIELDS
RECORD = {"id": "a1", "name": "blob.bin", "url": "/api/files/a1", "size": len(PAYLOAD),
          "mimeType": "application/octet-stream", "created": 1,
          "author": {"login": "bench", "fullName": "Bench"}}


class Tracker(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == LIST_PATH:
            self.answer(json.dumps([RECORD]).encode(), "application/json")
        elif self.path == "/api/files/a1":
            self.answer(PAYLOAD, "application/octet-stream")
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        remaining = length
        while remaining > 0:  # read and drop the form
            chunk = self.rfile.read(min(remaining, 1 << 20))
            if not chunk:
                break
            remaining -= len(chunk)
        self.answer(json.dumps([RECORD]).encode(), "application/json")


def request(id_, method, params=None):
    message = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        message["params"] = params
    return (json.dumps(message, separators=(",", ":")) + "\n").encode()


def measure(base_url, call):
    env = server_env(base_url, TMPDIR=tempfile.gettempdir())
    p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, bufsize=0)
    out = io.BufferedReader(p.stdout, buffer_size=1 << 20)
    p.stdin.write(request(1, "initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                            "clientInfo": {"name": "bench", "version": "1"}}))
    json.loads(out.readline())
    # One small call first, so that what every call needs (the tracker client, the connection)
    # is part of the figure after start.
    p.stdin.write(request(2, "tools/call", {"name": "list_issue_attachments",
                                            "arguments": {"issue_id": "P-1"}}))
    assert "result" in json.loads(out.readline())
    after_start = status_kib(p.pid, "VmRSS")

    line = request(3, "tools/call", call)
    writer = threading.Thread(target=p.stdin.write, args=(line,))
    writer.start()
    answer = json.loads(out.readline())
    writer.join()
    peak = status_kib(p.pid, "VmHWM")
    p.stdin.close()
    p.wait()
    result = answer.get("result")
    ok = result is not None and not result.get("isError")
    return after_start, peak, ok, answer.get("error")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tracker)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base_url = f"http://127.0.0.1:{server.server_address[1]}"

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "blob.bin")
        with open(path, "wb") as f:
            f.write(PAYLOAD)
        cases = [
            ("content upload", {"name": "add_issue_attachment",
                                "arguments": {"issue_id": "P-1", "filename": "blob.bin",
                                              "content": base64.b64encode(PAYLOAD).decode()}}),
            ("download", {"name": "get_issue_attachment",
                          "arguments": {"issue_id": "P-1", "attachment_id": "a1"}}),
            ("file_path upload", {"name": "add_issue_attachment",
                                  "arguments": {"issue_id": "P-1", "file_path": path}}),
        ]
        payload = len(PAYLOAD) / 1024
        print(f"payload: {payload_mib} MiB; figures in MiB")
        for name, call in cases:
            after_start, peak, ok, error = measure(base_url, call)
            growth = peak - after_start
            state = "ok" if ok else f"FAILED {error}"
            print(f"{name:17} after start {after_start / 1024:6.1f}  peak {peak / 1024:6.1f}  "
                  f"growth {growth / 1024:6.1f}  = {growth / payload:4.2f} x payload  ({state})")
    server.shutdown()


main()
