"""archive_mount against its peers, side by side in the same rounds, read-only
and writable (-w) alike: a pair of 100,000 small entries in 256 folders,
packed by archive_pack from a tree (so listed folder by folder, as users'
pairs are), and a pair of four unaligned 256 MiB entries. Times find -type f
and find -ls over the mount against the same over the unpacked tree (after
a warm-up of each), dd bs=1M of the four large entries through the mount
against dd bs=1M of the data file, with the same cache state (both read once
before; the same reader on both sides, as cat into /dev/null may splice,
which drops the data file's pages without copying them), and the commit of
a writable mount after two files of the 1 GiB pair were written (from the
unmount until archive_mount has written them and ended) against
archive_pack's update by copy of the same edits (--like --from -o OTHER).
Given make_workload (--workload), it also times a mount of 1,000,000 entries
until it is ready and takes its memory beyond the index's own size. Prints
medians and same-round ratios.

    python3 bench/mount_benchmark.py ARCHIVE_MOUNT ARCHIVE_PACK [--runs N] [--work DIR]
        [--entries N] [--large-mib N] [--workload MAKE_WORKLOAD [--many-scale N]]
"""
import argparse
import collections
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


def mounted_rss_kib(mount, point):
    """The serving process's resident memory."""
    found = subprocess.run(['pgrep', '-n', '-f', os.path.basename(mount) + '.* ' + point],
                           capture_output=True, text=True).stdout.split()
    with open('/proc/%s/status' % found[0]) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


MODES = (('read-only', []), ('-w', ['-w']))


def find_rounds(mount, pair, tree, point, mode, times):
    """find -type f and find -ls over the mount and the tree, each warmed up."""
    subprocess.run([mount] + mode[1] + ['-a', pair, point], check=True)
    for test, arguments in (('find', ['-type', 'f']), ('find_ls', ['-ls'])):
        for side, where in (('mount', point), ('tree', tree)):
            timed(['find', where] + arguments)  # the warm-up
            times['%s %s %s' % (test, side, mode[0])].append(timed(['find', where] + arguments))
    unmount(point)


