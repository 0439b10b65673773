"""What the stdio benchmark scripts share: the environment the server runs in, and its memory
figures as /proc shows them."""
import os


def server_env(base_url="https://tracker.example.com", **extra):
    """The stdio server's environment: a tracker at `base_url`, a token, no colour, PATH, and
    `extra` on top."""
    return {"YOUTRACK_BASE_URL": base_url, "YOUTRACK_TOKEN": "perm:bench", "NO_COLOR": "1",
            "PATH": os.environ.get("PATH", ""), **extra}


def status_kib(pid, field):
    """A field of /proc/PID/status in KiB (VmRSS, VmHWM, ...); -1 when it is not there."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1
