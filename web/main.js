// The page: opens a pair, lists, filters, sorts, plays and extracts its
// entries, takes edits, and saves a new pair. What it knows of the archive
// comes from the core (core.js); the page reads and writes the user's files.

import { load_core } from './core.js';
import { draw_rows, focus_row, key_move, playable, scroll_to } from './table.js';
import { crc32s_of_ranges, turns, zip_writer } from './zip.js';
import { make_save } from './save.js';
import { mark_untyped, new_type_queue, queue_types, read_file_sound, read_queued_types } from './sounds.js';
import { begin_batch, copy_edits, delete_record, edit_of, end_batch, new_edits, redo_edit, replace_record, take_file, undelete_record, undo_edit, unsaved } from './edits.js';
import { draw_waveform, forget_waveforms, load_waveform, place_of_click } from './waveform.js';
import { capture_drop, picked_files, read_drop } from './drop.js';
import { can_pick_folders, pick_folder, write_file } from './folder.js';
import { extraction_of, left_out_text, text_of } from './extract.js';

const WINDOWS = /Windows/i.test(navigator.userAgent);
const HERE = WINDOWS ? 'windows' : 'posix';
const MEDIA_TYPES = { wav: 'audio/wav', ogg: 'audio/ogg', opus: 'audio/ogg', flac: 'audio/flac',
                      mp3: 'audio/mpeg' };
const SORT_KEYS = ['id', 'name', 'start', 'size', 'type', 'duration', 'rate', 'channels', 'problem'];
// The keys whose values are read from the entries' bytes: sorting by one
// reads them for every entry first.
const READ_KEYS = new Set(['type', 'duration', 'rate', 'channels']);
const SEARCH_PAUSE_MS = 150;
const WAVEFORM_COLUMNS = 600;
const NOT_UTF8_HERE = 'a name that is not UTF-8, which a browser cannot write as it is';
const SLASH = 0x2f;
// A file name that any folder may hold, to ask whether a folder may.
const ANY_FILE = new Uint8Array([0x6e, 0x2e, 0x77, 0x61, 0x76]); // n.wav
const NAMED_CUT = 8;
const CHECKS_AT_ONCE = 256;
const ZIP_BATCH = 8 << 20;
// The most bytes of entries a zip copies from what it read: the browser
// keeps a zip's copied bytes in memory, and a zip of 1 GiB made of them
// could not be read (nor downloaded) in Chromium. Past these, an entry is a
// slice of the data file, read again when the download is written.
const ZIP_COPIED_BYTES = 256 << 20;
const DATA_CHANGED = ' changed on disk since it was opened: open the pair again.';
const FILE_CHANGED = ' changed on disk since it was picked: pick it again.';
const SAVE_UNDER_WAY = 'Not opened: a save is under way.';
const DOWNLOADS_TOGETHER = 'two downloads, which belong together: move both into the ' +
                           'pair\'s folder, or neither.';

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
  selected: document.getElementById('selected'),
  select_shown: document.getElementById('select-shown'),
  add_unmatched: document.getElementById('add-unmatched'),
  add_into: document.getElementById('add-into'),
  waveform: document.getElementById('waveform'),
  progress: document.getElementById('save-progress'),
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
  selected: new Set(),
  file_sounds: new WeakMap(), // a file that replaced an entry -> { type, facts }
  unmatched: [],              // the files of the last folder of replacements that named no entry
  focused_row: -1,            // the row last in focus, whose folder Add files adds into
  saving: false,              // a save runs: another is not begun until it ends
  search_timer: 0,
  searched: null, // the last search: its text, the records it was of, its flags
  playing: { which: -1, url: null, key: '', peaks: null },
};

function say(text) {
  page.status.textContent = text;
  page.add_unmatched.hidden = true;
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
      page.progress.hidden = true;
      say(error && error.name === 'AbortError' ? 'Cancelled: nothing was written.'
                                               : 'Failed: ' + (error && error.message || error));
    });
  };
}

