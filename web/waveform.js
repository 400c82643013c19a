// The waveform of the entry that plays: the peaks of its decoded audio, one
// column of pixels each, worked out once per entry and kept, and drawn with
// a line where the player stands. A click in it seeks there.

const peaks_of = new Map(); // a key of the entry's bytes -> peaks

// The highest and lowest sample of each of columns equal parts of the
// sound's first channel, as pairs in one array.
function peaks(buffer, columns) {
  const samples = buffer.getChannelData(0);
  const out = new Float32Array(columns * 2);
  const step = Math.max(1, Math.floor(samples.length / columns));
  for (let column = 0; column < columns; column += 1) {
    let high = 0;
    let low = 0;
    const end = Math.min(samples.length, (column + 1) * step);
    for (let at = column * step; at < end; at += 1) {
      high = Math.max(high, samples[at]);
      low = Math.min(low, samples[at]);
    }
    out[column * 2] = high;
    out[column * 2 + 1] = low;
  }
  return out;
}

// Decodes blob and keeps its peaks under key; null where the browser cannot
// decode it.
export async function load_waveform(key, blob, columns) {
  if (peaks_of.has(key)) {
    return peaks_of.get(key);
  }
  const Context = window.OfflineAudioContext || window.webkitOfflineAudioContext;
  let found = null;
  try {
    const context = new Context(1, 1, 44100);
    const buffer = await context.decodeAudioData(await blob.arrayBuffer());
    found = peaks(buffer, columns);
  } catch {
    found = null; // not a sound this browser decodes: no waveform, the player still tries
  }
  peaks_of.set(key, found);
  return found;
}

// Forgets the peaks of a pair that is closed.
export function forget_waveforms() {
  peaks_of.clear();
}

// Draws the peaks (or a flat line, for none) and the place at (0 to 1).
export function draw_waveform(canvas, found, at) {
  const wide = Math.round(canvas.clientWidth * (window.devicePixelRatio || 1));
  if (wide > 0 && canvas.width !== wide) {
    canvas.width = wide; // as many pixels as it shows, so that the peaks stay sharp
  }
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  const style = getComputedStyle(canvas);
  context.clearRect(0, 0, width, height);
  context.fillStyle = style.color;
  const middle = height / 2;
  const columns = found ? found.length / 2 : 0;
  for (let column = 0; column < columns; column += 1) {
    const top = middle - found[column * 2] * middle;
    const bottom = middle - found[column * 2 + 1] * middle;
    context.fillRect(column * width / columns, top, Math.max(1, width / columns), Math.max(1, bottom - top));
  }
  if (!found) {
    context.fillRect(0, middle, width, 1);
  }
  context.fillStyle = style.getPropertyValue('--position') || '#d33';
  context.fillRect(Math.round(at * (width - 2)), 0, 2, height);
}

// Where a click in the canvas falls, from 0 to 1.
export function place_of_click(canvas, event) {
  const box = canvas.getBoundingClientRect();
  return Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
}
