#!/usr/bin/python3
"""private_peak.py LOG COMMAND...: runs the command, its output into LOG, and
prints the largest private (anonymous) resident memory it reached, in KiB.

The kernel keeps no high-water mark of it, so it is sampled from
/proc/PID/status every half millisecond; a peak held for less than that may
be missed. Unlike the whole resident set, it does not move with the shared
library pages a process happens to map from the page cache. Fails, showing
LOG, when the command fails."""
import subprocess
import sys
import time


def anonymous_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    log, command = sys.argv[1], sys.argv[2:]
    with open(log, "wb") as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
    peak = 0
    while child.poll() is None:
        peak = max(peak, anonymous_kib(child.pid))
        time.sleep(0.0005)
    if child.returncode != 0:
        with open(log, errors="replace") as text:
            sys.stderr.write(text.read())
        return 1
    print(peak)
    return 0


sys.exit(main())
