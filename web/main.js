// The page: opens a pair, lists, filters, sorts, plays and extracts its
// entries, takes edits, and saves a new pair. What it knows of the archive
// comes from the core (core.js); the page reads and writes the user's files.

import { load_core } from './core.js';
import { draw_rows, focus_row, key_move, scroll_to } from './table.js';
import { make_zip } from './zip.js';
import { make_save } from './save.js';
import { mark_untyped, new_type_queue, queue_types, read_queued_types } from './types.js';
import { delete_record, edit_of, new_edits, replace_record, take_file, undo_edit, unsaved } from './edits.js';
import { capture_drop, picked_files, read_drop } from './drop.js';
import { can_pick_folders, pick_folder, write_file } from './folder.js';
import { extraction_of, left_out_text, text_of } from './extract.js';

const WINDOWS = /Windows/i.test(navigator.userAgent);
const HERE = WINDOWS ? 'windows' : 'posix';
const MEDIA_TYPES = { wav: 'audio/wav', ogg: 'audio/ogg', flac: 'audio/flac', mp3: 'audio/mpeg' };
const SORT_KEYS = ['id', 'name', 'start', 'size', 'type', 'problem'];
const NOT_UTF8_HERE = 'a name that is not UTF-8, which a browser cannot write as it is';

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
  damaged: false,
  records: [],
  shown: [],
  sort: { key: 'index', up: true },
  edits: new_edits(),
  types: new_type_queue(),
  playing: null,
};

function say(text) {
  page.status.textContent = text;
}

// "1 entry", "2 entries".
function counted(count, one, more) {
  return count + ' ' + (count === 1 ? one : more);
}

