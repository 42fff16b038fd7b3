#!/usr/bin/env python3
"""Times whole commands: one alone, or several side by side, A B C A B C ..., round by round.

For each command it prints the median, minimum and maximum wall time, CPU time (user and
system) and peak resident memory (as /usr/bin/time reports them); for more than one command
also the median of the per-round ratios of A to each other command, of wall and of CPU time,
which holds up when the machine's speed drifts during the run. CPU time holds up better on
a machine that others share.

    pairs.py [-n RUNS] [-w WARMUP] [--pause SECONDS] LABEL_A 'COMMAND A' [LABEL_B 'COMMAND B']...

Commands are split like shell words and started without a shell; their output is thrown
away. A command that exits non-zero is reported and stops the run.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, report):
    """Returns (wall seconds, peak RSS in KiB, CPU seconds) of one run."""
    # /usr/bin/time reads the peak memory of its own small child; a child forked from
    # this Python process would start out with the interpreter's pages counted.
    # The CPU time comes from wait4: that of /usr/bin/time and the command it waited for,
    # in microseconds.
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{shlex.join(argv)}: exit code {code}")
    with open(report) as f:
        return wall, int(f.read().split()[-1]), usage.ru_utime + usage.ru_stime


def spread(values, unit, scale=1.0, digits=3):
    v = [x * scale for x in values]
    unit = " " + unit if unit else ""
    return (f"{statistics.median(v):.{digits}f}{unit} "
            f"(min {min(v):.{digits}f}, max {max(v):.{digits}f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-n", "--runs", type=int, default=10)
    parser.add_argument("-w", "--warmup", type=int, default=1)
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds to wait before each run")
    parser.add_argument("commands", nargs="+", help="LABEL COMMAND [LABEL COMMAND]...")
    args = parser.parse_args()
    if len(args.commands) % 2 != 0:
        parser.error("give LABEL COMMAND pairs")
    labels = args.commands[0::2]
    argvs = [shlex.split(c) for c in args.commands[1::2]]

    results = [([], [], []) for _ in argvs]
    with tempfile.TemporaryDirectory(prefix="pairs-") as folder:
        report = os.path.join(folder, "rss")
        for i in range(args.warmup + args.runs):
            for argv, (walls, rss, cpus) in zip(argvs, results):
                if args.pause:
                    time.sleep(args.pause)
                wall, peak, cpu = run_once(argv, report)
                if i >= args.warmup:
                    walls.append(wall)
                    rss.append(peak)
                    cpus.append(cpu)

    print(f"{args.runs} runs each after {args.warmup} warm-up"
          + (", in turn " + " ".join(labels) if len(argvs) > 1 else ""))
    for label, (walls, rss, cpus) in zip(labels, results):
        print(f"  {label}: wall {spread(walls, 's')}; peak RSS {spread(rss, 'MiB', 1 / 1024, 1)}; "
              f"cpu {spread(cpus, 's')}")
    for label, (walls, _, cpus) in zip(labels[1:], results[1:]):
        ratios = [a / b for a, b in zip(results[0][0], walls)]
        print(f"  wall ratio {labels[0]}/{label} by round: {spread(ratios, '')}; "
              f"ratio of medians {statistics.median(results[0][0]) / statistics.median(walls):.3f}")
        cpu_ratios = [a / b for a, b in zip(results[0][2], cpus)]
        print(f"  cpu ratio {labels[0]}/{label} by round: {spread(cpu_ratios, '')}; "
              f"ratio of medians {statistics.median(results[0][2]) / statistics.median(cpus):.3f}")


if __name__ == "__main__":
    main()
