"""The web page in headless Chromium against the command-line tools, side by
side on the same pair of 200,000 WAV entries and 1 GiB: opening the index
(against archive_unpack -l of it), the sound facts of every entry read for a
sort by duration (against archive_unpack --json -l), the search's settle
time after the last keystroke, saving an edit of one entry, with its
progress bar (against archive_pack --from writing the new pair into another
folder, and against cp of the data file), and a zip of every entry, on that
pair (bound: 200 MB/s) and on one of 200,000 small entries (bound: 10 s),
with the progress bar moving and the longest the page did not answer.
Prints the medians and the ratios, and the page's JavaScript heap with the
1 GiB data file open, after the save.

    python3 page_benchmark.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK [--runs N] [--work DIR]
        [--entries N] [--entry-bytes N] [--small-entry-bytes N] [--only zip]
"""
import argparse
import filecmp
import mmap
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
import chromium  # noqa: E402  (beside the page's tests)

from selenium.webdriver.common.by import By  # noqa: E402

MADV_POPULATE_WRITE = 23  # Linux 5.14; older kernels refuse it, and nothing happens
HEAP_BOUND = 200 << 20
ZIP_RATE_BOUND = 200e6
SMALL_ZIP_BOUND = 10.0
BLOCK_ENTRIES = 1000


def populate_free_memory(size):
    """Touches size bytes of fresh memory, then gives them back: the host of
    this virtual machine takes back memory left free, and a run that fills the
    page cache would otherwise time the host's faults."""
    area = mmap.mmap(-1, size)
    try:
        area.madvise(MADV_POPULATE_WRITE)
    except OSError:
        pass  # best effort, as the native benchmark's
    area.close()


def wave_entry(entry_bytes, rate):
    """An entry of entry_bytes that is a mono 16-bit WAVE at rate."""
    data = entry_bytes - 44
    header = b'RIFF' + struct.pack('<I', entry_bytes - 8) + b'WAVEfmt ' + \
        struct.pack('<IHHIIHH', 16, 1, 1, rate, rate * 2, 2, 16) + b'data' + struct.pack('<I', data)
    return header + os.urandom(data)


