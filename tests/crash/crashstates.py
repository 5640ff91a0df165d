#!/usr/bin/env python3
"""Crash states of a real command-line run and undo, each recovered and checked.

The program runs once under strace; its writing system calls (with the bytes written, -xx)
become a list of operations on a model of the work folder (pages + XDG_DATA_HOME). A crash
state is a prefix of that list with some of its not yet durable operations lost, after the
model of ext4's default ordered mode below. Each state is written out at the traced run's own
path (the journal records absolute paths) and the program settles it there:

  copy A: --list-runs, a plain run (refused while a run is cut short), --recover undo,
          --list-runs;
  copy B: --recover finish, --undo-last until nothing is left to undo, --list-runs.

It checks that every page is byte for byte old or new (never a mix, never missing) in the
crash state itself, that recovery leaves the site as the README says, that no run stays
unfinished, that --undo-last brings the old site back exactly, and that no .qlr- temporary
file stays beside the pages.

Crash model (pessimistic ext4 data=ordered): an operation before the crash point is durable
only when a later sync before the crash point covers it: syncfs/sync covers everything;
fsync/fdatasync of a file covers that file's writes and truncations; fsync of a folder covers
the entries created, renamed, linked or removed in it (a rename needs both folders). Every
other operation may be lost on its own, in any combination: a lost write leaves zeros or
nothing where its bytes were, a lost rename leaves both names as they were, a lost create
leaves no name (later writes go to a file nobody sees).

Bounded enumeration: per crash point, the state with nothing lost, every single loss, every
pair of losses up to --pairs-limit, then --samples random subsets. Equivalent states (same
names, same contents; a .qlr- temporary's contents are left out, since recovery only removes
it by name) are run once and counted for each crash state they stand for.
"""

import argparse
import hashlib
import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

TRACED = ("open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,syncfs,"
          "sync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,"
          "ftruncate,copy_file_range,close,dup,dup2,dup3")
HEX = re.compile(rb"\\x([0-9a-f]{2})")
CALL = re.compile(r"^(\w+)\((.*)\) += (.*)$", re.S)


def unhex(text):
    """A -xx string (with or without its quotes) as bytes."""
    return bytes(int(m, 16) for m in HEX.findall(text.encode()))


def split_args(text):
    args, depth, start, quoted = [], 0, 0, False
    for i, c in enumerate(text):
        if c == '"':
            quoted = not quoted
        elif quoted:
            continue
        elif c in "[{<(":
            depth += 1
        elif c in "]}>)":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    args.append(text[start:].strip())
    return args


def fd_of(arg):
    """The descriptor number and its -y path ('AT_FDCWD' gives -100)."""
    head, _, rest = arg.partition("<")
    number = -100 if head == "AT_FDCWD" else int(head)
    return number, (unhex(rest[:-1]).decode("utf-8", "surrogateescape") if rest else None)


def string_arg(arg):
    return unhex(arg.split('"')[1]) if '"' in arg else b""


def calls(path):
    """(name, args, result, line it began on, line it ended on) per call that succeeded, in
    the order they returned; a close counts where it began, since its descriptor may be
    handed to another thread's open before it returns."""
    pending = {}
    with open(path, encoding="latin-1") as trace:
        for number, line in enumerate(trace):
            pid, _, rest = line.rstrip("\n").partition(" ")
            rest = rest.lstrip()
            if rest.endswith("<unfinished ...>"):
                begun = rest[: -len("<unfinished ...>")].rstrip()
                if begun.startswith("close("):
                    yield "close", split_args(begun[6:].rstrip(",) ")), 0, number, number
                    begun = None
                pending[pid] = (begun, number)
                continue
            began = number
            if rest.startswith("<..."):
                begun, began = pending.pop(pid, (None, number))
                if begun is None:
                    continue
                rest = begun + rest.split("resumed>", 1)[1]
            match = CALL.match(rest)
            if not match:
                continue
            name, args, result = match.groups()
            try:
                value = int(result.split("<")[0].split()[0], 0)
            except ValueError:
                continue
            if value < 0:
                continue
            yield name, split_args(args), value, began, number


