// The files the user gives the page, in one shape: { file, path }, path the
// file's place in what was given, '/' between folders. A drop is read the
// best way the browser allows: through file system handles where it has them
// (Chromium, also for a page opened from disk), else through entries, else
// as the drop's plain file list, which holds no folder's files. A page
// opened from disk may not read a dropped folder's entries; such folders are
// named, for the page to point to its pickers.

// The files of a file input: in a picked folder, each by its place in it.
export function picked_files(input) {
  return [...input.files].map((file) => ({ file, path: place_in_folder(file) }));
}

// A picked file's place in its folder: Chromium writes each '\' of a file's
// name as '/' in its relative path, where the name itself keeps it (on Linux
// "a\b.wav" is one file), so the name is taken from the file.
function place_in_folder(file) {
  const path = file.webkitRelativePath;
  if (!path) {
    return file.name;
  }
  const folders = path.slice(0, path.length - file.name.length);
  return folders.endsWith('/') ? folders + file.name : path;
}

// What a drop holds, taken while its event lasts: after it, the browser
// gives none of it.
export function capture_drop(transfer) {
  const files = [...transfer.files];
  const items = [...transfer.items].filter((item) => item.kind === 'file');
  if (items.length !== files.length) {
    return files.map((file) => ({ handle: null, entry: null, file }));
  }
  return items.map((item, at) => ({
    handle: item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null,
    entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null,
    file: files[at],
  }));
}

async function from_handle(handle, path, into) {
  if (handle.kind === 'file') {
    into.push({ file: await handle.getFile(), path: path + handle.name });
    return;
  }
  for await (const inner of handle.values()) {
    await from_handle(inner, path + handle.name + '/', into);
  }
}

async function from_entry(entry, path, into) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    into.push({ file, path: path + entry.name });
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) {
      return;
    }
    for (const inner of batch) {
      await from_entry(inner, path + entry.name + '/', into);
    }
  }
}

// Reads one dropped item whole, into into; false if it could not be read
// that way (a folder's first files may have been read: they are not kept).
async function read_item(read, item, into) {
  const found = [];
  try {
    await read(item, '', found);
  } catch {
    return false;
  }
  for (const file of found) {
    into.push(file);
  }
  return true;
}

// Reads what capture_drop took: { files, unread }, unread the names of the
// folders whose files the browser would not give.
export async function read_drop(captured) {
  const files = [];
  const unread = [];
  for (const item of captured) {
    const handle = item.handle ? await item.handle : null;
    if (handle && await read_item(from_handle, handle, files)) {
      continue;
    }
    if (item.entry && await read_item(from_entry, item.entry, files)) {
      continue;
    }
    if (item.entry && item.entry.isDirectory) {
      unread.push(item.entry.name);
    } else if (item.file) {
      files.push({ file: item.file, path: item.file.name });
    }
  }
  return { files, unread };
}
