#!/usr/bin/env python3
# One page from the command line against perl -pi, in alternating rounds: 8 bytes, or with
# --size a page of markup that size where every 50th line holds the keyword.
#
#   bench/small_page.py PROGRAM [--rounds N] [--size BYTES] [--peer OTHER-PROGRAM]
#
# Each round writes the page afresh for each tool (so every run really rewrites it), then
# times `PROGRAM --pairs P a.html` and `perl -pi -e 's/abc/xyz/g' a.html`, in rotating order.
# With --peer (another build of this program) the summary also gives ours / peer.
# The program keeps its journal in a folder of its own for the whole bench, so it reaches the
# twenty runs a user's journal holds. Prints the medians and the median of the rounds' ratios.
import os, statistics, subprocess, sys, tempfile, time

def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__ or "usage: small_page.py PROGRAM [--rounds N] [--peer PROGRAM]")
    program, rounds, peer, size = os.path.abspath(args[0]), 15, None, 0
    i = 1
    while i < len(args):
        if args[i] == "--rounds":
            rounds = int(args[i + 1]); i += 2
        elif args[i] == "--size":
            size = int(args[i + 1]); i += 2
        elif args[i] == "--peer":
            peer = os.path.abspath(args[i + 1]); i += 2
        else:
            sys.exit("unknown option " + args[i])
    work = tempfile.mkdtemp(prefix="small_page-", dir=os.environ.get("BENCH_BASE"))
    page = os.path.join(work, "a.html")
    pairs = os.path.join(work, "P")
    with open(pairs, "w") as f:
        f.write("abc\txyz\n")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    tools = {
        "ours": [program, "--pairs", pairs, page],
        "perl": ["perl", "-pi", "-e", "s/abc/xyz/g", page],
    }
    if peer:
        tools["peer"] = [peer, "--pairs", pairs, page]
    names = list(tools)
    before, after = b"abcdefg\n", b"xyzdefg\n"
    if size:
        lines = []
        for n in range(size // 60 + 1):
            word = b"abc" if n % 50 == 0 else b"def"
            lines.append(b'<p class="row%d">%s text of line %d</p>\n' % (n % 7, word, n))
        before = b"".join(lines)[:size]
        after = before.replace(b"abc", b"xyz")
    times = {name: [] for name in names}

    def timed(name):
        with open(page, "wb") as f:
            f.write(before)
        start = time.perf_counter()
        done = subprocess.run(tools[name], env=env, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        with open(page, "rb") as f:
            if done.returncode != 0 or f.read() != after:
                sys.exit(f"{name} failed or wrote the wrong bytes")
        return seconds

    for name in names:  # a first round for the caches, not counted
        timed(name)
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            times[name].append(timed(name))
    ms = lambda s: s * 1000
    for name in names:
        print(f"{name:5} median {ms(statistics.median(times[name])):.1f} ms "
              f"(min {ms(min(times[name])):.1f}, max {ms(max(times[name])):.1f})")
    for name in names:
        if name != "perl":
            ratios = [a / b for a, b in zip(times[name], times["perl"])]
            print(f"{name} / perl: median of the rounds' ratios {statistics.median(ratios):.2f} x")
    if peer:
        ratios = [a / b for a, b in zip(times["ours"], times["peer"])]
        print(f"ours / peer: median of the rounds' ratios {statistics.median(ratios):.3f} x "
              f"(min {min(ratios):.3f}, max {max(ratios):.3f})")
    subprocess.run(["rm", "-rf", work])

main()