class Op:
    """One change to the model: kind, the inode, names, the folders whose entries it changes,
    bytes; or a sync."""

    def __init__(self, kind, **fields):
        self.kind = kind
        self.ino = fields.get("ino")
        self.path = fields.get("path")
        self.dest = fields.get("dest")
        self.offset = fields.get("offset", 0)
        self.data = fields.get("data", b"")
        self.size = fields.get("size", 0)
        self.dirs = fields.get("dirs", ())
        self.call = fields.get("call", kind)
        self.line = 0  # where the call returned in the trace
        self.began = 0  # where it began: a sync covers only what returned before

    def describe(self, root):
        short = lambda p: os.path.relpath(p, root) if p else ""
        if self.kind == "write":
            return "%s %s @%d +%d" % (self.call, short(self.path), self.offset, len(self.data))
        if self.kind == "rename":
            return "rename %s -> %s" % (short(self.path), short(self.dest))
        return "%s %s" % (self.call, short(self.path))


class Recorder:
    """Turns the calls into operations, following names and descriptors as the run had them."""

    def __init__(self, root, site, files, folders):
        self.root = root
        self.site = site
        self.names = {}  # path -> inode, files only
        self.folders = set(folders)
        self.contents = {}  # inode -> bytes at the start
        self.fds = {}  # descriptor -> (inode or folder path, path when opened)
        self.ops = []
        self.next_ino = 0
        for path, data in files.items():
            self.names[path] = self.new_ino()
            self.contents[self.names[path]] = data
        self.live = {ino: bytearray(data) for ino, data in self.contents.items()}
        self.initial_names = dict(self.names)
        self.initial_folders = set(folders)

    def new_ino(self):
        self.next_ino += 1
        return self.next_ino

    def inside(self, path):
        return path is not None and (path == self.root or path.startswith(self.root + "/"))

    def resolve(self, dirfd, raw, cwd):
        name = raw.decode("utf-8", "surrogateescape")
        if name.startswith("/"):
            return os.path.normpath(name)
        base = cwd if dirfd[0] == -100 else (self.fds.get(dirfd[0], (None, dirfd[1]))[1] or dirfd[1])
        return os.path.normpath(os.path.join(base or cwd, name))

    def write(self, fd, offset, data, call):
        ino, path = self.fds.get(fd, (None, None))
        if not isinstance(ino, int) or not data:
            return
        live = self.live.setdefault(ino, bytearray())
        if offset is None:  # O_APPEND
            offset = len(live)
        if len(live) < offset:
            live.extend(b"\0" * (offset - len(live)))
        live[offset:offset + len(data)] = data
        self.ops.append(Op("write", ino=ino, path=path, offset=offset, data=bytes(data), call=call))

    def entry(self, kind, path, **fields):
        self.ops.append(Op(kind, path=path, dirs=(os.path.dirname(path),), **fields))

    def feed(self, trace, cwd):
        self.positions = {}
        for name, args, result, began, ended in calls(trace):
            count = len(self.ops)
            self.feed_call(name, args, result, cwd)
            for op in self.ops[count:]:
                op.line, op.began = ended, began

    def feed_call(self, name, args, result, cwd):
        if name in ("open", "openat", "creat"):
            if name == "openat":
                path = self.resolve(fd_of(args[0]), string_arg(args[1]), cwd)
                flags = args[2]
            else:
                path = self.resolve((-100, None), string_arg(args[0]), cwd)
                flags = args[1] if name == "open" else "O_CREAT|O_WRONLY|O_TRUNC"
            if not self.inside(path):
                self.fds[result] = (None, path)
                return
            if "O_DIRECTORY" in flags or path in self.folders:
                self.fds[result] = (path, path)
                return
            if path not in self.names:
                if "O_CREAT" not in flags:
                    return
                ino = self.new_ino()
                self.names[path] = ino
                self.live[ino] = bytearray()
                self.entry("create", path, ino=ino)
            ino = self.names[path]
            self.fds[result] = (ino, path)
            if "O_TRUNC" in flags and self.live[ino]:
                self.live[ino] = bytearray()
                self.ops.append(Op("trunc", ino=ino, path=path, size=0, call="O_TRUNC"))
            self.positions[result] = None if "O_APPEND" in flags else 0
        elif name in ("close",):
            self.fds.pop(fd_of(args[0])[0], None)
            self.positions.pop(fd_of(args[0])[0], None)
        elif name in ("dup", "dup2", "dup3"):
            source = fd_of(args[0])[0]
            if source in self.fds:
                self.fds[result] = self.fds[source]
        elif name == "write":
            fd = fd_of(args[0])[0]
            at = self.positions.get(fd, 0)
            self.write(fd, at, string_arg(args[1])[:result], name)
            if at is not None:
                self.positions[fd] = at + result
        elif name == "pwrite64":
            self.write(fd_of(args[0])[0], int(args[3]), string_arg(args[1])[:result], name)
        elif name in ("writev", "pwritev", "pwritev2"):
            data = b"".join(unhex(p) for p in re.findall(r'iov_base="([^"]*)"', args[1]))[:result]
            fd = fd_of(args[0])[0]
            if name == "writev":
                at = self.positions.get(fd, 0)
                self.write(fd, at, data, name)
                if at is not None:
                    self.positions[fd] = at + result
            else:
                self.write(fd, int(args[3]), data, name)
        elif name == "copy_file_range":
            source = self.fds.get(fd_of(args[0])[0], (None, None))[0]
            offset_in = int(re.search(r"\[(\d+)\]", args[1]).group(1))
            offset_out = int(re.search(r"\[(\d+)\]", args[3]).group(1))
            if isinstance(source, int):
                data = bytes(self.live[source][offset_in:offset_in + result])
                self.write(fd_of(args[2])[0], offset_out, data, name)
        elif name == "ftruncate":
            ino, path = self.fds.get(fd_of(args[0])[0], (None, None))
            if isinstance(ino, int):
                size = int(args[1])
                del self.live[ino][size:]
                self.ops.append(Op("trunc", ino=ino, path=path, size=size, call=name))
        elif name in ("fsync", "fdatasync"):
            target, path = self.fds.get(fd_of(args[0])[0], (None, None))
            if isinstance(target, int):
                self.ops.append(Op("filesync", ino=target, path=path, call=name))
            elif self.inside(target):
                self.ops.append(Op("dirsync", path=target, call=name))
        elif name in ("syncfs", "sync"):
            self.ops.append(Op("syncfs", path=self.root, call=name))
        elif name in ("rename", "renameat", "renameat2", "link", "linkat"):
            if name in ("rename", "link"):
                source = self.resolve((-100, None), string_arg(args[0]), cwd)
                dest = self.resolve((-100, None), string_arg(args[1]), cwd)
            else:
                source = self.resolve(fd_of(args[0]), string_arg(args[1]), cwd)
                dest = self.resolve(fd_of(args[2]), string_arg(args[3]), cwd)
            if not self.inside(dest) or source not in self.names:
                return
            kind = "rename" if name.startswith("rename") else "link"
            self.names[dest] = self.names[source]
            if kind == "rename":
                del self.names[source]
            dirs = tuple(sorted({os.path.dirname(source), os.path.dirname(dest)}))
            self.ops.append(Op(kind, path=source, dest=dest, dirs=dirs, call=name))
        elif name in ("unlink", "unlinkat", "rmdir"):
            if name == "unlinkat":
                path = self.resolve(fd_of(args[0]), string_arg(args[1]), cwd)
                folder = "AT_REMOVEDIR" in args[2]
            else:
                path = self.resolve((-100, None), string_arg(args[0]), cwd)
                folder = name == "rmdir"
            if not self.inside(path):
                return
            if folder:
                self.folders.discard(path)
                self.entry("rmdir", path)
            elif path in self.names:
                del self.names[path]
                self.entry("unlink", path)
        elif name in ("mkdir", "mkdirat"):
            if name == "mkdirat":
                path = self.resolve(fd_of(args[0]), string_arg(args[1]), cwd)
            else:
                path = self.resolve((-100, None), string_arg(args[0]), cwd)
            if self.inside(path):
                self.folders.add(path)
                self.entry("mkdir", path)


