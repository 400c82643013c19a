// The page: opens a pair, lists, filters, sorts, plays and extracts its
// entries, takes edits, and saves a new pair. What it knows of the archive
// comes from the core (core.js); the page reads and writes the user's files.

import { load_core } from './core.js';
import { draw_rows } from './table.js';
import { make_zip } from './zip.js';
import { make_save } from './save.js';

const WINDOWS = /Windows/i.test(navigator.userAgent);
const TYPE_BYTES = 16;
const TYPE_SPAN = 4 << 20;
const TYPE_GAP = 64 << 10;
const MEDIA_TYPES = { wav: 'audio/wav', ogg: 'audio/ogg', flac: 'audio/flac', mp3: 'audio/mpeg' };
const SORT_KEYS = ['id', 'name', 'start', 'size', 'type', 'problem'];

const page = {
  status: document.getElementById('status'),
  count: document.getElementById('count'),
  filter: document.getElementById('filter'),
  viewport: document.getElementById('viewport'),
  spacer: document.getElementById('spacer'),
  rows: document.getElementById('rows'),
  player: document.getElementById('player'),
  added: document.getElementById('added'),
  damage: document.getElementById('damage'),
};

const state = {
  core: null,
  data: null,
  records: [],
  shown: [],
  sort: { key: 'index', up: true },
  edits: { replaced: new Map(), deleted: new Set(), added: new Map() },
  history: [],
  playing: null,
};

function say(text) {
  page.status.textContent = text;
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function text_of(bytes) {
  return new TextDecoder().decode(bytes);
}

function last_part(bytes) {
  const name = text_of(bytes);
  return name.slice(name.lastIndexOf('/') + 1);
}

// What became of a record: replaced, deleted, or nothing.
function edit_of(which) {
  if (state.edits.deleted.has(which)) {
    return 'deleted';
  }
  return state.edits.replaced.has(which) ? 'replaced' : '';
}

function redraw() {
  want_types(draw_rows(page.viewport, page.rows, page.spacer, state.records, state.shown, edit_of));
}

// The records the filter picks, in the order the table is sorted by.
function refresh() {
  const pattern = page.filter.value;
  let shown = state.records.map((record) => record.index);
  if (pattern !== '' && state.core) {
    const { flags } = state.core.filter(pattern, state.records.length);
    shown = shown.filter((which) => flags[which] === 1);
  }
  const { key, up } = state.sort;
  if (key !== 'index') {
    shown.sort((a, b) => {
      const left = state.records[a][key];
      const right = state.records[b][key];
      const order = left < right ? -1 : left > right ? 1 : a - b;
      return up ? order : -order;
    });
  }
  state.shown = shown;
  page.count.textContent = String(shown.length);
  redraw();
  draw_edits();
}

function draw_edits() {
  const items = [];
  for (const [name] of state.edits.added) {
    const item = document.createElement('li');
    item.textContent = 'added: ' + name;
    items.push(item);
  }
  page.added.replaceChildren(...items);
  document.getElementById('undo').disabled = state.history.length === 0;
  document.getElementById('save').disabled = !state.core || !state.data;
}

// Each record's type, from its first bytes, read when it is first wanted: for
// the rows in view, and for every record when the table is sorted by type.
// A read of a slice of a File costs about a millisecond whatever its size, so
// the starts of records close together are read as one span; the data file
// is never read whole for it unless every type is wanted.
const types = { queue: [], reading: false, every: false };

function want_types(which_list) {
  const wanted = which_list.filter((which) => state.records[which].type === '');
  if (wanted.length === 0) {
    return;
  }
  types.queue.push(...wanted);
  if (!types.reading) {
    read_types().catch((error) => say(String(error)));
  }
}

// The next span of the queue: the records, in order of their starts, whose
// first bytes lie close enough together to be read at once.
function next_span(order, at) {
  let last = at;
  while (last + 1 < order.length && order[last + 1].start - order[last].start <= TYPE_GAP &&
         order[last + 1].start - order[at].start < TYPE_SPAN) {
    last += 1;
  }
  return last;
}

// Reads the types of the queue, a span at a time, for whichever pair is open:
// a pair opened meanwhile empties the queue, and what was read for the pair
// before it is dropped.
async function read_types() {
  types.reading = true;
  try {
    await read_queued_types();
  } finally {
    types.reading = false;
  }
  if (types.every) {
    types.every = false;
    say('The type of every entry is read.');
  }
  refresh();
}

async function read_queued_types() {
  while (types.queue.length > 0) {
    const data = state.data;
    const order = [...new Set(types.queue)].map((which) => state.records[which])
      .filter((record) => record.type === '').sort((a, b) => a.start - b.start);
    types.queue = [];
    for (let at = 0; at < order.length;) {
      const last = next_span(order, at);
      const first = order[at].start;
      const end = Math.min(order[last].start + TYPE_BYTES, data.size);
      const bytes = new Uint8Array(await data.slice(first, end).arrayBuffer());
      if (data !== state.data) {
        break;
      }
      for (const record of order.slice(at, last + 1)) {
        const from = record.start - first;
        const count = Math.min(TYPE_BYTES, record.size, data.size - record.start);
        record.type = state.core.sound_type(bytes.subarray(from, from + count));
      }
      at = last + 1;
    }
  }
}

// Records with no bytes to read are of no type; the others are read later.
function untyped(records, data) {
  for (const record of records) {
    record.type = record.size > 0 && record.start < data.size ? '' : 'unknown';
  }
}

async function open_pair(index_file, data_file) {
  say('Opening ' + index_file.name + '…');
  const index = new Uint8Array(await index_file.arrayBuffer());
  const { records, damage } = state.core.open(index, data_file.size);
  untyped(records, data_file);
  types.queue = [];
  state.data = data_file;
  state.records = records;
  state.edits = { replaced: new Map(), deleted: new Set(), added: new Map() };
  state.history = [];
  page.damage.textContent = damage;
  page.damage.hidden = damage === '';
  say(records.length + ' entries, ' + data_file.size + ' bytes of data.');
  refresh();
}

// The files of a drop: those given, and those in the folders given.
async function dropped_files(transfer) {
  const entries = [...transfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry())
    .filter(Boolean);
  if (entries.length === 0) {
    return [...transfer.files];
  }
  const files = [];
  async function visit(entry, path) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      files.push({ file, path: path + entry.name });
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) {
        break;
      }
      for (const inner of batch) {
        await visit(inner, path + entry.name + '/');
      }
    }
  }
  for (const entry of entries) {
    await visit(entry, '');
  }
  return files;
}

