"""What the page's browser tests share: pairs written in Python, the page
opened in headless Chromium, waits, downloads, drops and the pair that
archive_pack makes for the same edits.

A test module calls configure(PAGE, ARCHIVE_PACK, ARCHIVE_UNPACK) first."""
import io
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import chromium

TOOLS = {}


def configure(page, archive_pack, archive_unpack):
    TOOLS.update(page=os.path.abspath(page), pack=os.path.abspath(archive_pack),
                 unpack=os.path.abspath(archive_unpack))


def wav_bytes(frames, value):
    out = io.BytesIO()
    with wave.open(out, 'wb') as sound:
        sound.setnchannels(1)
        sound.setsampwidth(1)
        sound.setframerate(8000)
        sound.writeframes(bytes([value]) * frames)
    return out.getvalue()


def index_bytes(entries):
    """entries: [(id, name bytes, (start, size))]."""
    return b''.join(struct.pack('<5I', entry_id, start, size, 0, len(name) + 1) + name + b'\0'
                    for entry_id, name, (start, size) in entries)


def write_pair(folder, entries, extra_data=b''):
    """entries: [(id, name bytes, bytes or (start, size))]; the data laid out
    in order, each at its place; returns the data."""
    ranges = []
    data = b''
    for entry_id, name, content in entries:
        if isinstance(content, tuple):
            ranges.append((entry_id, name, content))
        else:
            ranges.append((entry_id, name, (len(data), len(content))))
            data += content
    data += extra_data
    write_file(os.path.join(folder, 'soundgc.fat'), index_bytes(ranges))
    write_file(os.path.join(folder, 'soundgc.big'), data)
    return data


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
        out.write(content)


def read_file(path):
    with open(path, 'rb') as done:
        return done.read()


CLEAN = [
    (10, b'sfx/a.wav', wav_bytes(4000, 0x80)),
    (11, b'sfx/b.ogg', b'OggS' + b'\0' * 60),
    (12, b'music/theme.wav', wav_bytes(8000, 0x70)),
    (13, b'readme.txt', b'read me\n'),
]

# A folder the page may write into, in place of one the user picks: it keeps
# what is written in window.written (path -> bytes, once committed) and the
# order of the commits in window.commits, and refuses names as Chromium
# refuses them on Linux (a '\', "." and "..").
FAKE_FOLDER = r'''
window.written = {};
window.commits = [];
window.swap_files = 0;
function fake_folder(path) {
  const refuse = (name) => {
    if (name === '' || name === '.' || name === '..' || name.includes('\\') || name.includes('/')) {
      throw new TypeError("Failed to execute 'getFileHandle': Name is not allowed.");
    }
  };
  return {
    kind: 'directory',
    name: path,
    async getDirectoryHandle(name, options) { refuse(name); return fake_folder(path + name + '/'); },
    async getFileHandle(name, options) {
      refuse(name);
      const whole = path + name;
      return {
        kind: 'file',
        name,
        async createWritable() {
          window.swap_files += 1;
          const parts = [];
          return {
            async write(blob) { parts.push(new Uint8Array(await new Blob([blob]).arrayBuffer())); },
            async close() {
              window.swap_files -= 1;
              window.written[whole] = Array.from(new Uint8Array(await new Blob(parts).arrayBuffer()));
              window.commits.push(whole);
            },
            async abort() { window.swap_files -= 1; },
          };
        },
      };
    },
  };
}
window.showDirectoryPicker = async () => fake_folder('');
'''


# The row named arguments[0], as the start of a script run in the page.
FIND_ROW = ('const row = [...document.querySelectorAll("[data-entry]")]'
            '.find((row) => row.dataset.name === arguments[0]);')


