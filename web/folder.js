// Writing into a folder the user picks (Chrome and Edge): each file through
// the browser's own swap file, which takes the file's name only when the
// whole of it is written, so that a write stopped half-way leaves the file
// that was there.

export function can_pick_folders() {
  return typeof window.showDirectoryPicker === 'function';
}

export function pick_folder() {
  return window.showDirectoryPicker({ mode: 'readwrite' });
}

const WRITE_CHUNK = 16 << 20;

// Writes blob as the file at parts (folder names, then the file's) under
// folder, making the folders that are missing; a chunk at a time, telling
// on_written (if given) how many bytes are written so far.
export async function write_file(folder, parts, blob, on_written) {
  let at = folder;
  for (const part of parts.slice(0, -1)) {
    at = await at.getDirectoryHandle(part, { create: true });
  }
  const file = await at.getFileHandle(parts[parts.length - 1], { create: true });
  const writable = await file.createWritable();
  try {
    let done = 0;
    do {
      const end = Math.min(blob.size, done + WRITE_CHUNK);
      await writable.write(blob.slice(done, end));
      done = end;
      if (on_written) {
        on_written(done);
      }
    } while (done < blob.size);
  } catch (error) {
    await writable.abort().catch(() => {}); // the write failed already: its error is the one to tell
    throw error;
  }
  await writable.close();
}
