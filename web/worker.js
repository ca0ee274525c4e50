// The page's worker: runs the core, compiled to WebAssembly, over the files the
// page hands it, read as source_reader.js says. It keeps each output in the browser's storage as it is written: appended to one
// file of the private storage (the origin private file system) where the browser
// has it, every output a slice of it, so that no output costs a file of its own;
// in Blob parts elsewhere. An output appears to the page only once it is whole.
// The file is grown ahead of the writes, a large step at a time: each growth
// asks the browser for room, which costs far more than the write itself.
"use strict";

// Where the site's files are: the page names it, since a worker made from an
// object URL has no address of the site's own.
const SITE = self.name || new URL(".", self.location.href).href;
importScripts(...["rsd_conv.js", "source_reader.js", "zip.js"].map((name) => new URL(name, SITE).href));

const GROWTH = 1024 << 20; // bytes the pack is grown by ahead of its writes

let core = null;           // the WebAssembly module, once loaded
let cancelUrl = null;      // revoked by the page to stop the run
let pack = null;           // {handle, access, size, room, name}: the private storage's one file of outputs
let firstPack = null;      // the first run's, opened as the worker starts: opening one takes a while
let kept = [];             // the files of this page's outputs, each held until the page lets them go
let outputs = new Map();   // an output under way: its start in the pack, or its Blob parts
let listed = [];           // this run's outputs kept in the pack, each [start, length], by number
let nextOutput = 1;
// Where the browser can suspend WebAssembly on a promise, the core's reads are
// served from one stream over the files (source_reader.js has both ways).
// `runStreamed` is the core's run that may wait so; none where it cannot.
let runStreamed = null;
let sources = null;  // this run's reader of its sources

const host = {
  read(id, offset, into, size) {
    return sources.read(id, offset, into, size);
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
        if (end > pack.room) grow(pack, end);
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
      postMessage({type: "output", path, start: out.start, length: out.length, number: listed.length});
      listed.push([out.start, out.length]);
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
    // one way a busy worker can hear it. Its answer is taken as plain text, which
    // a browser parses as nothing (Firefox takes an answer of no type for XML).
    try {
      const request = new XMLHttpRequest();
      request.open("GET", cancelUrl, false);
      request.overrideMimeType("text/plain");
      request.send();
      return false;
    } catch (error) {
      return true;
    }
  },
};

// Room in `file` for `end` bytes: a large step ahead where the storage has it,
// else just enough.
function grow(file, end) {
  try {
    file.access.truncate(Math.max(end, file.room + GROWTH));
  } catch (error) {
    file.access.truncate(end);
  }
  file.room = file.access.getSize();
  tellStored();
}

// What this page's outputs hold in the private storage, told to the page: the
// room of each file, which the storage gives whether it is written or not yet.
function tellStored() {
  const bytes = kept.reduce((sum, file) => sum + file.room, pack ? pack.room : 0);
  postMessage({type: "stored", bytes});
}

// The page has let every output go: their files go too.
async function free() {
  const files = kept;
  kept = [];
  tellStored();
  const root = await navigator.storage.getDirectory().catch(() => null);
  for (const file of files) {
    if (root) await root.removeEntry(file.name).catch(() => {});
    file.release();
  }
}

// A new file of the private storage for outputs, held (see `hold`); none where
// the browser has no synchronous access to it. The name is new each time: a file
// emptied by a truncation is written out to the disk whole when it is closed.
async function openPack(kind) {
  const name = newName(kind);
  try {
    const release = await hold(name);
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle(name, {create: true});
    const access = await handle.createSyncAccessHandle();
    return {handle, access, size: 0, room: 0, name, release};
  } catch (error) {
    return null;
  }
}

function newName(kind) {
  return "rsd_conv-" + Date.now().toString(36) + "-" + Math.random().toString(36).slice(2, 10) + "." + kind;
}

// Holds a lock named as the file for as long as this page may read it, so that a
// run in another of the site's pages, which removes what earlier runs kept, leaves
// it alone; the lock goes with the page. The function that lets it go.
async function hold(name) {
  if (!navigator.locks) return () => {};
  return new Promise((held) => {
    navigator.locks.request(name, () => new Promise((release) => held(release)))
      .catch(() => held(() => {}));  // no locks here (an opaque origin): held by nobody
  });
}

