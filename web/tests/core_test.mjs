// The C interface of the page's module, through the page's own loader, under
// Node: records read and checked, names shown, types and sound facts, the
// matcher and the search, the names a file may be added under, and the plan
// of a save, piece by piece.
//   node core_test.mjs path/to/archive_core.wasm
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { load_core } from '../core.js';

const core = await load_core(readFileSync(process.argv[2]));
const encode = (text) => new TextEncoder().encode(text);

// An index of records: [id, start, size, reserved, name bytes (a string or a
// Uint8Array), name field length (default: the name and one zero)].
function index_of(records, trailing = []) {
  const parts = [];
  for (const [id, start, size, reserved, name, field_length] of records) {
    const bytes = typeof name === 'string' ? encode(name) : name;
    const length = field_length ?? bytes.length + 1;
    const record = new Uint8Array(20 + length);
    const view = new DataView(record.buffer);
    [id, start, size, reserved, length].forEach((word, at) => view.setUint32(at * 4, word, true));
    record.set(bytes.subarray(0, length), 20);
    parts.push(record);
  }
  parts.push(new Uint8Array(trailing));
  const whole = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

test('records, names and problems', () => {
  const { records, damage } = core.open(index_of([
    [7, 0, 4, 0, 'sfx/a.wav'],
    [0xffffffff, 4, 10, 1, '../up.wav'],
    [2, 2, 2, 0, 'con.wav'],
    [3, 0, 0, 0, new Uint8Array([0x61, 0x0a, 0xff, 0x62])],
  ]), 8);
  assert.equal(damage, '');
  assert.deepEqual(records.map((record) => record.id), [7, 0xffffffff, 2, 3]);
  assert.equal(records[0].problem, '');
  assert.equal(records[1].problem, 'unsafe path on every system; runs past the end of ' +
                                   'soundgc.big; its reserved word is not 0');
  assert.equal(records[1].past_the_end, 6);
  assert.match(records[2].problem, /^unsafe path on Windows/);
  assert.equal(records[3].name, 'a\\n\\xffb');
  assert.equal(core.refusal(2, 'posix'), '');
  assert.match(core.refusal(2, 'windows'), /^unsafe path on Windows/);
  assert.match(core.refusal(2, 'zip'), /^unsafe path on Windows/);
  assert.equal(core.refusal(1, 'posix'), 'unsafe path on every system');
});

// The page never writes a file of the pair, in any spelling either system
// takes, nor, in a zip, a name that is unsafe on either system.
test('what an extraction leaves out, and where', () => {
  const names = ['soundgc.fat', './soundgc.big', 'SOUNDGC.BIG', 'x/../soundgc.fat', 'sub/soundgc.fat',
                 'ok\\..\\..\\x.wav', 'C:\\Windows\\x.wav', '\\\\?\\C:\\y.wav',
                 '\\\\server\\share\\z.wav', 'a:b.wav', 'sfx/', 'fine.wav'];
  core.open(index_of(names.map((name, at) => [at, 0, 0, 0, name])), 0);
  const refused = (where) => names.map((_, at) => core.refusal(at, where));
  const ARCHIVE = 'names a file of the archive itself';
  const EVERY = 'unsafe path on every system';
  const WINDOWS = /^unsafe path on Windows/;
  for (const where of ['posix', 'windows', 'zip']) {
    assert.deepEqual(refused(where).slice(0, 5), [ARCHIVE, ARCHIVE, ARCHIVE, EVERY, ''], where);
    assert.equal(refused(where)[10], 'no name to write the entry to');
    assert.equal(refused(where)[11], '');
  }
  assert.deepEqual(refused('posix').slice(5, 10), ['', '', '', '', '']);
  for (const where of ['windows', 'zip']) {
    refused(where).slice(5, 10).forEach((why) => assert.match(why, WINDOWS, where));
  }
});

// A damaged index is shown as far as it reads, and never saved: a save
// would hold only the records before the damage.
test('a damaged index keeps the records before the damage, and is not saved', () => {
  const whole = index_of([[1, 0, 1, 0, 'a'], [2, 1, 1, 0, 'b']]);
  const cases = [
    ['cut inside a name', whole.subarray(0, whole.length - 1), 'unexpected end of soundgc.fat', 1],
    ['cut inside a header', whole.subarray(0, 22 + 10), 'unexpected end of soundgc.fat', 1],
    ['four trailing bytes', index_of([[1, 0, 1, 0, 'a']], [1, 2, 3, 4]),
     'unexpected end of soundgc.fat', 1],
    ['a name length over 256', index_of([[1, 0, 1, 0, 'a'], [2, 0, 1, 0, 'b', 257]]),
     'name too long in soundgc.fat', 1],
    ['garbage', encode('this is no index at all, only text'), 'name too long in soundgc.fat', 0],
  ];
  for (const [what, index, damage, count] of cases) {
    const opened = core.open(index, 2);
    assert.equal(opened.damage, damage, what);
    assert.equal(opened.damaged, true, what);
    assert.equal(opened.records.length, count, what);
    assert.match(core.plan_save([], [], []).error, /damaged/, what);
  }
  // One to three bytes after the last record are the index's normal end.
  for (const trailing of [[7], [7, 8], [7, 8, 9]]) {
    const index = index_of([[1, 0, 1, 0, 'a']], trailing);
    const opened = core.open(index, 2);
    assert.equal(opened.damaged, false);
    assert.deepEqual([...core.plan_save([], [], []).index], [...index]);
  }
});

test('types and patterns', () => {
  assert.equal(core.sound_type(encode('RIFF\0\0\0\0WAVEfmt ')), 'wav');
  assert.equal(core.sound_type(encode('OggS')), 'ogg');
  assert.equal(core.sound_type(new Uint8Array(0)), 'unknown');
  core.open(index_of([[1, 0, 1, 0, 'sfx/a.wav'], [2, 0, 1, 0, 'sfx/ui/b.wav'],
                      [3, 0, 1, 0, 'music/c.ogg']]), 1);
  const picked = (pattern) => [...core.filter(pattern, 3).flags];
  assert.deepEqual(picked('sfx/*.wav'), [1, 0, 0]);
  assert.deepEqual(picked('sfx/**/*.wav'), [1, 1, 0]);
  assert.deepEqual(picked('sfx'), [1, 1, 0]);
  assert.deepEqual(picked('*/c.[o]gg'), [0, 0, 1]);
  // The search box: a word anywhere, whatever its case; a pattern as above.
  const found = (text) => [...core.search(text, 3).flags];
  assert.deepEqual(found('UI/B'), [0, 1, 0]);
  assert.deepEqual(found('.wav'), [1, 1, 0]);
  assert.deepEqual(found('sfx/*.wav'), [1, 0, 0]);
});

// A mono 16-bit WAVE of frames samples at rate.
function wave_of(rate, frames) {
  const bytes = new Uint8Array(44 + frames * 2);
  const view = new DataView(bytes.buffer);
  bytes.set(encode('RIFF'), 0);
  view.setUint32(4, bytes.length - 8, true);
  bytes.set(encode('WAVEfmt '), 8);
  [16, 1 | (1 << 16), rate, rate * 2, 2 | (16 << 16)].forEach((word, at) =>
    view.setUint32(16 + at * 4, word, true));
  bytes.set(encode('data'), 36);
  view.setUint32(40, frames * 2, true);
  return bytes;
}

test('types and sound facts of entries in one span', () => {
  const first = wave_of(8000, 4000);
  const span = new Uint8Array(first.length + 4);
  span.set(first);
  span.set(encode('junk'), first.length);
  const [wav, junk] = core.read_sounds(span, [
    { from: 0, count: first.length, size: first.length, whole: true },
    { from: first.length, count: 4, size: 4, whole: true },
  ]);
  assert.equal(wav.type, 'wav');
  assert.deepEqual(wav.facts, { rate: 8000, channels: 1, duration: 0.5, duration_text: '0.5' });
  assert.equal(junk.type, 'unknown');
  assert.equal(junk.facts, null);
  // A data chunk that claims more than the entry holds gives no facts.
  const [cut] = core.read_sounds(first.subarray(0, 100), [{ from: 0, count: 100, size: 100, whole: true }]);
  assert.equal(cut.facts, null);
});

test('names a file may be added under, and whose file a name is', () => {
  core.open(index_of([[1, 0, 1, 0, './sfx//a.wav'], [2, 0, 1, 0, 'sfx/a.wav'],
                      [3, 0, 1, 0, 'aux.wav']]), 1);
  assert.equal(core.record_of_file(encode('sfx/a.wav'), false), 1);
  assert.equal(core.record_of_file(encode('aux.wav'), false), 2);
  assert.equal(core.record_of_file(encode('aux.wav'), true), -1);
  // The pair's own files are never stored: archive_pack leaves them out as
  // they stand in its folder, in any case where the system ignores case.
  for (const [name, posix, windows] of [
    ['a.wav', '', ''], ['sfx/new.wav', '', ''], ['', 'no name to write the entry to'],
    ['../x', 'unsafe path on every system'], ['/x', 'unsafe path on every system'],
    ['a//b', 'empty or "." parts in its name'], ['x'.repeat(256), 'longer than 255 bytes'],
    ['x'.repeat(255), '', ''], ['nul.txt', '', /^unsafe path on Windows/],
    ['soundgc.fat', 'names a file of the archive itself'],
    ['soundgc.big', 'names a file of the archive itself'],
    ['SOUNDGC.BIG', '', 'names a file of the archive itself'], ['sfx/soundgc.fat', '', ''],
  ]) {
    assert.equal(core.add_refusal(name, false), posix, name);
    if (windows instanceof RegExp) {
      assert.match(core.add_refusal(name, true), windows, name);
    } else {
      assert.equal(core.add_refusal(name, true), windows ?? posix, name);
    }
  }
  // A record of the pair's own name has no file to replace it with.
  core.open(index_of([[1, 0, 1, 0, './soundgc.big'], [2, 0, 1, 0, 'SOUNDGC.FAT']]), 1);
  assert.equal(core.record_of_file(encode('soundgc.big'), false), -1);
  assert.equal(core.record_of_file(encode('SOUNDGC.FAT'), false), 1);
  assert.equal(core.record_of_file(encode('SOUNDGC.FAT'), true), -1);
});

// One entry is downloaded under its name's last part: never one a browser or
// Windows saves as a file of the pair. A cut record is left as it is by a
// file of the bytes the data holds of it, as archive_pack compares it.
test('a download\'s name, a cut record\'s bytes, paths and names shown', () => {
  core.open(index_of([[1, 0, 1, 0, 'sub/soundgc.fat'], [2, 0, 1, 0, 'b\\SOUNDGC.BIG'],
                      [3, 0, 1, 0, 'soundgc.fat. .'], [4, 4, 100, 0, 'cut.wav'],
                      [5, 9, 3, 0, 'past.wav'], [6, 0, 1, 0, 'sub/soundgc.fatx'],
                      [7, 0, 1, 0, 'sub/. .soundgc.BIG']]), 8);
  for (const which of [0, 1, 2, 6]) {
    assert.equal(core.download_refusal(which, false), 'names a file of the archive itself');
  }
  assert.equal(core.download_refusal(5, false), '');
  assert.deepEqual([3, 4, 5].map((which) => core.held_size(which)), [4, 0, 1]);
  assert.deepEqual(core.slashed_path('a\\b/c.wav', false), encode('a\\b/c.wav'));
  assert.deepEqual(core.slashed_path('a\\b/c.wav', true), encode('a/b/c.wav'));
  assert.equal(core.shown_text(encode('readme\u202ewav.exe')), 'readme\\xe2\\x80\\xaewav.exe');
  assert.equal(core.shown_text(new Uint8Array([0x64, 0xe9, 0x2f])), 'd\\xe9/');
});

test('the pair\'s names, and names that are UTF-8', () => {
  assert.equal(core.index_name, 'soundgc.fat');
  assert.equal(core.data_name, 'soundgc.big');
  assert.equal(core.is_utf8(encode('café/ü.wav')), true);
  assert.equal(core.is_utf8(new Uint8Array([0x63, 0x61, 0x66, 0xe9])), false);
  assert.equal(core.is_utf8(new Uint8Array([0xc0, 0xaf])), false);
});

// The data file of a save, as the page joins it from its pieces.
function joined(plan, data, files) {
  const out = [];
  for (const piece of plan.pieces) {
    if (piece.kind === 'original') {
      out.push(...data.subarray(piece.offset, piece.offset + piece.size));
    } else if (piece.kind === 'zeros') {
      out.push(...new Uint8Array(piece.size));
    } else {
      out.push(...files[piece.slot]);
    }
  }
  return new Uint8Array(out);
}

test('a save appends changed and added entries at the kept alignment', () => {
  const data = new Uint8Array(4096 + 3).fill(0x61);
  core.open(index_of([[5, 0, 4096, 0, 'a'], [6, 4096, 3, 0, 'b'], [9, 0, 0, 0, 'c']], [0, 0]),
            data.length);
  const files = [encode('changed'), encode('new'), encode('')];
  const plan = core.plan_save([{ record: 1, slot: 0, size: 7, changed: true }], [2],
                              [{ name: 'z.wav', slot: 1, size: 3 }, { name: 'e.wav', slot: 2, size: 0 }]);
  assert.equal(plan.error, undefined);
  const bytes = joined(plan, data, files);
  assert.equal(bytes.length, 3 * 4096 + 3);
  assert.deepEqual([...bytes.subarray(2 * 4096, 2 * 4096 + 7)], [...encode('changed')]);
  assert.deepEqual([...bytes.subarray(3 * 4096)], [...encode('new')]);
  const view = new DataView(plan.index.buffer);
  const word = (record, at) => view.getUint32(record + at * 4, true);
  assert.deepEqual([word(0, 0), word(0, 1), word(0, 2)], [5, 0, 4096]);
  assert.deepEqual([word(22, 0), word(22, 1), word(22, 2)], [6, 2 * 4096, 7]);
  // The added files in the archive's order, ids after the largest.
  assert.deepEqual([word(44, 0), word(44, 1), word(44, 2)], [10, 3 * 4096, 0]);
  assert.deepEqual([word(70, 0), word(70, 1), word(70, 2)], [11, 3 * 4096, 3]);
  assert.deepEqual([...plan.index.subarray(plan.index.length - 2)], [0, 0]);
});

test('a save that changes nothing gives the pair back', () => {
  const data = encode('abcdef');
  const index = index_of([[1, 0, 3, 0, 'a'], [2, 3, 3, 7, 'b\0tail', 8]]);
  core.open(index, data.length);
  const plan = core.plan_save([{ record: 0, slot: 0, size: 3, changed: false }], [], []);
  assert.deepEqual([...plan.index], [...index]);
  assert.deepEqual([...joined(plan, data, [encode('abc')])], [...data]);
});

test('a record past the end makes the save a copy, changed entries over their ranges', () => {
  const data = encode('aaaabbbb');
  core.open(index_of([[1, 0, 4, 0, 'a'], [2, 4, 8, 0, 'past']]), data.length);
  const plan = core.plan_save([{ record: 0, slot: 0, size: 2, changed: true }], [], []);
  assert.deepEqual([...joined(plan, data, [encode('xy')])], [...encode('xyaabbbb')]);
});

// The zip's CRC-32 eight bytes a step against zlib's, and a zip whose
// entries cross the chunks it copies bytes into (and one larger than a
// chunk, one given as a Blob) read back through its central directory.
test('the zip writer', async () => {
  const { crc32 } = await import('node:zlib');
  const { randomBytes } = await import('node:crypto');
  const { crc32_bytes, crc32_on, zip_writer } = await import('../zip.js');
  for (const size of [0, 1, 7, 8, 9, 63, 64, 65, 5368]) {
    const bytes = randomBytes(size);
    assert.equal(crc32_bytes(bytes), crc32(bytes), 'size ' + size);
    assert.equal(crc32_on(crc32_on(0, bytes.subarray(0, 3)), bytes.subarray(3)), crc32(bytes));
  }
  const sizes = [3 << 20, 2 << 20, 100, (5 << 20) + 3, 0, (4 << 20) - 40, 17, 70000];
  const given = sizes.map((size, at) => ({ name: encode('e/' + at + '.bin'), bytes: randomBytes(size) }));
  const zip = new zip_writer();
  for (const [at, { name, bytes }] of given.entries()) {
    const entry = at === 6 ? { blob: new Blob([bytes]) } : { bytes, crc: crc32(bytes) };
    await zip.add({ name, utf8: true, ...entry });
  }
  const whole = new Uint8Array(await (await zip.finish()).arrayBuffer());
  const view = new DataView(whole.buffer);
  const end = whole.length - 22;
  assert.equal(view.getUint32(end, true), 0x06054b50);
  assert.equal(view.getUint16(end + 10, true), given.length);
  let record = view.getUint32(end + 16, true);
  for (const { name, bytes } of given) {
    assert.equal(view.getUint32(record, true), 0x02014b50);
    const name_length = view.getUint16(record + 28, true);
    assert.deepEqual(whole.subarray(record + 46, record + 46 + name_length), name);
    assert.equal(view.getUint32(record + 16, true), crc32(bytes));
    const local = view.getUint32(record + 42, true);
    assert.equal(view.getUint32(local, true), 0x04034b50);
    const data = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    assert.ok(Buffer.from(whole.subarray(data, data + bytes.length)).equals(bytes));
    record += 46 + name_length;
  }
});
