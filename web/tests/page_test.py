"""The page in a real browser (headless Chromium, through chromedriver):
open, the problems shown, filter, play, extract one and all, replace, add,
delete, undo, and save, compared byte for byte with what archive_pack makes
for the same edits; hostile names shown as text; no request made.

    python3 page_test.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK SCREENSHOT
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import zipfile

from selenium.webdriver.common.by import By

import chromium
from selenium.webdriver.common.keys import Keys

PAGE, ARCHIVE_PACK, ARCHIVE_UNPACK, SCREENSHOT = [os.path.abspath(path) for path in sys.argv[1:5]]
HOSTILE = b'<img src=x onerror=alert(1)>'


def wav_bytes(frames, value):
    out = io.BytesIO()
    with wave.open(out, 'wb') as sound:
        sound.setnchannels(1)
        sound.setsampwidth(1)
        sound.setframerate(8000)
        sound.writeframes(bytes([value]) * frames)
    return out.getvalue()


def write_pair(folder, entries, extra_data=b''):
    """entries: [(id, name bytes, bytes or (start, size))]; the data laid out
    in order, each at its place; returns the data."""
    index = b''
    data = b''
    for entry_id, name, content in entries:
        if isinstance(content, tuple):
            start, size = content
        else:
            start, size = len(data), len(content)
            data += content
        index += struct.pack('<5I', entry_id, start, size, 0, len(name) + 1) + name + b'\0'
    data += extra_data
    with open(os.path.join(folder, 'soundgc.fat'), 'wb') as out:
        out.write(index)
    with open(os.path.join(folder, 'soundgc.big'), 'wb') as out:
        out.write(data)
    return data


CLEAN = [
    (10, b'sfx/a.wav', wav_bytes(4000, 0x80)),
    (11, b'sfx/b.ogg', b'OggS' + b'\0' * 60),
    (12, b'music/theme.wav', wav_bytes(8000, 0x70)),
    (13, b'readme.txt', b'read me\n'),
]


class page_test(unittest.TestCase):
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
        self.driver.get('file://' + os.path.abspath(PAGE))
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

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, '[data-entry]')

    def row(self, name):
        return next(row for row in self.rows() if row.get_attribute('data-name') == name)

    def open_pair(self, folder, count):
        files = [os.path.join(folder, name) for name in ('soundgc.fat', 'soundgc.big')]
        self.element('#open-files').send_keys('\n'.join(files))
        self.wait_for(lambda: self.element('#count').text == str(count))
        # The types of the rows in view are read once they are drawn.
        self.wait_for(lambda: self.driver.execute_script(
            'return document.querySelectorAll(\'[data-entry][data-type=""]\').length === 0'))

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        self.wait_for(lambda: os.path.exists(path) and not any(
            found.endswith('.crdownload') for found in os.listdir(self.downloads)))
        time.sleep(0.2)  # the file is renamed into place once whole
        with open(path, 'rb') as done:
            return done.read()

    def clean_pair(self, name='pair'):
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        write_pair(folder, CLEAN)
        return folder

    def test_open_shows_every_entry_and_its_problems(self):
        folder = os.path.join(self.work, 'hostile')
        os.makedirs(folder, exist_ok=True)
        data = write_pair(folder, [
            (1, b'sfx/a.wav', wav_bytes(100, 0x80)),
            (2, b'../evil.wav', b'evil'),
            (3, HOSTILE, b'x'),
            (4, b'caf\xe9.wav', b'y'),
            (0xFFFFFFFF, b'con.wav', b'z'),
            (6, b'far.wav', (1000, 50)),
        ])
        self.open_pair(folder, 6)
        rows = {row.get_attribute('data-name'): row for row in self.rows()}
        self.assertEqual(set(rows), {'sfx/a.wav', '../evil.wav', HOSTILE.decode(),
                                     'caf\\xe9.wav', 'con.wav', 'far.wav'})
        first = rows['sfx/a.wav']
        self.assertEqual([first.get_attribute('data-' + key) for key in
                          ('id', 'start', 'size', 'type', 'problem')],
                         ['1', '0', str(len(wav_bytes(100, 0x80))), 'wav', ''])
        self.assertEqual(rows['../evil.wav'].get_attribute('data-problem'),
                         'unsafe path on every system')
        self.assertEqual(rows['far.wav'].get_attribute('data-problem'),
                         'runs past the end of soundgc.big')
        self.assertTrue(rows['con.wav'].get_attribute('data-problem').startswith(
            'unsafe path on Windows'))
        self.assertEqual(rows['con.wav'].get_attribute('data-id'), '4294967295')
        # A name is text: nothing of it becomes an element, and nothing runs.
        hostile = rows[HOSTILE.decode()]
        self.assertEqual(hostile.find_element(By.CSS_SELECTOR, '.name').text, HOSTILE.decode())
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, 'img'), [])
        self.assertEqual(len(data), len(wav_bytes(100, 0x80)) + 7)
        self.driver.save_screenshot(SCREENSHOT)

    def test_filter_takes_the_tools_patterns(self):
        self.open_pair(self.clean_pair(), 4)
        for pattern, count in [('sfx/**/*.wav', 1), ('sfx', 2), ('*.txt', 1), ('', 4),
                               ('nothing', 0)]:
            field = self.element('#filter')
            field.send_keys(Keys.CONTROL, 'a')
            field.send_keys(Keys.BACKSPACE)
            field.send_keys(pattern)
            self.wait_for(lambda: self.element('#count').text == str(count))
            self.assertEqual(len(self.rows()), count)

    def test_sort_by_type_reads_every_type(self):
        self.open_pair(self.clean_pair(), 4)
        self.element('#sort-type').click()
        self.wait_for(lambda: 'type of every entry' in self.element('#status').text)
        self.assertEqual([row.get_attribute('data-type') for row in self.rows()],
                         ['ogg', 'unknown', 'wav', 'wav'])

    def test_play(self):
        self.open_pair(self.clean_pair(), 4)
        self.row('sfx/a.wav').find_element(By.CSS_SELECTOR, 'button.play').click()
        player = self.element('audio#player')
        self.wait_for(lambda: self.driver.execute_script(
            'return arguments[0].readyState >= 1 && arguments[0].duration > 0', player))
        self.assertAlmostEqual(self.driver.execute_script('return arguments[0].duration', player),
                               0.5, places=2)
        self.assertFalse(self.row('readme.txt').find_element(
            By.CSS_SELECTOR, 'button.play').is_enabled())

    def test_extract_one_and_all(self):
        self.open_pair(self.clean_pair(), 4)
        self.row('music/theme.wav').find_element(By.CSS_SELECTOR, 'button.extract').click()
        self.assertEqual(self.downloaded('theme.wav'), CLEAN[2][2])
        self.element('button#extract-all').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc.zip'))) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual({name: archive.read(name) for name in archive.namelist()},
                             {name.decode(): content for _, name, content in CLEAN})

    def test_unsafe_names_are_not_extracted(self):
        folder = os.path.join(self.work, 'unsafe')
        os.makedirs(folder, exist_ok=True)
        write_pair(folder, [(1, b'../evil.wav', b'evil'), (2, b'ok.wav', b'ok')])
        self.open_pair(folder, 2)
        self.row('../evil.wav').find_element(By.CSS_SELECTOR, 'button.extract').click()
        self.wait_for(lambda: 'not written' in self.element('#status').text)
        self.element('button#extract-all').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc.zip'))) as archive:
            self.assertEqual(archive.namelist(), ['ok.wav'])

    def edited_with_archive_pack(self, edits):
        """The pair archive_pack -f --like . makes in the pair's folder after
        archive_unpack, with the same edits."""
        folder = self.clean_pair('by-archive-pack')
        subprocess.run([ARCHIVE_UNPACK, '-q'], cwd=folder, check=True)
        arguments = [ARCHIVE_PACK, '-f', '--like', '.']
        for kind, name, content in edits:
            path = os.path.join(folder, name)
            if kind in ('replace', 'add'):
                os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
                with open(path, 'wb') as out:
                    out.write(content)
            if kind == 'add':
                arguments.append(name)
            if kind == 'delete':
                os.remove(path)
                arguments += ['--delete', name]
        subprocess.run(arguments, cwd=folder, check=True)
        pair = []
        for name in ('soundgc.fat', 'soundgc.big'):
            with open(os.path.join(folder, name), 'rb') as made:
                pair.append(made.read())
        return pair

    def test_edits_saved_as_archive_pack_saves_them(self):
        self.open_pair(self.clean_pair(), 4)
        replacement = os.path.join(self.work, 'a.wav')
        with open(replacement, 'wb') as out:
            out.write(wav_bytes(9000, 0x90))
        added = os.path.join(self.work, 'zz_new.wav')
        with open(added, 'wb') as out:
            out.write(wav_bytes(10, 0x60))
        same = os.path.join(self.work, 'readme.txt')
        with open(same, 'wb') as out:
            out.write(b'read me\n')
        self.row('sfx/a.wav').find_element(By.CSS_SELECTOR, 'input.replace').send_keys(replacement)
        self.wait_for(lambda: self.row('sfx/a.wav').get_attribute('data-edit') == 'replaced')
        self.row('readme.txt').find_element(By.CSS_SELECTOR, 'input.replace').send_keys(same)
        self.element('#add-files').send_keys(added)
        self.row('music/theme.wav').find_element(By.CSS_SELECTOR, 'button.delete').click()
        self.row('sfx/b.ogg').find_element(By.CSS_SELECTOR, 'button.delete').click()
        self.wait_for(lambda: self.row('sfx/b.ogg').get_attribute('data-edit') == 'deleted')
        self.element('#undo').click()
        self.wait_for(lambda: self.row('sfx/b.ogg').get_attribute('data-edit') is None)
        self.element('button#save').click()
        saved = [self.downloaded('soundgc.fat'), self.downloaded('soundgc.big')]
        expected = self.edited_with_archive_pack([
            ('replace', 'sfx/a.wav', wav_bytes(9000, 0x90)),
            ('replace', 'readme.txt', b'read me\n'),
            ('add', 'zz_new.wav', wav_bytes(10, 0x60)),
            ('delete', 'music/theme.wav', None),
        ])
        self.assertEqual(saved[0], expected[0])
        self.assertEqual(saved[1], expected[1])

    def test_nothing_leaves_the_computer(self):
        self.open_pair(self.clean_pair(), 4)
        self.row('sfx/a.wav').find_element(By.CSS_SELECTOR, 'button.play').click()
        self.element('button#extract-all').click()
        self.downloaded('soundgc.zip')
        requested = []
        for entry in self.driver.get_log('performance'):
            message = entry['message']
            if '"Network.requestWillBeSent"' in message:
                start = message.find('"url":"') + 7
                requested.append(message[start:message.find('"', start)])
        page_url = 'file://' + os.path.abspath(PAGE)
        self.assertEqual([url for url in requested
                          if not (url == page_url or url.startswith('blob:')
                                  or url.startswith('data:'))], [])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