def write_pair(folder, entries, entry_bytes):
    """entries records of entry_bytes each, laid end to end, each a WAVE file
    of one of four rates (so four durations), in folders of a thousand."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'soundgc.fat'), 'wb') as index:
        for at in range(entries):
            name = b'sfx/%03d/sound_%06d.wav' % (at // BLOCK_ENTRIES, at)
            index.write(struct.pack('<5I', at, at * entry_bytes, entry_bytes, 0, len(name) + 1))
            index.write(name + b'\0')
    kinds = [wave_entry(entry_bytes, rate) for rate in (8000, 11025, 22050, 44100)]
    block = b''.join(kinds[at % 4] for at in range(BLOCK_ENTRIES))
    with open(os.path.join(folder, 'soundgc.big'), 'wb') as data:
        for _ in range(entries // BLOCK_ENTRIES):
            data.write(block)
        data.write(block[:entry_bytes * (entries % BLOCK_ENTRIES)])


def timed(command, **where):
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **where)
    return time.perf_counter() - started


def wait_for(condition, seconds=600):
    ends = time.time() + seconds
    while not condition():
        if time.time() > ends:
            raise TimeoutError('the page did not finish')
        time.sleep(0.005)


class page_run:
    def __init__(self, page, downloads):
        self.page = page
        self.downloads = downloads
        self.driver = chromium.start(downloads)

    def element(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def load(self):
        self.driver.get('file://' + self.page)
        wait_for(lambda: 'Open or drop' in self.element('#status').text)

    def open(self, folder, entries):
        files = [os.path.join(folder, name) for name in ('soundgc.fat', 'soundgc.big')]
        started = time.perf_counter()
        self.element('#open-files').send_keys('\n'.join(files))
        wait_for(lambda: self.element('#count').text == str(entries))
        return time.perf_counter() - started

    def script(self, text):
        return self.driver.execute_script(text)

    def facts_sorted(self):
        """Sorts by duration: until the facts of every entry are read."""
        started = time.perf_counter()
        self.element('#sort-duration button').click()
        wait_for(lambda: self.element('#status').text == 'The type of every entry is read.')
        return time.perf_counter() - started

    def search_settled(self, word, count):
        """Types word into the search box: from the last keystroke until the
        rows shown are those it finds."""
        self.script('const field = document.getElementById("filter"); field.value = "";'
                    'field.dispatchEvent(new Event("input"))')
        self.element('#filter').send_keys(word)
        started = time.perf_counter()
        wait_for(lambda: self.element('#count').text == str(count))
        settled = time.perf_counter() - started
        self.script('const field = document.getElementById("filter"); field.value = "";'
                    'field.dispatchEvent(new Event("input"))')
        return settled

    def save_replaced(self, name, replacement):
        for found in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, found))
        # Only the rows in view are drawn: the filter brings the entry's row into view.
        self.element('#filter').send_keys(name)
        wait_for(lambda: self.element('#count').text == '1')
        row = self.element('[data-entry]')
        row.find_element(By.CSS_SELECTOR, 'input.replace').send_keys(replacement)
        started = time.perf_counter()
        self.script('window.progress_seen = []; const bar = document.getElementById("save-progress");'
                    'new MutationObserver(() => window.progress_seen.push([bar.value, bar.max]))'
                    '.observe(bar, { attributes: true, attributeFilter: ["value"] });')
        self.element('#save').click()

        def both_saved():
            found = os.listdir(self.downloads)
            return 'soundgc.big' in found and 'soundgc.fat' in found and not any(
                one.endswith('.crdownload') for one in found)
        wait_for(both_saved)
        elapsed = time.perf_counter() - started
        seen = self.script('return window.progress_seen')
        self.progress_done = bool(seen) and seen[-1][0] == seen[-1][1] and \
            self.element('#status').text.startswith('Saved: ')
        return elapsed

    def zip_shown(self, entries):
        """Zip shown, until soundgc.zip is on the disk whole: the seconds, the
        longest the page took to answer a timer of 10 ms meanwhile, whether
        the progress bar moved before it ended full, and whether the zip
        holds every entry."""
        for found in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, found))
        self.script('window.progress_seen = []; const bar = document.getElementById("save-progress");'
                    'new MutationObserver(() => window.progress_seen.push([bar.value, bar.max]))'
                    '.observe(bar, { attributes: true, attributeFilter: ["value"] });'
                    'window.longest_gap = 0; let last = performance.now();'
                    'window.gap_timer = setInterval(() => { const now = performance.now();'
                    'window.longest_gap = Math.max(window.longest_gap, now - last); last = now; }, 10);')
        started = time.perf_counter()
        self.element('#extract-all').click()
        path = os.path.join(self.downloads, 'soundgc.zip')

        def zipped():
            found = os.listdir(self.downloads)
            return 'soundgc.zip' in found and not any(one.endswith('.crdownload') for one in found) \
                and self.element('#status').text.startswith('%d entries in soundgc.zip' % entries)
        wait_for(zipped)
        elapsed = time.perf_counter() - started
        gap = self.script('clearInterval(window.gap_timer); return window.longest_gap') / 1000
        seen = self.script('return window.progress_seen')
        moved = len(seen) > 2 and seen[-1][0] == seen[-1][1] and any(0 < value < top for value, top in seen)
        with zipfile.ZipFile(path) as archive:
            whole = len(archive.infolist()) == entries
        os.remove(path)
        return elapsed, gap, moved and whole

    def zip_into_file(self, entries):
        """Zip shown into a file, the picker answered by a stub whose file
        takes the bytes and keeps none (a page cannot write a file of its
        own choosing): the page's part, until the zip is written and closed,
        the longest the page did not answer, and the zip's bytes."""
        self.script('window.zip_bytes = 0; window.zip_closed = false;'
                    'window.showSaveFilePicker = async () => ({ name: "soundgc.zip", async createWritable() {'
                    ' return { async write(part) { window.zip_bytes += part.size ?? part.byteLength; },'
                    ' async close() { window.zip_closed = true; }, async abort() {} }; } });'
                    'window.longest_gap = 0; let last = performance.now();'
                    'window.gap_timer = setInterval(() => { const now = performance.now();'
                    'window.longest_gap = Math.max(window.longest_gap, now - last); last = now; }, 10);')
        started = time.perf_counter()
        self.element('#zip-file').click()
        wait_for(lambda: self.script('return window.zip_closed') and
                 self.element('#status').text.startswith('%d entries in soundgc.zip' % entries))
        elapsed = time.perf_counter() - started
        gap = self.script('clearInterval(window.gap_timer); return window.longest_gap') / 1000
        return elapsed, gap, self.script('return window.zip_bytes')

    def heap_bytes(self):
        return self.driver.execute_cdp_cmd('Runtime.getHeapUsage', {})['usedSize']


