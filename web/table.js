// The table of entries: only the rows in view are in the document, so that
// an archive of 1,000,000 entries scrolls as one of ten. Each row is built
// with text nodes alone: a name is never read as HTML. A redraw keeps the
// focus on the control it was on, and the keyboard moves it from row to row
// (move_focus), so every row can be reached although few are drawn.

export const ROW_HEIGHT = 28;
const SPARE_ROWS = 8;
const PLAYABLE = new Set(['wav', 'ogg', 'opus', 'flac', 'mp3']);

// Whether the page's player takes entries of type.
export function playable(type) {
  return PLAYABLE.has(type);
}

export function hex8(value) {
  return value.toString(16).padStart(8, '0');
}

// A cell; whole, when given, is shown on hover, and the cell's text whole on
// focus, by the style: lifted over the rows below from its own box, which
// keeps its place, so that focus moves nothing under the pointer.
function cell(text, kind, whole) {
  const element = document.createElement('span');
  element.className = kind;
  element.setAttribute('role', 'cell');
  if (whole) {
    element.title = whole;
    const lifted = document.createElement('span');
    lifted.className = 'whole';
    lifted.textContent = text;
    element.append(lifted);
  } else {
    element.textContent = text;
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

// A duration as the table shows it: "2.50 s", or "3:07" from a minute on.
function length_text(seconds) {
  if (seconds < 0) {
    return '';
  }
  if (seconds < 60) {
    return seconds.toFixed(2) + ' s';
  }
  const whole = Math.round(seconds);
  return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

function select_control(name, selected) {
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'select';
  box.checked = selected;
  box.setAttribute('aria-label', 'Select ' + name);
  const holder = document.createElement('span');
  holder.className = 'pick-row';
  holder.setAttribute('role', 'cell');
  holder.append(box);
  return holder;
}

function row_data(row, record, view) {
  Object.assign(row.dataset, {
    entry: String(record.index), position: String(view.position), id: String(record.id),
    name: record.name, start: String(record.start), size: String(view.size), type: view.type,
    duration: view.duration_text, rate: view.rate > 0 ? String(view.rate) : '',
    channels: view.channels > 0 ? String(view.channels) : '', problem: record.problem,
  });
  if (view.edit) {
    row.dataset.edit = view.edit;
  }
  if (view.playing) {
    row.dataset.playing = '';
  }
}

// One row: its cells, its buttons, and the file input that replaces it.
// view is what the row shows of the record: where it stands among the rows
// (position), its edit, whether it is selected or playing, and the size,
// type and facts of the file that replaced it, if one did.
function make_row(record, view) {
  const row = document.createElement('div');
  row.className = 'row' + (view.edit ? ' edited ' + view.edit : '') + (view.playing ? ' playing' : '');
  row.setAttribute('role', 'row');
  row.setAttribute('aria-rowindex', String(view.position + 2));
  row_data(row, record, view);
  if (view.title) {
    row.title = view.title;
  }
  const name = cell((view.playing ? '♪ ' : '') + record.name, 'name', view.title || record.name);
  row.append(select_control(record.name, view.selected), cell(String(record.id | 0), 'id'), name,
             cell(hex8(record.start), 'start'), cell(String(view.size), 'size'),
             cell(view.type || '…', 'type'), cell(length_text(view.duration), 'length'),
             cell(view.rate > 0 ? String(view.rate) : '', 'rate'),
             cell(view.channels > 0 ? String(view.channels) : '', 'channels'),
             cell(record.problem, 'problem', record.problem));
  const play = button('play', view.playing ? '❚❚' : '▶', view.playing ? 'Pause' : 'Play', record.name);
  play.disabled = !playable(view.type);
  const remove = view.edit === 'deleted' ? button('undelete', '↺', 'Undelete', record.name)
    : button('delete', '✕', 'Delete', record.name);
  const actions = document.createElement('span');
  actions.className = 'actions';
  actions.setAttribute('role', 'cell');
  actions.append(play, button('extract', '⤓', 'Extract', record.name), remove,
                 replace_control(record.name));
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

// A row's delete button turns into its undelete: the focus stays on it.
function same_kind(control, kind) {
  const removal = ['delete', 'undelete'];
  return control.className === kind ||
         (removal.includes(kind) && removal.includes(control.className));
}

// Focuses the control of kind in row, or the first ('first'), the last
// ('last') or, when row has no such one, the first that can take it.
function focus_control(row, kind) {
  const controls = controls_of(row);
  const chosen = kind === 'last' ? controls[controls.length - 1]
    : controls.find((control) => same_kind(control, kind)) || controls[0];
  if (chosen) {
    chosen.focus({ preventScroll: true });
  }
}

// Draws the rows of shown (record numbers) that the viewport shows, and
// gives back their record numbers; view_of(which, position) is what a row
// shows (see make_row).
export function draw_rows(viewport, rows, spacer, records, shown, view_of) {
  spacer.style.height = shown.length * ROW_HEIGHT + 'px';
  const first = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - SPARE_ROWS);
  const last = Math.min(shown.length,
                        first + Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 2 * SPARE_ROWS);
  rows.style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
  const focused = focused_in(rows);
  const drawn = shown.slice(first, last);
  const fragment = document.createDocumentFragment();
  drawn.forEach((which, at) => fragment.append(make_row(records[which], view_of(which, first + at))));
  rows.replaceChildren(fragment);
  if (focused) {
    const row = rows.querySelector('[data-entry="' + focused.entry + '"]');
    if (row) {
      focus_control(row, focused.kind);
    }
  }
  return drawn;
}

// Scrolls the viewport just enough that the row at position is in view,
// below the head that stays on top of it.
export function scroll_to(viewport, position) {
  const head = viewport.querySelector('.head').offsetHeight;
  const top = position * ROW_HEIGHT;
  if (top < viewport.scrollTop) {
    viewport.scrollTop = top;
  } else if (head + top + ROW_HEIGHT > viewport.scrollTop + viewport.clientHeight) {
    viewport.scrollTop = head + top + ROW_HEIGHT - viewport.clientHeight;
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