def read_all(names):
    """Reads each file with dd bs=1M into /dev/null."""
    started = time.perf_counter()
    for name in names:
        subprocess.run(['dd', 'bs=1M', 'if=' + name, 'of=/dev/null'], check=True,
                       stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def read_rounds(mount, large, point, mode, times):
    """dd of the four large entries through the mount against dd of the data file, both warm."""
    subprocess.run([mount] + mode[1] + ['-a', large, point], check=True)
    names = [os.path.join(point, 'big%d.bin' % at) for at in range(4)]
    data = [os.path.join(large, 'soundgc.big')]
    read_all(data)
    read_all(names)
    times['dd mount ' + mode[0]].append(read_all(names))
    times['dd data ' + mode[0]].append(read_all(data))
    unmount(point)


def ready_rounds(mount, many, point, mode, times, memory):
    """A mount of many entries: until it is ready, and its memory."""
    times['ready ' + mode[0]].append(timed([mount] + mode[1] + ['-a', many, point]))
    memory[mode[0]].append(mounted_rss_kib(mount, point) * 1024)
    unmount(point)


def make_pairs(chosen, archive_pack, tree, pair, large):
    make_tree(tree, chosen.entries)
    pack(archive_pack, tree, pair)
    large_tree = os.path.join(chosen.work, 'large-tree')
    make_large(large_tree, chosen.large_mib)
    pack(archive_pack, large_tree, large)
    shutil.rmtree(large_tree)
    if chosen.workload is None:
        return None
    many = os.path.join(chosen.work, 'many')
    os.makedirs(many)
    subprocess.run([chosen.workload, 'sorted', many, str(chosen.many_scale)], check=True)
    return many


def print_table(chosen, times, memory, many):
    median = {key: statistics.median(values) for key, values in times.items()}
    ratio = lambda mine, theirs: statistics.median(
        [a / b for a, b in zip(times[mine], times[theirs])])
    print('\n| run | mode | archive_mount | peer | same-round ratio | bound |')
    print('|---|---|---|---|---|---|')
    for mode, _ in MODES:
        for test, words, peer, bound in (
                ('find', 'find -type f', 'unpacked tree', 3),
                ('find_ls', 'find -ls', 'unpacked tree', 3)):
            print('| %s | %s | %.3f s | %s: %.3f s | %.2f | %d |'
                  % (words, mode, median['%s mount %s' % (test, mode)], peer,
                     median['%s tree %s' % (test, mode)],
                     ratio('%s mount %s' % (test, mode), '%s tree %s' % (test, mode)), bound))
        print('| dd bs=1M of 4 large entries | %s | %.3f s | dd bs=1M of soundgc.big: %.3f s | %.2f | 2 |'
              % (mode, median['dd mount ' + mode], median['dd data ' + mode],
                 ratio('dd mount ' + mode, 'dd data ' + mode)))
    if many is not None:
        entries = 100000 * chosen.many_scale
        index_bytes = os.path.getsize(os.path.join(many, 'soundgc.fat'))
        for mode, _ in MODES:
            rss = statistics.median(memory[mode])
            print('| mount of %d entries ready | %s | %.3f s | | | 0.5 s |'
                  % (entries, mode, median['ready ' + mode]))
            print('| memory of the mount, %.0f MB index | %s | %.0f MB (%.0f bytes an entry beyond the index) '
                  '| | | 150 bytes |' % (index_bytes / 1e6, mode, rss / 1e6,
                                         (rss - index_bytes) / entries))
    print('| commit of 2 files written into 1 GiB | -w | %.3f s | archive_pack --from -o OTHER: %.3f s '
          '| %.3f | 0.05 |' % (median['commit'], median['copy_update'], ratio('commit', 'copy_update')))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('archive_mount')
    parser.add_argument('archive_pack')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--work', default='/tmp/mount-benchmark')
    parser.add_argument('--entries', type=int, default=100000)
    parser.add_argument('--large-mib', type=int, default=256)
    parser.add_argument('--workload', help='make_workload, for the mount of many entries')
    parser.add_argument('--many-scale', type=int, default=10, help='entries of it, in 100,000s')
    chosen = parser.parse_args()
    mount, archive_pack = (os.path.abspath(path) for path in (chosen.archive_mount, chosen.archive_pack))
    shutil.rmtree(chosen.work, ignore_errors=True)
    tree, pair = os.path.join(chosen.work, 'tree'), os.path.join(chosen.work, 'pair')
    large, point = os.path.join(chosen.work, 'large'), os.path.join(chosen.work, 'mnt')
    os.makedirs(point)
    many = make_pairs(chosen, archive_pack, tree, pair, large)
    large_bytes = os.path.getsize(os.path.join(large, 'soundgc.big'))
    print('mount benchmark in %s: %d small entries; 4 large entries, %.0f MiB; median of %d runs'
          % (chosen.work, chosen.entries, large_bytes / (1 << 20), chosen.runs))
    times = collections.defaultdict(list)
    memory = collections.defaultdict(list)
    mod, other = os.path.join(chosen.work, 'mod'), os.path.join(chosen.work, 'other')
    os.makedirs(mod)
    for _ in range(chosen.runs):
        for mode in MODES:
            find_rounds(mount, pair, tree, point, mode, times)
        populate_free_memory(3 * large_bytes)
        for mode in MODES:
            read_rounds(mount, large, point, mode, times)
        for mode in MODES if many is not None else ():
            ready_rounds(mount, many, point, mode, times, memory)
        times['commit'].append(commit_two_files(mount, large, point, mod, len(times['commit'])))
        shutil.rmtree(other, ignore_errors=True)
        os.makedirs(other)
        times['copy_update'].append(timed([archive_pack, '--like', large, '--from', mod, '-o', other]))
    print_table(chosen, times, memory, many)
    shutil.rmtree(chosen.work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
