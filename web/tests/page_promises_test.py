"""The page keeps the tools' promises, in a real browser (headless Chromium),
opened from disk as users open it: a damaged index is never saved, a save
into a folder writes the index last, an extraction never writes a file of
the pair, a file added under a deleted entry's name is stored, drops open
the pair, Open always opens, the zip is readable and safe on both systems,
and an index of a million entries sorts, filters and is typed.

    python3 page_promises_test.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK
"""
import io
import os
import struct
import subprocess
import sys
import unittest
import zipfile

from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

import page_support
from page_support import CLEAN, index_bytes, read_file, wav_bytes, write_file, write_pair

page_support.configure(*sys.argv[1:4])

# Names that lead to the pair, or that Windows or the browser read otherwise.
AWKWARD = [
    (1, b'soundgc.fat', b'INDEX'),
    (2, b'./soundgc.big', b'DATA'),
    (3, b'SOUNDGC.BIG', b'DATA2'),
    (4, b'sfx/ok.wav', b'ok'),
    (5, b'ok\\..\\..\\x.wav', b'up'),
    (6, b'C:\\Windows\\x.wav', b'drive'),
    (7, b'\\\\?\\C:\\y.wav', b'long'),
    (8, b'\\\\server\\share\\z.wav', b'share'),
    (9, b'a:b.wav', b'stream'),
    (10, b'caf\xe9.wav', b'latin-1'),
    (11, b'caf\xc3\xa9.wav', b'utf-8'),
    (12, b'sfx/late.wav', b'late'),
]


class saving(page_support.page_case):
    def test_a_damaged_index_is_never_saved(self):
        whole = index_bytes([(1, b'a.wav', (0, 4)), (2, b'b.wav', (4, 4))])
        cases = [
            ('cut inside a header', whole[:26 + 10], 1),
            ('cut inside a name', whole[:-2], 1),
            ('a name length over 256', whole[:26] + struct.pack('<5I', 2, 4, 4, 0, 257), 1),
            ('four trailing bytes', whole + b'\1\2\3\4', 2),
            ('garbage', b'These bytes are no index at all.', 0),
        ]
        folder = self.folder('damaged')
        write_file(os.path.join(folder, 'soundgc.big'), b'A' * 8)
        for what, index, count in cases:
            with self.subTest(what):
                write_file(os.path.join(folder, 'soundgc.fat'), index)
                self.open_pair(folder, count)
                banner = self.element('#damage')
                self.assertTrue(banner.is_displayed())
                self.assertIn('the entries after record %d are missing' % count, banner.text)
                self.assertIn('saving is off', banner.text)
                self.assertFalse(self.element('#save').is_enabled())
                self.assertFalse(self.element('#save-folder').is_enabled())

    def test_one_to_three_trailing_bytes_end_the_index(self):
        folder = self.folder('trailing')
        index = index_bytes([(1, b'a.wav', (0, 4))]) + b'\1\2\3'
        write_file(os.path.join(folder, 'soundgc.fat'), index)
        write_file(os.path.join(folder, 'soundgc.big'), b'AAAA')
        self.open_pair(folder, 1)
        self.assertFalse(self.element('#damage').is_displayed())
        self.assertEqual(self.saved(), [index, b'AAAA'])

    def test_nothing_is_saved_or_extracted_with_no_pair_open(self):
        self.fake_folder()
        for control in ['#save', '#save-folder', '#extract-all', '#extract-folder', '#add-files']:
            self.assertFalse(self.element(control).is_enabled(), control)
        for button in ['save', 'save-folder', 'extract-all', 'extract-folder']:
            self.script('document.getElementById(arguments[0]).click()', button)
        self.assertEqual(self.written(), {})
        self.assertEqual(os.listdir(self.downloads), [])

    def test_a_save_into_a_folder_writes_the_data_file_first_and_the_index_last(self):
        self.open_pair(self.clean_pair(), 4)
        self.row('readme.txt').find_element('css selector', 'button.delete').click()
        self.fake_folder()
        self.element('#save-folder').click()
        self.wait_for(lambda: 'Saved' in self.status())
        self.assertEqual(self.script('return window.commits'), ['soundgc.big', 'soundgc.fat'])
        self.assertEqual(self.script('return window.swap_files'), 0)
        expected = self.edited_with_archive_pack(CLEAN, [('delete', 'readme.txt', None)])
        self.assertEqual(self.written(), {'soundgc.fat': expected[0], 'soundgc.big': expected[1]})

    def test_a_closed_folder_picker_is_no_error(self):
        self.open_pair(self.clean_pair(), 4)
        self.script('window.showDirectoryPicker = async () => {'
                    ' throw new DOMException("The user aborted a request.", "AbortError"); }')
        for button in ['#save-folder', '#extract-folder']:
            self.script('document.getElementById("status").textContent = ""')
            self.element(button).click()
            self.wait_for(lambda: self.status() == 'Cancelled: nothing was written.')


