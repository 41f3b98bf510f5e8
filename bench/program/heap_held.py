#!/usr/bin/env python3
"""What a heaptrack recording still held at its end, summed by the nearest
function of the program's own sources above the allocation.

    bench/program/heap_held.py FILE.zst [rows] [--stack FRAME]

With long_run.sh's LONG_RUN_PROFILE the recording starts some minutes into
the run and the program is killed at its end, so what is held is what the
window added and kept: the growth, by whom. --stack prints the callers of
the allocations held under one such function (a part of its name), with
the bytes of each distinct chain.
"""
import collections
import re
import subprocess
import sys
import tempfile

# Frames of the standard library and of templates inlined from it: the
# allocation is charged to the first frame above them.
LIBRARY = re.compile(
    r"\((new_allocator|allocator|alloc_traits|stl_\w+|basic_string|vector|hashtable\w*|shared_ptr\w*|"
    r"std_function|invoke|unordered_map|tuple|std_thread|unique_ptr|deque|char_traits|string_view|"
    r"refwrap|move|expected|new|allocated_ptr)\.(h|tcc)\)$")
OWN = re.compile(r"\(\w+\.(cpp|h)\)$")


def stacks(path):
    with tempfile.NamedTemporaryFile(mode="r", suffix=".txt") as out:
        subprocess.run(["heaptrack_print", "-f", path, "-p", "0", "-a", "0", "-T", "0", "-l", "0",
                        "--flamegraph-cost-type", "leaked", "-F", out.name],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in out:
            stack, _, n = line.rstrip("\n").rpartition(" ")
            if int(n) > 0:
                yield stack.split(";"), int(n)


def owner(frames):
    # The flame-graph stacks run from the thread's start to the allocation.
    for f in reversed(frames):
        if OWN.search(f) and not LIBRARY.search(f):
            return f
    return frames[-1]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not args:
        sys.exit(__doc__)
    rows = int(args[1]) if len(args) > 1 else 30
    frame = sys.argv[sys.argv.index("--stack") + 1] if "--stack" in sys.argv else None
    if frame:
        args = [a for a in args if a != frame]
    by = collections.Counter()
    total = 0
    for frames, n in stacks(args[0]):
        total += n
        if frame is None:
            by[owner(frames)] += n
        elif any(frame in f for f in frames):
            own = [f.split(" (")[0] for f in frames if OWN.search(f) and not LIBRARY.search(f)]
            by[" < ".join(reversed(own[-8:]))] += n
    print(f"held at the end: {total / 1024:.1f} KiB")
    for k, v in by.most_common(rows):
        print(f"{v / 1024:9.1f} KiB  {k[:220]}")


if __name__ == "__main__":
    main()
