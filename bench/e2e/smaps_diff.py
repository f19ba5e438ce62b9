#!/usr/bin/env python3
"""Where a process's resident memory changed between two copies of /proc/PID/smaps (dictation_e2e_bench
soak --smaps DIR keeps them): Rss, anonymous and shared pages per mapping, grouped by what backs the
mapping, largest change first.

  bench/e2e/smaps_diff.py BEFORE AFTER [--all]

Anonymous mappings are told apart by what they are: "[heap]" is the main malloc arena, a read-write
mapping at a 64 MiB boundary followed by its reserved rest is a thread's malloc arena ("arena"), the
rest are plain anonymous mappings (thread stacks, large allocations, library pools). Files keep their
path; "(deleted)" memory files such as memfd pools keep their name."""
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
ARENA_ALIGN = 64 << 20


def read(path):
    maps = []
    with open(path) as f:
        current = None
        for line in f:
            m = HEADER.match(line)
            if m:
                current = {"start": int(m[1], 16), "end": int(m[2], 16), "perms": m[3], "name": m[4].strip(),
                           "Rss": 0, "Anonymous": 0, "Shared": 0}
                maps.append(current)
                continue
            key, _, rest = line.partition(":")
            if current is None or not rest.strip().endswith("kB"):
                continue
            value = int(rest.split()[0])
            if key == "Rss":
                current["Rss"] = value
            elif key == "Anonymous":
                current["Anonymous"] = value
            elif key in ("Shared_Clean", "Shared_Dirty"):
                current["Shared"] += value
    return maps


def group_of(m, reserved_after):
    name = m["name"]
    if name:
        return name
    if m["start"] % ARENA_ALIGN == 0 and reserved_after:
        return "[malloc arena of a thread]"
    return "[anonymous]"


def totals(path):
    maps = read(path)
    out = defaultdict(lambda: [0, 0, 0, 0])
    for i, m in enumerate(maps):
        nxt = maps[i + 1] if i + 1 < len(maps) else None
        reserved_after = nxt is not None and nxt["start"] == m["end"] and nxt["perms"].startswith("---") \
            and not nxt["name"]
        if m["perms"].startswith("---"):
            continue
        t = out[group_of(m, reserved_after)]
        t[0] += m["Rss"]
        t[1] += m["Anonymous"]
        t[2] += m["Shared"]
        t[3] += 1
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    show_all = "--all" in sys.argv
    a, b = totals(args[0]), totals(args[1])
    rows = []
    for key in set(a) | set(b):
        x, y = a.get(key, [0, 0, 0, 0]), b.get(key, [0, 0, 0, 0])
        rows.append((y[0] - x[0], y[1] - x[1], y[2] - x[2], y[3] - x[3], y[0], key))
    rows.sort(key=lambda r: -abs(r[0]))
    print(f"{'rss kB':>9} {'anon kB':>9} {'shared kB':>9} {'maps':>5} {'rss now':>9}  mapping")
    for r in rows:
        if show_all or r[0] or r[3]:
            print(f"{r[0]:+9d} {r[1]:+9d} {r[2]:+9d} {r[3]:+5d} {r[4]:9d}  {r[5]}")
    print(f"{sum(r[0] for r in rows):+9d} {sum(r[1] for r in rows):+9d} {sum(r[2] for r in rows):+9d}"
          f" {sum(r[3] for r in rows):+5d}            in total")
    return 0


if __name__ == "__main__":
    sys.exit(main())
