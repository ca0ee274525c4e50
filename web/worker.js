// The page's worker: runs the core, compiled to WebAssembly, over the files the
// page hands it. It reads them synchronously (FileReaderSync), a window at a
// time, so that nothing waits and memory stays flat whatever their sizes, and
// keeps each output in the browser's storage as it is written: appended to one
// file of the private storage (the origin private file system) where the browser
// has it, every output a slice of it, so that no output costs a file of its own;
// in Blob parts elsewhere. An output appears to the page only once it is whole.
// The file is grown ahead of the writes, a large step at a time: each growth
// asks the browser for room, which costs far more than the write itself.
"use strict";

importScripts("rsd_conv.js", "client-zip.js");

const WINDOW = 16 << 20;  // bytes read at a time: the browser reads fastest in large slices
const GROWTH = 256 << 20;  // bytes the pack is grown by ahead of its writes

let core = null;           // the WebAssembly module, once loaded
let files = [];            // what the page gave, by id
let cancelUrl = null;      // revoked by the page to stop the run
let pack = null;           // {handle, access, size, room}: the private storage's one file of outputs
let outputs = new Map();   // an output under way: its start in the pack, or its Blob parts
let nextOutput = 1;
let window_ = {id: -1, offset: 0, bytes: new Uint8Array(0)};
const reader = new FileReaderSync();

// How a failure is told to the core: the browser refused, or its storage is full.
const REFUSED = -1;
const FULL = -2;

const host = {
  read(id, offset, into, size) {
    const file = files[id];
    try {
      if (window_.id !== id || offset < window_.offset ||
          offset + size > window_.offset + window_.bytes.length) {
        const end = Math.min(file.size, offset + Math.max(size, WINDOW));
        window_ = {id, offset, bytes: new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, end)))};
      }
      const from = offset - window_.offset;
      const count = Math.min(size, window_.bytes.length - from);
      core.HEAPU8.set(window_.bytes.subarray(from, from + count), into);
      return count;
    } catch (error) {
      window_ = {id: -1, offset: 0, bytes: new Uint8Array(0)};
      return REFUSED;  // NotReadableError: the file changed or went away
    }
  },
  begin() {
    const output = nextOutput++;
    outputs.set(output, pack ? {start: pack.size, length: 0} : {parts: [], length: 0});
    return output;
  },
  write(output, bytes, size) {
    const out = outputs.get(output);
    const data = core.HEAPU8.subarray(bytes, bytes + size);
    try {
      if (pack) {
        const end = out.start + out.length + size;
        if (end > pack.room) {
          const room = Math.max(end, pack.room + GROWTH);
          pack.access.truncate(room);
          pack.room = room;
        }
        const written = pack.access.write(data, {at: out.start + out.length});
        if (written !== size) return FULL;
        pack.size = end;
      } else {
        out.parts.push(new Blob([data.slice()]));
      }
    } catch (error) {
      return error && error.name === "QuotaExceededError" ? FULL : REFUSED;
    }
    out.length += size;
    return 0;
  },
  keep(output, path) {
    const out = outputs.get(output);
    outputs.delete(output);
    if (pack) {
      postMessage({type: "output", path, start: out.start, length: out.length});
    } else {
      postMessage({type: "output", path, blob: new Blob(out.parts, {type: "audio/wav"})});
    }
    return 0;
  },
  drop(output) {
    const out = outputs.get(output);
    outputs.delete(output);
    // What it wrote is given back: the next output begins where it began.
    if (pack && out && out.start + out.length === pack.size) pack.size = out.start;
  },
  post(message) {
    postMessage(message);
  },
  cancelled() {
    // The page stops a run by revoking this address: a synchronous look is the
    // one way a busy worker can hear it.
    try {
      const request = new XMLHttpRequest();
      request.open("GET", cancelUrl, false);
      request.send();
      return false;
    } catch (error) {
      return true;
    }
  },
};

// The private storage's file for this run's outputs; none where the browser has
// no synchronous access to it.
async function openPack(name) {
  try {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle(name, {create: true});
    const access = await handle.createSyncAccessHandle();
    access.truncate(0);
    return {handle, access, size: 0, room: 0, name};
  } catch (error) {
    return null;
  }
}

// What earlier runs kept in the private storage: their page has let them go.
async function removeOld() {
  try {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) {
      if (name.startsWith("rsd_conv-")) await root.removeEntry(name).catch(() => {});
    }
  } catch (error) {
    // no private storage here: nothing was kept
  }
}

async function run(message) {
  if (!core) {
    core = await createRsdConv();
    core.host = host;
  }
  files = message.entries.map((entry) => entry.file);
  cancelUrl = message.cancelUrl;
  outputs = new Map();
  window_ = {id: -1, offset: 0, bytes: new Uint8Array(0)};
  if (pack) pack.access.close();
  await removeOld();
  pack = message.storage === "blob" ? null : await openPack(message.pack);
  core.ccall("rsd_begin", null, [], []);
  message.entries.forEach((entry, id) => {
    core.ccall("rsd_add_file", null, ["string", "number", "number"], [entry.path, entry.file.size, id]);
  });
  for (const source of message.sources) core.ccall("rsd_add_source", null, ["string"], [source]);
  const status = core.ccall("rsd_run", "number", ["number"], [message.english ? 1 : 0]);
  window_ = {id: -1, offset: 0, bytes: new Uint8Array(0)};
  let packFile = null;
  if (pack) {
    pack.access.truncate(pack.size);
    pack.access.flush();
    pack.access.close();
    packFile = await pack.handle.getFile();
    pack = null;
  }
  postMessage({type: "done", status, pack: packFile});
}

// One zip of the outputs, streamed (store only, Zip64 where it needs to be) into
// the private storage, or a Blob where the browser has none to write to.
async function zip(message) {
  const stream = downloadZip(message.outputs.map((output) => ({
    name: output.path, input: output.blob, lastModified: new Date(),
  }))).body;
  const into = await openPack(message.name);
  const chunks = stream.getReader();
  const parts = [];
  for (let at = 0; ;) {
    const {done, value} = await chunks.read();
    if (done) break;
    if (into) {
      if (at + value.length > into.room) {
        into.room = Math.max(at + value.length, into.room + GROWTH);
        into.access.truncate(into.room);
      }
      into.access.write(value, {at});
      at += value.length;
      into.size = at;
    } else {
      parts.push(new Blob([value]));
    }
  }
  let blob;
  if (into) {
    into.access.truncate(into.size);
    into.access.flush();
    into.access.close();
    blob = await into.handle.getFile();
  } else {
    blob = new Blob(parts);
  }
  postMessage({type: "zipped", blob: new Blob([blob], {type: "application/zip"})});
}

onmessage = (event) => {
  const message = event.data;
  const job = message.type === "run" ? run(message) : zip(message);
  job.catch((error) => postMessage({type: "failed", error: String(error && error.stack || error)}));
};