# Holds every file a fake folder writes at its close until window.open_gate()
# is called; window.waiting counts the writes held.
GATED_FOLDER = r'''
window.waiting = 0;
window.gate = new Promise((resolve) => { window.open_gate = resolve; });
const ungated = window.showDirectoryPicker;
window.showDirectoryPicker = async () => {
  const folder = await ungated();
  const file_handle = folder.getFileHandle.bind(folder);
  folder.getFileHandle = async (name, options) => {
    const handle = await file_handle(name, options);
    const writable = handle.createWritable.bind(handle);
    handle.createWritable = async () => {
      const out = await writable();
      const close = out.close.bind(out);
      out.close = async () => { window.waiting += 1; await window.gate; return close(); };
      return out;
    };
    return handle;
  };
  return folder;
};
'''

LEAVE = ('const event = new Event("beforeunload", { cancelable: true });'
         'window.dispatchEvent(event); return event.defaultPrevented;')


class saving_twice(page_support.page_case):
    def test_a_save_asked_for_while_one_runs_is_not_made_and_later_edits_stay_unsaved(self):
        # Each click made a save of its own, and an edit made while the first
        # was written was then taken as saved: leaving the page lost it unasked.
        self.open_pair(self.clean_pair(), 4)
        self.click_on_row('readme.txt', 'button.delete')
        self.fake_folder()
        self.script(GATED_FOLDER)
        self.element('#save-folder').click()
        self.wait_for(lambda: self.script('return window.waiting') == 1)
        self.script('for (const id of ["save-folder", "save-folder", "save"]) {'
                    ' document.getElementById(id).click(); }')
        self.click_on_row('sfx/b.ogg', 'button.delete')
        self.script('window.open_gate()')
        self.wait_for(lambda: self.status().startswith('Saved'))
        self.wait_for(lambda: self.script('return window.swap_files') == 0)
        self.assertEqual(self.script('return window.commits'), ['soundgc.big', 'soundgc.fat'])
        first = self.edited_with_archive_pack(CLEAN, [('delete', 'readme.txt', None)])
        self.assertEqual(self.written(), {'soundgc.fat': first[0], 'soundgc.big': first[1]})
        self.assertEqual(os.listdir(self.downloads), [])
        self.assertTrue(self.script(LEAVE), 'the edit made while saving was taken as saved')
        self.element('#save-folder').click()
        self.wait_for(lambda: len(self.script('return window.commits')) == 4)
        both = self.edited_with_archive_pack(CLEAN, [('delete', 'readme.txt', None),
                                                     ('delete', 'sfx/b.ogg', None)])
        self.assertEqual(self.written(), {'soundgc.fat': both[0], 'soundgc.big': both[1]})
        self.assertFalse(self.script(LEAVE))

    def test_no_pair_is_opened_while_a_save_runs(self):
        # The pair opened while a save compared a replacement took the core's
        # index: the save was planned over the other pair's records.
        self.open_pair(self.clean_pair(), 4)
        replacement = os.path.join(self.folder('same-size'), 'a.wav')
        write_file(replacement, wav_bytes(4000, 0x10))  # the size of sfx/a.wav, other bytes
        self.row('sfx/a.wav').find_element('css selector', 'input.replace').send_keys(replacement)
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'replaced')
        self.script('window.held = 0;'
                    'window.gate = new Promise((resolve) => { window.open_gate = resolve; });'
                    'const read = Blob.prototype.arrayBuffer; const size = arguments[0];'
                    'Blob.prototype.arrayBuffer = async function () {'
                    ' if (this.size === size) { window.held += 1; await window.gate; }'
                    ' return read.call(this); };', len(wav_bytes(4000, 0x10)))
        self.element('#save').click()
        self.wait_for(lambda: self.script('return window.held') > 0)
        other = self.folder('other')
        write_pair(other, [(1, b'x.wav', wav_bytes(10, 0x20))])
        self.pick('#open-files', [os.path.join(other, name) for name in ('soundgc.fat', 'soundgc.big')])
        self.wait_for(lambda: self.status() == 'Not opened: a save is under way.')
        self.script('window.open_gate()')
        self.wait_for(lambda: self.status().startswith('Saved'))
        self.assertEqual(self.element('#count').text, '4')
        self.assertEqual([self.downloaded('soundgc.fat'), self.downloaded('soundgc.big')],
                         self.edited_with_archive_pack(CLEAN, [('replace', 'sfx/a.wav',
                                                                wav_bytes(4000, 0x10))]))

    def test_a_double_click_on_save_hands_over_one_pair(self):
        # Each click of a double click (or each repeat of a held key) downloaded a pair.
        self.open_pair(self.clean_pair(), 4)
        self.click_on_row('readme.txt', 'button.delete')
        self.record_downloads()
        self.script('const save = document.getElementById("save"); save.click(); save.click();')
        self.wait_for(lambda: self.status().startswith('Saved'))
        self.downloaded('soundgc.fat')
        self.assertEqual(self.script('return window.downloads'), ['soundgc.big', 'soundgc.fat'])