def durable_flags(ops, point):
    """Which of ops[:point] a later sync before point makes durable: a sync covers what had
    returned before it began."""
    durable = [False] * point
    syncs = [op for op in ops[:point] if op.kind in ("syncfs", "filesync", "dirsync")]
    for i in range(point):
        op = ops[i]
        if op in syncs:
            durable[i] = True
            continue
        later = [s for s in syncs if s.began > op.line]
        if any(s.kind == "syncfs" for s in later):
            durable[i] = True
        elif op.kind in ("write", "trunc"):
            durable[i] = any(s.kind == "filesync" and s.ino == op.ino for s in later)
        else:
            synced = {s.path for s in later if s.kind == "dirsync"}
            durable[i] = all(d in synced for d in op.dirs)
    return durable


def crash_states(ops, pairs_limit, samples, rng):
    """(point, lost indices) for every crash point, bounded as the module says."""
    for point in range(len(ops) + 1):
        flags = durable_flags(ops, point)
        loose = [i for i in range(point) if not flags[i]]
        yield point, ()
        for i in loose:
            yield point, (i,)
        if len(loose) * (len(loose) - 1) // 2 <= pairs_limit:
            for pair in itertools.combinations(loose, 2):
                yield point, pair
        if len(loose) > 2:
            for _ in range(samples):
                lost = tuple(i for i in loose if rng.random() < 0.5)
                if len(lost) > 2:
                    yield point, lost


