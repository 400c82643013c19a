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

// Writes blob as the file at parts (folder names, then the file's) under
// folder, making the folders that are missing.
export async function write_file(folder, parts, blob) {
  let at = folder;
  for (const part of parts.slice(0, -1)) {
    at = await at.getDirectoryHandle(part, { create: true });
  }
  const file = await at.getFileHandle(parts[parts.length - 1], { create: true });
  const writable = await file.createWritable();
  try {
    await writable.write(blob);
  } catch (error) {
    await writable.abort().catch(() => {}); // the write failed already: its error is the one to tell
    throw error;
  }
  await writable.close();
}
