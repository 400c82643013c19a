"""The page as a workbench, in a real browser (headless Chromium): sound
facts in the rows and sorted by, the search, the selection and what is done
with it, a folder of replacements, playback with its waveform, undo and
redo, leaving with edits not saved, the save's progress, and the layout at
the sizes and in the colour schemes users have.

    python3 page_workbench_test.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK SCREENSHOT_FOLDER
"""
import io
import os
import sys
import time
import unittest
import zipfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import page_support
from page_support import (CLEAN, aiff_bytes, flac_bytes, id3_tag, mp3_bytes, opus_bytes,
                          read_file, unpack_json, vorbis_bytes, wav_bytes, write_file, write_pair)

page_support.configure(*sys.argv[1:4])
SCREENSHOTS = os.path.abspath(sys.argv[4])

# One sound of each format, with the facts it is made with: (name, bytes,
# type, duration, rate, channels); an empty duration is one not known.
SOUNDS = [
    ('sfx/ui/Click.wav', wav_bytes(4000, 0x80), 'wav', '0.5', '8000', '1'),
    ('music/theme.ogg', vorbis_bytes(44100, 2, 441000), 'ogg', '10', '44100', '2'),
    ('voice/en/hello.opus', opus_bytes(1, 312, 72000), 'opus', '1.5', '48000', '1'),
    ('music/loop.flac', flac_bytes(96000, 2, 288000), 'flac', '3', '96000', '2'),
    ('voice/en/bye.mp3', mp3_bytes(100), 'mp3', '2.612245', '44100', '2'),
    ('sfx/door.aiff', aiff_bytes(2, 22050, 44100), 'aiff', '0.5', '44100', '2'),
    # A FLAC stream behind a tag longer than the head, and two chained Ogg
    # streams: the page reads past the head as the tools do.
    ('music/tagged.flac', id3_tag(6000) + flac_bytes(48000, 1, 24000), 'flac', '0.5', '48000',
     '1'),
    ('music/chain.ogg', vorbis_bytes(44100, 2, 44100) + vorbis_bytes(22050, 1, 11025, 4), 'ogg',
     '1.5', '44100', '2'),
    ('readme.txt', b'read me\n', 'unknown', '', '', ''),
]


def sound_entries():
    return [(20 + at, name.encode(), content) for at, (name, content, *_) in enumerate(SOUNDS)]


