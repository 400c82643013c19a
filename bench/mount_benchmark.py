"""archive_mount against its peers, side by side in the same rounds: a pair
of 100,000 small entries in 256 folders, packed by archive_pack from a tree
(so listed folder by folder, as users' pairs are), and a pair of four
unaligned 256 MiB entries. Times the mount until it is ready, its memory,
find -type f over the mount against find over the unpacked tree (after a
warm-up listing of each), and cat of the four large entries through the
mount against cat of the data file, with the same cache state (both read
once before), and the commit of a writable mount after two files of the
1 GiB pair were written (from the unmount until archive_mount has written
them and ended) against archive_pack's update by copy of the same edits
(--like --from -o OTHER). Prints medians and same-round ratios.

    python3 bench/mount_benchmark.py ARCHIVE_MOUNT ARCHIVE_PACK [--runs N] [--work DIR]
        [--entries N] [--large-mib N]
"""
import argparse
import mmap
import os
import shutil
import statistics
import subprocess
import sys
import time

MADV_POPULATE_WRITE = 23


def populate_free_memory(size):
    """Touches size bytes, then gives them back: this virtual machine's host
    takes back memory left free, and a run filling the page cache would time
    the host's faults."""
    area = mmap.mmap(-1, size)
    try:
        area.madvise(MADV_POPULATE_WRITE)
    except OSError:
        pass  # an older kernel: best effort
    area.close()


def make_tree(folder, entries):
    for at in range(entries):
        path = os.path.join(folder, 'sfx/%03d/s%06d.wav' % (at % 256, at))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            out.write(os.urandom(at % 4096))


def make_large(folder, mib):
    os.makedirs(folder)
    for at in range(4):
        with open(os.path.join(folder, 'big%d.bin' % at), 'wb') as out:
            out.write(os.urandom(mib << 20) + b'x' * (at * 1000 + 333))  # unaligned starts


def pack(archive_pack, tree, pair):
    os.makedirs(pair)
    subprocess.run([archive_pack, '-C', tree, '-o', pair, '.'], check=True, stdout=subprocess.DEVNULL)


def timed(command, **where):
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **where)
    return time.perf_counter() - started


def unmount(point):
    subprocess.run(['fusermount3', '-u', point], check=True)


def wait_mounted(point):
    for _ in range(500):
        if os.path.ismount(point):
            return
        time.sleep(0.01)
    raise TimeoutError('not mounted: ' + point)


def commit_two_files(mount, pair, point, mod, round_number):
    """Writes two files through a writable mount in the foreground, and
    times the unmount until it has written them into the pair and ended."""
    serving = subprocess.Popen([mount, '-w', '-f', '-a', pair, point])
    wait_mounted(point)
    for name in ('big0.bin', 'big2.bin'):
        content = os.urandom(65536) + bytes([round_number % 256])
        with open(os.path.join(point, name), 'wb') as out:
            out.write(content)
        with open(os.path.join(mod, name), 'wb') as out:
            out.write(content)
    started = time.perf_counter()
    subprocess.run(['fusermount3', '-u', point], check=True)
    if serving.wait() != 0:
        raise RuntimeError('the commit failed')
    return time.perf_counter() - started


def mounted_rss_kib(point):
    """The serving process's resident memory."""
    found = subprocess.run(['pgrep', '-n', '-f', 'archive_mount.* ' + point], capture_output=True,
                           text=True).stdout.split()
    with open('/proc/%s/status' % found[0]) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('archive_mount')
    parser.add_argument('archive_pack')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--work', default='/tmp/mount-benchmark')
    parser.add_argument('--entries', type=int, default=100000)
    parser.add_argument('--large-mib', type=int, default=256)
    chosen = parser.parse_args()
    mount, archive_pack = (os.path.abspath(path) for path in (chosen.archive_mount, chosen.archive_pack))
    shutil.rmtree(chosen.work, ignore_errors=True)
    tree, pair = os.path.join(chosen.work, 'tree'), os.path.join(chosen.work, 'pair')
    large_tree, large = os.path.join(chosen.work, 'large-tree'), os.path.join(chosen.work, 'large')
    point = os.path.join(chosen.work, 'mnt')
    os.makedirs(point)
    make_tree(tree, chosen.entries)
    pack(archive_pack, tree, pair)
    make_large(large_tree, chosen.large_mib)
    pack(archive_pack, large_tree, large)
    shutil.rmtree(large_tree)
    large_bytes = os.path.getsize(os.path.join(large, 'soundgc.big'))
    print('mount benchmark in %s: %d small entries; 4 large entries, %.0f MiB; median of %d runs'
          % (chosen.work, chosen.entries, large_bytes / (1 << 20), chosen.runs))
    times = {key: [] for key in ('ready', 'find_mount', 'find_tree', 'cat_mount', 'cat_data',
                                 'commit', 'copy_update')}
    mod, other = os.path.join(chosen.work, 'mod'), os.path.join(chosen.work, 'other')
    os.makedirs(mod)
    rss = []
    for _ in range(chosen.runs):
        times['ready'].append(timed([mount, '-a', pair, point]))
        rss.append(mounted_rss_kib(point))
        for key, where in (('find_mount', point), ('find_tree', tree)):
            timed(['find', where, '-type', 'f'])  # the warm-up listing
            times[key].append(timed(['find', where, '-type', 'f']))
        unmount(point)
        populate_free_memory(2 * large_bytes)
        timed([mount, '-a', large, point])
        names = [os.path.join(point, 'big%d.bin' % at) for at in range(4)]
        data = os.path.join(large, 'soundgc.big')
        timed(['cat', data])  # both from a warm cache
        timed(['cat'] + names)
        times['cat_mount'].append(timed(['cat'] + names))
        times['cat_data'].append(timed(['cat', data]))
        unmount(point)
        times['commit'].append(commit_two_files(mount, large, point, mod, len(times['commit'])))
        shutil.rmtree(other, ignore_errors=True)
        os.makedirs(other)
        times['copy_update'].append(timed([archive_pack, '--like', large, '--from', mod, '-o', other]))
    median = {key: statistics.median(values) for key, values in times.items()}
    ratio = lambda mine, theirs: statistics.median(
        [a / b for a, b in zip(times[mine], times[theirs])])
    print('\n| run | archive_mount | peer | same-round ratio | bound |')
    print('|---|---|---|---|---|')
    print('| mount of %d entries ready | %.3f s | | | 0.5 s |' % (chosen.entries, median['ready']))
    print('| memory of the mount | %.0f KiB (%.0f bytes an entry) | | | a few hundred bytes |'
          % (statistics.median(rss), statistics.median(rss) * 1024 / chosen.entries))
    print('| find -type f | %.3f s | unpacked tree: %.3f s | %.2f | 3 |'
          % (median['find_mount'], median['find_tree'], ratio('find_mount', 'find_tree')))
    print('| cat of 4 large entries | %.3f s | cat soundgc.big: %.3f s | %.2f | 1.5 |'
          % (median['cat_mount'], median['cat_data'], ratio('cat_mount', 'cat_data')))
    print('| commit of 2 files written into 1 GiB | %.3f s | archive_pack --from -o OTHER: %.3f s '
          '| %.3f | 0.05 |' % (median['commit'], median['copy_update'], ratio('commit', 'copy_update')))
    shutil.rmtree(chosen.work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
