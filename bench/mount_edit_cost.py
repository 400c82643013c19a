#!/usr/bin/env python3
"""What keeping a writable mount's manifest current costs: 1,000 files of
8 KiB written over the entries of a pair through `archive_mount -w`, each
opened, written and closed (the manifest is written at each close), timed
from the first open to the last close, median of 5. Given a second
archive_mount (another build, say main's), it runs both in the same rounds
and prints the ratio.

    python3 bench/mount_edit_cost.py build/archive_pack build/archive_mount [OTHER_archive_mount]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 1000
SIZE = 8192


def make_pair(pack, work):
    tree = os.path.join(work, "tree")
    for which in range(FILES):
        folder = os.path.join(tree, "d%02d" % (which % 20))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.wav" % which), "wb") as out:
            out.write(os.urandom(SIZE))
    pair = os.path.join(work, "pair")
    os.makedirs(pair)
    subprocess.check_call([pack, "-o", pair, "."], cwd=tree, stdout=subprocess.DEVNULL)
    return pair


def one_round(mount, work, pair, sources):
    copy = os.path.join(work, "copy")
    point = os.path.join(work, "m")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(pair, copy)
    os.makedirs(point, exist_ok=True)
    subprocess.check_call([mount, "-w", "-a", copy, point])
    start = time.monotonic()
    for which in range(FILES):
        with open(os.path.join(point, "d%02d" % (which % 20), "f%04d.wav" % which), "wb") as out:
            out.write(sources[which])
    took = time.monotonic() - start
    # Any build unmounts this way; then its commit is waited for.
    subprocess.check_call(["fusermount3", "-u", point])
    while any(f.startswith(".soundgc.big.") for f in os.listdir(copy)):
        time.sleep(0.05)
    return took


def main():
    pack, mounts = os.path.abspath(sys.argv[1]), [os.path.abspath(m) for m in sys.argv[2:]]
    work = tempfile.mkdtemp(prefix="mount_edit_cost.")
    try:
        pair = make_pair(pack, work)
        sources = [os.urandom(SIZE) for _ in range(FILES)]
        times = {mount: [] for mount in mounts}
        for _ in range(5):
            for mount in mounts:
                times[mount].append(one_round(mount, work, pair, sources))
        medians = {mount: statistics.median(times[mount]) for mount in mounts}
        for mount in mounts:
            print("%s: %d files written in %.3f s" % (mount, FILES, medians[mount]))
        if len(mounts) == 2:
            print("ratio: %.2f" % (medians[mounts[0]] / medians[mounts[1]]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