class workbench(page_support.page_case):
    def open_sounds(self):
        folder = self.folder('sounds')
        write_pair(folder, sound_entries())
        self.open_pair(folder, len(SOUNDS))
        return folder

    def facts(self, name):
        return tuple(self.row_attribute(name, 'data-' + key) for key in ('type', 'duration', 'rate', 'channels'))

    def shown(self, field):
        return self.script('return [...document.querySelectorAll("[data-entry]")]'
                           '.map((row) => row.dataset[arguments[0]])', field)

    def names_shown(self):
        return self.shown('name')

    def click_row_control(self, name, selector):
        self.row(name).find_element(By.CSS_SELECTOR, selector).click()

    def test_rows_carry_the_facts_the_tools_give_and_sort_by_them(self):
        folder = self.open_sounds()
        for name, _, *wanted in SOUNDS:
            with self.subTest(name):
                self.assertEqual(self.facts(name), tuple(wanted))
        # The same facts as archive_unpack --json's, from the same core.
        for listed in unpack_json(folder):
            name = listed['name']
            self.assertEqual(self.row_attribute(name, 'data-duration'),
                             '' if 'duration' not in listed else
                             page_support.json_number(listed['duration']))
            self.assertEqual(self.row_attribute(name, 'data-rate'), str(listed.get('rate', '')))
            self.assertEqual(self.row_attribute(name, 'data-channels'), str(listed.get('channels', '')))
        by_length = sorted((float(duration) if duration else -1, at)
                           for at, (_, _, _, duration, _, _) in enumerate(SOUNDS))
        self.element('#sort-duration button').click()
        self.wait_for(lambda: self.names_shown() == [SOUNDS[at][0] for _, at in by_length])
        self.element('#sort-duration button').click()
        self.wait_for(lambda: self.names_shown() == [SOUNDS[at][0] for _, at in reversed(by_length)])
        self.element('#sort-rate button').click()
        rates = [int(rate or 0) for rate in self.shown('rate')]
        self.assertEqual(rates, sorted(rates))
        self.assertIn('8000', self.row('sfx/ui/Click.wav').text)

    def test_facts_of_every_entry_are_read_when_sorted_by_them(self):
        # More entries than are drawn: sorting by channels reads them all.
        entries = [(at, b'many/%05d.wav' % at, wav_bytes(10 + at, 0x80)) for at in range(400)]
        entries[399] = (399, b'many/00399.flac', flac_bytes(44100, 6, 44100))
        folder = self.folder('many')
        write_pair(folder, entries)
        self.open_pair(folder, 400)
        self.element('#sort-channels button').click()
        self.element('#sort-channels button').click()
        self.wait_for(lambda: self.rows()[0].get_attribute('data-name') == 'many/00399.flac')
        self.assertEqual(self.rows()[0].get_attribute('data-channels'), '6')

    def test_search_finds_words_whatever_their_case_and_patterns(self):
        self.open_sounds()
        self.assertIn('word', self.element('#filter').get_attribute('placeholder'))
        self.assertIn('pattern', self.element('#filter').get_attribute('placeholder'))
        for text, names in [
            ('CLICK', ['sfx/ui/Click.wav']),
            ('en/', ['voice/en/hello.opus', 'voice/en/bye.mp3']),
            ('voice/**/*.mp3', ['voice/en/bye.mp3']),
            ('*.WAV', []),  # a pattern keeps the case
            ('[st]*', ['sfx/ui/Click.wav', 'sfx/door.aiff']),
            ('', [name for name, *_ in SOUNDS]),
        ]:
            with self.subTest(text):
                self.type_into('#filter', text)
                self.wait_for(lambda: sorted(self.names_shown()) == sorted(names))
                self.assertEqual(self.element('#count').text, str(len(names)))

    def test_selected_rows_are_deleted_in_one_step_and_zipped_alone(self):
        self.open_sounds()
        for name in ['sfx/ui/Click.wav', 'sfx/door.aiff']:
            self.click_row_control(name, 'input.select')
        self.assertEqual(self.element('#selected').text, '2 selected')
        self.element('#extract-selected').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc-selected.zip'))) as zipped:
            self.assertEqual(sorted(zipped.namelist()), ['sfx/door.aiff', 'sfx/ui/Click.wav'])
            self.assertEqual(zipped.read('sfx/door.aiff'), SOUNDS[5][1])
        self.element('#delete-selected').click()
        deleted = lambda: sorted(row.get_attribute('data-name') for row in self.rows()
                                 if row.get_attribute('data-edit') == 'deleted')
        self.wait_for(lambda: deleted() == ['sfx/door.aiff', 'sfx/ui/Click.wav'])
        self.element('#undo').click()
        self.wait_for(lambda: deleted() == [])
        self.element('#redo').click()
        self.wait_for(lambda: deleted() == ['sfx/door.aiff', 'sfx/ui/Click.wav'])
        # Selecting every row shown selects the search's rows alone.
        self.type_into('#filter', 'voice')
        self.wait_for(lambda: len(self.rows()) == 2)
        self.element('#select-shown').click()
        self.assertEqual(self.element('#selected').text, '4 selected')
        self.assertTrue(all(box.is_selected() for box in
                            self.driver.find_elements(By.CSS_SELECTOR, 'input.select')))

    def replaced_from_a_folder(self, how):
        """Replaces voice/en/hello.opus and sfx/door.aiff from a folder given
        as how says, and adds the file that names no entry with Add them;
        the save equals archive_pack's for the same edits."""
        self.open_sounds()
        given = self.folder('translated-' + how)
        new_hello = opus_bytes(2, 312, 96000)
        new_door = wav_bytes(800, 0x40)
        write_file(os.path.join(given, 'voice/en/hello.opus'), new_hello)
        write_file(os.path.join(given, 'sfx/door.aiff'), new_door)
        write_file(os.path.join(given, 'voice/en/extra.wav'), wav_bytes(10, 0x33))
        if how == 'picked':
            self.pick('#replace-folder', [given])
        else:
            self.drop([given], at=self.element('#viewport'))
        self.wait_for(lambda: 'not added' in self.status())
        self.assertIn('voice/en/extra.wav', self.status())
        door = self.row('sfx/door.aiff')
        self.assertEqual(door.get_attribute('data-edit'), 'replaced')
        self.assertEqual(door.get_attribute('data-size'), str(len(new_door)))
        self.wait_for(lambda: self.row_attribute('sfx/door.aiff', 'data-type') == 'wav')
        self.wait_for(lambda: self.facts('voice/en/hello.opus') == ('opus', '2', '48000', '2'))
        self.assertIn('hello.opus', self.row_attribute('voice/en/hello.opus', 'title'))
        self.assertNotIn('voice/en/extra.wav', self.names_shown())
        self.element('#add-unmatched').click()
        self.wait_for(lambda: 'added: voice/en/extra.wav' in self.element('#added').text)
        expected = self.edited_with_archive_pack(sound_entries(), [
            ('replace', 'voice/en/hello.opus', new_hello), ('replace', 'sfx/door.aiff', new_door),
            ('add', 'voice/en/extra.wav', wav_bytes(10, 0x33))])
        self.assertEqual(self.saved(), expected)

    def test_a_picked_folder_replaces_the_entries_its_files_name(self):
        self.replaced_from_a_folder('picked')

    def test_a_folder_dropped_on_the_table_replaces_them_too(self):
        self.replaced_from_a_folder('dropped')

    def test_playback_marks_its_row_draws_its_waveform_and_seeks(self):
        folder = self.folder('long')
        write_pair(folder, [(1, b'a.wav', wav_bytes(80000, 0x80)),
                            (2, b'tone.wav', page_support.tone_bytes(8000 * 8))])
        self.open_pair(folder, 2)
        self.click_row_control('tone.wav', 'button.play')
        self.wait_for(lambda: self.row_attribute('tone.wav', 'data-playing') is not None)
        self.assertIsNone(self.row_attribute('a.wav', 'data-playing'))
        self.wait_for(lambda: self.script('return document.getElementById("waveform").dataset.entry') == '1')
        inked = 'const c = document.getElementById("waveform"); const d = c.getContext("2d")' \
                '.getImageData(0, 0, c.width, c.height).data; let n = 0;' \
                'for (let i = 3; i < d.length; i += 4) { n += d[i] > 0 ? 1 : 0; } return n;'
        self.assertGreater(self.script(inked), 2000)  # the peaks, not a line alone
        self.wait_for(lambda: self.script('return document.getElementById("player").currentTime') > 0.2)
        canvas = self.element('#waveform')
        ActionChains(self.driver).move_to_element_with_offset(canvas, canvas.size['width'] // 4, 0).click().perform()
        self.wait_for(lambda: abs(self.script('return document.getElementById("player").currentTime') - 6) < 0.8)
        # Space on the row pauses it, and plays it on.
        self.keys_on_row('tone.wav', 'button.extract', ' ')
        self.wait_for(lambda: self.script('return document.getElementById("player").paused'))
        # The player is paused at once; its row is redrawn on the pause event after.
        self.wait_for(lambda: self.row_attribute('tone.wav', 'data-playing') is None)
        self.assertEqual(os.listdir(self.downloads), [])  # Space did not press the button
        self.keys_on_row('tone.wav', 'button.extract', ' ')
        self.wait_for(lambda: not self.script('return document.getElementById("player").paused'))

    def test_undo_redo_keys_undelete_and_adding_into_a_folder(self):
        self.open_sounds()
        self.click_row_control('music/theme.ogg', 'button.delete')
        self.wait_for(lambda: self.row_attribute('music/theme.ogg', 'data-edit') == 'deleted')
        self.click_row_control('sfx/door.aiff', 'button.delete')
        # A row's undelete takes back its own deletion alone.
        self.click_row_control('music/theme.ogg', 'button.undelete')
        self.wait_for(lambda: self.row_attribute('music/theme.ogg', 'data-edit') is None)
        self.assertEqual(self.row_attribute('sfx/door.aiff', 'data-edit'), 'deleted')
        body = self.element('body')
        body.send_keys(Keys.CONTROL, 'z')
        self.wait_for(lambda: self.row_attribute('music/theme.ogg', 'data-edit') == 'deleted')
        ActionChains(self.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys('z') \
            .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        self.wait_for(lambda: self.row_attribute('music/theme.ogg', 'data-edit') is None)
        body.send_keys(Keys.CONTROL, 'z')
        body.send_keys(Keys.CONTROL, 'y')
        self.wait_for(lambda: self.row_attribute('music/theme.ogg', 'data-edit') is None)
        # Added files go into the folder of the row in focus, or the one typed.
        self.row('voice/en/bye.mp3').find_element(By.CSS_SELECTOR, 'button.extract').send_keys(Keys.SHIFT)
        self.assertEqual(self.element('#add-into').get_attribute('placeholder'), 'into: voice/en/')
        extra = os.path.join(self.folder('extra'), 'fr.wav')
        write_file(extra, wav_bytes(20, 0x10))
        self.pick('#add-files', [extra])
        self.wait_for(lambda: 'added: voice/en/fr.wav' in self.element('#added').text)
        self.type_into('#add-into', 'voice/fr/')
        self.pick('#add-files', [extra])
        self.wait_for(lambda: 'added: voice/fr/fr.wav' in self.element('#added').text)

    def test_leaving_asks_only_while_edits_are_not_saved(self):
        self.open_sounds()
        leave = ('const event = new Event("beforeunload", { cancelable: true });'
                 'window.dispatchEvent(event); return event.defaultPrevented;')
        self.assertFalse(self.script(leave))
        self.click_row_control('readme.txt', 'button.delete')
        self.assertTrue(self.script(leave))
        self.saved()
        self.assertFalse(self.script(leave))

    def test_a_save_shows_its_progress_and_says_saved_with_the_sizes(self):
        folder = self.folder('big')
        big = os.urandom(40 << 20)
        write_pair(folder, [(1, b'big.bin', big), (2, b'small.wav', wav_bytes(100, 0x80))])
        self.open_pair(folder, 2)
        self.script(COUNTING_FOLDER)
        self.script(WATCH_PROGRESS)
        replacement = os.path.join(self.folder('with'), 'small.wav')
        write_file(replacement, wav_bytes(300, 0x20))
        self.row('small.wav').find_element(By.CSS_SELECTOR, 'input.replace').send_keys(replacement)
        self.element('#save-folder').click()
        self.wait_for(lambda: self.status().startswith('Saved'), seconds=60)
        written = self.script('return window.written_sizes')
        self.assertEqual(self.script('return window.commits'), ['soundgc.big', 'soundgc.fat'])
        self.assertIn('soundgc.big (%d bytes)' % written['soundgc.big'], self.status())
        self.assertIn('soundgc.fat (%d bytes)' % written['soundgc.fat'], self.status())
        seen = self.script('return window.progress_seen')
        self.assertGreater(len(set(value for value, _ in seen)), 3)  # it moved on the way
        self.assertEqual(seen[-1][0], seen[-1][1])
        self.assertEqual(sorted(value for value, _ in seen), [value for value, _ in seen])
        # Downloads: the pieces handed over.
        self.script('window.progress_seen = []')
        self.saved()
        self.assertEqual(self.script('return window.progress_seen')[-1], [2, 2])

    def test_layout_at_the_sizes_and_in_the_schemes_users_have(self):
        self.open_sounds()
        for label, width, height, zoom, scheme in [
            ('1366x800', 1366, 800, 1, 'light'), ('1920x1080', 1920, 1080, 1, 'light'),
            ('1366x800-200-percent', 1366, 800, 2, 'light'), ('1366x800-dark', 1366, 800, 1, 'dark'),
        ]:
            with self.subTest(label):
                self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                    'width': width // zoom, 'height': height // zoom, 'deviceScaleFactor': zoom,
                    'mobile': False})
                self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                    'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})
                time.sleep(0.3)
                self.driver.save_screenshot(os.path.join(SCREENSHOTS, 'archive-browser-%s.png' % label))
                # Nothing runs off the side, and each column's head stands over its cells.
                self.assertLessEqual(self.script('return document.documentElement.scrollWidth'),
                                     width // zoom)
                heads = self.script('return [...document.querySelectorAll(".head > *")]'
                                    '.map((cell) => Math.round(cell.getBoundingClientRect().left))')
                cells = self.script('return [...document.querySelector(".row").children]'
                                    '.map((cell) => Math.round(cell.getBoundingClientRect().left))')
                self.assertEqual(heads, cells)
                background = self.script('return getComputedStyle(document.documentElement).backgroundColor')
                dark = sum(int(part) for part in background[background.index('(') + 1:-1].split(',')[:3]) < 200
                self.assertEqual(dark, scheme == 'dark')
        self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
        self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})


# A folder that keeps only the sizes of what is written (a save of 40 MiB
# would not fit as arrays of numbers), and the order of the commits.
COUNTING_FOLDER = r'''
window.written_sizes = {};
window.commits = [];
window.showDirectoryPicker = async () => ({
  kind: 'directory', name: '',
  async getDirectoryHandle() { throw new TypeError('no folders here'); },
  async getFileHandle(name) {
    return { kind: 'file', name, async createWritable() {
      let size = 0;
      return {
        async write(blob) { size += blob.size; await new Promise((done) => setTimeout(done, 5)); },
        async close() { window.written_sizes[name] = size; window.commits.push(name); },
        async abort() {},
      };
    } };
  },
});
'''

# Every value the save's progress bar takes, with its most.
WATCH_PROGRESS = r'''
window.progress_seen = [];
const bar = document.getElementById('save-progress');
new MutationObserver(() => window.progress_seen.push([bar.value, bar.max]))
  .observe(bar, { attributes: true, attributeFilter: ['value'] });
'''

if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
