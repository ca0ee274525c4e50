// The page's worker: runs the core, compiled to WebAssembly, over the files the
// page hands it, read as source_reader.js says, and keeps each output as it is
// written, where output_pack.js says; it makes the zip of them (zip.js) too. The
// files of the private storage that hold this page's outputs stay until the page
// lets them go; at its start it removes those that no open page holds.
"use strict";

// Where the site's files are: the page names it, since a worker made from an
// object URL has no address of the site's own.
const SITE = self.name || new URL(".", self.location.href).href;
importScripts(...["rsd_conv.js", "messages.js", "source_reader.js", "output_pack.js", "zip.js"]
  .map((name) => new URL(name, SITE).href));

let core = null;           // the WebAssembly module, once loaded
let cancelUrl = null;      // revoked by the page to stop the run
let pack = null;           // this run's outputs
let firstPack = null;      // the first run's private pack, opened as the worker starts: opening one takes a while
let kept = [];             // the private packs of this page's outputs, each held until the page lets them go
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
    return pack.begin();
  },
  write(output, bytes, size) {
    return pack.write(output, core.HEAPU8.subarray(bytes, bytes + size));
  },
  keep(output, path) {
    postMessage(FROM_WORKER.output(path, pack.keep(output)));
    return 0;
  },
  drop(output) {
    pack.drop(output);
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

// What this page's outputs hold in the private storage, told to the page.
function tellStored() {
  const bytes = kept.reduce((sum, file) => sum + file.room, pack ? pack.room : 0);
  postMessage(FROM_WORKER.stored(bytes));
}

// The page has let every output go: their files go too.
async function free() {
  const files = kept;
  kept = [];
  tellStored();
  for (const file of files) await file.remove();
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
  pack = (firstPack ? await firstPack : null) || await PrivatePack.open(tellStored);
  firstPack = null;
  const private_ = !!pack;
  if (!pack) pack = new MemoryPack();
  const removed = removeUnheld();
  postMessage(FROM_WORKER.begun(private_ ? pack.name : null, runStreamed ? "stream" : "sync"));
  pack.reserve(message.all.size + 44 * message.sizes.length);
  tellStored();
  core.ccall("rsd_begin", null, [], []);
  message.paths.forEach((path, id) => {
    core.ccall("rsd_add_file", null, ["number", "string", "number", "number"],
               [message.roots[id], path, message.sizes[id], id]);
  });
  message.sources.forEach((name, root) => {
    core.ccall("rsd_add_source", null, ["number", "string"], [root, name]);
  });
  for (const [path, source] of message.taken) {
    core.ccall("rsd_add_taken", null, ["string", "string"], [path, source]);
  }
  const english = message.english ? 1 : 0;
  const status = runStreamed ? await runStreamed(english) : core.ccall("rsd_run", "number", ["number"], [english]);
  sources.close();
  sources = null;
  const {file, served} = await pack.finish();
  if (private_) kept.push(pack);
  pack = null;
  tellStored();
  await removed;
  postMessage(FROM_WORKER.done(status, file, served));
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
      let chunk = new Uint8Array(0);
      for (let at = 0; ;) {
        // Each output read whole has its checksum (an empty one takes no byte).
        while (left === 0 && index <= last) {
          crcs[index] = crc;
          crc = 0;
          if (++index <= last) left = outputs[index].blob.size;
        }
        if (at === chunk.length) {
          spend(bufferOf(chunk));
          const {done: ended, value} = await job.reader.read();
          if (ended || job.cancelled) break;
          chunk = value;
          at = 0;
          done += chunk.length;
          if (done - told >= ZIP_STEP) {
            told = done;
            postMessage(FROM_WORKER.zipProgress(done, total));
          }
          continue;
        }
        const count = Math.min(left, chunk.length - at);
        if (count === 0) throw new DOMException("longer", "NotReadableError");  // not the file it was
        crc = crc32(chunk.subarray(at, at + count), crc);
        at += count;
        left -= count;
      }
      if (!job.cancelled && index <= last) throw new DOMException("shorter", "NotReadableError");
      first = last + 1;
    }
  } catch (error) {
    if (!job.cancelled) {
      zipping = null;
      postMessage(FROM_WORKER.zipFailed(!!error && (error.name === "NotFoundError" || error.name === "NotReadableError")));
      return;
    }
  }
  zipping = null;
  if (job.cancelled) {
    postMessage(FROM_WORKER.zipCancelled());
    return;
  }
  postMessage(FROM_WORKER.zipProgress(done, total));
  const entries = outputs.map((output, i) => ({name: output.path, size: output.blob.size, crc: crcs[i],
                                               data: output.blob}));
  postMessage(FROM_WORKER.zipped(new Blob(zipParts(entries, new Date()), {type: "application/zip"})));
}

function cancelZip() {
  if (!zipping) return;
  zipping.cancelled = true;
  if (zipping.reader) zipping.reader.cancel().catch(() => {});
}

firstPack = PrivatePack.open(tellStored);
// Where the outputs will be: the page weighs a run against the room the storage gives.
firstPack.then((file) => postMessage(FROM_WORKER.place(!!file)));
// What a page closed before (the browser, even) left behind goes now.
removeUnheld();

// One job at a time, in the order the page asks: a run after a free finds the
// freed files gone. What went wrong in one is told in a line: the page shows it
// in its own words.
let jobs = Promise.resolve();
const job = (work) => (message) => {
  jobs = jobs.then(() => work(message))
    .catch((error) => postMessage(FROM_WORKER.failed(String(error && error.message || error))));
};
onmessage = (event) => receive(event.data, {run: job(run), free: job(free), zip: job(zip), cancelZip});