// What earlier runs kept in the private storage and no page holds any longer:
// the names first, then the locks, since a file is made only once its lock is
// held, and one named after the look at the locks is not among the names.
async function removeOld() {
  try {
    const root = await navigator.storage.getDirectory();
    const names = [];
    for await (const name of root.keys()) if (name.startsWith("rsd_conv-")) names.push(name);
    const held = new Set(navigator.locks ? (await navigator.locks.query()).held.map((lock) => lock.name) : []);
    for (const name of names) if (!held.has(name)) await root.removeEntry(name).catch(() => {});
  } catch (error) {
    // no private storage here: nothing was kept
  }
}

// The end of a run's pack: its outputs, then the list of them, so that the
// service worker serves each output's bytes and nothing else (a link names an
// output by its number); the room past it given back, since it may hold an
// earlier run's bytes.
// Whether the list could be written (else the storage is full, and the page
// makes its own addresses).
function closePack(file) {
  const list = new TextEncoder().encode(JSON.stringify(listed));
  const end = new Uint8Array(list.length + 8);
  end.set(list);
  new DataView(end.buffer).setBigUint64(list.length, BigInt(list.length), true);
  let served;
  try {
    file.access.truncate(file.size + end.length);
    served = file.access.write(end, {at: file.size}) === end.length;
  } catch (error) {
    served = false;
  }
  if (!served) file.access.truncate(file.size);
  file.room = file.access.getSize();
  file.access.close();
  return served;
}

async function run(message) {
  if (!core) {
    core = await createRsdConv({locateFile: (path) => new URL(path, SITE).href});
    core.host = host;
    // The core's run itself, not its wrapper: what the browser suspends must be
    // WebAssembly through and through. emscripten 3.1.6 has no setting for this
    // (JSPI): the export is found in the wrapper's text, here alone, and a wrapper
    // of another shape fails the run rather than slowing every read unnoticed.
    if (typeof WebAssembly.promising === "function") {
      const key = /Module\["asm"\]\["(\w+)"\]/.exec(String(core._rsd_run));
      if (!key) throw new Error("rsd_conv.js: _rsd_run's wrapper names no Module[\"asm\"][EXPORT]");
      runStreamed = WebAssembly.promising(core.asm[key[1]]);
    }
  }
  const Sources = runStreamed ? StreamedSources : SynchronousSources;
  sources = new Sources(message.all, message.sizes, () => core.HEAPU8);
  cancelUrl = message.cancelUrl;
  outputs = new Map();
  listed = [];
  pack = firstPack ? await firstPack : null;
  firstPack = null;
  if (!pack) pack = await openPack("pack");
  const removed = removeOld();
  postMessage({type: "begun", pack: pack && pack.name, reading: runStreamed ? "stream" : "sync"});
  // Room for every output at once, where the storage has it: a growth asks much.
  const needed = message.all.size + 44 * message.sizes.length;
  if (pack && pack.room < needed) {
    try {
      pack.access.truncate(needed);
      pack.room = pack.access.getSize();
    } catch (error) {
      // too little room for all at once: each grows as it comes
    }
  }
  tellStored();
  core.ccall("rsd_begin", null, [], []);
  message.paths.forEach((path, id) => {
    core.ccall("rsd_add_file", null, ["number", "string", "number", "number"],
               [message.roots[id], path, message.sizes[id], id]);
  });
  message.sources.forEach((name, root) => {
    core.ccall("rsd_add_source", null, ["number", "string"], [root, name]);
  });
  const english = message.english ? 1 : 0;
  const status = runStreamed ? await runStreamed(english) : core.ccall("rsd_run", "number", ["number"], [english]);
  sources.close();
  sources = null;
  let packFile = null;
  let served = false;
  if (pack) {
    // Private, and for this visit only: no flush to the disk is wanted.
    served = closePack(pack);
    packFile = await pack.handle.getFile();
    kept.push(pack);
    pack = null;
    tellStored();
  }
  await removed;
  postMessage({type: "done", status, pack: packFile, served});
}

