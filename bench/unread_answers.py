#!/usr/bin/env python3
"""Memory of the stdio server when its client stops reading standard output.

Sends N tools/list requests (about 20 KiB of answer each) without reading a byte of the answers,
until all are written or the server has taken nothing for a second (it holds back), then prints
how many requests the server took and its resident memory at that point. Then it reads again and
checks that every request is answered.

Usage: bench/unread_answers.py [path/to/vantorel] [N]   (defaults: build/src/vantorel, 10000)
Prints figures only; asserts nothing.
"""
import json
import os
import select
import subprocess
import sys
import threading

from stdio_server import server_env, status_kib

binary = sys.argv[1] if len(sys.argv) > 1 else "build/src/vantorel"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
env = server_env()


def line(message):
    return (json.dumps(message) + "\n").encode()


def lines_of(fd):
    """The lines that arrive on `fd`, read in large blocks (never a byte at a time)."""
    rest = b""
    while True:
        block = os.read(fd, 1 << 20)
        if not block:
            if rest:
                yield rest
            return
        pieces = (rest + block).split(b"\n")
        rest = pieces.pop()
        yield from pieces


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env, bufsize=0)
head = line({"jsonrpc": "2.0", "id": 0, "method": "initialize",
             "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                        "clientInfo": {"name": "bench", "version": "1"}}})
head += line({"jsonrpc": "2.0", "method": "notifications/initialized"})
requests = [line({"jsonrpc": "2.0", "id": i, "method": "tools/list"}) for i in range(1, count + 1)]
data = head + b"".join(requests)

# Write without blocking until everything is in or the server stops taking input.
fd = p.stdin.fileno()
os.set_blocking(fd, False)
written = 0
while written < len(data):
    try:
        written += os.write(fd, data[written:written + 65536])
    except BlockingIOError:
        if not select.select([], [fd], [], 1.0)[1]:
            break
taken = data[:written].count(b"\n") - 2
print(f"requests sent: {count}, taken before the server held back: {taken}"
      + (" (all: not held back)" if written == len(data) else ""))
print(f"server memory with the answers unread: VmRSS {status_kib(p.pid, 'VmRSS') / 1024:.1f} MiB, "
      f"peak VmHWM {status_kib(p.pid, 'VmHWM') / 1024:.1f} MiB")

# Read again: the rest goes through and every request is answered.
os.set_blocking(fd, True)
writer = threading.Thread(target=write_all, args=(fd, data[written:]))
writer.start()
ids = set()
for answer in lines_of(p.stdout.fileno()):
    ids.add(json.loads(answer)["id"])
    if len(ids) == count + 1:
        break
writer.join()
print(f"answered after reading again: {len(ids - {0})} of {count}; "
      f"peak VmHWM over the run: {status_kib(p.pid, 'VmHWM') / 1024:.1f} MiB")
p.stdin.close()
p.wait()