class changed_on_disk(page_support.page_case):
    def test_a_data_file_changed_on_disk_is_never_taken_as_read(self):
        # Save said "Saved" and delivered only the index; play and extract failed unsaid.
        folder = self.clean_pair('changed')
        self.open_pair(folder, 4)
        self.record_downloads()
        data = os.path.join(folder, 'soundgc.big')
        write_file(data + '.new', b'other bytes')
        os.replace(data + '.new', data)  # as a save into the pair's own folder replaces it
        later = os.stat(data).st_mtime + 10
        os.utime(data, (later, later))
        said = 'soundgc.big changed on disk since it was opened: open the pair again.'
        cases = [('Save', lambda: self.element('#save').click(), 'Not saved: ' + said),
                 ('Zip shown', lambda: self.element('#extract-all').click(), said),
                 ('extract one', lambda: self.click_on_row('sfx/a.wav', 'button.extract'), said),
                 ('play', lambda: self.click_on_row('sfx/a.wav', 'button.play'), said)]
        for what, action, line in cases:
            with self.subTest(what):
                self.script('document.getElementById("status").textContent = ""')
                action()
                self.wait_for(lambda: self.status() == line)
        self.assertEqual(self.script('return window.downloads'), [])
        self.assertEqual(os.listdir(self.downloads), [])

    def test_a_replacing_file_changed_on_disk_is_never_saved_as_read(self):
        # The save's data file was handed over with a piece the browser could not read.
        self.open_pair(self.clean_pair(), 4)
        replacement = os.path.join(self.folder('given'), 'a.wav')
        write_file(replacement, wav_bytes(50, 0x10))
        self.row('sfx/a.wav').find_element('css selector', 'input.replace').send_keys(replacement)
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'replaced')
        write_file(replacement, wav_bytes(60, 0x20))
        later = os.stat(replacement).st_mtime + 10
        os.utime(replacement, (later, later))
        self.record_downloads()
        self.element('#save').click()
        self.wait_for(lambda: self.status() ==
                      'Not saved: a.wav changed on disk since it was picked: pick it again.')
        self.assertEqual(self.script('return window.downloads'), [])

    def test_a_downloaded_save_hands_over_the_data_file_first_and_says_both_go_together(self):
        # The index went first, and nothing said that the two downloads belong together.
        self.open_pair(self.clean_pair(), 4)
        self.click_on_row('readme.txt', 'button.delete')
        self.record_downloads()
        saved = self.saved()
        self.assertEqual(self.script('return window.downloads'), ['soundgc.big', 'soundgc.fat'])
        self.assertIn("move both into the pair's folder, or neither", self.status())
        self.assertEqual(saved, self.edited_with_archive_pack(CLEAN, [('delete', 'readme.txt', None)]))