function pair_in(files) {
  const named = (name) => files.find((file) => (file.file || file).name.toLowerCase() === name);
  const index = named('soundgc.fat');
  const data = named('soundgc.big');
  return index && data ? [index.file || index, data.file || data] : null;
}

async function take_files(files) {
  const pair = pair_in(files);
  if (pair) {
    await open_pair(pair[0], pair[1]);
    return;
  }
  if (!state.data) {
    say('Open soundgc.fat and soundgc.big together: both are needed.');
    return;
  }
  add_files(files.map((file) => (file.file ? file : { file, path: file.webkitRelativePath || file.name })));
}

// Edits. Each is undone by the history's last step.

function replace(which, file) {
  const record = state.records[which];
  const taker = state.core.record_of_file(record.stored, WINDOWS);
  if (taker < 0) {
    say(record.name + ': cannot be replaced here: ' + (record.problem || 'no file for it'));
    return;
  }
  state.history.push({ kind: 'replace', record: taker, before: state.edits.replaced.get(taker) });
  state.edits.replaced.set(taker, file);
  say(state.records[taker].name + ': replaced by ' + file.name + '.');
  refresh();
}

function remove(which) {
  if (state.edits.deleted.has(which)) {
    return;
  }
  state.history.push({ kind: 'delete', record: which });
  state.edits.deleted.add(which);
  say(state.records[which].name + ': deleted.');
  refresh();
}

function add_files(files) {
  const refused = [];
  for (const { file, path } of files) {
    const name = path.replace(/\\/g, '/');
    if (!state.core.storable(name, WINDOWS)) {
      refused.push(name);
      continue;
    }
    const taker = state.core.record_of_file(new TextEncoder().encode(name), WINDOWS);
    if (taker >= 0) {
      state.history.push({ kind: 'replace', record: taker, before: state.edits.replaced.get(taker) });
      state.edits.replaced.set(taker, file);
      continue;
    }
    state.history.push({ kind: 'add', name, before: state.edits.added.get(name) });
    state.edits.added.set(name, file);
  }
  say(refused.length > 0 ? 'Not added, names that cannot be stored: ' + refused.join(', ')
                         : files.length + ' file(s) taken.');
  refresh();
}

function undo() {
  const step = state.history.pop();
  if (!step) {
    return;
  }
  const restore = (map, key, before) => (before ? map.set(key, before) : map.delete(key));
  if (step.kind === 'replace') {
    restore(state.edits.replaced, step.record, step.before);
  } else if (step.kind === 'delete') {
    state.edits.deleted.delete(step.record);
  } else {
    restore(state.edits.added, step.name, step.before);
  }
  say('Undone.');
  refresh();
}

// Playing and extracting.

function bytes_of(which) {
  const record = state.records[which];
  const replaced = state.edits.replaced.get(which);
  return replaced || state.data.slice(record.start, record.start + record.size,
                                      MEDIA_TYPES[record.type] || 'application/octet-stream');
}

function play(which) {
  if (state.playing) {
    URL.revokeObjectURL(state.playing);
  }
  state.playing = URL.createObjectURL(bytes_of(which));
  page.player.src = state.playing;
  page.player.play().catch(() => say('This browser cannot play ' + state.records[which].name + '.'));
}

function extract(which) {
  const record = state.records[which];
  if (!state.core.writable_here(which, WINDOWS)) {
    say(record.name + ': not written: ' + record.problem);
    return;
  }
  download(bytes_of(which), last_part(record.stored));
}

