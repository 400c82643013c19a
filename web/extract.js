// Which shown entries an extraction writes, and what it leaves out and why:
// the core refuses every name archive_unpack refuses where the files go (on
// this system, or in a zip, which may be opened on either), and every name
// of the pair's own files, in any spelling. Of records of one name (the same
// bytes), the last is written, as archive_unpack writes it last.

const NAMED_LEFT_OUT = 8;

// The text of a stored name (bytes), a byte order mark at its start kept:
// it is one of the name's characters.
export function text_of(bytes) {
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
}

// A key that tells stored names (bytes) apart exactly as their bytes do.
function key_of(bytes) {
  return bytes.join(',');
}

// The shown records that go where ('posix', 'windows' or 'zip'), in index
// order, and those left out: [{ name, why }].
export function extraction_of(core, records, shown, where) {
  const last_of = new Map();
  const left_out = [];
  const in_index_order = Uint32Array.from(shown).sort();
  for (const which of in_index_order) {
    const why = core.refusal(which, where);
    if (why !== '') {
      left_out.push({ name: records[which].name, why });
      continue;
    }
    last_of.set(key_of(core.stored_name(which)), which);
  }
  return { picked: [...last_of.values()].sort((a, b) => a - b), left_out };
}

// One line on what was left out, by why: "left out 3: names a file of the
// archive itself: soundgc.fat, SOUNDGC.BIG; unsafe path on every system:
// ../x.wav"; the first few names of each reason, and how many more.
export function left_out_text(left_out) {
  if (left_out.length === 0) {
    return '';
  }
  const by_why = new Map();
  for (const { name, why } of left_out) {
    const group = by_why.get(why) || { names: [], count: 0 };
    if (group.names.length < NAMED_LEFT_OUT) {
      group.names.push(name);
    }
    group.count += 1;
    by_why.set(why, group);
  }
  const parts = [];
  for (const [why, { names, count }] of by_why) {
    const more = count - names.length;
    parts.push(why + ': ' + names.join(', ') + (more > 0 ? ' and ' + more + ' more' : ''));
  }
  return 'left out ' + left_out.length + ': ' + parts.join('; ');
}
