#!/usr/bin/env python3
# The whole-site run from the command line against the floor of any atomic durable rewrite.
#
#   bench/floor_run.py PROGRAM BENCH_RUN FLOOR_SCRIPT [--base DIR] [--rounds N] [--docs N]
#                      [--peer OTHER-PROGRAM]
#
# BENCH_RUN (the bench_run program) writes the site and its 20 pairs once under --base (the
# file system measured; default the system's temporary folder). Each round then times, in
# alternating order and each on a fresh copy of the site after `sync` and a read of every page,
# `PROGRAM --pairs P --recursive TREE` (its journal in a folder beside the trees, on the same
# file system) and `python3 FLOOR_SCRIPT TREE`, whose own total is taken (it reads, writes a
# temporary beside each page, syncs, renames over, syncs). Prints the medians and the median
# of the rounds' ratios. With --peer, another build's program runs in the same rounds too.
import os, re, shutil, statistics, subprocess, sys, tempfile, time

def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit("usage: floor_run.py PROGRAM BENCH_RUN FLOOR_SCRIPT [--base DIR] [--rounds N] "
                 "[--docs N]")
    program, bench_run, floor = (os.path.abspath(a) for a in args[:3])
    base, rounds, docs, peer = None, 5, 10000, None
    i = 3
    while i < len(args):
        if args[i] == "--base":
            base = args[i + 1]
        elif args[i] == "--rounds":
            rounds = int(args[i + 1])
        elif args[i] == "--docs":
            docs = int(args[i + 1])
        elif args[i] == "--peer":
            peer = os.path.abspath(args[i + 1])
        else:
            sys.exit("unknown option " + args[i])
        i += 2
    work = tempfile.mkdtemp(prefix="floor_run-", dir=base)
    original, tree = os.path.join(work, "original"), os.path.join(work, "tree")
    pairs = os.path.join(work, "pairs.txt")
    subprocess.run([bench_run, "generate", original, "--docs", str(docs)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([bench_run, "pairs", pairs], check=True)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))

    def fresh():
        shutil.rmtree(tree, ignore_errors=True)
        subprocess.run(["cp", "-a", original, tree], check=True)
        subprocess.run(["sync"], check=True)
        for folder, _, files in os.walk(tree):  # warm caches, as for every step
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    f.read()

    def ours(which=program):
        fresh()
        start = time.perf_counter()
        subprocess.run([which, "--pairs", pairs, "--recursive", tree], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    def floor_total():
        fresh()
        out = subprocess.run([sys.executable, floor, tree], check=True, capture_output=True,
                             text=True).stdout
        print("   floor:", out.strip())
        return float(re.search(r"total ([0-9.]+)", out).group(1))

    runs, floors, ratios, peers, peer_ratios = [], [], [], [], []
    for r in range(rounds):
        steps = ["run", "floor", "peer"] if peer else ["run", "floor"]
        steps = steps[r % len(steps):] + steps[:r % len(steps)]
        took = {}
        for step in steps:
            took[step] = ours() if step == "run" else floor_total() if step == "floor" \
                else ours(peer)
        runs.append(took["run"])
        floors.append(took["floor"])
        ratios.append(took["run"] / took["floor"])
        line = f"round {r + 1}: run {took['run']:.2f} s, floor {took['floor']:.2f} s, " \
               f"ratio {ratios[-1]:.2f}"
        if peer:
            peers.append(took["peer"])
            peer_ratios.append(took["peer"] / took["floor"])
            line += f"; peer {took['peer']:.2f} s, ratio {peer_ratios[-1]:.2f}"
        print(line, flush=True)
    df = subprocess.run(["df", "-T", work], capture_output=True, text=True).stdout.splitlines()
    print(f"file system: {df[-1] if df else '?'}")
    print(f"run median {statistics.median(runs):.2f} s, floor median "
          f"{statistics.median(floors):.2f} s, median of the rounds' ratios "
          f"{statistics.median(ratios):.2f} x (target <= 1.2 x)")
    if peer:
        print(f"peer median {statistics.median(peers):.2f} s, median of the rounds' ratios "
              f"{statistics.median(peer_ratios):.2f} x")
    shutil.rmtree(work, ignore_errors=True)

main()
