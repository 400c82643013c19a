"""The page's save against archive_pack's, in a real browser (headless
Chromium): seeded random pairs (names twice in the index, aligned data,
trailing index bytes, empty entries, UTF-8 and Latin-1 names, a record cut
by the data's end) take random edits through the page's own controls
(Replace from folder, Add files, a drop, delete, undelete, undo, redo), and the
pair the page saves is byte for byte what archive_pack -f --like . makes
after archive_unpack from the tree edited the same way.

A few seeds run by default; ARCHIVE_TEST_SEEDS asks for more, and
ARCHIVE_TEST_FIRST_SEED says where they start (to replay a failure), as for
the tools' seeded tests.

    python3 page_random_test.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

import page_support
from page_support import TOOLS, index_bytes, read_file, wav_bytes, write_file

page_support.configure(*sys.argv[1:4])

CI_SEEDS = 4
EDITS_A_SEED = 8


def environment_number(name, fallback):
    """A non-negative number from the environment, or fallback when it is
    unset or not a number."""
    text = os.environ.get(name, '')
    return int(text) if text.isdigit() else fallback


def test_seeds(ci_count):
    """The seeds to run, as tests/support/test_seeds.h gives them."""
    count = environment_number('ARCHIVE_TEST_SEEDS', ci_count)
    first = environment_number('ARCHIVE_TEST_FIRST_SEED', 1)
    return range(first, first + count)


# Names an entry may have: the UTF-8 ones can be given back from disk, the
# Latin-1 one only kept or deleted; dup.wav is in the index twice.
NAMES = [b'sfx/a.wav', b'sfx/b.ogg', b'music/theme.wav', b'readme.txt', b'empty.wav',
         b'voix/\xc3\xa9t\xc3\xa9.wav', b'caf\xe9.wav', b'voix/sub/deep.wav', b'd\xe9cor/l.wav',
         b'd\xe9cor/m.wav']
NEW_NAMES = [b'new/n1.wav', b'sfx/n2.wav', b'top3.wav', b'voix/n4.wav']


def random_pair(rng):
    """(index, data, names of the records in order, the names that may be
    deleted): names in a random order, one twice, data at a random
    alignment, maybe trailing index bytes, maybe a last record cut."""
    names = rng.sample(NAMES, rng.randint(4, len(NAMES)))
    names.insert(rng.randint(0, len(names)), b'dup.wav')
    names.insert(rng.randint(0, len(names)), b'dup.wav')
    alignment = rng.choice([1, 4, 2048])
    data = b''
    records = []
    for at, name in enumerate(names):
        content = b'' if name == b'empty.wav' else wav_bytes(rng.randint(1, 300), rng.randint(0, 255))
        data += b'\0' * (-len(data) % alignment)
        records.append((1000 + at, name, (len(data), len(content))))
        data += content
    if rng.random() < 0.4:
        start, size = records[-1][2]
        cut = rng.randint(1, size) if size > 0 else 0
        data = data[:len(data) - cut]
    index = index_bytes(records) + bytes(rng.randint(1, 3) for _ in range(rng.choice([0, 0, 1, 2, 3])))
    return index, data, names


class model:
    """What the page's edits are, as the page keeps them: the replaced and
    the deleted names (a deleted name keeps its replacement for an
    undelete) and the added files."""

    def __init__(self):
        self.replaced = {}
        self.deleted = set()
        self.added = {}

    def copy(self):
        other = model()
        other.replaced, other.deleted, other.added = dict(self.replaced), set(self.deleted), dict(self.added)
        return other


class random_edits(page_support.page_case):
    def test_random_edits_save_as_archive_pack_saves(self):
        for seed in test_seeds(CI_SEEDS):
            with self.subTest(seed=seed):
                self.setUp()
                self.run_seed(seed)

    def run_seed(self, seed):
        rng = random.Random(seed)
        index, data, names = random_pair(rng)
        folder = self.folder('random-%d' % seed)
        self.current_folder = folder
        write_file(os.path.join(folder, 'soundgc.fat'), index)
        write_file(os.path.join(folder, 'soundgc.big'), data)
        self.open_pair(folder, len(names))
        shown = dict(self.script('return [...document.querySelectorAll("[data-entry]")]'
                                 '.map((row) => [Number(row.dataset.entry), row.dataset.name])'))
        self.shown = {name: shown[at] for at, name in enumerate(names)}
        edits = model()
        history, future = [], []
        for step in range(EDITS_A_SEED):
            before = edits.copy()
            if self.random_edit(rng, edits, names, '%d-%d' % (seed, step)):
                history.append(before)
                future = []
            elif future and rng.random() < 0.3:
                self.clear_status()
                self.element('#redo').click()
                self.wait_for(lambda: self.status() == 'Redone.')
                history.append(edits)
                edits = future.pop()
            elif history and rng.random() < 0.5:
                self.clear_status()
                self.element('#undo').click()
                self.wait_for(lambda: self.status() == 'Undone.')
                future.append(edits)
                edits = history.pop()
        expected = self.by_archive_pack(index, data, edits)
        self.assertEqual(self.saved(), expected, 'seed %d' % seed)

    def clear_status(self):
        self.script('document.getElementById("status").textContent = ""')

    def random_edit(self, rng, edits, names, tag):
        """Makes one random edit through the page, and in edits; false when
        the one drawn cannot be made now."""
        kind = rng.choice(['replace', 'replace', 'delete', 'undelete', 'add', 'add into focus'])
        kept = [name for name in dict.fromkeys(names) if name not in edits.deleted]
        utf8 = [name for name in kept if is_utf8(name)]
        if kind == 'replace' and utf8:
            chosen = rng.sample(utf8, rng.randint(1, min(2, len(utf8))))
            return self.replace(rng, edits, chosen, names, tag)
        single = [name for name in kept if names.count(name) == 1]
        if kind == 'delete' and single:
            return self.delete(edits, rng.choice(single))
        if kind == 'undelete' and edits.deleted:
            return self.undelete(edits, rng.choice(sorted(edits.deleted)))
        if kind == 'add':
            free = [name for name in NEW_NAMES + sorted(edits.deleted)
                    if is_utf8(name) and (name not in names or name in edits.deleted)]
            if free:
                return self.add(rng, edits, rng.choice(free), tag)
        in_folders = [name for name in kept if b'/' in name]
        if kind == 'add into focus' and in_folders:
            return self.add_into_focus(rng, edits, rng.choice(in_folders), names, tag)
        return False

    def add_into_focus(self, rng, edits, beside, names, tag):
        """Adds a file with Add files into the folder of the row in focus,
        whatever bytes its name has; the file replaces an entry of that name."""
        folder = beside.rpartition(b'/')[0]
        # Now and then under the name of an entry deleted from that folder.
        names_there = [b'/f1.wav', b'/f2.wav'] + [name[len(folder):] for name in sorted(edits.deleted)
                                                if name.rpartition(b'/')[0] == folder]
        name = folder + rng.choice(names_there)
        content = wav_bytes(rng.randint(1, 300), rng.randint(0, 255))
        path = os.path.join(self.folder('focus-' + tag), name.rpartition(b'/')[2].decode())
        write_file(path, content)
        self.type_into('#add-into', '')
        self.script(page_support.FIND_ROW + 'row.querySelector("button.delete").focus()',
                    self.shown[beside])
        self.clear_status()
        self.pick('#add-files', [path])
        self.wait_for(lambda: self.status() == '1 file taken.')
        if name in names and name not in edits.deleted:
            edits.replaced[name] = content
        else:
            edits.added[name] = content
        return True

    def replace(self, rng, edits, chosen, names, tag):
        given = self.folder('given-' + tag)
        for name in chosen:
            # Now and then the bytes the entry holds already: no change.
            content = (self.original_bytes(names, name) if rng.random() < 0.3
                       else wav_bytes(rng.randint(1, 300), rng.randint(0, 255)))
            write_file(os.path.join(given, name.decode()), content)
            edits.replaced[name] = content
        self.pick('#replace-folder', [given])
        self.wait_for(lambda: self.status() == '%d %s replaced.' % (
            len(chosen), 'entry' if len(chosen) == 1 else 'entries'))
        return True

    def original_bytes(self, names, name):
        """The bytes archive_unpack writes for name: the last record's."""
        with open(os.path.join(self.current_folder, 'soundgc.big'), 'rb') as data:
            everything = data.read()
        index = read_file(os.path.join(self.current_folder, 'soundgc.fat'))
        start, size = record_range(index, len(names) - 1 - names[::-1].index(name))
        return everything[start:start + size]

    def delete(self, edits, name):
        self.clear_status()
        self.click_on_row(self.shown[name], 'button.delete')
        self.wait_for(lambda: self.row_attribute(self.shown[name], 'data-edit') == 'deleted')
        edits.deleted.add(name)
        return True

    def undelete(self, edits, name):
        self.clear_status()
        self.click_on_row(self.shown[name], 'button.undelete')
        self.wait_for(lambda: self.status() == self.shown[name] + ': undeleted.')
        edits.deleted.discard(name)
        if name in edits.added:
            edits.replaced[name] = edits.added.pop(name)
        return True

    def add(self, rng, edits, name, tag):
        content = wav_bytes(rng.randint(1, 300), rng.randint(0, 255))
        text = name.decode()
        folder, _, last = text.rpartition('/')
        path = os.path.join(self.folder('added-' + tag), last)
        write_file(path, content)
        self.clear_status()
        if folder:
            self.type_into('#add-into', folder)
            self.pick('#add-files', [path])
        else:
            # A drop adds at the top level, whatever row was last in focus.
            self.drop([path])
        self.wait_for(lambda: self.status() == '1 file taken.')
        self.type_into('#add-into', '')
        edits.added[name] = content
        return True

    def by_archive_pack(self, index, data, edits):
        """The pair archive_pack -f --like . makes from the tree archive_unpack
        writes, edited as edits say."""
        folder = self.folder('by-archive-pack')
        shutil.rmtree(folder)
        os.makedirs(folder)
        write_file(os.path.join(folder, 'soundgc.fat'), index)
        write_file(os.path.join(folder, 'soundgc.big'), data)
        # A cut record makes archive_unpack fail; it writes the bytes there are.
        subprocess.run([TOOLS['unpack'], '-q'], cwd=folder, stderr=subprocess.DEVNULL)
        where = os.fsencode(folder)
        arguments = [TOOLS['pack'], '-f', '--like', '.']
        for name in sorted(edits.deleted):
            os.remove(os.path.join(where, name))
            arguments += ['--delete', name]
        for name, content in edits.replaced.items():
            if name not in edits.deleted:
                write_file(os.path.join(where, name), content)
        for name, content in edits.added.items():
            write_file(os.path.join(where, name), content)
            arguments.append(name)
        subprocess.run(arguments, cwd=folder, check=True, capture_output=True)
        return [read_file(os.path.join(folder, name)) for name in ('soundgc.fat', 'soundgc.big')]


def is_utf8(name):
    try:
        name.decode()
        return True
    except UnicodeDecodeError:
        return False


def record_range(index, which):
    """The start and size of the index's record number which."""
    at = 0
    for _ in range(which):
        at += 20 + struct.unpack_from('<I', index, at + 16)[0]
    return struct.unpack_from('<II', index, at + 4)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
