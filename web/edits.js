// The edits of the pair that is open, as a save takes them (replaced
// records, deleted records, added files), and the history that undoes them,
// one step at a time.

export function new_edits() {
  return { replaced: new Map(), deleted: new Set(), added: new Map(), history: [], unsaved: false };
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

// Whether edits would be lost by opening another pair.
export function unsaved(edits) {
  return edits.unsaved && has_edits(edits);
}

export function replace_record(edits, which, file) {
  edits.history.push({ kind: 'replace', record: which, before: edits.replaced.get(which) });
  edits.replaced.set(which, file);
  edits.unsaved = true;
}

// Deletes a record; false if it is deleted already.
export function delete_record(edits, which) {
  if (edits.deleted.has(which)) {
    return false;
  }
  edits.history.push({ kind: 'delete', record: which });
  edits.deleted.add(which);
  edits.unsaved = true;
  return true;
}

// Takes a file under a stored name whose record (or -1) is taker: it
// replaces that record, unless the record is deleted; then, as where no
// record has the name, the file is added after the entries, as archive_pack
// adds a PATH whose name --delete dropped. Gives back how it was taken.
export function take_file(edits, name, file, taker) {
  if (taker >= 0 && !edits.deleted.has(taker)) {
    replace_record(edits, taker, file);
    return 'replaced';
  }
  edits.history.push({ kind: 'add', name, before: edits.added.get(name) });
  edits.added.set(name, file);
  edits.unsaved = true;
  return 'added';
}

// Takes back the last edit; false if there is none.
export function undo_edit(edits) {
  const step = edits.history.pop();
  if (!step) {
    return false;
  }
  const restore = (map, key, before) => (before ? map.set(key, before) : map.delete(key));
  if (step.kind === 'replace') {
    restore(edits.replaced, step.record, step.before);
  } else if (step.kind === 'delete') {
    edits.deleted.delete(step.record);
  } else {
    restore(edits.added, step.name, step.before);
  }
  edits.unsaved = true;
  return true;
}
