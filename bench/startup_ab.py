#!/usr/bin/env python3
"""Compares the start-up of several vesp builds, run by run in random order.

Usage: startup_ab.py [--runs N] [--seed S] [--floor] NAME=PATH NAME=PATH ...

Each build sends `<14>TOKEN` with `-u PORT -m TOKEN` N times to a receiver
of run.py's on 127.0.0.1; the order of all runs is shuffled, so that every
build follows every other one equally often on average, and each run starts
after the same idle pause as in run.py. A run is killed once its datagram
has arrived: vesp's one-second sleep after the send is not waited out,
which makes many runs affordable. --floor adds bench/floor.c (built with
`cc -O2`) as one more build, `floor`, sending the same bytes. Prints, per build, the median time to
datagram with its quartiles, and the ratio of its median to the first
build's with a 95 % bootstrap interval. Exits 1 when a run fails.
"""

import argparse
import os
import random
import signal
import statistics
import sys
import tempfile
import time

import run

BOOTSTRAP = 2000  # resamples for the interval of each ratio


def argv_for(path, port, token):
    if os.path.basename(path) == "floor":
        return [path, str(port), "<14>" + token]
    return [path, "-u", str(port), "-m", token]


def one_run(path, rx, token, log_path):
    """Milliseconds from just before the spawn to the datagram's arrival."""
    time.sleep(run.SETTLE_S)
    rx.drain()
    start = time.time_ns()
    pid, pidfd = run.spawn(argv_for(path, rx.port, token), log_path)
    expected = b"<14>" + token.encode()
    got = rx.wait_for(lambda data: data == expected, pidfd, run.ARRIVAL_WAIT_S)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    status, _ = run.reap(pid, pidfd, run.EXIT_WAIT_S)
    if not got:
        raise run.BenchError(
            f"{path}: no datagram; the process {run.describe_status(status)}{run.read_log(log_path)}"
        )
    return (got[1] - start) / 1e6


def ratio_interval(mine, base, rng):
    """The ratio of the medians, and its 2.5 and 97.5 percentiles over
    bootstrap resamples of both samples."""
    ratios = sorted(
        statistics.median(rng.choices(mine, k=len(mine))) / statistics.median(rng.choices(base, k=len(base)))
        for _ in range(BOOTSTRAP)
    )
    return (
        statistics.median(mine) / statistics.median(base),
        ratios[int(0.025 * BOOTSTRAP)],
        ratios[int(0.975 * BOOTSTRAP) - 1],
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200, help="runs per build (default 200)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the order and the bootstrap")
    parser.add_argument("--floor", action="store_true", help="measure bench/floor.c as the build `floor` too")
    parser.add_argument("builds", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()
    if args.runs < 2:
        parser.error("--runs must be at least 2")
    try:
        builds = []
        for given in args.builds:
            name, sep, path = given.partition("=")
            if not sep or not name or not path:
                raise run.BenchError(f"'{given}' is not NAME=PATH")
            builds.append((name, run.find_vesp(path)))
        rng = random.Random(args.seed)
        rx = run.Receiver()
        try:
            with tempfile.TemporaryDirectory(prefix="vesp-ab-") as work:
                if args.floor:
                    builds.append(("floor", run.build_floor(run.need("cc"), work)))
                order = [b for b in builds for _ in range(args.runs)]
                rng.shuffle(order)
                times = {name: [] for name, _ in builds}
                log = os.path.join(work, "run.log")
                for name, path in builds:
                    one_run(path, rx, "warmup", log)
                for n, (name, path) in enumerate(order):
                    times[name].append(one_run(path, rx, f"ab-{n}", log))
        finally:
            rx.close()
    except run.BenchError as err:
        print(f"startup_ab.py: {err}", file=sys.stderr)
        return 1
    base_name = builds[0][0]
    print(
        f"{args.runs} runs per build in shuffled order (seed {args.seed}), each killed once its "
        f"datagram arrived; ratio of medians to `{base_name}` with a 95 % bootstrap interval."
    )
    print()
    print(f"| build | time to datagram, median (quartiles) ms | / `{base_name}` (95 % interval) |")
    print("|---|---|---|")
    for name, _ in builds:
        t = times[name]
        q1, _, q3 = statistics.quantiles(t, n=4)
        r, low, high = ratio_interval(t, times[base_name], rng)
        print(f"| `{name}` | {statistics.median(t):.3f} ({q1:.3f}–{q3:.3f}) | {r:.3f} ({low:.3f}–{high:.3f}) |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
