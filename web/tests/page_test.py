"""The page in a real browser (headless Chromium, through chromedriver):
open, the problems shown, filter, play, extract one and all, replace, add,
delete, undo, and save, compared byte for byte with what archive_pack makes
for the same edits; hostile names shown as text; no request made.

    python3 page_test.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK SCREENSHOT
"""
import io
import os
import sys
import unittest
import zipfile

from selenium.webdriver.common.by import By

import page_support
from page_support import CLEAN, write_pair, wav_bytes

HOSTILE = b'<img src=x onerror=alert(1)>'
page_support.configure(*sys.argv[1:4])
SCREENSHOT = os.path.abspath(sys.argv[4])


class page_test(page_support.page_case):
    def test_open_shows_every_entry_and_its_problems(self):
        folder = self.folder('hostile')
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
            self.type_into('#filter', pattern)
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
        folder = self.folder('unsafe')
        write_pair(folder, [(1, b'../evil.wav', b'evil'), (2, b'ok.wav', b'ok')])
        self.open_pair(folder, 2)
        self.row('../evil.wav').find_element(By.CSS_SELECTOR, 'button.extract').click()
        self.wait_for(lambda: 'not written' in self.element('#status').text)
        self.element('button#extract-all').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc.zip'))) as archive:
            self.assertEqual(archive.namelist(), ['ok.wav'])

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
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'replaced')
        self.row('readme.txt').find_element(By.CSS_SELECTOR, 'input.replace').send_keys(same)
        self.element('#add-files').send_keys(added)
        self.row('music/theme.wav').find_element(By.CSS_SELECTOR, 'button.delete').click()
        self.row('sfx/b.ogg').find_element(By.CSS_SELECTOR, 'button.delete').click()
        self.wait_for(lambda: self.row_attribute('sfx/b.ogg', 'data-edit') == 'deleted')
        self.element('#undo').click()
        self.wait_for(lambda: self.row_attribute('sfx/b.ogg', 'data-edit') is None)
        self.element('button#save').click()
        saved = [self.downloaded('soundgc.fat'), self.downloaded('soundgc.big')]
        expected = self.edited_with_archive_pack(CLEAN, [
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
        page_url = 'file://' + page_support.TOOLS['page']
        self.assertEqual([url for url in requested
                          if not (url == page_url or url.startswith('blob:')
                                  or url.startswith('data:'))], [])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
