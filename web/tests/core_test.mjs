// The C interface of the page's module, through the page's own loader, under
// Node: records read and checked, names shown, types, the matcher, the
// names a file may be added under, and the plan of a save, piece by piece.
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
  assert.equal(core.writable_here(2, false), true);
  assert.equal(core.writable_here(2, true), false);
  assert.equal(core.writable_here(1, false), false);
});

test('a damaged index keeps the records before the damage', () => {
  const whole = index_of([[1, 0, 1, 0, 'a'], [2, 1, 1, 0, 'b']]);
  assert.equal(core.open(whole.subarray(0, whole.length - 3), 2).damage,
               'unexpected end of soundgc.fat');
  assert.equal(core.open(whole.subarray(0, whole.length - 3), 2).records.length, 1);
  const long = index_of([[1, 0, 1, 0, 'a', 300]]);
  assert.equal(core.open(long, 1).damage, 'name too long in soundgc.fat');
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
});

test('names a file may be added under, and whose file a name is', () => {
  core.open(index_of([[1, 0, 1, 0, './sfx//a.wav'], [2, 0, 1, 0, 'sfx/a.wav'],
                      [3, 0, 1, 0, 'aux.wav']]), 1);
  assert.equal(core.record_of_file(encode('sfx/a.wav'), false), 1);
  assert.equal(core.record_of_file(encode('aux.wav'), false), 2);
  assert.equal(core.record_of_file(encode('aux.wav'), true), -1);
  for (const [name, storable] of [['a.wav', true], ['sfx/new.wav', true], ['', false],
                                  ['../x', false], ['/x', false], ['a//b', false],
                                  ['x'.repeat(256), false]]) {
    assert.equal(core.storable(name, false), storable, name);
  }
  assert.equal(core.storable('nul.txt', true), false);
  assert.equal(core.storable('nul.txt', false), true);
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