def table(title, rows):
    print('\n' + title + '\n')
    print('| contender | seconds | page / it |')
    print('|---|---|---|')
    first = rows[0][1]
    for name, seconds in rows:
        print('| %s | %.3f | %.2f |' % (name, seconds, first / seconds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('page')
    parser.add_argument('archive_pack')
    parser.add_argument('archive_unpack')
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--work', default='/tmp/page-benchmark')
    parser.add_argument('--entries', type=int, default=200000)
    parser.add_argument('--entry-bytes', type=int, default=5368)  # 200,000 of them: 1 GiB
    parser.add_argument('--small-entry-bytes', type=int, default=172)  # 200,000 of them: 33 MiB
    parser.add_argument('--only', choices=['zip'], help='time only the zips')
    chosen = parser.parse_args()
    page, pack, unpack = (os.path.abspath(path) for path in
                          (chosen.page, chosen.archive_pack, chosen.archive_unpack))
    shutil.rmtree(chosen.work, ignore_errors=True)
    pair = os.path.join(chosen.work, 'pair')
    write_pair(pair, chosen.entries, chosen.entry_bytes)
    data_bytes = os.path.getsize(os.path.join(pair, 'soundgc.big'))
    picked = 'sfx/%03d/sound_%06d.wav' % ((chosen.entries // 2) // BLOCK_ENTRIES, chosen.entries // 2)
    mod = os.path.join(chosen.work, 'mod')
    os.makedirs(os.path.dirname(os.path.join(mod, picked)))
    replacement = os.path.join(mod, picked)
    with open(replacement, 'wb') as out:
        out.write(wave_entry(20044, 22050))
    downloads = os.path.join(chosen.work, 'downloads')
    by_tool = os.path.join(chosen.work, 'by-tool')
    os.makedirs(downloads)
    print('web page benchmark in %s: %d entries, %.1f MiB of data, median of %d runs'
          % (chosen.work, chosen.entries, data_bytes / (1 << 20), chosen.runs))

    small = os.path.join(chosen.work, 'small')
    write_pair(small, chosen.entries, chosen.small_entry_bytes)
    browser = page_run(page, downloads)
    zips = {'big': [], 'small': [], 'file': []}
    try:
        for _ in range(chosen.runs):
            for kind, folder in (('big', pair), ('small', small)):
                populate_free_memory(3 * data_bytes)
                browser.load()
                browser.open(folder, chosen.entries)
                zips[kind].append(browser.zip_shown(chosen.entries))
            browser.load()
            browser.open(pair, chosen.entries)
            zips['file'].append(browser.zip_into_file(chosen.entries))
    finally:
        if chosen.only:
            browser.driver.quit()
    zipped_well = report_zips(zips, data_bytes, os.path.getsize(os.path.join(small, 'soundgc.big')))
    if chosen.only:
        shutil.rmtree(chosen.work, ignore_errors=True)
        return 0 if zipped_well else 1
    times = {'open': [], 'list': [], 'facts': [], 'json': [], 'search': [], 'save': [], 'pack': [],
             'cp': []}
    word = 'sound_12345'
    found = sum(1 for at in range(chosen.entries) if word in 'sound_%06d' % at)
    progress = []
    heaps = []
    try:
        for _ in range(chosen.runs):
            populate_free_memory(3 * data_bytes)
            browser.load()
            times['open'].append(browser.open(pair, chosen.entries))
            times['list'].append(timed([unpack, '-l'], cwd=pair))
            times['facts'].append(browser.facts_sorted())
            times['json'].append(timed([unpack, '--json', '-l'], cwd=pair))
            times['search'].append(browser.search_settled(word, found))
            times['save'].append(browser.save_replaced(picked, replacement))
            progress.append(browser.progress_done)
            heaps.append(browser.heap_bytes())
            shutil.rmtree(by_tool, ignore_errors=True)
            os.makedirs(by_tool)
            times['pack'].append(timed([pack, '--like', pair, '--from', mod, '-o', by_tool]))
            os.remove(os.path.join(by_tool, 'soundgc.big'))
            times['cp'].append(timed(['cp', os.path.join(pair, 'soundgc.big'), by_tool]))
        same = all(filecmp.cmp(os.path.join(downloads, name), os.path.join(chosen.work, 'check', name),
                               shallow=False) for name in ('soundgc.fat', 'soundgc.big')) \
            if make_check(pack, pair, mod, os.path.join(chosen.work, 'check')) else False
    finally:
        browser.driver.quit()
    median = {key: statistics.median(values) for key, values in times.items()}
    table('Open of the index', [('the page (open to the full table)', median['open']),
                               ('archive_unpack -l > /dev/null', median['list'])])
    table('Sound facts of every entry, for a sort by duration', [
        ('the page (click to every fact read)', median['facts']),
        ('archive_unpack --json -l > /dev/null', median['json'])])
    print('\nSearch for "%s" (%d found): rows settled %.3f s after the last keystroke (bound 0.5 s)'
          % (word, found, median['search']))
    table('Save of one replaced entry', [
        ('the page (save to both downloads written)', median['save']),
        ('archive_pack --like --from -o OTHER (a new pair, flushed)', median['pack']),
        ('cp soundgc.big OTHER', median['cp'])])
    heap = max(heaps)
    print('\nJavaScript heap after the save, the data file open: %.1f MiB (bound %d MiB): %s'
          % (heap / (1 << 20), HEAP_BOUND >> 20, 'within' if heap < HEAP_BOUND else 'OVER'))
    print('saved pair byte-identical to archive_pack\'s: %s' % ('yes' if same else 'NO'))
    print('the progress bar ended full and the status said Saved: %s' % ('yes' if all(progress) else 'NO'))
    shutil.rmtree(chosen.work, ignore_errors=True)
    return 0 if same and heap < HEAP_BOUND and all(progress) and zipped_well else 1


def report_zips(zips, big_bytes, small_bytes):
    """Prints the zips' medians: True where both kept their bounds, the
    progress bar moved and every zip held every entry."""
    big = statistics.median(seconds for seconds, _, _ in zips['big'])
    small = statistics.median(seconds for seconds, _, _ in zips['small'])
    file_runs = zips.pop('file')
    into_file = statistics.median(seconds for seconds, _, _ in file_runs)
    file_gap = max(gap for _, gap, _ in file_runs)
    gap = max(gap for runs in zips.values() for _, gap, _ in runs)
    whole = all(good for runs in zips.values() for _, _, good in runs)
    print('\nZip shown, until soundgc.zip is on the disk\n')
    print('| pair | seconds | rate | bound |')
    print('|---|---|---|---|')
    print('| %.1f MiB, entries of 5 KiB | %.2f | %.0f MB/s | 200 MB/s |'
          % (big_bytes / (1 << 20), big, big_bytes / big / 1e6))
    print('| %.1f MiB of small entries | %.2f | %.0f MB/s | 10 s |'
          % (small_bytes / (1 << 20), small, small_bytes / small / 1e6))
    print('| %.1f MiB, entries of 5 KiB, into a file (the page\'s part: a stub takes %.1f MiB) | %.2f | %.0f MB/s '
          '| 200 MB/s |' % (big_bytes / (1 << 20), file_runs[0][2] / (1 << 20), into_file, big_bytes / into_file / 1e6))
    print('the longest the page did not answer a 10 ms timer while zipping: %.3f s (into a file: %.3f s)'
          % (gap, file_gap))
    print('the progress bar moved and ended full, every zip held every entry: %s' % ('yes' if whole else 'NO'))
    return whole and big_bytes / into_file >= ZIP_RATE_BOUND and small <= SMALL_ZIP_BOUND


def make_check(pack, pair, mod, folder):
    os.makedirs(folder)
    return subprocess.run([pack, '--like', pair, '--from', mod, '-o', folder],
                          stdout=subprocess.DEVNULL).returncode == 0


if __name__ == '__main__':
    sys.exit(main())
