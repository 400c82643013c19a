// The edits of the pair that is open, as a save takes them (replaced
// records, deleted records, added files, each by the key of its stored name's
// bytes, with the name and the file), and the history that undoes and
// redoes them, a step at a time. A step that several changes make at once
// (a folder of replacements, the selected rows deleted) is one batch.

export function new_edits() {
  return { replaced: new Map(), deleted: new Set(), added: new Map(), history: [], future: [],
           batch: null, unsaved: false, changes: 0 };
}

// The replaced, deleted and added records as they are now, as a save takes
// them: later edits do not change the copy.
export function copy_edits(edits) {
  return { replaced: new Map(edits.replaced), deleted: new Set(edits.deleted), added: new Map(edits.added) };
}

// What became of a record: replaced, deleted, or nothing.
export function edit_of(edits, which) {
  if (edits.deleted.has(which)) {
    return 'deleted';
  }
  return edits.replaced.has(which) ? 'replaced' : '';
}

// Whether a save would write anything the pair does not hold already.
export function has_edits(edits) {
  return edits.replaced.size + edits.deleted.size + edits.added.size > 0;
}

// Whether edits would be lost by leaving the page or opening another pair.
export function unsaved(edits) {
  return edits.unsaved && has_edits(edits);
}

function set_or_delete(map, key, value) {
  if (value) {
    map.set(key, value);
  } else {
    map.delete(key);
  }
}

// Carries a step out (forward) or takes it back.
function apply(edits, step, forward) {
  if (step.kind === 'batch') {
    const steps = forward ? step.steps : [...step.steps].reverse();
    steps.forEach((inner) => apply(edits, inner, forward));
  } else if (step.kind === 'replace') {
    set_or_delete(edits.replaced, step.record, forward ? step.after : step.before);
  } else if (step.kind === 'add') {
    set_or_delete(edits.added, step.key, forward ? step.after : step.before);
  } else if ((step.kind === 'delete') === forward) {
    edits.deleted.add(step.record);
  } else {
    edits.deleted.delete(step.record);
  }
}

// Makes a step: into the batch under way, or as one of the history.
function make(edits, step) {
  apply(edits, step, true);
  keep(edits, step);
}

// Keeps a step carried out already: in the batch under way, or in the history.
function keep(edits, step) {
  edits.unsaved = true;
  edits.changes += 1;
  if (edits.batch) {
    edits.batch.push(step);
    return;
  }
  edits.history.push(step);
  edits.future = [];
}

// The steps made until end_batch are one step of the history.
export function begin_batch(edits) {
  edits.batch = [];
}

export function end_batch(edits) {
  const steps = edits.batch;
  edits.batch = null;
  if (steps.length > 0) {
    edits.history.push({ kind: 'batch', steps });
    edits.future = [];
  }
}

export function replace_record(edits, which, file) {
  make(edits, { kind: 'replace', record: which, before: edits.replaced.get(which), after: file });
}

// Deletes a record; false if it is deleted already.
export function delete_record(edits, which) {
  if (edits.deleted.has(which)) {
    return false;
  }
  make(edits, { kind: 'delete', record: which });
  return true;
}

// Takes one deleted record back, whatever was edited since; false if it is
// not deleted. A file added since under the record's file name (keys: those
// of the added names that are that file) replaces the record instead, in the same
// step: the record's name is then held once, with the added bytes, as
// archive_pack holds it for a tree with that file in the record's place.
export function undelete_record(edits, which, keys = []) {
  if (!edits.deleted.has(which)) {
    return false;
  }
  const outer = edits.batch;
  edits.batch = [];
  make(edits, { kind: 'undelete', record: which });
  for (const key of keys) {
    const added = edits.added.get(key);
    make(edits, { kind: 'add', key, before: added, after: undefined });
    replace_record(edits, which, added.file);
  }
  const steps = edits.batch;
  edits.batch = outer;
  keep(edits, steps.length === 1 ? steps[0] : { kind: 'batch', steps });
  return true;
}

// The key of an added file's stored name (bytes): names are told apart by
// their bytes.
export function name_key(name) {
  return name.join(',');
}

// Takes a file under a stored name (bytes) whose record (or -1) is taker: it
// replaces that record, unless the record is deleted; then, as where no
// record has the name, the file is added after the entries, as archive_pack
// adds a PATH whose name --delete dropped. Gives back how it was taken.
export function take_file(edits, name, file, taker) {
  if (taker >= 0 && !edits.deleted.has(taker)) {
    replace_record(edits, taker, file);
    return 'replaced';
  }
  const key = name_key(name);
  make(edits, { kind: 'add', key, before: edits.added.get(key), after: { name, file } });
  return 'added';
}

// Takes back the last step; false if there is none.
export function undo_edit(edits) {
  const step = edits.history.pop();
  if (!step) {
    return false;
  }
  apply(edits, step, false);
  edits.future.push(step);
  edits.unsaved = true;
  edits.changes += 1;
  return true;
}

// Makes again the last step taken back; false if there is none.
export function redo_edit(edits) {
  const step = edits.future.pop();
  if (!step) {
    return false;
  }
  apply(edits, step, true);
  edits.history.push(step);
  edits.unsaved = true;
  edits.changes += 1;
  return true;
}