class extracting(page_support.page_case):
    def test_a_zip_into_a_picked_file_is_written_as_made_and_never_over_the_pair(self):
        # A zip was only a download, held whole in memory first.
        folder = self.folder('into-file')
        big = bytes(range(256)) * (5 << 12)  # 5 MiB: past a part of the zip
        entries = [(1, b'a.wav', b'aa'), (2, b'sub/big.bin', big), (3, b'z.wav', b'zz' * 3000)]
        write_pair(folder, entries)
        self.open_pair(folder, len(entries))
        self.fake_folder()
        for name in ['Soundgc.BIG', 'soundgc.fat.']:
            self.script('window.showSaveFilePicker = async () => (await window.showDirectoryPicker()).getFileHandle(arguments[0])', name)
            self.element('#zip-file').click()
            self.wait_for(lambda: self.status() == name + ': not written: names a file of the archive itself')
        self.script('window.showSaveFilePicker = async (given) => (await window.showDirectoryPicker()).getFileHandle(given.suggestedName)')
        self.element('#zip-file').click()
        self.wait_for(lambda: self.status() == '3 entries in soundgc.zip.')
        self.assertEqual(self.script('return window.swap_files'), 0)
        with zipfile.ZipFile(io.BytesIO(self.written()['soundgc.zip'])) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual({info.filename.encode(): archive.read(info) for info in archive.infolist()},
                             {name: content for _, name, content in entries})
        self.assertEqual(list(self.written()), ['soundgc.zip'])

    def test_a_zip_keeps_every_entry_whose_stored_name_differs(self):
        # Names were told apart as decoded text: three Latin-1 names made one entry.
        entries = [(1, b'caf\xe9.wav', b'e acute'), (2, b'caf\xe8.wav', b'e grave'),
                   (3, b'caf\xe0.wav', b'a grave'), (4, b'\xc9\xf9\xd2\xf4.wav', b'gbk one'),
                   (5, b'\xd2\xf4\xc0\xd6.wav', b'gbk two'), (6, b'caf\xe9.wav', b'e acute, last')]
        folder = self.folder('latin')
        write_pair(folder, entries)
        self.open_pair(folder, len(entries))
        self.element('#extract-all').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc.zip'))) as archive:
            found = {info.filename.encode('cp437'): archive.read(info) for info in archive.infolist()}
        self.assertEqual(found, {name: content for _, name, content in entries})
        self.assertEqual(self.status(), '5 entries in soundgc.zip.')
        self.fake_folder()
        self.element('#extract-folder').click()
        self.wait_for(lambda: 'written' in self.status())
        self.assertTrue(self.status().startswith('0 entries written; left out 5: a name that is not '
                                                 'UTF-8'), self.status())

    def test_one_entry_named_like_the_pair_in_any_folder_is_never_downloaded(self):
        # Its extract button downloaded sub/soundgc.fat as a file named soundgc.fat.
        entries = [(1, b'sub/soundgc.fat', b'INDEX'), (2, b'backup/SOUNDGC.BIG', b'DATA'),
                   (3, b'soundgc.fat.', b'DOTTED'), (4, b'sub/soundgc.big .', b'SPACED'),
                   (5, b'.soundgc.big', b'HIDDEN'), (6, b'sfx/ok.wav', b'ok')]
        folder = self.folder('named-like-the-pair')
        write_pair(folder, entries)
        self.open_pair(folder, len(entries))
        for _, name, _ in entries[:-1]:
            with self.subTest(name):
                self.script('document.getElementById("status").textContent = ""')
                self.click_on_row(name.decode(), 'button.extract')
                self.wait_for(lambda: self.status() == name.decode() +
                              ': not written: names a file of the archive itself')
        self.click_on_row('sfx/ok.wav', 'button.extract')
        self.assertEqual(self.downloaded('ok.wav'), b'ok')
        self.assertEqual(os.listdir(self.downloads), ['ok.wav'])

    def test_a_folder_extraction_leaves_out_the_pair_and_goes_on_past_refused_names(self):
        folder = self.folder('awkward')
        write_pair(folder, AWKWARD)
        self.open_pair(folder, len(AWKWARD))
        self.fake_folder()
        self.element('#extract-folder').click()
        self.wait_for(lambda: 'written' in self.status())
        self.assertEqual(self.written(), {'sfx/ok.wav': b'ok', 'a:b.wav': b'stream',
                                          'caf\u00e9.wav': b'utf-8', 'sfx/late.wav': b'late'})
        status = self.status()
        self.assertEqual(status.count('\n'), 0)
        self.assertTrue(status.startswith('4 entries written; left out 8: '), status)
        self.assertIn('names a file of the archive itself: soundgc.fat, ./soundgc.big, SOUNDGC.BIG',
                      status)
        self.assertIn('caf\\xe9.wav', status)
        self.assertIn("the browser would not write it (Failed to execute 'getFileHandle': "
                      'Name is not allowed.): ok\\..\\..\\x.wav, C:\\Windows\\x.wav', status)

    def test_the_zip_holds_only_names_safe_on_both_systems_and_marks_only_utf8(self):
        folder = self.folder('awkward')
        write_pair(folder, AWKWARD)
        self.open_pair(folder, len(AWKWARD))
        self.element('#extract-all').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc.zip'))) as archive:
            self.assertIsNone(archive.testzip())
            entries = {info.filename: (info.flag_bits & 0x800, archive.read(info))
                       for info in archive.infolist()}
        latin = b'caf\xe9.wav'.decode('cp437')
        self.assertEqual(entries, {'sfx/ok.wav': (0x800, b'ok'), latin: (0, b'latin-1'),
                                   'caf\u00e9.wav': (0x800, b'utf-8'),
                                   'sfx/late.wav': (0x800, b'late')})
        status = self.status()
        self.assertTrue(status.startswith('4 entries in soundgc.zip; left out 8: '), status)
        for name in ['soundgc.fat', 'SOUNDGC.BIG', 'ok\\..\\..\\x.wav', 'C:\\Windows\\x.wav',
                     '\\\\?\\C:\\y.wav', '\\\\server\\share\\z.wav', 'a:b.wav']:
            self.assertIn(name, status)