class State:
    """A crash state replayed on the model: names -> inode, and each inode's content given by
    the operations applied to it."""

    def __init__(self, recorder, ops, point, lost):
        lost = set(lost)
        self.names = {p: i for p, i in recorder.initial_names.items()}
        self.folders = set(recorder.initial_folders)
        self.applied = {}  # inode -> indices of the writes and truncations kept
        self.recorder = recorder
        for i in range(point):
            if i in lost:
                continue
            op = ops[i]
            if op.kind in ("write", "trunc"):
                self.applied.setdefault(op.ino, []).append(i)
            elif op.kind == "create":
                self.names[op.path] = op.ino
            elif op.kind in ("rename", "link"):
                if op.path in self.names:
                    self.names[op.dest] = self.names[op.path]
                    if op.kind == "rename":
                        del self.names[op.path]
            elif op.kind == "unlink":
                self.names.pop(op.path, None)
            elif op.kind == "mkdir":
                self.folders.add(op.path)
            elif op.kind == "rmdir":
                self.folders.discard(op.path)
        self.ops = ops

    def content(self, ino):
        base = self.recorder.contents.get(ino, b"")
        indices = self.applied.get(ino)
        if not indices:
            return base
        data = bytearray(base)
        for i in indices:
            op = self.ops[i]
            if op.kind == "trunc":
                del data[op.size:]
            else:
                if len(data) < op.offset:
                    data.extend(b"\0" * (op.offset - len(data)))
                data[op.offset:op.offset + len(op.data)] = op.data
        return bytes(data)

    def key(self):
        """Equal keys: equal states, as far as recovery can tell."""
        parts = []
        for path in sorted(self.names):
            ino = self.names[path]
            if ".qlr-" in os.path.basename(path):
                parts.append((path, "temporary"))
            else:
                parts.append((path, ino, tuple(self.applied.get(ino, ()))))
        return (tuple(parts), tuple(sorted(self.folders)))

    def materialise(self, root):
        if os.path.exists(root):
            shutil.rmtree(root)
        for folder in sorted(self.folders | {root}, key=len):
            os.makedirs(folder, exist_ok=True)
        for path, ino in self.names.items():
            parent = os.path.dirname(path)
            if not os.path.isdir(parent):
                continue  # its folder's creation was lost
            with open(path, "wb") as out:
                out.write(self.content(ino))
            os.chmod(path, 0o600 if not path.startswith(self.recorder.site) else 0o644)


