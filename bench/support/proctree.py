#!/usr/bin/python3
"""A server's whole process tree read from /proc: its CPU (user + system,
with its reaped children's) and its summed RSS, and a sampler of that RSS's
peak.

  as a module: cpu(pid), rss(pid), PeakSampler(pid)
  as a script: proctree.py cpu PID    (prints CPU seconds)
               proctree.py peak PID   (samples until SIGTERM, then prints MB)
"""
import os
import signal
import sys
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def _fields(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    if ")" not in text:
        return None  # read as the process ended
    return text[text.index("(") + 1:text.rindex(")")], text.rsplit(")", 1)[1].split()


def descendants(pid):
    """pid and every live process below it."""
    below = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            got = _fields(int(name))
            if got:
                below.setdefault(int(got[1][1]), []).append(int(name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(below.get(p, []))
    return found


def comm(pid):
    got = _fields(pid)
    return got[0] if got else ""


def cpu(pid):
    """CPU seconds of the tree, its ended and reaped children's included."""
    total = 0
    for p in descendants(pid):
        got = _fields(p)
        if got:
            total += sum(int(got[1][i]) for i in (11, 12, 13, 14))
    return total / TICK


def rss(pid):
    """Bytes of the tree's summed RSS."""
    total = 0
    for p in descendants(pid):
        got = _fields(p)
        if got:
            total += int(got[1][21]) * PAGE
    return total


class PeakSampler(threading.Thread):
    """The largest summed RSS of a tree, every 50 ms until stopped."""

    def __init__(self, pid, every=0.05):
        super().__init__(daemon=True)
        self.pid, self.every, self.peak, self.done = pid, every, 0, threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss(self.pid))
            self.done.wait(self.every)

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


if __name__ == "__main__":
    if sys.argv[1:2] == ["cpu"]:
        print("%.2f" % cpu(int(sys.argv[2])))
    elif sys.argv[1:2] == ["peak"]:
        stop = []
        signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
        peak = 0
        while not stop:
            try:
                peak = max(peak, rss(int(sys.argv[2])))
            except (OSError, ValueError, IndexError):
                pass  # a process that ended while it was read
            time.sleep(0.05)
        print("%.1f" % (peak / 1048576.0), flush=True)
    else:
        sys.exit("usage: proctree.py cpu|peak PID")