// Runs an action of the user's, saying what went wrong, if anything, in
// words: a picker the user closed is no error.
function guarded(action) {
  return (...given) => {
    Promise.resolve().then(() => action(...given)).catch((error) => {
      say(error && error.name === 'AbortError' ? 'Cancelled: nothing was written.'
                                               : 'Failed: ' + (error && error.message || error));
    });
  };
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

function last_part(bytes) {
  const name = text_of(bytes);
  return name.slice(name.lastIndexOf('/') + 1);
}

function redraw() {
  const drawn = draw_rows(page.viewport, page.rows, page.spacer, state.records, state.shown,
                          (which) => edit_of(state.edits, which));
  want_types(drawn);
}

// The records the filter picks, in the order the table is sorted by.
function refresh() {
  const pattern = page.filter.value;
  let shown = state.records.map((record) => record.index);
  if (pattern !== '' && state.data) {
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
  for (const name of SORT_KEYS) {
    document.getElementById('sort-' + name).setAttribute('aria-sort', name !== key ? 'none'
      : up ? 'ascending' : 'descending');
  }
  state.shown = shown;
  page.count.textContent = String(shown.length);
  document.getElementById('table').setAttribute('aria-rowcount', String(shown.length + 1));
  redraw();
  draw_edits();
}

// The list of added files, and which controls can be used now.
function draw_edits() {
  const items = document.createDocumentFragment();
  for (const [name] of state.edits.added) {
    const item = document.createElement('li');
    item.textContent = 'added: ' + name;
    items.append(item);
  }
  page.added.replaceChildren(items);
  const open = state.data !== null;
  document.getElementById('undo').disabled = state.edits.history.length === 0;
  for (const id of ['save', 'save-folder']) {
    document.getElementById(id).disabled = !open || state.damaged;
  }
  for (const id of ['extract-all', 'extract-folder', 'add-files']) {
    document.getElementById(id).disabled = !open;
  }
}

// Types, for the rows in view and, when sorted by type, for all.

// Has the types of which_list read, where they are not yet; whether any
// read is still to come.
function want_types(which_list) {
  const queue = state.types;
  if (state.data && queue_types(queue, state.records, which_list) && !queue.reading) {
    read_types(queue).catch((error) => say('Types not read: ' + error.message));
  }
  return queue.reading;
}

async function read_types(queue) {
  queue.reading = true;
  try {
    await read_queued_types(queue, state.core, state.records, state.data);
  } finally {
    queue.reading = false;
  }
  if (queue.closed) {
    return;
  }
  if (queue.every) {
    queue.every = false;
    say('The type of every entry is read.');
  }
  refresh();
}

// Opening.

// The banner of a damaged index: what is wrong, what is missing, and why
// saving is off.
function damage_text(damage, count) {
  return damage + ' after record ' + count + ': the entries after record ' + count +
         ' are missing, so saving is off (a saved pair would lose them; archive_pack ' +
         'refuses this pair too).';
}

async function open_pair(index_file, data_file) {
  if (unsaved(state.edits) &&
      !window.confirm('Open ' + index_file.name + ' and ' + data_file.name +
                      '? The edits not saved yet would be lost.')) {
    say('Not opened: the edits are kept.');
    return;
  }
  say('Opening ' + index_file.name + '…');
  const index = new Uint8Array(await index_file.arrayBuffer());
  const { records, damage, damaged } = state.core.open(index, data_file.size);
  mark_untyped(records, data_file);
  state.types.closed = true;
  state.types = new_type_queue();
  state.data = data_file;
  state.damaged = damaged;
  state.records = records;
  state.edits = new_edits();
  page.damage.textContent = damaged ? damage_text(damage, records.length) : damage;
  page.damage.hidden = damage === '';
  say(counted(records.length, 'entry', 'entries') + ', ' + data_file.size + ' bytes of data.');
  refresh();
}

// The pair among files: those named as the tools name them, in any case, or
// else the one file of each of their endings ("soundgc (1).fat" and
// "soundgc (1).big", as a browser names a second download).
function pair_in(files) {
  const named = (wanted) => files.filter(({ file }) => file.name.toLowerCase() === wanted);
  const names = pair_names();
  let index = named(names.index_name);
  let data = named(names.data_name);
  if (index.length === 0 || data.length === 0) {
    const ends = (wanted) => files.filter(({ file }) => file.name.toLowerCase().endsWith(wanted));
    index = ends(names.index_ending);
    data = ends(names.data_ending);
    if (index.length !== 1 || data.length !== 1) {
      return null;
    }
  }
  return [index[0].file, data[0].file];
}

// The pair's names and endings, as the core gives them.
function pair_names() {
  const { index_name, data_name } = state.core;
  return { index_name, data_name, stem: index_name.slice(0, index_name.lastIndexOf('.')),
           index_ending: index_name.slice(index_name.lastIndexOf('.')),
           data_ending: data_name.slice(data_name.lastIndexOf('.')) };
}

function pick_both() {
  const names = pair_names();
  return 'Pick both files of the pair: ' + names.index_name + ' and ' + names.data_name +
         ' (under any name ending in ' + names.index_ending + ' and ' + names.data_ending + ').';
}

// Open always opens: files that are no pair are not added.
async function open_files(files) {
  const pair = pair_in(files);
  if (!pair) {
    say(pick_both());
    return;
  }
  await open_pair(pair[0], pair[1]);
}

// A drop opens the pair it holds; with a pair open, other files are added.
async function take_drop(captured) {
  const { files, unread } = await read_drop(captured);
  const pair = pair_in(files);
  if (pair) {
    await open_pair(pair[0], pair[1]);
    return;
  }
  if (unread.length > 0) {
    say('This browser does not let a page opened from disk read a dropped folder (' +
        unread.join(', ') + '): use Open' + (state.data ? ' or Add files' : '') +
        ', or Open a folder.');
    return;
  }
  if (!state.data) {
    say(pick_both());
    return;
  }
  add_files(files);
}

// Edits.

function replace(which, file) {
  const record = state.records[which];
  const taker = state.core.record_of_file(state.core.stored_name(which), WINDOWS);
  if (taker < 0) {
    say(record.name + ': cannot be replaced here: ' + (record.problem || 'no file for it'));
    return;
  }
  if (state.edits.deleted.has(taker)) {
    say(state.records[taker].name + ': deleted; undo the deletion to replace it.');
    return;
  }
  replace_record(state.edits, taker, file);
  say(state.records[taker].name + ': replaced by ' + file.name + '.');
  refresh();
}

function remove(which) {
  if (delete_record(state.edits, which)) {
    say(state.records[which].name + ': deleted.');
    refresh();
  }
}

function add_files(files) {
  const refused = [];
  let taken = 0;
  for (const { file, path } of files) {
    const name = path.replace(/\\/g, '/');
    const why = state.core.add_refusal(name, WINDOWS);
    if (why !== '') {
      refused.push({ name, why });
      continue;
    }
    take_file(state.edits, name, file, state.core.record_of_file(name, WINDOWS));
    taken += 1;
  }
  const took = counted(taken, 'file', 'files') + ' taken';
  say(refused.length > 0 ? took + '; not added, ' + left_out_text(refused) + '.' : took + '.');
  refresh();
}

function undo() {
  if (undo_edit(state.edits)) {
    say('Undone.');
    refresh();
  }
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
  const why = state.core.refusal(which, HERE);
  if (why !== '') {
    say(state.records[which].name + ': not written: ' + why);
    return;
  }
  download(bytes_of(which), last_part(state.core.stored_name(which)));
}

function with_left_out(text, left_out) {
  return left_out.length > 0 ? text + '; ' + left_out_text(left_out) + '.' : text + '.';
}

async function extract_all() {
  if (state.shown.length === 0) {
    say('Nothing to extract: no entry is shown.');
    return;
  }
  const { picked, left_out } = extraction_of(state.core, state.records, state.shown, 'zip');
  const entries = picked.map((which) => {
    const name = state.core.stored_name(which);
    return { name, blob: bytes_of(which), utf8: state.core.is_utf8(name) };
  });
  const zip = await make_zip(entries, (done, total) => say('Zipping ' + done + ' of ' + total + '…'));
  const zip_name = pair_names().stem + '.zip';
  download(zip, zip_name);
  say(with_left_out(counted(picked.length, 'entry', 'entries') + ' in ' + zip_name, left_out));
}

// Writes the shown entries into a folder: one the browser refuses to write
// is left out, and the others are still written. A browser names files by
// text, so a name that is not UTF-8 could only be written changed: it is
// left out (the zip keeps its bytes).
async function extract_into_folder() {
  if (state.shown.length === 0) {
    say('Nothing to extract: no entry is shown.');
    return;
  }
  const folder = await pick_folder();
  const { picked, left_out } = extraction_of(state.core, state.records, state.shown, HERE);
  let written = 0;
  for (const which of picked) {
    const name = state.core.stored_name(which);
    if (!state.core.is_utf8(name)) {
      left_out.push({ name: state.records[which].name, why: NOT_UTF8_HERE });
      continue;
    }
    try {
      await write_file(folder, text_of(name).split('/'), bytes_of(which));
      written += 1;
    } catch (error) {
      left_out.push({ name: state.records[which].name,
                      why: 'the browser would not write it (' + error.message + ')' });
    }
    if (written % 100 === 0) {
      say('Written ' + written + ' of ' + picked.length + '…');
    }
  }
  say(with_left_out(counted(written, 'entry', 'entries') + ' written', left_out));
}

// Saves the pair: as two downloads, or into a folder, the data file first
// and the index last, so that a save stopped half-way never leaves a new
// index beside an old data file. A damaged index is never saved.
async function save(into_folder) {
  if (!state.data || state.damaged) {
    return;
  }
  // The folder is asked for first: a browser shows its picker only while
  // the click that asked for it is recent.
  const folder = into_folder ? await pick_folder() : null;
  say('Saving…');
  const made = await make_save(state.core, state.data, state.records, state.edits);
  if (made.error) {
    say('Not saved: ' + made.error);
    return;
  }
  const index = new Blob([made.index]);
  if (folder) {
    await write_file(folder, [state.core.data_name], made.data);
    await write_file(folder, [state.core.index_name], index);
  } else {
    download(index, state.core.index_name);
    download(made.data, state.core.data_name);
  }
  state.edits.unsaved = false;
  say('Saved: ' + state.core.index_name + ' (' + index.size + ' bytes) and ' +
      state.core.data_name + ' (' + made.data.size + ' bytes)' + (folder ? ' into the folder.' : '.'));
}

// Wiring.

function row_of(element) {
  const row = element.closest('[data-entry]');
  return row ? Number(row.dataset.entry) : -1;
}

function on_row_click(event) {
  const which = row_of(event.target);
  if (which < 0 || !(event.target instanceof HTMLButtonElement)) {
    return;
  }
  const kind = event.target.className;
  if (kind === 'play') { play(which); }
  if (kind === 'extract') { extract(which); }
  if (kind === 'delete') { remove(which); }
}

function on_row_key(event) {
  const move = key_move(event, state.shown.length);
  if (move) {
    event.preventDefault();
    scroll_to(page.viewport, move.position);
    redraw();
    focus_row(page.rows, move.position, move.kind);
  }
}

// One file dropped on a row replaces its entry; anything else is a drop on
// the page.
function on_drop(event) {
  event.preventDefault();
  const which = row_of(event.target);
  const captured = capture_drop(event.dataTransfer);
  const lone = captured.length === 1 ? captured[0] : null;
  if (which >= 0 && lone && lone.file && !(lone.entry && lone.entry.isDirectory)) {
    replace(which, lone.file);
    return;
  }
  guarded(take_drop)(captured);
}

function on_sort(key) {
  state.sort = { key, up: state.sort.key === key ? !state.sort.up : true };
  if (key === 'type') {
    const reading = want_types(state.shown);
    state.types.every = reading;
    say(reading ? 'Reading the type of every entry…' : 'The type of every entry is read.');
  }
  refresh();
}

function wire() {
  const on = (id, kind, handler) => document.getElementById(id).addEventListener(kind, handler);
  on('open-files', 'change', guarded(async (event) => {
    await open_files(picked_files(event.target));
    event.target.value = '';
  }));
  on('open-folder', 'change', guarded(async (event) => {
    await open_files(picked_files(event.target));
    event.target.value = '';
  }));
  on('add-files', 'change', (event) => {
    add_files(picked_files(event.target));
    event.target.value = '';
  });
  page.filter.addEventListener('input', refresh);
  page.viewport.addEventListener('scroll', redraw);
  window.addEventListener('resize', redraw);
  on('undo', 'click', undo);
  on('save', 'click', guarded(() => save(false)));
  on('save-folder', 'click', guarded(() => save(true)));
  on('extract-all', 'click', guarded(extract_all));
  on('extract-folder', 'click', guarded(extract_into_folder));
  for (const id of ['extract-folder', 'save-folder']) {
    document.getElementById(id).hidden = !can_pick_folders();
  }
  for (const key of SORT_KEYS) {
    on('sort-' + key, 'click', () => on_sort(key));
  }
  page.rows.addEventListener('click', on_row_click);
  page.rows.addEventListener('keydown', on_row_key);
  page.rows.addEventListener('change', (event) => {
    const which = row_of(event.target);
    if (which >= 0 && event.target.classList.contains('replace') && event.target.files.length > 0) {
      replace(which, event.target.files[0]);
    }
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', on_drop);
}

async function start() {
  const text = document.getElementById('core-module').textContent.trim();
  const module_bytes = Uint8Array.from(atob(text), (char) => char.charCodeAt(0));
  state.core = await load_core(module_bytes);
  wire();
  say('Open or drop ' + state.core.index_name + ' and ' + state.core.data_name +
      ' (or the folder that holds them).');
  refresh();
}

start().catch((error) => say('The page could not start: ' + error));
