#!/usr/bin/env python3
"""The memory a group of processes holds, each page counted once.

Summed per process, USS leaves out every page two of the group's own processes share (the libraries
the web processes both use, their shared buffers): those are private to no single process, yet the
group gives them back when it ends. This counts the group's resident pages once each, and those of
them no process outside the group maps. It reads each process's page map and the kernel's count of
mappings per page frame, which needs root; without them it prints nothing.

  app_memory.py PID...   prints "RESIDENT_KB UNIQUE_KB"
"""
import struct
import sys

PAGE_KB = 4
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def frames(pid, mapped):
    """Adds the page frames resident in `pid` to `mapped` (frame -> mappings within the group)."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for line in maps:
            fields = line.split()
            if len(fields) > 5 and fields[5] == "[vsyscall]":
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            pagemap.seek(start // 4096 * 8)
            data = pagemap.read((end - start) // 4096 * 8)
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry & PRESENT:
                    frame = entry & PFN_MASK
                    if frame:
                        mapped[frame] = mapped.get(frame, 0) + 1


def main(pids):
    mapped = {}
    for pid in pids:
        try:
            frames(pid, mapped)
        except OSError:
            continue  # a process that ended meanwhile, or no right to read it
    if not mapped:
        return 1
    unique = 0
    try:
        with open("/proc/kpagecount", "rb") as counts:
            for frame, inside in mapped.items():
                counts.seek(frame * 8)
                (everywhere,) = struct.unpack("<Q", counts.read(8))
                unique += everywhere <= inside
    except OSError:
        return 1
    print(len(mapped) * PAGE_KB, unique * PAGE_KB)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
