#!/usr/bin/env python3
"""Times whole commands: one alone, or several side by side, A B C A B C ..., round by round.

For each command it prints the median, minimum and maximum wall time, CPU time (user and
system) and peak resident memory (as /usr/bin/time reports them); for more than one command
also the median of the per-round ratios of A to each other command, of wall and of CPU time,
which holds up when the machine's speed drifts during the run. CPU time holds up better on
a machine that others share. With --rounds R the runs come in R rounds of RUNS each (the
warm-up before the first), and each round's medians and ratio of medians are printed too.

    pairs.py [-n RUNS] [-w WARMUP] [--rounds R] [--pause SECONDS] LABEL_A 'COMMAND A' [LABEL_B 'COMMAND B']...

Commands are split like shell words and started without a shell; their output is thrown
away. A command that exits non-zero is reported, with the end of what it wrote to standard
error, and stops the run; with --keep-going its turn (A B C ...) is left out and run again
instead, and the failures are counted at the end (at most 10 × RUNS of them).
"""

import argparse
import os
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import time


class Failed(Exception):
    pass


running = None  # the run under way, in a process group of its own


def stop(signum, _frame):
    """Ends the run under way with this script, whatever the signal."""
    if running is not None:
        try:
            os.killpg(running.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    sys.exit(128 + signum)


def run_once(argv, report, errors):
    """Returns (wall seconds, peak RSS in KiB, CPU seconds) of one run; raises Failed."""
    # /usr/bin/time reads the peak memory of its own small child; a child forked from
    # this Python process would start out with the interpreter's pages counted.
    # The CPU time comes from wait4: that of /usr/bin/time and the command it waited for,
    # in microseconds.
    global running
    start = time.perf_counter()
    with open(errors, "w+b") as err:
        child = running = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        _, status, usage = os.wait4(child.pid, 0)
        running = None
        wall = time.perf_counter() - start
        child.returncode = code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            said = err.read().decode(errors="replace").strip().splitlines()[-5:]
            raise Failed(f"{shlex.join(argv)}: exit code {code}" +
                         "".join(f"\n  {line}" for line in said))
    with open(report) as f:
        return wall, int(f.read().split()[-1]), usage.ru_utime + usage.ru_stime


def spread(values, unit, scale=1.0, digits=3):
    v = [x * scale for x in values]
    unit = " " + unit if unit else ""
    return (f"{statistics.median(v):.{digits}f}{unit} "
            f"(min {min(v):.{digits}f}, max {max(v):.{digits}f})")


def print_rounds(labels, results, runs):
    """One line per round: each command's median wall time, and A's to each other's."""
    for r in range(len(results[0][0]) // runs):
        walls = [w[r * runs:(r + 1) * runs] for w, _, _ in results]
        medians = [statistics.median(w) for w in walls]
        line = "  ".join(f"{label} {m:.3f} s" for label, m in zip(labels, medians))
        for label, other, median in zip(labels[1:], walls[1:], medians[1:]):
            by_run = statistics.median(a / b for a, b in zip(walls[0], other))
            line += f"  {labels[0]}/{label} {medians[0] / median:.3f} (by run {by_run:.3f})"
        print(f"round {r + 1} of {runs} runs each: {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-n", "--runs", type=int, default=10)
    parser.add_argument("-w", "--warmup", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=1,
                        help="rounds of RUNS runs each, summed up one by one")
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds to wait before each run")
    parser.add_argument("--keep-going", action="store_true",
                        help="leave a turn with a failed run out and run it again")
    parser.add_argument("commands", nargs="+", help="LABEL COMMAND [LABEL COMMAND]...")
    args = parser.parse_args()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    if len(args.commands) % 2 != 0:
        parser.error("give LABEL COMMAND pairs")
    labels = args.commands[0::2]
    argvs = [shlex.split(c) for c in args.commands[1::2]]

    results = [([], [], []) for _ in argvs]
    failures = {label: [] for label in labels}
    with tempfile.TemporaryDirectory(prefix="pairs-") as folder:
        report = os.path.join(folder, "rss")
        errors = os.path.join(folder, "stderr")
        turns = 0
        while turns < args.warmup + args.runs * args.rounds:
            try:
                turn = []
                for label, argv in zip(labels, argvs):
                    if args.pause:
                        time.sleep(args.pause)
                    turn.append(run_once(argv, report, errors))
            except Failed as failure:
                failures[label].append(str(failure))
                if not args.keep_going or sum(map(len, failures.values())) > 10 * args.runs:
                    sys.exit(str(failure))
                continue
            if turns >= args.warmup:
                for (walls, rss, cpus), (wall, peak, cpu) in zip(results, turn):
                    walls.append(wall)
                    rss.append(peak)
                    cpus.append(cpu)
            turns += 1

    if args.rounds > 1:
        print_rounds(labels, results, args.runs)
    print(f"{args.runs * args.rounds} runs each after {args.warmup} warm-up"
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
    for label, failed in failures.items():
        if failed:
            print(f"  {label} failed {len(failed)} times, left out and run again; the last:\n"
                  f"    {failed[-1]}")


if __name__ == "__main__":
    main()