class page_case(unittest.TestCase):
    """Each test opens the page afresh from disk, as users open it."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='page-test-')
        cls.downloads = os.path.join(cls.work, 'downloads')
        os.makedirs(cls.downloads)
        cls.driver = chromium.start(cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work)

    def setUp(self):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.driver.get('file://' + TOOLS['page'])
        self.wait_for(lambda: 'Open or drop' in self.element('#status').text)

    def wait_for(self, condition, seconds=20):
        ends = time.time() + seconds
        while time.time() < ends:
            if condition():
                return
            time.sleep(0.05)
        self.fail('waited in vain; the page says: ' + self.element('#status').text)

    def element(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def script(self, text, *arguments):
        return self.driver.execute_script(text, *arguments)

    def status(self):
        return self.element('#status').text

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, '[data-entry]')

    def row(self, name):
        # One lookup inside the page: a redraw between listing the rows and
        # reading their names cannot leave a stale one behind.
        return self.script(FIND_ROW + 'return row || null', name)

    def row_attribute(self, name, attribute):
        # Read in the same lookup as the row, for the same reason.
        found = self.script(FIND_ROW + 'return row ? [row.getAttribute(arguments[1])] : null', name, attribute)
        if found is None:
            raise AssertionError('no row named ' + name)
        return found[0]

    def click_on_row(self, name, selector):
        # Found and clicked in one lookup, so that a redraw cannot come between.
        found = self.script(FIND_ROW + 'const control = row && row.querySelector(arguments[1]);'
                            'if (control) { control.click(); } return Boolean(control)', name, selector)
        if not found:
            raise AssertionError('no ' + selector + ' on a row named ' + name)

    def keys_on_row(self, name, selector, keys):
        # A playing row is redrawn as it plays: a control found just before
        # a redraw is looked up again.
        for attempt in range(5):
            try:
                self.row(name).find_element(By.CSS_SELECTOR, selector).send_keys(keys)
                return
            except StaleElementReferenceException:
                if attempt == 4:
                    raise

    def folder(self, name):
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        return folder

    def open_pair(self, folder, count, names=('soundgc.fat', 'soundgc.big')):
        self.pick('#open-files', [os.path.join(folder, name) for name in names])
        self.wait_for(lambda: 'bytes of data' in self.status())
        self.assertEqual(self.element('#count').text, str(count))
        # The types of the rows in view are read once they are drawn.
        self.wait_for(lambda: self.script(
            'return document.querySelectorAll(\'[data-entry][data-type=""]\').length === 0'))

    def pick(self, selector, paths):
        """Picks files with a file input, after clearing the status line."""
        self.script('document.getElementById("status").textContent = ""')
        self.element(selector).send_keys('\n'.join(paths))

    def clean_pair(self, name='pair'):
        folder = self.folder(name)
        write_pair(folder, CLEAN)
        return folder

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        self.wait_for(lambda: os.path.exists(path) and not any(
            found.endswith('.crdownload') for found in os.listdir(self.downloads)))
        time.sleep(0.2)  # the file is renamed into place once whole
        return read_file(path)

    def drop(self, paths, at=None):
        """Drops files and folders as the user drags them from a file manager
        (the browser's own drop, driven through DevTools), onto the element
        at, or onto the status line."""
        target = at or self.element('#status')
        box = self.script('const box = arguments[0].getBoundingClientRect();'
                          'return [box.left + box.width / 2, box.top + box.height / 2];', target)
        data = {'items': [], 'files': paths, 'dragOperationsMask': 1}
        for kind in ['dragEnter', 'dragOver', 'drop']:
            self.driver.execute_cdp_cmd('Input.dispatchDragEvent',
                                        {'type': kind, 'x': box[0], 'y': box[1], 'data': data})

    def record_downloads(self):
        """Keeps the names the page downloads, in the order it hands them over,
        in window.downloads."""
        self.script('window.downloads = []; const click = HTMLAnchorElement.prototype.click;'
                    'HTMLAnchorElement.prototype.click = function () {'
                    ' window.downloads.push(this.download); return click.call(this); };')

    def fake_folder(self):
        self.script(FAKE_FOLDER)

    def written(self):
        return {path: bytes(content) for path, content in self.script('return window.written').items()}

    def type_into(self, selector, text):
        field = self.element(selector)
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(Keys.BACKSPACE)
        field.send_keys(text)

    def edited_with_archive_pack(self, entries, edits):
        """The pair archive_pack -f --like . makes in the pair's folder after
        archive_unpack, with the same edits: ('replace'|'add', name, bytes),
        ('delete', name, None); the added names as PATHs, in the order given."""
        folder = self.folder('by-archive-pack')
        shutil.rmtree(folder)
        os.makedirs(folder)
        write_pair(folder, entries)
        subprocess.run([TOOLS['unpack'], '-q'], cwd=folder, check=True)
        arguments = [TOOLS['pack'], '-f', '--like', '.']
        for kind, name, content in edits:
            path = os.path.join(folder, name)
            if kind == 'delete':
                os.remove(path)
                arguments += ['--delete', name]
        for kind, name, content in edits:
            if kind in ('replace', 'add'):
                write_file(os.path.join(folder, name), content)
            if kind == 'add':
                arguments.append(name)
        subprocess.run(arguments, cwd=folder, check=True)
        return [read_file(os.path.join(folder, name)) for name in ('soundgc.fat', 'soundgc.big')]

    def saved(self):
        self.element('button#save').click()
        return [self.downloaded('soundgc.fat'), self.downloaded('soundgc.big')]


# Sounds of each format whose headers give facts, written by hand: the
# page's facts are compared with archive_unpack --json's, which come from
# the same core, and with the figures each is made with.

FIRST_PAGE, LAST_PAGE = 2, 4  # an Ogg page's flags: it begins, it ends its stream


def ogg_page(serial, granule, packet, flags=0):
    """An Ogg page holding one packet of fewer than 255 bytes (no checksum:
    the facts do not need one)."""
    return (b'OggS\0' + bytes([flags]) + struct.pack('<QIII', granule, serial, 0, 0) +
            bytes([1, len(packet)]) + packet)


def vorbis_bytes(rate, channels, samples, serial=3):
    ident = b'\1vorbis' + struct.pack('<IBI', 0, channels, rate) + b'\0' * 12 + b'\1'
    return (ogg_page(serial, 0, ident, FIRST_PAGE) + ogg_page(serial, 0, b'x' * 200) +
            ogg_page(serial, samples, b'y' * 90, LAST_PAGE))


def opus_bytes(channels, pre_skip, samples_at_48k):
    head = b'OpusHead\1' + struct.pack('<BHIHB', channels, pre_skip, 44100, 0, 0)
    return (ogg_page(5, 0, head, FIRST_PAGE) +
            ogg_page(5, samples_at_48k + pre_skip, b'z' * 80, LAST_PAGE))


def crc(data, width, polynomial):
    """The CRC FLAC puts after a frame's header (8 bits) and after the frame (16)."""
    value, top, mask = 0, 1 << (width - 1), (1 << width) - 1
    for byte in data:
        value ^= byte << (width - 8)
        for _ in range(8):
            value = ((value << 1) ^ polynomial if value & top else value << 1) & mask
    return value


def flac_bytes(rate, channels, samples):
    """STREAMINFO of 4096-sample blocks, then the last frame, whole, which
    tells the stream is not cut short (the frames before it are not needed)."""
    packed = (rate << 44) | ((channels - 1) << 41) | (15 << 36) | samples
    info = struct.pack('>HH', 4096, 4096) + b'\0' * 6 + struct.pack('>Q', packed) + b'\0' * 16
    number = (samples - 1) // 4096
    header = b'\xff\xf8\x70\x10' + bytes([number]) + struct.pack('>H', samples - number * 4096 - 1)
    frame = header + bytes([crc(header, 8, 0x07)]) + b's' * 50
    return (b'fLaC\x80' + (34).to_bytes(3, 'big') + info + b'f' * 700 + frame +
            struct.pack('>H', crc(frame, 16, 0x8005)))


def id3_tag(size):
    """An ID3v2 tag of size bytes of padding, as taggers put before a stream."""
    return b'ID3\4\0\0' + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + b'\0' * size


def mp3_bytes(frames):
    """MPEG-1 layer III at 44.1 kHz, joint stereo, with a Xing frame count."""
    frame = b'\xff\xfb\x90\x44' + b'\0' * 32 + b'Xing' + struct.pack('>II', 1, frames)
    return frame + b'\0' * (417 - len(frame))


def aiff_bytes(channels, frames, rate):
    top = rate.bit_length() - 1
    extended = struct.pack('>HQ', 16383 + top, rate << (63 - top))
    comm = b'COMM' + struct.pack('>IHIH', 18, channels, frames, 16) + extended
    return b'FORM' + struct.pack('>I', len(comm) + 4) + b'AIFF' + comm


def unpack_json(folder):
    """archive_unpack --json -l of the pair in folder, one object a record."""
    import json
    listed = subprocess.run([TOOLS['unpack'], '--json', '-l'], cwd=folder, check=True,
                            capture_output=True).stdout
    return [json.loads(line) for line in listed.splitlines()]


def tone_bytes(frames):
    """A mono 8-bit WAVE at 8 kHz of a loud square tone: a waveform with ink."""
    out = io.BytesIO()
    with wave.open(out, 'wb') as sound:
        sound.setnchannels(1)
        sound.setsampwidth(1)
        sound.setframerate(8000)
        sound.writeframes(bytes([0x10, 0x10, 0xF0, 0xF0]) * (frames // 4))
    return out.getvalue()


def json_number(value):
    """A JSON number as archive_unpack --json writes a duration."""
    text = ('%.6f' % value).rstrip('0').rstrip('.')
    return text