class editing(page_support.page_case):
    def test_a_file_added_under_a_deleted_entrys_name_is_a_new_entry(self):
        self.open_pair(self.clean_pair(), 4)
        for name in ['readme.txt', 'sfx/a.wav']:
            self.row(name).find_element('css selector', 'button.delete').click()
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'deleted')
        new_readme = os.path.join(self.folder('new'), 'readme.txt')
        write_file(new_readme, b'new text\n')
        write_file(os.path.join(self.folder('new'), 'sfx', 'a.wav'), wav_bytes(50, 0x10))
        self.element('#add-files').send_keys(new_readme)
        self.wait_for(lambda: self.status() == '1 file taken.')
        self.drop([os.path.join(self.folder('new'), 'sfx')])
        self.wait_for(lambda: self.status() == '1 file taken.'
                      and len(self.driver.find_elements('css selector', '#added li')) == 2)
        expected = self.edited_with_archive_pack(CLEAN, [
            ('delete', 'readme.txt', None), ('delete', 'sfx/a.wav', None),
            ('add', 'readme.txt', b'new text\n'), ('add', 'sfx/a.wav', wav_bytes(50, 0x10))])
        self.assertEqual(self.saved(), expected)

    def test_undeleting_an_entry_after_a_file_is_added_under_its_name_keeps_one_entry(self):
        # The undeleted record and the added file were both saved: sfx/a.wav twice.
        self.open_pair(self.clean_pair(), 4)
        self.click_on_row('sfx/a.wav', 'button.delete')
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'deleted')
        new = os.path.join(self.folder('new'), 'a.wav')
        write_file(new, wav_bytes(50, 0x10))
        self.type_into('#add-into', 'sfx')
        self.pick('#add-files', [new])
        self.wait_for(lambda: self.status() == '1 file taken.')
        self.click_on_row('sfx/a.wav', 'button.undelete')
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'replaced')
        self.assertEqual(self.driver.find_elements('css selector', '#added li'), [])
        expected = self.edited_with_archive_pack(CLEAN, [('replace', 'sfx/a.wav', wav_bytes(50, 0x10))])
        self.assertEqual(self.saved(), expected)
        self.element('#undo').click()
        self.wait_for(lambda: self.row_attribute('sfx/a.wav', 'data-edit') == 'deleted'
                      and len(self.driver.find_elements('css selector', '#added li')) == 1)

    def test_a_cut_record_replaced_by_the_bytes_it_holds_is_no_change(self):
        # The page compared with the whole range: the 4 bytes held were saved anew after 96 zeros.
        folder = self.folder('cut')
        index = index_bytes([(1, b'a.wav', (4, 100)), (2, b'b.wav', (0, 4))])
        write_file(os.path.join(folder, 'soundgc.fat'), index)
        write_file(os.path.join(folder, 'soundgc.big'), b'ABCDEFGH')
        self.open_pair(folder, 2)
        same = os.path.join(self.folder('same'), 'a.wav')
        write_file(same, b'EFGH')
        self.row('a.wav').find_element('css selector', 'input.replace').send_keys(same)
        self.wait_for(lambda: self.row_attribute('a.wav', 'data-edit') == 'replaced')
        self.assertEqual(self.saved(), [index, b'ABCDEFGH'])

    def test_a_save_says_which_records_past_the_data_now_read_new_bytes(self):
        # archive_pack warned that a record past the data's end now reads the
        # zeros written before an added entry; the page said only "Saved".
        zeros = ': warning: its range runs past the end of the original data: %d of its bytes now read as zeros'
        cases = [
            ('wholly past the data', [(1, b'a.wav', (0, 10)), (2, b'b.wav', (2000, 10))], 'b.wav' + zeros % 10),
            ('cut by the data\'s end', [(1, b'a.wav', (1000, 100)), (2, b'd\xe9cor.wav', (0, 8))],
             'a.wav' + zeros % 76),
            ('two of them', [(1, b'a.wav', (1020, 8)), (2, b'b.wav', (3000, 4))],
             'a.wav' + zeros % 4 + '; b.wav' + zeros % 4),
            ('inside the data', [(1, b'a.wav', (0, 10)), (2, b'b.wav', (10, 10))], ''),
        ]
        data = bytes(range(256)) * 4
        added = os.path.join(self.folder('added'), 'n.wav')
        write_file(added, b'N' * 3000)
        for what, records, warned in cases:
            with self.subTest(what):
                self.setUp()
                folder = self.folder('past-the-data')
                write_file(os.path.join(folder, 'soundgc.fat'), index_bytes(records))
                write_file(os.path.join(folder, 'soundgc.big'), data)
                self.open_pair(folder, len(records))
                self.pick('#add-files', [added])
                self.wait_for(lambda: self.status() == '1 file taken.')
                saved = self.saved()
                self.assertTrue(self.status().endswith('neither.' + (' ' + warned + '.' if warned else '')),
                                self.status())
                by_pack = self.folder('by-archive-pack-past-%d' % len(warned))
                write_file(os.path.join(by_pack, 'soundgc.fat'), index_bytes(records))
                write_file(os.path.join(by_pack, 'soundgc.big'), data)
                # A cut record makes archive_unpack fail; it writes the bytes there are.
                subprocess.run([page_support.TOOLS['unpack'], '-q'], cwd=by_pack, stderr=subprocess.DEVNULL)
                write_file(os.path.join(by_pack, 'n.wav'), b'N' * 3000)
                told = subprocess.run([page_support.TOOLS['pack'], '-f', '--like', '.', 'n.wav'],
                                      cwd=by_pack, check=True, capture_output=True).stderr.decode('latin-1')
                self.assertEqual(saved, [read_file(os.path.join(by_pack, name))
                                         for name in ('soundgc.fat', 'soundgc.big')])
                self.assertEqual(told.count('now read as zeros'), warned.count('now read as zeros'))

    def test_the_pairs_own_files_are_never_added(self):
        self.open_pair(self.clean_pair(), 4)
        other = self.folder('other')
        write_file(os.path.join(other, 'soundgc.fat'), b'an index')
        write_file(os.path.join(other, 'new.wav'), wav_bytes(20, 0x30))
        self.element('#add-files').send_keys('\n'.join(
            os.path.join(other, name) for name in ['soundgc.fat', 'new.wav']))
        self.wait_for(lambda: self.status().startswith('1 file taken; not added'))
        self.assertIn('names a file of the archive itself: soundgc.fat', self.status())
        expected = self.edited_with_archive_pack(CLEAN, [('add', 'new.wav', wav_bytes(20, 0x30))])
        self.assertEqual(self.saved(), expected)

    def test_the_into_field_shows_its_whole_folder(self):
        # The field was 9em wide: "into: voice/en/chapter_one_the_long_road/..." was cut.
        folder = self.folder('long-into')
        name = 'voice/en/chapter_one_the_long_road/scene_twelve/line.wav'
        write_pair(folder, [(1, name.encode(), b'x')])
        self.open_pair(folder, 1)
        self.script(page_support.FIND_ROW + 'row.querySelector("button.delete").focus()', name)
        offered = 'into: ' + name[:name.rindex('/') + 1]
        self.wait_for(lambda: self.element('#add-into').get_attribute('placeholder') == offered)
        fits = ('const field = document.getElementById("add-into"); const style = getComputedStyle(field);'
                'const probe = document.createElement("span"); probe.style.font = style.font;'
                'probe.style.position = "absolute"; probe.style.whiteSpace = "pre";'
                'probe.textContent = arguments[0]; document.body.append(probe);'
                'const wide = probe.getBoundingClientRect().width; probe.remove();'
                'return field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)'
                ' >= wide - 1')
        self.wait_for(lambda: self.script(fits, offered))
        self.type_into('#add-into', 'music/a_second_folder_of_a_long_name/deeper_still')
        self.wait_for(lambda: self.script(fits, 'music/a_second_folder_of_a_long_name/deeper_still'))

    def test_one_add_files_is_one_undo_step(self):
        # Adding 3 files took 3 undo steps to take back.
        self.open_pair(self.clean_pair(), 4)
        other = self.folder('three')
        for name in ['n1.wav', 'n2.wav', 'n3.wav']:
            write_file(os.path.join(other, name), wav_bytes(20, 0x30))
        self.pick('#add-files', [os.path.join(other, name) for name in ['n1.wav', 'n2.wav', 'n3.wav']])
        self.wait_for(lambda: self.status() == '3 files taken.')
        added = 'return document.querySelectorAll("#added li").length'
        self.wait_for(lambda: self.script(added) == 3)
        self.element('#undo').click()
        self.wait_for(lambda: self.status() == 'Undone.')
        self.wait_for(lambda: self.script(added) == 0)
        self.assertFalse(self.element('#undo').is_enabled())
        self.element('#redo').click()
        self.wait_for(lambda: self.status() == 'Redone.')
        self.wait_for(lambda: self.script(added) == 3)
        expected = self.edited_with_archive_pack(CLEAN, [('add', name, wav_bytes(20, 0x30))
                                                         for name in ['n1.wav', 'n2.wav', 'n3.wav']])
        self.assertEqual(self.saved(), expected)



