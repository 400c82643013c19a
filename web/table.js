// The table of entries: only the rows in view are in the document, so that
// an archive of 1,000,000 entries scrolls as one of ten. Each row is built
// with text nodes alone: a name is never read as HTML. A redraw keeps the
// focus on the control it was on, and the keyboard moves it from row to row
// (move_focus), so every row can be reached although few are drawn.

export const ROW_HEIGHT = 28;
const SPARE_ROWS = 8;
const PLAYABLE = new Set(['wav', 'ogg', 'flac', 'mp3']);

export function hex8(value) {
  return value.toString(16).padStart(8, '0');
}

// A cell; whole, when given, is shown on hover (and on focus, by the style).
function cell(text, kind, whole) {
  const element = document.createElement('span');
  element.className = kind;
  element.setAttribute('role', 'cell');
  element.textContent = text;
  if (whole) {
    element.title = whole;
  }
  return element;
}

function button(kind, label, action, name) {
  const element = document.createElement('button');
  element.className = kind;
  element.type = 'button';
  element.textContent = label;
  element.title = action + ' ' + name;
  element.setAttribute('aria-label', action + ' ' + name);
  return element;
}

// The file input that replaces an entry, in a label that looks like a button.
function replace_control(name) {
  const label = document.createElement('label');
  label.className = 'pick';
  label.title = 'Replace ' + name + ' with a file';
  label.textContent = '⇄';
  const input = document.createElement('input');
  input.type = 'file';
  input.className = 'replace';
  input.setAttribute('aria-label', 'Replace ' + name + ' with a file');
  label.append(input);
  return label;
}

// One row: its cells, its buttons, and the file input that replaces it;
// position is its place among the rows shown.
function make_row(record, edit, position) {
  const row = document.createElement('div');
  row.className = 'row' + (edit ? ' edited ' + edit : '');
  row.setAttribute('role', 'row');
  row.setAttribute('aria-rowindex', String(position + 2));
  row.dataset.entry = String(record.index);
  row.dataset.position = String(position);
  row.dataset.id = String(record.id);
  row.dataset.name = record.name;
  row.dataset.start = String(record.start);
  row.dataset.size = String(record.size);
  row.dataset.type = record.type;
  row.dataset.problem = record.problem;
  if (edit) {
    row.dataset.edit = edit;
  }
  row.append(cell(String(record.id | 0), 'id'), cell(record.name, 'name', record.name),
             cell(hex8(record.start), 'start'), cell(String(record.size), 'size'),
             cell(record.type || '…', 'type'), cell(record.problem, 'problem', record.problem));
  const play = button('play', '▶', 'Play', record.name);
  play.disabled = !PLAYABLE.has(record.type);
  const actions = document.createElement('span');
  actions.className = 'actions';
  actions.setAttribute('role', 'cell');
  actions.append(play, button('extract', '⤓', 'Extract', record.name),
                 button('delete', '✕', 'Delete', record.name), replace_control(record.name));
  row.append(actions);
  return row;
}

// The controls of a row that take the focus, in order.
function controls_of(row) {
  return [...row.querySelectorAll('button, input')].filter((control) => !control.disabled);
}

// Which control of which row has the focus, if one has.
function focused_in(rows) {
  const control = document.activeElement;
  if (!control || !rows.contains(control)) {
    return null;
  }
  const row = control.closest('[data-entry]');
  return row ? { entry: row.dataset.entry, kind: control.className } : null;
}

// Focuses the control of kind in row, or the first ('first'), the last
// ('last') or, when row has no such one, the first that can take it.
function focus_control(row, kind) {
  const controls = controls_of(row);
  const chosen = kind === 'last' ? controls[controls.length - 1]
    : controls.find((control) => control.className === kind) || controls[0];
  if (chosen) {
    chosen.focus({ preventScroll: true });
  }
}

// Draws the rows of shown (record numbers) that the viewport shows, and
// gives back their record numbers.
export function draw_rows(viewport, rows, spacer, records, shown, edit_of) {
  spacer.style.height = shown.length * ROW_HEIGHT + 'px';
  const first = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - SPARE_ROWS);
  const last = Math.min(shown.length,
                        first + Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 2 * SPARE_ROWS);
  rows.style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
  const focused = focused_in(rows);
  const drawn = shown.slice(first, last);
  const fragment = document.createDocumentFragment();
  drawn.forEach((which, at) => fragment.append(make_row(records[which], edit_of(which), first + at)));
  rows.replaceChildren(fragment);
  if (focused) {
    const row = rows.querySelector('[data-entry="' + focused.entry + '"]');
    if (row) {
      focus_control(row, focused.kind);
    }
  }
  return drawn;
}

// Scrolls the viewport just enough that the row at position is in view.
export function scroll_to(viewport, position) {
  const top = position * ROW_HEIGHT;
  if (top < viewport.scrollTop) {
    viewport.scrollTop = top;
  } else if (top + ROW_HEIGHT > viewport.scrollTop + viewport.clientHeight) {
    viewport.scrollTop = top + ROW_HEIGHT - viewport.clientHeight;
  }
}

// Where a key moves the focus from a control of a row, among count rows
// shown: { position, kind } of the control that takes it, or null where the
// key is not the table's. Up and down keep to the same control, Home and End
// go to the first and last rows, and Tab goes on from a row's last control
// to the next row's first (Shift+Tab back), so that Tab reaches every row,
// not only those drawn.
export function key_move(event, count) {
  const row = event.target.closest('[data-entry]');
  if (!row || event.altKey || event.ctrlKey || event.metaKey) {
    return null;
  }
  const position = Number(row.dataset.position);
  const kind = event.target.className;
  const controls = controls_of(row);
  const moves = {
    ArrowDown: [position + 1, kind],
    ArrowUp: [position - 1, kind],
    Home: [0, kind],
    End: [count - 1, kind],
    Tab: event.shiftKey ? (event.target === controls[0] ? [position - 1, 'last'] : null)
      : (event.target === controls[controls.length - 1] ? [position + 1, 'first'] : null),
  };
  const move = moves[event.key];
  return move && move[0] >= 0 && move[0] < count ? { position: move[0], kind: move[1] } : null;
}

// Focuses the control of kind in the drawn row at position.
export function focus_row(rows, position, kind) {
  const row = rows.querySelector('[data-position="' + position + '"]');
  if (row) {
    focus_control(row, kind);
  }
}
