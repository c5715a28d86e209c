#!/usr/bin/env python3
"""Runs two copies of each test that starts simulated boxes side by side, many times.

Two programs on one machine must never meet: a box of one must not take a port that a box of the
other holds, nor answer the other's searches. The suite runs each program once, so it cannot show
this; this script does. The tests are the suite's own entries, run as CTest runs them, whose
program is linked with the simulated box or its stream sender, or starts the quendle-box program.

  python3 scripts/side_by_side.py                     100 rounds of every such test, 4 pairs at once
  python3 scripts/side_by_side.py --rounds 20 --match 'discovery|box_list'   only the tests whose name matches
  python3 scripts/side_by_side.py --list              the tests it would run

A failing copy's output is kept under the log folder (default: <build>/side-by-side); the exit
status is 1 when any copy failed.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time


def box_tests(build):
    """The suite's entries whose program starts simulated boxes, as (name, command, environment).

    A program starts boxes when it is linked with the simulated box or its stream sender (the box's
    side of the mirrored screen, which binds the ports the phone is told) or built to start the
    quendle-box program. Each runs as the suite runs it: with its arguments, its folder and its
    environment (the discovery address among them).
    """
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
        ninja = f.read()
    programs = set()
    for m in re.finditer(r"^build (tests/\S+): CXX_EXECUTABLE_LINKER\S*([^\n]*)", ninja, re.M):
        path, inputs = m.group(1), m.group(2)
        if any(part in inputs for part in ("sim/box/libsim_box.a", "sim/stream/libsim_stream.a",
                                           "tools/quendle-box/quendle-box")):
            programs.add(os.path.join(build, path))
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not command or os.path.realpath(command[0]) not in programs:
            continue
        environment, folder = dict(os.environ), build
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                environment.update(item.split("=", 1) for item in prop["value"])
            elif prop["name"] == "WORKING_DIRECTORY":
                folder = prop["value"]
        tests.append((test["name"], command, environment, folder))
    return sorted(tests, key=lambda t: t[0])


def run_pair(test, round_number, log_dir):
    """Starts two copies at once; returns the time the pair took and its failed copies."""
    name, command, environment, folder = test
    started = time.monotonic()
    copies = [subprocess.Popen(command, cwd=folder, env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT) for _ in (1, 2)]
    outputs = [c.communicate()[0] for c in copies]
    seconds = time.monotonic() - started
    failures = []
    for copy, (process, output) in enumerate(zip(copies, outputs), start=1):
        if process.returncode != 0:
            log = os.path.join(log_dir, f"{name}.round{round_number}.copy{copy}.log")
            with open(log, "wb") as f:
                f.write(output)
            failures.append((copy, process.returncode, log))
    return seconds, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--pairs", type=int, default=4, help="pairs running at once")
    parser.add_argument("--match", default="", help="only tests whose name matches")
    parser.add_argument("--log", default="", help="where failing copies' output goes")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    programs = [t for t in box_tests(build) if re.search(args.match, t[0])]
    if args.list:
        print("\n".join(t[0] for t in programs))
        return 0
    if not programs:
        print("side-by-side: no test matches", file=sys.stderr)
        return 2
    log_dir = os.path.abspath(args.log or os.path.join(build, "side-by-side"))
    os.makedirs(log_dir, exist_ok=True)

    jobs = [(p, r) for r in range(1, args.rounds + 1) for p in programs]
    done, failed = 0, []
    slowest = {}
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.pairs) as pool:
        futures = {pool.submit(run_pair, t, r, log_dir): (t[0], r) for t, r in jobs}
        for future in concurrent.futures.as_completed(futures):
            program, round_number = futures[future]
            seconds, failures = future.result()
            done += 1
            slowest[program] = max(slowest.get(program, 0.0), seconds)
            for copy, status, log in failures:
                failed.append((program, round_number, copy, status, log))
                print(f"FAILED {program} round {round_number} copy {copy}: "
                      f"status {status}, output in {log}", flush=True)
            if done % max(1, len(programs)) == 0 or done == len(jobs):
                print(f"side-by-side: {done}/{len(jobs)} pairs, {len(failed)} failed copies, "
                      f"{time.monotonic() - started:.0f} s", flush=True)

    print(f"side-by-side: {len(programs)} tests, {args.rounds} rounds each, two copies at "
          f"a time: {len(failed)} failed copies")
    for program in (t[0] for t in programs):
        runs = 2 * args.rounds
        bad = sum(1 for f in failed if f[0] == program)
        print(f"  {program}: {runs - bad}/{runs} passed, slowest pair {slowest[program]:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