def names_of(index):
    """The names of an index's records, as bytes."""
    names = []
    at = 0
    while at + 20 <= len(index):
        length = struct.unpack_from('<I', index, at + 16)[0]
        names.append(index[at + 20:at + 20 + length].rstrip(b'\0'))
        at += 20 + length
    return names


class names_as_bytes(page_support.page_case):
    def test_files_added_into_a_focused_folder_keep_its_bytes(self):
        # The folder's Latin-1 name was decoded: d\xe9cor/ became d\xef\xbf\xbdcor/, a new folder.
        folder = self.folder('latin-folder')
        write_pair(folder, [(1, b'd\xe9cor/old.wav', b'old')])
        self.open_pair(folder, 1)
        self.script(page_support.FIND_ROW + 'row.querySelector("button.extract").focus()',
                    'd\\xe9cor/old.wav')
        self.wait_for(lambda: self.element('#add-into').get_attribute('placeholder') ==
                      'into: d\\xe9cor/')
        new = os.path.join(self.folder('new'), 'n.wav')
        write_file(new, b'new')
        self.pick('#add-files', [new])
        self.wait_for(lambda: self.status() == '1 file taken.')
        self.assertEqual(self.element('#added').text, 'added: d\\xe9cor/n.wav')
        index, data = self.saved()
        self.assertEqual(names_of(index), [b'd\xe9cor/old.wav', b'd\xe9cor/n.wav'])

    def test_add_files_never_offers_an_unsafe_folder(self):
        # A focused row named ../evil.wav made Add files offer "into: ../".
        folder = self.folder('unsafe-into')
        write_pair(folder, [(1, b'../evil.wav', b'evil'), (2, b'sfx/../../x.wav', b'x'), (3, b'ok/a.wav', b'a')])
        self.open_pair(folder, 3)
        for name, offered in [('ok/a.wav', 'into: ok/'), ('../evil.wav', 'into: top level'),
                              ('ok/a.wav', 'into: ok/'), ('sfx/../../x.wav', 'into: top level')]:
            self.script(page_support.FIND_ROW + 'row.querySelector("button.delete").focus()', name)
            self.wait_for(lambda: self.element('#add-into').get_attribute('placeholder') == offered)
        new = os.path.join(self.folder('new-top'), 'n.wav')
        write_file(new, b'new')
        self.pick('#add-files', [new])
        self.wait_for(lambda: self.status() == '1 file taken.')
        self.assertEqual(self.element('#added').text, 'added: n.wav')

    def test_a_backslash_is_a_byte_of_a_name_on_linux(self):
        # q\r.wav was added as q/r.wav, and a\b.wav could not be replaced from a folder.
        folder = self.folder('backslash')
        write_pair(folder, [(1, b'a\\b.wav', b'old')])
        self.open_pair(folder, 1)
        given = self.folder('given')
        write_file(os.path.join(given, 'a\\b.wav'), b'new')
        self.pick('#replace-folder', [given])
        self.wait_for(lambda: self.status() == '1 entry replaced.')
        added = os.path.join(self.folder('added'), 'q\\r.wav')
        write_file(added, b'added')
        self.pick('#add-files', [added])
        self.wait_for(lambda: self.status() == '1 file taken.')
        expected = self.edited_with_archive_pack([(1, b'a\\b.wav', b'old')], [
            ('replace', 'a\\b.wav', b'new'), ('add', 'q\\r.wav', b'added')])
        self.assertEqual(names_of(expected[0]), [b'a\\b.wav', b'q\\r.wav'])
        self.assertEqual(self.saved(), expected)

    def test_a_zip_of_cut_records_says_which_are_cut(self):
        # The zip held the cut records' short bytes and said nothing of it.
        folder = self.folder('cut-zip')
        write_file(os.path.join(folder, 'soundgc.fat'),
                   index_bytes([(1, b'a.wav', (4, 100)), (2, b'b.wav', (0, 4))]))
        write_file(os.path.join(folder, 'soundgc.big'), b'ABCDEFGH')
        self.open_pair(folder, 2)
        self.element('#extract-all').click()
        with zipfile.ZipFile(io.BytesIO(self.downloaded('soundgc.zip'))) as archive:
            self.assertEqual(archive.read('a.wav'), b'EFGH')
        cut = '1 cut short (runs past the end of soundgc.big): a.wav (96 bytes missing).'
        self.assertEqual(self.status(), '2 entries in soundgc.zip; ' + cut)
        self.fake_folder()
        self.element('#extract-folder').click()
        self.wait_for(lambda: 'written' in self.status())
        self.assertEqual(self.status(), '2 entries written; ' + cut)
        self.assertEqual(self.written()['a.wav'], b'EFGH')

    def test_bidirectional_controls_in_a_name_are_shown_escaped(self):
        # readme\u202ewav.exe read as "readmeexe.vaw".
        folder = self.folder('bidi')
        names = ['readme\u202ewav.exe', 'a\u2066b\u2069.wav', 'fine\u00e9.wav']
        write_pair(folder, [(at, name.encode(), b'x') for at, name in enumerate(names)])
        self.open_pair(folder, 3)
        shown = self.script('return [...document.querySelectorAll("[data-entry]")]'
                            '.map((row) => row.dataset.name)')
        self.assertEqual(shown, ['readme\\xe2\\x80\\xaewav.exe', 'a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9.wav',
                                 'fine\u00e9.wav'])


    def test_a_byte_order_mark_starting_a_name_is_kept(self):
        # The page's text decoder dropped it: \ufeffsoundgc.fat was downloaded
        # as soundgc.fat, and \ufeffx.wav written into a folder over x.wav.
        entries = [(1, '\ufeffsoundgc.fat'.encode(), b'MARKED INDEX'), (2, '\ufeff.soundgc.big'.encode(), b'MARKED DATA'),
                   (3, '\ufeffx.wav'.encode(), b'marked'), (4, b'x.wav', b'plain')]
        folder = self.folder('byte-order-mark')
        write_pair(folder, entries)
        self.open_pair(folder, len(entries))
        shown = self.script('return [...document.querySelectorAll("[data-entry]")]'
                            '.map((row) => row.dataset.name)')
        self.assertEqual(shown, [name.decode() for _, name, _ in entries])
        self.record_downloads()
        for _, name, _ in entries[:2]:
            self.click_on_row(name.decode(), 'button.extract')
        self.wait_for(lambda: len(self.script('return window.downloads')) == 2)
        self.assertEqual(self.script('return window.downloads'), ['\ufeffsoundgc.fat', '\ufeff.soundgc.big'])
        self.fake_folder()
        self.element('#extract-folder').click()
        self.wait_for(lambda: self.status().startswith('4 entries written'))
        self.assertEqual(self.written(), {name.decode(): content for _, name, content in entries})