// The shown records that can be written here, the last of each name only,
// in index order; how many were refused.
function extractable_shown() {
  const last_of = new Map();
  let refused = 0;
  for (const which of [...state.shown].sort((a, b) => a - b)) {
    if (!state.core.writable_here(which, WINDOWS)) {
      refused += 1;
      continue;
    }
    last_of.set(text_of(state.records[which].stored), which);
  }
  return { picked: [...last_of.values()].sort((a, b) => a - b), refused };
}

async function extract_all() {
  const { picked, refused } = extractable_shown();
  const entries = picked.map((which) => ({ name: state.records[which].stored, blob: bytes_of(which) }));
  const zip = await make_zip(entries, (done, total) => say('Zipping ' + done + ' of ' + total + '…'));
  download(zip, 'soundgc.zip');
  say(picked.length + ' entries in soundgc.zip' +
      (refused > 0 ? ', ' + refused + ' with names not written here left out.' : '.'));
}

async function write_into(folder, parts, blob) {
  let at = folder;
  for (const part of parts.slice(0, -1)) {
    at = await at.getDirectoryHandle(part, { create: true });
  }
  const file = await at.getFileHandle(parts[parts.length - 1], { create: true });
  const writable = await file.createWritable();
  await writable.write(blob);
  await writable.close();
}

async function extract_into_folder() {
  const folder = await window.showDirectoryPicker({ mode: 'readwrite' });
  const { picked, refused } = extractable_shown();
  for (const which of picked) {
    await write_into(folder, text_of(state.records[which].stored).split('/'), bytes_of(which));
  }
  say(picked.length + ' entries written' + (refused > 0 ? ', ' + refused + ' refused.' : '.'));
}

async function save(into_folder) {
  say('Saving…');
  const made = await make_save(state.core, state.data, state.records, state.edits);
  if (made.error) {
    say('Not saved: ' + made.error);
    return;
  }
  const index = new Blob([made.index]);
  if (into_folder) {
    const folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    await write_into(folder, ['soundgc.big'], made.data);
    await write_into(folder, ['soundgc.fat'], index);
  } else {
    download(index, 'soundgc.fat');
    download(made.data, 'soundgc.big');
  }
  say('Saved: soundgc.fat (' + index.size + ' bytes) and soundgc.big (' + made.data.size + ' bytes).');
}

// Wiring.

function row_of(element) {
  const row = element.closest('[data-entry]');
  return row ? Number(row.dataset.entry) : -1;
}

function wire() {
  document.getElementById('open-files').addEventListener('change', (event) => {
    take_files([...event.target.files]).catch((error) => say(String(error)));
  });
  document.getElementById('add-files').addEventListener('change', (event) => {
    add_files([...event.target.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })));
    event.target.value = '';
  });
  page.filter.addEventListener('input', refresh);
  page.viewport.addEventListener('scroll', redraw);
  window.addEventListener('resize', redraw);
  document.getElementById('undo').addEventListener('click', undo);
  document.getElementById('save').addEventListener('click', () => save(false).catch((error) => say(String(error))));
  document.getElementById('extract-all').addEventListener('click', () => extract_all().catch((error) => say(String(error))));
  const folder_buttons = ['extract-folder', 'save-folder'];
  for (const id of folder_buttons) {
    document.getElementById(id).hidden = !window.showDirectoryPicker;
  }
  document.getElementById('extract-folder').addEventListener('click', () => extract_into_folder().catch((error) => say(String(error))));
  document.getElementById('save-folder').addEventListener('click', () => save(true).catch((error) => say(String(error))));
  for (const key of SORT_KEYS) {
    document.getElementById('sort-' + key).addEventListener('click', () => {
      state.sort = { key, up: state.sort.key === key ? !state.sort.up : true };
      if (key === 'type') {
        say('Reading the type of every entry…');
        types.every = true;
        want_types(state.records.map((record) => record.index));
      }
      refresh();
    });
  }
  page.rows.addEventListener('click', (event) => {
    const which = row_of(event.target);
    if (which < 0 || !(event.target instanceof HTMLButtonElement)) {
      return;
    }
    const kind = event.target.className;
    if (kind === 'play') { play(which); }
    if (kind === 'extract') { extract(which); }
    if (kind === 'delete') { remove(which); }
  });
  page.rows.addEventListener('change', (event) => {
    const which = row_of(event.target);
    if (which >= 0 && event.target.classList.contains('replace') && event.target.files.length > 0) {
      replace(which, event.target.files[0]);
    }
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const which = row_of(event.target);
    if (which >= 0 && event.dataTransfer.files.length === 1 && !pair_in([...event.dataTransfer.files])) {
      replace(which, event.dataTransfer.files[0]);
      return;
    }
    dropped_files(event.dataTransfer).then(take_files).catch((error) => say(String(error)));
  });
}

async function start() {
  const text = document.getElementById('core-module').textContent.trim();
  const module_bytes = Uint8Array.from(atob(text), (char) => char.charCodeAt(0));
  state.core = await load_core(module_bytes);
  wire();
  say('Open or drop soundgc.fat and soundgc.big (or the folder that holds them).');
  draw_edits();
}

start().catch((error) => say('The page could not start: ' + error));