def snapshot(root):
    files, folders = {}, {root}
    for base, dirs, names in os.walk(root):
        for d in dirs:
            folders.add(os.path.join(base, d))
        for n in names:
            with open(os.path.join(base, n), "rb") as f:
                files[os.path.join(base, n)] = f.read()
    return files, folders


def site_pages(files, site):
    return {p: d for p, d in files.items()
            if p.startswith(site + "/") and ".qlr-" not in os.path.basename(p)}


class Scenario:
    def __init__(self, program, work, name):
        self.program = program
        self.name = name
        self.root = os.path.join(work, "w")  # every state is written out here
        self.site = os.path.join(self.root, "site")
        self.data = os.path.join(self.root, "data")
        self.env = dict(os.environ, XDG_DATA_HOME=self.data, LC_ALL="C.UTF-8")
        self.env.pop("DISPLAY", None)
        self.work = work

    def run(self, *args, traced=None):
        command = [self.program] + list(args)
        if traced:
            command = ["strace", "-f", "-qq", "-xx", "-s", "1000000000", "-y", "-o", traced,
                       "-e", "trace=" + TRACED] + command
        return subprocess.run(command, cwd=self.root, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)

    def runs(self):
        """(run id, state) per kept run."""
        out = self.run("--list-runs").stdout.decode("utf-8", "replace")
        return [tuple(line.split("\t")[0:3:2]) for line in out.splitlines() if "\t" in line]

    def temporaries(self):
        return [os.path.join(b, n) for b, _, names in os.walk(self.site) for n in names
                if ".qlr-" in n]

    def pages_now(self):
        return site_pages(snapshot(self.root)[0], self.site)


def trace(scenario, args):
    """Records args run under strace from the folder as it stands; the recorder and the site
    before and after."""
    before, folders = snapshot(scenario.root)
    recorder = Recorder(scenario.root, scenario.site, before, folders)
    out = os.path.join(scenario.work, "trace.txt")
    done = scenario.run(*args, traced=out)
    if done.returncode != 0:
        sys.exit("%s: traced run failed (%d): %s" % (scenario.name, done.returncode,
                                                      done.stderr.decode(errors="replace")))
    recorder.feed(out, scenario.root)
    os.unlink(out)
    after = snapshot(scenario.root)[0]
    # The model must end where the disk did: otherwise a call was missed. (The journal's
    # lock file is only opened to be flocked.)
    for path in set(after) | set(recorder.names):
        if os.path.basename(path) == "lock":
            continue
        got = bytes(recorder.live[recorder.names[path]]) if path in recorder.names else None
        if got != after.get(path):
            sys.exit("%s: the replayed trace disagrees with the disk on %s" % (scenario.name, path))
    return recorder, site_pages(before, scenario.site), site_pages(after, scenario.site)


def torn_pages(scenario, state, old, new):
    """Pages of the crash state itself that are neither wholly old nor wholly new."""
    problems = []
    for path in old:
        ino = state.names.get(path)
        if ino is None:
            problems.append("page missing: " + os.path.relpath(path, scenario.root))
            continue
        data = state.content(ino)
        if data != old[path] and data != new[path]:
            problems.append("page neither old nor new: " + os.path.relpath(path, scenario.root))
    return problems


def undo_all(scenario):
    """--undo-last until nothing is left to undo: a finished remainder is a run of its own."""
    for _ in range(4):
        if scenario.run("--undo-last").returncode != 0:
            return


