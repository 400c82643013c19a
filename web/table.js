// The table of entries: only the rows in view are in the document, so that
// an archive of 100,000 entries scrolls as one of ten. Each row is built
// with text nodes alone: a name is never read as HTML.

export const ROW_HEIGHT = 28;
const SPARE_ROWS = 8;
const PLAYABLE = new Set(['wav', 'ogg', 'flac', 'mp3']);

export function hex8(value) {
  return value.toString(16).padStart(8, '0');
}

function cell(text, kind) {
  const element = document.createElement('span');
  element.className = kind;
  element.textContent = text;
  return element;
}

function button(kind, label, title) {
  const element = document.createElement('button');
  element.className = kind;
  element.type = 'button';
  element.textContent = label;
  element.title = title;
  return element;
}

// One row: its cells, its buttons, and the file input that replaces it.
function make_row(record, edit) {
  const row = document.createElement('div');
  row.className = 'row' + (edit ? ' edited ' + edit : '');
  row.dataset.entry = String(record.index);
  row.dataset.id = String(record.id);
  row.dataset.name = record.name;
  row.dataset.start = String(record.start);
  row.dataset.size = String(record.size);
  row.dataset.type = record.type;
  row.dataset.problem = record.problem;
  if (edit) {
    row.dataset.edit = edit;
  }
  row.append(cell(String(record.id | 0), 'id'), cell(record.name, 'name'),
             cell(hex8(record.start), 'start'), cell(String(record.size), 'size'),
             cell(record.type || '…', 'type'), cell(record.problem, 'problem'));
  const play = button('play', '▶', 'Play');
  play.disabled = !PLAYABLE.has(record.type);
  const replace = document.createElement('input');
  replace.type = 'file';
  replace.className = 'replace';
  replace.title = 'Replace this entry with a file';
  const actions = document.createElement('span');
  actions.className = 'actions';
  actions.append(play, button('extract', '⤓', 'Extract'), button('delete', '✕', 'Delete'),
                 replace);
  row.append(actions);
  return row;
}

// Draws the rows of shown (record numbers) that the viewport shows, and
// gives back their record numbers.
export function draw_rows(viewport, rows, spacer, records, shown, edit_of) {
  spacer.style.height = shown.length * ROW_HEIGHT + 'px';
  const first = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - SPARE_ROWS);
  const last = Math.min(shown.length,
                        first + Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 2 * SPARE_ROWS);
  rows.style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
  const drawn = shown.slice(first, last);
  rows.replaceChildren(...drawn.map((which) => make_row(records[which], edit_of(which))));
  return drawn;
}
