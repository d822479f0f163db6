#!/usr/bin/env python3
# tree_peak.py REPORT COMMAND…: runs COMMAND and writes to REPORT the peak
# resident memory (VmHWM) of every process of its tree, one "pid name KB" a
# line, then "treePeakKB" with their sum: the memory the command would need
# if every process were at its peak at the same moment. The tree's processes
# are looked at every 5 ms (their children through /proc/PID/task/*/children);
# VmHWM only grows, so a process seen once is counted with its peak at the
# last look, which misses only what it took in its last few milliseconds.
# A process counts with the program it ran last.
# Exits with the command's status.
import os, subprocess, sys, time

report, command = sys.argv[1], sys.argv[2:]
child = subprocess.Popen(command)
peaks = {}  # pid -> (name, KB)


def hwm(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            name, kb = "?", None
            for line in f:
                if line.startswith("Name:"):
                    name = line.split(None, 1)[1].strip()
                elif line.startswith("VmHWM:"):
                    kb = int(line.split()[1])
            return name, kb
    except OSError:
        return None, None


def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


while child.poll() is None:
    todo = [child.pid]
    while todo:
        pid = todo.pop()
        name, kb = hwm(pid)
        # A new program in the process (exec) starts a new peak; before it,
        # a child that shares its parent's memory (vfork) shows the parent's.
        seen = peaks.get(pid)
        if kb is not None and (seen is None or seen[0] != name or kb >= seen[1]):
            peaks[pid] = (name, kb)
        todo += children(pid)
    time.sleep(0.005)
status = child.returncode
with open(report, "w") as out:
    for pid, (name, kb) in sorted(peaks.items()):
        out.write("%d %s %d\n" % (pid, name, kb))
    out.write("treePeakKB %d\n" % sum(kb for _, kb in peaks.values()))
sys.exit(status if status >= 0 else 128 - status)