def check(scenario, state, old, new, is_undo):
    """What the program's recovery does wrong on one state, as text."""
    problems = []
    # Where every path ends: the site before the run (for an undo, the site it restores).
    original = new if is_undo else old
    start, end = old, new

    def compare(expected, what):
        now = scenario.pages_now()
        wrong = [os.path.relpath(p, scenario.root) for p in expected if now.get(p) != expected[p]]
        if wrong:
            problems.append("%s: %s" % (what, ", ".join(sorted(wrong)[:5])))

    def settled(what):
        unfinished = [r for r, s in scenario.runs() if s == "未完成"]
        if unfinished:
            problems.append("%s: run still unfinished: %s" % (what, unfinished))
        if scenario.temporaries():
            problems.append("%s: temporaries left: %s" % (what, scenario.temporaries()[:3]))

    # Copy A.
    state.materialise(scenario.root)
    runs = scenario.runs()
    cut = [r for r, s in runs if s == "未完成"]
    if cut:
        before = scenario.pages_now()
        refused = scenario.run("--pairs", os.path.join(scenario.work, "pairs.txt"), scenario.site)
        if refused.returncode != 1 or scenario.pages_now() != before:
            problems.append("plain run with a run cut short: status %d, pages changed: %s"
                            % (refused.returncode, scenario.pages_now() != before))
    scenario.run("--recover", "undo")
    settled("--recover undo")
    if is_undo:
        undo_all(scenario)
        compare(original, "--recover undo, --undo-last: not the site before the run")
    else:
        finished = any("可撤销" in s for r, s in runs)
        compare(start if cut or not finished else end,
                "--recover undo: not the site expected")
    # Copy B.
    state.materialise(scenario.root)
    scenario.run("--recover", "finish")
    if not is_undo and (cut or any("可撤销" in s for r, s in runs)):
        compare(end, "--recover finish: not the new site")
    undo_all(scenario)
    if not is_undo:
        compare(original, "--recover finish, --undo-last: not the old site")
    else:
        compare(original, "--recover finish, --undo-last: not the site before the run")
    settled("--recover finish, --undo-last")
    return problems


def gbk_page(n):
    text = "<html><head><meta charset=\"gbk\"><title>青岚第%d页</title></head><body>\n" % n
    text += "<p>苹果和香蕉都是水果，apple banana cherry。</p>\n" * 40 + "</body></html>\n"
    return text.encode("gbk")