// The line saying which of files (those an action reads) can no longer be
// read, or '' when all can. A browser reads a file from disk at each use, and
// refuses one changed there since it was given (as a save into the pair's own
// folder changes the pair): such a file is never handed on as if read.
// Many files are asked at once: a folder of replacements may hold thousands.
async function unreadable(files) {
  const readable = (file) => file.slice(0, 1).arrayBuffer().then(() => true, () => false);
  for (let at = 0; at < files.length; at += CHECKS_AT_ONCE) {
    const some = files.slice(at, at + CHECKS_AT_ONCE);
    const first = (await Promise.all(some.map(readable))).indexOf(false);
    if (first >= 0) {
      return some[first].name + (some[first] === state.data ? DATA_CHANGED : FILE_CHANGED);
    }
  }
  return '';
}

// The files the bytes of the records of which_list are read from.
function sources_of(which_list) {
  const files = new Set([state.data]);
  for (const which of which_list) {
    const replaced = state.edits.replaced.get(which);
    if (replaced) {
      files.add(replaced);
    }
  }
  return [...files];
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

// What a row shows of its record: the size, type and facts of the file that
// replaced it, where one did, and the row's state.
function view_of(which, position) {
  const record = state.records[which];
  const edit = edit_of(state.edits, which);
  const file = state.edits.replaced.get(which);
  const playing = state.playing.which === which && !page.player.paused;
  const view = { position, edit, selected: state.selected.has(which), playing, title: '',
                 size: record.size, type: record.type, duration: record.duration,
                 duration_text: record.duration_text, rate: record.rate, channels: record.channels };
  if (file) {
    const sound = state.file_sounds.get(file);
    const facts = sound && sound.facts;
    Object.assign(view, {
      size: file.size, type: sound ? sound.type : '', duration: facts ? facts.duration : -1,
      duration_text: facts ? facts.duration_text : '', rate: facts ? facts.rate : 0,
      channels: facts ? facts.channels : 0,
      title: record.name + ': replaced by ' + file.name + ' (' + file.size + ' bytes)',
    });
  }
  return view;
}

function redraw() {
  const drawn = draw_rows(page.viewport, page.rows, page.spacer, state.records, state.shown, view_of);
  want_types(drawn);
}

// The flags of the records the search box's text finds: searched again
// only when the text or the pair changes, not at every redraw of the table.
function search_flags(text) {
  const last = state.searched;
  if (!last || last.text !== text || last.records !== state.records) {
    state.searched = { text, records: state.records,
                       flags: state.core.search(text, state.records.length).flags };
  }
  return state.searched.flags;
}

// The records the search box finds, in the order the table is sorted by.
function refresh() {
  const text = page.filter.value;
  let shown = state.records.map((record) => record.index);
  if (text !== '' && state.data) {
    const flags = search_flags(text);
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

// Searches once typing pauses: one search of 200,000 names is quick, one a
// keystroke is not.
function search_soon() {
  clearTimeout(state.search_timer);
  state.search_timer = setTimeout(refresh, SEARCH_PAUSE_MS);
}

// How many rows are selected, and whether all those shown are.
function draw_selection() {
  const count = state.selected.size;
  page.selected.textContent = count + ' selected';
  let shown_selected = 0;
  for (const which of state.shown) {
    shown_selected += state.selected.has(which) ? 1 : 0;
  }
  page.select_shown.checked = shown_selected > 0 && shown_selected === state.shown.length;
  page.select_shown.indeterminate = shown_selected > 0 && shown_selected < state.shown.length;
  for (const id of ['delete-selected', 'extract-selected']) {
    document.getElementById(id).disabled = count === 0;
  }
}

// The list of added files, and which controls can be used now.
function draw_edits() {
  const items = document.createDocumentFragment();
  for (const { name } of state.edits.added.values()) {
    const item = document.createElement('li');
    item.textContent = 'added: ' + state.core.shown_text(name);
    items.append(item);
  }
  page.added.replaceChildren(items);
  const open = state.data !== null;
  document.getElementById('undo').disabled = state.edits.history.length === 0;
  document.getElementById('redo').disabled = state.edits.future.length === 0;
  for (const id of ['save', 'save-folder']) {
    document.getElementById(id).disabled = !open || state.damaged;
  }
  for (const id of ['extract-all', 'extract-folder', 'zip-file', 'add-files', 'replace-folder', 'select-shown']) {
    document.getElementById(id).disabled = !open;
  }
  draw_selection();
  draw_add_into();
}

// Types and facts, for the rows in view and, when sorted by one, for all.

// Has the types of which_list read, where they are not yet; whether any
// read is still to come.
function want_types(which_list) {
  const queue = state.types;
  if (state.data && queue_types(queue, state.records, which_list) && !queue.reading) {
    read_types(queue).catch(async (error) => {
      say(await unreadable([state.data]) || 'Types not read: ' + error.message);
    });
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

// A save under way plans and reads against the pair that is open (the
// core holds one index): no other is opened until it ends.
async function open_pair(index_file, data_file) {
  if (state.saving) {
    say(SAVE_UNDER_WAY);
    return;
  }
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
  stop_playing();
  forget_waveforms();
  state.types.closed = true;
  state.types = new_type_queue();
  state.data = data_file;
  state.damaged = damaged;
  state.records = records;
  state.edits = new_edits();
  state.selected = new Set();
  state.unmatched = [];
  state.focused_row = -1;
  page.progress.hidden = true;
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

// A drop opens the pair it holds; with a pair open, a folder dropped on the
// table replaces the entries its files name, and other files are added.
async function take_drop(captured, on_table) {
  const folders = captured.some((item) => item.entry && item.entry.isDirectory);
  const { files, unread } = await read_drop(captured);
  const pair = pair_in(files);
  if (pair) {
    await open_pair(pair[0], pair[1]);
    return;
  }
  if (unread.length > 0) {
    say('This browser does not let a page opened from disk read a dropped folder (' +
        unread.join(', ') + '): use Open' + (state.data ? ', Add files or Replace from folder' : '') +
        ', or Open a folder.');
    return;
  }
  if (!state.data) {
    say(pick_both());
    return;
  }
  if (on_table && folders) {
    replace_from_folder(files);
    return;
  }
  add_files(files);
}

// Edits.

// Reads the type and facts of a file that replaces an entry, for its row.
function learn_file_sound(file) {
  if (state.file_sounds.has(file)) {
    return;
  }
  state.file_sounds.set(file, null);
  read_file_sound(state.core, file).then((sound) => {
    state.file_sounds.set(file, sound);
    redraw();
  }).catch(() => state.file_sounds.set(file, { type: 'unknown', facts: null }));
}

// The record a file of that stored name replaces, or why none: -1 with the
// reason, for a name no record takes, or whose record is deleted.
function record_replaced_by(name) {
  const taker = state.core.record_of_file(name, WINDOWS);
  return taker >= 0 && !state.edits.deleted.has(taker) ? taker : -1;
}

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
  learn_file_sound(file);
  say(state.records[taker].name + ': replaced by ' + file.name + '.');
  refresh();
}

// A path's bytes without its first part, the folder given: "voice/en/a.wav"
// is "en/a.wav".
function inside_folder(path) {
  const slash = path.indexOf(SLASH);
  return slash < 0 ? new Uint8Array(0) : path.subarray(slash + 1);
}

// Files given from a folder: each one whose place inside the folder (the
// folder's own name left out) names an entry replaces it, all in one step;
// the others are named, and added only if asked (Add them).
function replace_from_folder(files) {
  const unmatched = [];
  let replaced = 0;
  begin_batch(state.edits);
  for (const { file, path } of files) {
    const inside = inside_folder(state.core.slashed_path(path, WINDOWS));
    const taker = record_replaced_by(inside);
    if (taker < 0) {
      unmatched.push({ file, path: inside });
      continue;
    }
    replace_record(state.edits, taker, file);
    learn_file_sound(file);
    replaced += 1;
  }
  end_batch(state.edits);
  refresh();
  const done = counted(replaced, 'entry', 'entries') + ' replaced';
  if (unmatched.length === 0) {
    say(done + '.');
    return;
  }
  say(done + '; ' + counted(unmatched.length, 'file names', 'files name') + ' no entry, not added: ' +
      unmatched.slice(0, 12).map(({ path }) => state.core.shown_text(path)).join(', ') +
      (unmatched.length > 12 ? ' and ' + (unmatched.length - 12) + ' more' : '') + '.');
  state.unmatched = unmatched;
  page.add_unmatched.hidden = false;
}

function remove(which) {
  if (delete_record(state.edits, which)) {
    say(state.records[which].name + ': deleted.');
    refresh();
  }
}

// Undeletes a record: a file added under its file's name since replaces it.
function restore(which) {
  const keys = [...state.edits.added].filter(
    ([, added]) => state.core.record_of_file(added.name, WINDOWS) === which).map(([key]) => key);
  if (undelete_record(state.edits, which, keys)) {
    if (state.edits.replaced.has(which)) {
      learn_file_sound(state.edits.replaced.get(which));
    }
    say(state.records[which].name + ': undeleted.');
    refresh();
  }
}

// The folder Add files adds into: the one typed beside it, or else the
// folder of the row last in focus, unless that row is deleted now (no place
// to add into) or its folder is one nothing may be added into; empty for the
// top level. As bytes: a folder of the index
// keeps the bytes of its name, UTF-8 or not.
function folder_to_add_into() {
  let typed = state.core.slashed_path(page.add_into.value, WINDOWS);
  let [from, to] = [0, typed.length];
  while (from < to && typed[from] === SLASH) { from += 1; }
  while (to > from && typed[to - 1] === SLASH) { to -= 1; }
  typed = typed.subarray(from, to);
  const which = state.focused_row;
  if (typed.length > 0 || which < 0 || which >= state.records.length ||
      state.edits.deleted.has(which)) {
    return typed;
  }
  const name = state.core.stored_name(which);
  const folder = name.subarray(0, Math.max(name.lastIndexOf(SLASH), 0));
  // A folder no file may be added into (an unsafe one, "../") is never
  // offered: the top level is.
  const unsafe = folder.length > 0 && state.core.add_refusal(name_in(folder, ANY_FILE), WINDOWS) !== '';
  return unsafe ? new Uint8Array(0) : folder;
}

// The field says where Add files adds when nothing is typed in it.
function draw_add_into() {
  const folder = page.add_into.value === '' ? folder_to_add_into() : new Uint8Array(0);
  page.add_into.placeholder = 'into: ' + (folder.length === 0 ? 'top level'
                                                              : state.core.shown_text(folder) + '/');
}

// The stored name of a file added into a folder (both bytes).
function name_in(into, path) {
  if (into.length === 0) {
    return path;
  }
  const name = new Uint8Array(into.length + 1 + path.length);
  name.set(into);
  name[into.length] = SLASH;
  name.set(path, into.length + 1);
  return name;
}

// Adds files into a folder (bytes): each at its path, text as the browser
// gives it, or the bytes of a path inside a folder of replacements. One
// step of the history, however many files it takes.
function add_files(files, into = new Uint8Array(0)) {
  const refused = [];
  let taken = 0;
  begin_batch(state.edits);
  for (const { file, path } of files) {
    const inside = typeof path === 'string' ? state.core.slashed_path(path, WINDOWS) : path;
    const name = name_in(into, inside);
    const why = state.core.add_refusal(name, WINDOWS);
    if (why !== '') {
      refused.push({ name: state.core.shown_text(name), why });
      continue;
    }
    if (take_file(state.edits, name, file, state.core.record_of_file(name, WINDOWS)) === 'replaced') {
      learn_file_sound(file);
    }
    taken += 1;
  }
  end_batch(state.edits);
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

function redo() {
  if (redo_edit(state.edits)) {
    say('Redone.');
    refresh();
  }
}

function delete_selected() {
  begin_batch(state.edits);
  let deleted = 0;
  for (const which of [...state.selected].sort((a, b) => a - b)) {
    deleted += delete_record(state.edits, which) ? 1 : 0;
  }
  end_batch(state.edits);
  say(counted(deleted, 'entry', 'entries') + ' deleted.');
  refresh();
}

// Playing and extracting.

function bytes_of(which) {
  const record = state.records[which];
  const replaced = state.edits.replaced.get(which);
  return replaced || state.data.slice(record.start, record.start + record.size,
                                      MEDIA_TYPES[record.type] || 'application/octet-stream');
}

function stop_playing() {
  if (state.playing.url) {
    URL.revokeObjectURL(state.playing.url);
  }
  page.player.pause();
  page.player.removeAttribute('src');
  state.playing = { which: -1, url: null, key: '', peaks: null };
  draw_position();
}

function draw_position() {
  const { duration, currentTime } = page.player;
  draw_waveform(page.waveform, state.playing.peaks, duration > 0 ? currentTime / duration : 0);
}

// Plays an entry, or pauses or goes on with the one that plays.
function play(which) {
  if (state.playing.which === which) {
    if (page.player.paused) {
      page.player.play().catch(() => {}); // a refusal is told when the entry is first played
    } else {
      page.player.pause();
    }
    return;
  }
  stop_playing();
  const bytes = bytes_of(which);
  const key = which + ':' + (state.edits.replaced.has(which) ? state.edits.replaced.get(which).name
                                                             : 'original');
  state.playing = { which, url: URL.createObjectURL(bytes), key, peaks: null };
  page.player.src = state.playing.url;
  page.player.play().catch(async () => {
    say(await unreadable(sources_of([which])) ||
        'This browser cannot play ' + state.records[which].name + '.');
  });
  load_waveform(key, bytes, WAVEFORM_COLUMNS).then((found) => {
    if (state.playing.key === key) {
      state.playing.peaks = found;
      page.waveform.dataset.entry = String(which);
      draw_position();
    }
  });
}

// Follows the player: the row that plays, and the place on the waveform.
function follow_player() {
  redraw();
  const step = () => {
    draw_position();
    if (!page.player.paused) {
      requestAnimationFrame(step);
    }
  };
  step();
}

// Downloads one entry under its name's last part: never one named like the
// pair, whatever folder it is in, as the browser would save it beside it.
async function extract(which) {
  const why = state.core.download_refusal(which, WINDOWS);
  if (why !== '') {
    say(state.records[which].name + ': not written: ' + why);
    return;
  }
  const changed = await unreadable(sources_of([which]));
  if (changed !== '') {
    say(changed);
    return;
  }
  download(bytes_of(which), last_part(state.core.stored_name(which)));
}

function with_left_out(text, left_out) {
  return left_out.length > 0 ? text + '; ' + left_out_text(left_out) + '.' : text + '.';
}

// Adds the records of batch to zip, in order: the CRC-32s of those read from
// the data file from spans of it, and their bytes from the same read, so
// that a zip of many entries makes few reads and few parts.
async function zip_batch(zip, batch, turn, budget) {
  const from_data = batch.filter((which) => !state.edits.replaced.has(which));
  const ranges = from_data.map((which) => ({ start: state.records[which].start,
                                             size: state.core.held_size(which) }));
  const { crcs, kept } = await crc32s_of_ranges(state.data, ranges);
  const read = new Map(from_data.map((which, at) => [which, { crc: crcs[at], bytes: kept[at] }]));
  for (const which of batch) {
    const name = state.core.stored_name(which);
    const { crc, bytes } = read.get(which) || {};
    const copied = bytes && bytes.length <= budget.left;
    budget.left -= copied ? bytes.length : 0;
    await zip.add({ name, utf8: state.core.is_utf8(name), crc, bytes: copied ? bytes : null,
                    blob: copied ? null : bytes_of(which) });
    await turn.take();
  }
}

// Downloads the records of which_list as a zip of that name, or writes it
// into sink (a picked file's writable stream), where every entry's bytes
// are copied, as none is kept in memory.
async function zip_of(which_list, zip_name, sink = null) {
  const { picked, left_out } = extraction_of(state.core, state.records, which_list, 'zip');
  const changed = await unreadable(sources_of(picked));
  if (changed !== '') {
    say(changed);
    await sink?.abort().catch(() => {}); // nothing was written: the picked file stays as it was
    return;
  }
  const zip = new zip_writer(sink);
  const turn = new turns();
  const budget = { left: sink ? Infinity : ZIP_COPIED_BYTES };
  for (let first = 0; first < picked.length;) {
    let last = first + 1;
    let size = state.core.held_size(picked[first]);
    while (last < picked.length && size + state.core.held_size(picked[last]) <= ZIP_BATCH) {
      size += state.core.held_size(picked[last]);
      last += 1;
    }
    await zip_batch(zip, picked.slice(first, last), turn, budget);
    first = last;
    show_progress(first, picked.length);
    say('Zipping ' + first + ' of ' + picked.length + '…');
  }
  say('Zipping: the directory of ' + picked.length + ' entries…');
  const blob = await zip.finish();
  page.progress.hidden = true;
  if (sink) {
    await sink.close();
  } else {
    download(blob, zip_name);
  }
  say(with_left_out(counted(picked.length, 'entry', 'entries') + ' in ' + zip_name + cut_text(picked),
                    left_out));
}

// What an extraction of picked says of the entries it wrote cut short, as the data
// file ends inside their ranges: "; 2 cut short (runs past the end of
// soundgc.big): a.wav (96 bytes missing), b.wav (4 bytes missing)".
function cut_text(picked) {
  const cut = picked.filter((which) => state.records[which].past_the_end > 0 &&
                                       !state.edits.replaced.has(which));
  if (cut.length === 0) {
    return '';
  }
  const named = cut.slice(0, NAMED_CUT).map((which) => state.records[which].name + ' (' +
                                              state.records[which].past_the_end + ' bytes missing)');
  return '; ' + cut.length + ' cut short (' + state.core.past_the_end_text + '): ' + named.join(', ') +
         (cut.length > NAMED_CUT ? ' and ' + (cut.length - NAMED_CUT) + ' more' : '');
}

async function extract_all() {
  if (state.shown.length === 0) {
    say('Nothing to extract: no entry is shown.');
    return;
  }
  await zip_of(state.shown, pair_names().stem + '.zip');
}

// Writes the shown entries as a zip into a file the user picks (where the
// browser can): the zip is written as it is made, never held whole, and a
// file named like the pair is refused, as no extraction writes over it.
async function zip_shown_into_file() {
  if (state.shown.length === 0) {
    say('Nothing to extract: no entry is shown.');
    return;
  }
  const file = await window.showSaveFilePicker({ suggestedName: pair_names().stem + '.zip' });
  const why = state.core.file_name_refusal(file.name);
  if (why !== '') {
    say(file.name + ': not written: ' + why);
    return;
  }
  const sink = await file.createWritable();
  try {
    await zip_of(state.shown, file.name, sink);
  } catch (error) {
    await sink.abort().catch(() => {}); // the write failed already: its error is the one to tell
    throw error;
  }
}

async function extract_selected() {
  if (state.selected.size === 0) {
    say('Nothing to extract: no entry is selected.');
    return;
  }
  await zip_of([...state.selected], pair_names().stem + '-selected.zip');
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
  const changed = await unreadable(sources_of(picked));
  if (changed !== '') {
    say(changed);
    return;
  }
  const done = [];
  for (const which of picked) {
    const name = state.core.stored_name(which);
    if (!state.core.is_utf8(name)) {
      left_out.push({ name: state.records[which].name, why: NOT_UTF8_HERE });
      continue;
    }
    try {
      await write_file(folder, text_of(name).split('/'), bytes_of(which));
      done.push(which);
    } catch (error) {
      left_out.push({ name: state.records[which].name,
                      why: 'the browser would not write it (' + error.message + ')' });
    }
    if (done.length % 100 === 0) {
      say('Written ' + done.length + ' of ' + picked.length + '…');
    }
  }
  say(with_left_out(counted(done.length, 'entry', 'entries') + ' written' + cut_text(done), left_out));
}

// Shows the save's progress: done of total (bytes written, or pieces
// handed over).
function show_progress(done, total) {
  page.progress.hidden = false;
  page.progress.max = Math.max(total, 1);
  page.progress.value = done;
}

// Writes the new pair into folder, the data file first and the index last,
// with the bytes written as progress.
async function write_pair_into(folder, index, data) {
  const total = data.size + index.size;
  show_progress(0, total);
  await write_file(folder, [state.core.data_name], data, (done) => {
    show_progress(done, total);
    say('Saving: ' + done + ' of ' + total + ' bytes written…');
  });
  await write_file(folder, [state.core.index_name], index,
                   (done) => show_progress(data.size + done, total));
}

// Hands the new pair to the browser as two downloads, the data file first
// and the index last, as a save into a folder writes them.
async function download_pair(index, data) {
  show_progress(0, 2);
  download(data, state.core.data_name);
  show_progress(1, 2);
  await new Promise((resolve) => setTimeout(resolve, 0)); // lets the first download start alone
  download(index, state.core.index_name);
  show_progress(2, 2);
}

// Saves the pair: as two downloads, or into a folder, the data file first
// and the index last, so that a save stopped half-way never leaves a new
// index beside an old data file. A damaged index is never saved.
async function save(into_folder) {
  if (!state.data || state.damaged || state.saving) {
    return;
  }
  state.saving = true;
  try {
    await save_once(into_folder);
  } finally {
    state.saving = false;
  }
}

// One save of the edits as they are when it begins: an edit made while it
// runs is neither in it nor taken as saved.
async function save_once(into_folder) {
  const edits = state.edits;
  const changes = edits.changes;
  const taken = copy_edits(edits);
  // The folder is asked for first: a browser shows its picker only while
  // the click that asked for it is recent.
  const folder = into_folder ? await pick_folder() : null;
  say('Saving…');
  show_progress(0, 1);
  const changed = await unreadable([state.data, ...taken.replaced.values(),
                                    ...[...taken.added.values()].map(({ file }) => file)]);
  if (changed !== '') {
    page.progress.hidden = true;
    say('Not saved: ' + changed);
    return;
  }
  const made = await make_save(state.core, state.data, state.records, taken);
  if (made.error) {
    page.progress.hidden = true;
    say('Not saved: ' + made.error);
    return;
  }
  const index = new Blob([made.index]);
  if (folder) {
    await write_pair_into(folder, index, made.data);
  } else {
    await download_pair(index, made.data);
  }
  if (edits.changes === changes) {
    edits.unsaved = false;
  }
  say('Saved: ' + state.core.index_name + ' (' + index.size + ' bytes) and ' +
      state.core.data_name + ' (' + made.data.size + ' bytes)' +
      (folder ? ' into the folder.' : ' as ' + DOWNLOADS_TOGETHER) +
      (made.notes ? ' ' + made.notes + '.' : ''));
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
  if (kind === 'extract') { guarded(extract)(which); }
  if (kind === 'delete') { remove(which); }
  if (kind === 'undelete') { restore(which); }
}

function on_row_change(event) {
  const which = row_of(event.target);
  if (which < 0) {
    return;
  }
  if (event.target.classList.contains('select')) {
    if (event.target.checked) {
      state.selected.add(which);
    } else {
      state.selected.delete(which);
    }
    draw_selection();
  } else if (event.target.classList.contains('replace') && event.target.files.length > 0) {
    replace(which, event.target.files[0]);
  }
}

function on_row_key(event) {
  const which = row_of(event.target);
  if (event.key === ' ' && which >= 0 && !event.target.classList.contains('select') &&
      !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    if (playable(view_of(which, 0).type)) {
      play(which);
    }
    return;
  }
  const move = key_move(event, state.shown.length);
  if (move) {
    event.preventDefault();
    scroll_to(page.viewport, move.position);
    redraw();
    focus_row(page.rows, move.position, move.kind);
  }
}

// The row in focus gives its folder to Add files, unless one is typed.
function on_row_focus(event) {
  const which = row_of(event.target);
  if (which >= 0) {
    state.focused_row = which;
    draw_add_into();
  }
}

// Undo and redo from anywhere on the page but a text field, which has its own.
function on_page_key(event) {
  const typing = event.target instanceof HTMLInputElement &&
                 ['search', 'text'].includes(event.target.type);
  if (typing || !(event.ctrlKey || event.metaKey) || event.altKey) {
    return;
  }
  const key = event.key.toLowerCase();
  if (key === 'z' && !event.shiftKey) {
    event.preventDefault();
    undo();
  } else if ((key === 'z' && event.shiftKey) || key === 'y') {
    event.preventDefault();
    redo();
  }
}

// One file dropped on a row replaces its entry; anything else is a drop on
// the page, or on the table.
function on_drop(event) {
  event.preventDefault();
  const which = row_of(event.target);
  const captured = capture_drop(event.dataTransfer);
  const lone = captured.length === 1 ? captured[0] : null;
  if (which >= 0 && lone && lone.file && !(lone.entry && lone.entry.isDirectory)) {
    replace(which, lone.file);
    return;
  }
  const on_table = Boolean(event.target.closest && event.target.closest('#table'));
  guarded(take_drop)(captured, on_table);
}

function on_sort(key) {
  state.sort = { key, up: state.sort.key === key ? !state.sort.up : true };
  if (READ_KEYS.has(key)) {
    const reading = want_types(state.shown);
    state.types.every = reading;
    say(reading ? 'Reading the type of every entry…' : 'The type of every entry is read.');
  }
  refresh();
}

function on_select_shown() {
  const select = page.select_shown.checked;
  for (const which of state.shown) {
    if (select) {
      state.selected.add(which);
    } else {
      state.selected.delete(which);
    }
  }
  redraw();
  draw_selection();
}

function on_pick(id, action) {
  document.getElementById(id).addEventListener('change', guarded(async (event) => {
    await action(picked_files(event.target));
    event.target.value = '';
  }));
}

function wire() {
  const on = (id, kind, handler) => document.getElementById(id).addEventListener(kind, handler);
  on_pick('open-files', open_files);
  on_pick('open-folder', open_files);
  on_pick('add-files', (files) => add_files(files, folder_to_add_into()));
  on_pick('replace-folder', replace_from_folder);
  page.filter.addEventListener('input', search_soon);
  page.viewport.addEventListener('scroll', redraw);
  window.addEventListener('resize', redraw);
  on('undo', 'click', undo);
  on('redo', 'click', redo);
  on('save', 'click', guarded(() => save(false)));
  on('save-folder', 'click', guarded(() => save(true)));
  on('extract-all', 'click', guarded(extract_all));
  on('extract-folder', 'click', guarded(extract_into_folder));
  on('zip-file', 'click', guarded(zip_shown_into_file));
  on('extract-selected', 'click', guarded(extract_selected));
  on('delete-selected', 'click', delete_selected);
  on('select-shown', 'change', on_select_shown);
  on('add-unmatched', 'click', () => add_files(state.unmatched.splice(0)));
  page.add_into.addEventListener('input', draw_add_into);
  for (const id of ['extract-folder', 'save-folder']) {
    document.getElementById(id).hidden = !can_pick_folders();
  }
  document.getElementById('zip-file').hidden = typeof window.showSaveFilePicker !== 'function';
  for (const key of SORT_KEYS) {
    on('sort-' + key, 'click', () => on_sort(key));
  }
  page.rows.addEventListener('click', on_row_click);
  page.rows.addEventListener('keydown', on_row_key);
  page.rows.addEventListener('change', on_row_change);
  page.rows.addEventListener('focusin', on_row_focus);
  for (const kind of ['play', 'pause', 'ended', 'seeked']) {
    page.player.addEventListener(kind, follow_player);
  }
  page.waveform.addEventListener('click', (event) => {
    if (page.player.duration > 0) {
      page.player.currentTime = place_of_click(page.waveform, event) * page.player.duration;
      draw_position();
    }
  });
  document.addEventListener('keydown', on_page_key);
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', on_drop);
  window.addEventListener('beforeunload', (event) => {
    if (unsaved(state.edits)) {
      event.preventDefault();
      event.returnValue = ''; // older browsers ask only when this is set
    }
  });
}

async function start() {
  const text = document.getElementById('core-module').textContent.trim();
  const module_bytes = Uint8Array.from(atob(text), (char) => char.charCodeAt(0));
  state.core = await load_core(module_bytes);
  wire();
  say('Open or drop ' + state.core.index_name + ' and ' + state.core.data_name +
      ' (or the folder that holds them).');
  refresh();
  draw_position();
}

start().catch((error) => say('The page could not start: ' + error));