// The zip of the outputs: each read once for its checksum, a span of outputs
// that lie one after another in one file read as one stream (a stream costs a
// round trip to open), its progress told every ZIP_STEP bytes. The zip itself is
// a Blob of its headers and the outputs' own Blobs: no storage, no copy. A cancel
// from the page, or an output the browser has removed, ends it with nothing made.
const ZIP_STEP = 16 << 20;
let zipping = null;  // the zip under way: {cancelled, reader}

async function zip(message) {
  const job = {cancelled: false, reader: null};
  zipping = job;
  const outputs = message.outputs;
  const total = outputs.reduce((sum, output) => sum + output.blob.size, 0);
  const crcs = [];
  let done = 0;
  let told = 0;
  try {
    for (let first = 0; first < outputs.length && !job.cancelled;) {
      // The span: outputs of one file, each beginning where the one before ends.
      let last = first;
      while (last + 1 < outputs.length && outputs[first].file && outputs[last + 1].file === outputs[first].file &&
             outputs[last + 1].start === outputs[last].start + outputs[last].blob.size) {
        last++;
      }
      const from = outputs[first].file ? outputs[first].start : 0;
      const to = outputs[last].file ? outputs[last].start + outputs[last].blob.size : outputs[first].blob.size;
      job.reader = (outputs[first].file ? outputs[first].file.slice(from, to) : outputs[first].blob)
        .stream().getReader();
      let index = first;
      let left = outputs[index].blob.size;
      let crc = 0;
      for (;;) {
        // An empty output takes no byte: its checksum is that of nothing.
        while (left === 0 && index <= last) {
          crcs[index] = crc;
          crc = 0;
          if (++index <= last) left = outputs[index].blob.size;
        }
        const {done: ended, value} = await job.reader.read();
        if (ended || job.cancelled) break;
        for (let at = 0; at < value.length;) {
          const count = Math.min(left, value.length - at);
          if (count === 0) throw new DOMException("longer", "NotReadableError");  // not the file it was
          crc = crc32(value.subarray(at, at + count), crc);
          at += count;
          left -= count;
          while (left === 0 && index <= last) {
            crcs[index] = crc;
            crc = 0;
            if (++index <= last) left = outputs[index].blob.size;
          }
        }
        done += value.length;
        spend(bufferOf(value));
        if (done - told >= ZIP_STEP) {
          told = done;
          postMessage({type: "zipProgress", done, total});
        }
      }
      if (!job.cancelled && index <= last) throw new DOMException("shorter", "NotReadableError");
      first = last + 1;
    }
  } catch (error) {
    if (!job.cancelled) {
      zipping = null;
      postMessage({type: "zipFailed",
                   gone: !!error && (error.name === "NotFoundError" || error.name === "NotReadableError")});
      return;
    }
  }
  zipping = null;
  if (job.cancelled) {
    postMessage({type: "zipCancelled"});
    return;
  }
  postMessage({type: "zipProgress", done, total});
  const entries = outputs.map((output, i) => ({name: output.path, size: output.blob.size, crc: crcs[i],
                                               data: output.blob}));
  postMessage({type: "zipped", blob: new Blob(zipParts(entries, new Date()), {type: "application/zip"})});
}

function cancelZip() {
  if (!zipping) return;
  zipping.cancelled = true;
  if (zipping.reader) zipping.reader.cancel().catch(() => {});
}

firstPack = openPack("pack");
// Where the outputs will be: the page weighs a run against the room the storage gives.
firstPack.then((file) => postMessage({type: "place", storage: !!file}));
// What a page closed before (the browser, even) left behind goes now.
removeOld();

onmessage = (event) => {
  const message = event.data;
  if (message.type === "cancelZip") {
    cancelZip();
    return;
  }
  const job = message.type === "run" ? run(message) : message.type === "free" ? free() : zip(message);
  // What went wrong, told in a line: the page shows it in its own words.
  job.catch((error) => postMessage({type: "failed", error: String(error && error.message || error)}));
};