def build_site(scenario, pages, big_mb, gbk, pairs):
    os.makedirs(scenario.site)
    os.makedirs(scenario.data)
    rng = random.Random(pages * 7 + big_mb)
    words = ["apple", "banana", "cherry", "damson", "elder", "fig", "grape", "<b>", "</b>", "\n"]
    for i in range(pages):
        body = " ".join(rng.choice(words) for _ in range(rng.randrange(50, 400)))
        data = ("<html><head><meta charset=\"utf-8\"></head><body>%d %s</body></html>\n"
                % (i, body)).encode()
        with open(os.path.join(scenario.site, "p%02d.html" % i), "wb") as f:
            f.write(data)
    if big_mb:
        line = b"<p>apple banana cherry damson elder fig grape and some filler text</p>\n"
        with open(os.path.join(scenario.site, "big.html"), "wb") as f:
            f.write(b"<html><head><meta charset=\"utf-8\"></head><body>\n")
            f.write(line * (big_mb * (1 << 20) // len(line) + 1))
            f.write(b"</body></html>\n")
    for i in range(gbk):
        with open(os.path.join(scenario.site, "gbk%d.html" % i), "wb") as f:
            f.write(gbk_page(i))
    with open(os.path.join(scenario.work, "pairs.txt"), "w", encoding="utf-8") as f:
        for old, new in pairs:
            f.write("%s\t%s\n" % (old, new))


def explore(scenario, recorder, old, new, is_undo, options, rng):
    """Every crash state is checked in the model (pages old or new); the program settles
    each distinct one, or with --max-distinct every crash point's state with nothing lost
    and then a random choice of the others. Returns the counts, violations and seconds."""
    ops = recorder.ops
    started = time.time()
    groups = {}  # key -> (a state, [(point, lost)...], nothing lost?)
    order = []
    for point, lost in crash_states(ops, options.pairs_limit, options.samples, rng):
        state = State(recorder, ops, point, lost)
        key = state.key()
        if key not in groups:
            groups[key] = [state, [], False]
            order.append(key)
        groups[key][1].append((point, lost))
        groups[key][2] |= not lost
    chosen = list(order)
    if options.max_distinct and len(order) > options.max_distinct:
        first = [k for k in order if groups[k][2]]
        rest = [k for k in order if not groups[k][2]]
        rng.shuffle(first)
        rng.shuffle(rest)
        chosen = (first + rest)[: options.max_distinct]
    enumerated = sum(len(g[1]) for g in groups.values())
    violations, checked = [], 0
    chosen = set(chosen)
    for key in order:
        state, members, _ = groups[key]
        problems = torn_pages(scenario, state, old, new)
        if key in chosen and not problems:
            problems = check(scenario, state, old, new, is_undo)
            checked += len(members)
        if problems:
            violations += [(point, lost, problems) for point, lost in members]
    return enumerated, len(order), checked, len(chosen), violations, time.time() - started


def scenario_run(options, name, pages, big_mb, gbk, to_utf8, then_undo):
    work = tempfile.mkdtemp(prefix="crashstates-")
    try:
        scenario = Scenario(options.program, work, name)
        pairs = [("apple", "苹果"), ("banana", "香蕉"), ("cherry", "樱桃"), ("damson", "李子"),
                 ("elder", "接骨木")]
        build_site(scenario, pages, big_mb, gbk, pairs)
        args = ["--pairs", os.path.join(work, "pairs.txt")] + (["--to-utf8"] if to_utf8 else [])
        args.append(scenario.site)
        rng = random.Random(options.seed)
        reports = []
        recorder, old, new = trace(scenario, args)
        if old == new:
            sys.exit("%s: the run changed nothing" % name)
        reports.append((name, recorder, old, new, False))
        if then_undo:
            undo, u_old, u_new = trace(scenario, ["--undo-last"])
            if u_new != old:
                sys.exit("%s: --undo-last did not bring the old site back" % name)
            reports.append((name + ", --undo-last", undo, u_old, u_new, True))
        total = 0
        failed = False
        for label, rec, o, n, is_undo in reports:
            # The undo's states start from the site the run left, journal included.
            enumerated, distinct, checked, settled, violations, seconds = explore(
                scenario, rec, o, n, is_undo, options, rng)
            total += checked
            print("%s: %d operations, %d crash states (%d distinct) checked in the model, %d"
                  " settled by the program (%d distinct), %d violations, %.0f s"
                  % (label, len(rec.ops), enumerated, distinct, checked, settled,
                     len(violations), seconds))
            shown = set()
            for point, lost, problems in violations:
                if tuple(problems) in shown and not options.verbose:
                    continue
                shown.add(tuple(problems))
                failed = True
                print("  crash after operation %d (%s), lost: %s" % (
                    point, rec.ops[point - 1].describe(scenario.root) if point else "start",
                    "; ".join(rec.ops[i].describe(scenario.root) for i in lost) or "nothing"))
                for problem in problems:
                    print("    " + problem)
            sys.stdout.flush()
        return total, failed
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--big-mb", type=int, default=9, help="size of the big page, 0 for none")
    parser.add_argument("--pairs-limit", type=int, default=400,
                        help="enumerate every pair of losses while there are at most this many")
    parser.add_argument("--samples", type=int, default=4, help="random larger losses per point")
    parser.add_argument("--max-distinct", type=int, default=0,
                        help="let the program settle at most this many distinct states per trace")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--small", action="store_true", help="the quick configuration for CTest")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    if shutil.which("strace") is None:
        sys.exit("strace is needed")
    started = time.time()
    if options.small:
        plans = [("3 pages", 2, 0, 1, False, True), ("GBK to UTF-8", 0, 0, 1, True, False)]
        options.max_distinct = options.max_distinct or 25
    else:
        plans = [("%d pages with a %d MB page" % (options.pages, options.big_mb),
                  options.pages - 2, options.big_mb, 1, False, True),
                 ("--to-utf8 of a GBK page", 4, 0, 1, True, True)]
    total, failed = 0, False
    for plan in plans:
        checked, broke = scenario_run(options, *plan)
        total += checked
        failed |= broke
    print("%d crash states settled by the program in %.0f s" % (total, time.time() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