class opening(page_support.page_case):
    def second_pair(self, name, names=('soundgc.fat', 'soundgc.big')):
        folder = self.folder(name)
        write_pair(folder, [(1, b'one.wav', b'1'), (2, b'two.wav', b'2')])
        for given, standard in zip(names, ('soundgc.fat', 'soundgc.big')):
            os.replace(os.path.join(folder, standard), os.path.join(folder, given))
        return folder

    def test_a_drop_opens_the_pair_from_disk(self):
        folder = self.clean_pair('dropped')
        pair = [os.path.join(folder, name) for name in ('soundgc.fat', 'soundgc.big')]
        cases = [('the two files', pair, None), ('their folder', [folder], None),
                 ('the two files on a row', pair, 'sfx/a.wav')]
        for what, paths, on_row in cases:
            with self.subTest(what):
                self.open_pair(self.second_pair('before'), 2)
                self.script('document.getElementById("status").textContent = ""')
                self.drop(paths, self.row('one.wav') if on_row else None)
                self.wait_for(lambda: 'bytes of data' in self.status())
                self.assertEqual(self.element('#count').text, '4')

    def test_open_opens_and_never_adds(self):
        self.open_pair(self.clean_pair(), 4)
        lone = self.second_pair('lone')
        self.pick('#open-files', [os.path.join(lone, 'soundgc.fat')])
        self.wait_for(lambda: self.status().startswith('Pick both files of the pair'))
        self.assertEqual(self.driver.find_elements('css selector', '#added li'), [])
        self.assertEqual(self.element('#count').text, '4')
        renamed = self.second_pair('renamed', ('soundgc (1).fat', 'soundgc (1).big'))
        self.open_pair(renamed, 2, ('soundgc (1).fat', 'soundgc (1).big'))

    def test_open_asks_before_unsaved_edits_are_lost(self):
        self.open_pair(self.clean_pair(), 4)
        self.row('readme.txt').find_element('css selector', 'button.delete').click()
        other = self.second_pair('other')
        for answer in ['dismiss', 'accept']:
            self.pick('#open-files', [os.path.join(other, name)
                                      for name in ('soundgc.fat', 'soundgc.big')])
            WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present())
            getattr(self.driver.switch_to.alert, answer)()
        self.wait_for(lambda: 'bytes of data' in self.status())
        self.assertEqual(self.element('#count').text, '2')

    def test_an_index_of_a_million_entries_sorts_filters_and_is_typed(self):
        count = 1000000
        folder = self.folder('million')
        index = io.BytesIO()
        for at in range(count):
            name = b'sfx/%03d/s%07d.%s' % (at % 256, at, b'wav' if at % 2 else b'ogg')
            index.write(struct.pack('<5I', at, at * 16, 16, 0, len(name) + 1) + name + b'\0')
        write_file(os.path.join(folder, 'soundgc.fat'), index.getvalue())
        entry = [b'RIFF\0\0\0\0WAVEfmt ', b'OggS' + b'\0' * 12]
        write_file(os.path.join(folder, 'soundgc.big'), (entry[1] + entry[0]) * (count // 2))
        self.open_pair(folder, count)
        self.element('#sort-type').click()
        self.wait_for(lambda: self.status() == 'The type of every entry is read.', 120)
        self.assertEqual(self.rows()[0].get_attribute('data-type'), 'ogg')
        self.element('#sort-type').click()
        self.wait_for(lambda: self.rows()[0].get_attribute('data-type') == 'wav', 60)
        self.type_into('#filter', 'sfx/007/**')
        self.wait_for(lambda: self.element('#count').text == str(count // 256 + 1), 60)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
