#!/usr/bin/env python3
"""Start-up figures of the stdio server: time from spawn until initialize and tools/list are
answered (median and spread over N runs), and the resident memory right after start.
build/bench/startup_bench is the precise one: it spawns without Python's own fork/exec overhead
and also prints the floor that process creation and pipes cost.

Usage: bench/startup.py [path/to/vantorel] [runs]   (defaults: build/src/vantorel, 30)
Prints figures only; asserts nothing.
"""
import io
import json
import statistics
import subprocess
import sys
import time

from stdio_server import server_env, status_kib

binary = sys.argv[1] if len(sys.argv) > 1 else "build/src/vantorel"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
env = server_env()
INIT = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                   "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
LIST = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})


times, rss = [], []
for _ in range(runs):
    start = time.perf_counter()
    p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, bufsize=0)
    # Unbuffered, readline() would read the ~20 KiB tools/list answer one byte per system call,
    # which takes longer than the server does.
    out = io.BufferedReader(p.stdout)
    p.stdin.write((INIT + "\n").encode())
    json.loads(out.readline())
    p.stdin.write((json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n"
                   + LIST + "\n").encode())
    answer = json.loads(out.readline())
    times.append((time.perf_counter() - start) * 1000)
    assert "result" in answer, answer
    rss.append(status_kib(p.pid, "VmRSS"))
    p.stdin.close()
    p.wait()

times.sort()
print(f"runs: {runs}")
print(f"spawn -> initialize + tools/list answered: median {statistics.median(times):.2f} ms, "
      f"min {times[0]:.2f} ms, p90 {times[int(0.9 * (runs - 1))]:.2f} ms")
print(f"RSS after start (VmRSS): median {statistics.median(rss) / 1024:.1f} MiB, "
      f"max {max(rss) / 1024:.1f} MiB")
print(f"tools listed: {len(answer['result']['tools'])}")
