// The page: takes files and folders (the file inputs, or a drop anywhere), has
// the worker convert them with the core, and shows what the core tells: the
// progress, one row per source with the core's own texts, the summary. Every
// output is then downloadable by its own link, all of them as one zip, or saved
// into a folder the user picks. Nothing leaves the browser.
//
// document.body.dataset.state: "ready" when loaded and idle, "working" while a
// run goes, "done" when it has ended; dataset.reading: how the worker reads the
// sources, "stream" or "sync".
"use strict";

const $ = (id) => document.getElementById(id);
const LARGE_RUN = 256 << 20;  // bytes of sources from which the storage is asked to persist

let language = (navigator.languages || [navigator.language || "en"])
  .some((tag, i) => i === 0 && /^ja\b/i.test(tag)) ? "ja" : "en";
let texts = PAGE_TEXTS[language];
let worker = null;
let cancelUrl = null;
let outputs = new Map();  // the list's, by path: each an Output
let packName = null;     // the private storage's file this run keeps them in, as the worker tells
let totals = {files: 0, bytes: 0};
let told_ = 0;         // the sources told so far in this run
let busy = null;       // what the page is doing that a new run would spoil: "run", "save", "zip"
let zipFolder = null;  // the name of the first folder among the sources, which the zip is named after
let beforeZip = null;  // what the progress said before the zip, said again after it
let privateStorage = false;  // whether the worker keeps the outputs in the private storage
let stored = 0;        // the bytes they hold there
let runOutputs = [];   // this run's, which it is still writing
let runEnd = null;     // a promise kept when this run has ended
let runEnded = () => {};

// The list: every row the page holds, apart from how it is shown. A row is
// {source, status, output, said: [{caption, text}], warning, version}: `status`
// is "waiting", "converting", "converted", "skipped", "failed", or "ignored" for
// a name the page or the walk did not take; `version` counts its changes, for the
// rendering. Rows only grow, but for Clear and the rows a stopped run never told.
const list = {
  rows: [],
  run: [],       // this run's rows, by their place in its plan
  filter: "all",  // which rows are shown: "all", a status, or "warning"
  counts: {all: 0, converted: 0, skipped: 0, failed: 0, warning: 0},
};

function count(row, by) {
  list.counts.all += by;
  if (row.status in list.counts) list.counts[row.status] += by;
  if (row.warning) list.counts.warning += by;
}

function addRow(row) {
  row.version = 0;
  row.warning = row.said.some((line) => line.caption === "Warning");
  list.rows.push(row);
  count(row, 1);
  changed();
  return row;
}

function updateRow(row, changes) {
  count(row, -1);
  Object.assign(row, changes);
  row.warning = row.said.some((line) => line.caption === "Warning");
  row.version++;
  count(row, 1);
  changed();
}

// Drops the rows for which `drop` holds.
function dropRows(drop) {
  list.rows = list.rows.filter((row) => {
    const dropped = drop(row);
    if (dropped) count(row, -1);
    return !dropped;
  });
  changed();
}

function matches(row) {
  return list.filter === "all" || (list.filter === "warning" ? row.warning : row.status === list.filter);
}

// What a row says: the core's texts, and the page's own about them.
function saidOf(message) {
  const lines = message.error ? [message.error] : [];
  if (message.unportable) lines.push({caption: message.error.caption, text: texts.unportable});
  return lines.concat(message.warnings || []);
}

// The outputs the list holds, each its path and its source: a new output of one
// of these names clashes with it, as two of one run do.
function taken() {
  return list.rows.filter((row) => row.status === "converted" && outputs.has(row.output))
    .map((row) => [row.output, row.source]);
}

// Lets go of every output the list holds: their addresses, and their place in
// the private storage.
function freeOutputs() {
  for (const output of outputs.values()) {
    if (output.url && output.url.startsWith("blob:")) URL.revokeObjectURL(output.url);
  }
  outputs = new Map();
  zipFolder = null;
  if (worker) worker.postMessage(TO_WORKER.free());
}

function clearList() {
  if (refused()) return;
  freeOutputs();
  list.rows = [];
  list.run = [];
  list.counts = {all: 0, converted: 0, skipped: 0, failed: 0, warning: 0};
  $("summary").textContent = "";
  $("saved").textContent = "";
  $("download-zip").disabled = $("save-folder").disabled = true;
  $("clear").disabled = true;
  render();
}

function setState(state) {
  document.body.dataset.state = state;
}

function showTexts() {
  document.documentElement.lang = language;
  $("language").value = language;
  for (const [id, key] of [["title", "title"], ["local", "local"], ["language-label", "language"],
                           ["pick-heading", "pick"], ["drop-hint", "dropHint"],
                           ["choose-files", "files"], ["choose-folder", "folder"],
                           ["run-heading", "run"], ["cancel", "cancel"], ["done-heading", "done"],
                           ["download-zip", "zip"], ["save-folder", "save"],
                           ["no-folder-note", "noFolder"], ["existing-replace", "replace"],
                           ["existing-skip", "skip"], ["existing-cancel", "cancelSave"],
                           ["clear", "clear"]]) {
    $(id).textContent = texts[key];
  }
  $("filters").setAttribute("aria-label", texts.filters);
  for (const button of document.querySelectorAll("#filters button")) {
    const filter = button.dataset.filter;
    button.querySelector(".label").textContent = texts["filter" + filter[0].toUpperCase() + filter.slice(1)];
  }
  document.title = texts.title;
  if (document.body.dataset.state !== "working" && !$("progress-text").textContent) {
    $("progress-text").textContent = texts.idle;
  }
  // The rows are made anew in this edition.
  for (const row of list.rows) row.version++;
  render();
}

// The worker runs from an object URL of its script, since a worker so made is
// bound by this page's content policy, which a worker fetched from a static
// host's address is not (its policy would come from headers the host does not
// send). Its name tells it where the site's other files are.
async function startWorker() {
  const script = await (await fetch("worker.js")).blob();
  worker = new Worker(URL.createObjectURL(new Blob([script], {type: "text/javascript"})),
                      {name: new URL(".", location.href).href});
  worker.onmessage = (event) => told(event.data);
  worker.onerror = (event) => failed(event.message || "worker");
}

// Whether the page is busy with what a new run would spoil: then it says so, and
// what was picked or dropped is not taken.
function refused() {
  $("notice").textContent = busy ? texts.busy : "";
  return busy !== null;
}

// A run of the core over `roots`: each file or folder picked or dropped, {name,
// entries: [{path, file}]} (every file found below it, by its path from the root's
// own name); `ignored`, the paths not taken. Each root lies in a folder of its own
// in the core's store, so that two of one name stay two sources, as two paths
// given to the terminal program do.
async function convert({roots, ignored}) {
  if (refused()) return;
  if (roots.length === 0) {
    // Nothing to run: the last run's results stay.
    if (ignored.length > 0) $("notice").textContent = ignored.join(", ") + ": " + texts.badPath;
    return;
  }
  // In the order the core takes them, so that the worker reads the next ones with
  // the one it is asked for.
  const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  roots.sort((a, b) => order(a.name, b.name));
  const entries = [];
  roots.forEach((root, index) => {
    root.entries.sort((a, b) => order(a.path, b.path));
    for (const entry of root.entries) entries.push({root: index, path: entry.path, file: entry.file});
  });
  // A run that cannot fit is not begun: each output takes its source's bytes
  // and 20 more (its header is longer), the ones a short source lacks aside; the
  // list's outputs keep theirs.
  busy = "check";
  const {all, sizes} = await gather(entries);
  const needed = sizes.reduce((sum, size) => sum + size + 20, 0);
  const room = privateStorage ? await storageRoom() : null;
  busy = null;
  if (room !== null && needed > room) {
    $("notice").textContent = fill(texts.noRoom, sizeText(needed, language), sizeText(room, language)) +
      (stored > 0 ? " " + fill(texts.clearFrees, sizeText(stored, language)) : "");
    return;
  }
  if (!zipFolder) zipFolder = (roots.find((root) => root.folder) || {name: null}).name;
  // The list grows: what the new sources would make of a name it holds clashes.
  const held = taken();
  list.run = [];
  for (const path of ignored) {
    addRow({source: path, status: "ignored", said: [{caption: "Warning", text: texts.badPath}]});
  }
  $("summary").textContent = "";
  $("saved").textContent = "";
  $("download-zip").disabled = $("save-folder").disabled = $("clear").disabled = true;
  $("bar").value = 0;
  told_ = 0;
  totals = {files: 0, bytes: 0};
  $("progress-text").textContent = fill(texts.checking, 0);
  runEnd = new Promise((resolve) => (runEnded = resolve));
  cancelUrl = URL.createObjectURL(new Blob(["run"], {type: "text/plain"}));
  $("cancel").disabled = false;
  $("cancel").textContent = texts.cancel;
  busy = "run";
  setState("working");
  // A large run asks that the browser keep what it writes rather than remove it
  // when it needs room; no answer is waited for.
  const bytes = sizes.reduce((sum, size) => sum + size, 0);
  if (bytes > LARGE_RUN && navigator.storage && navigator.storage.persist) {
    navigator.storage.persist().catch(() => {});
  }
  worker.postMessage(TO_WORKER.run({all, sizes, roots: entries.map((entry) => entry.root),
                                    paths: entries.map((entry) => entry.path),
                                    sources: roots.map((root) => root.name), taken: held,
                                    english: language === "en", cancelUrl}));
}

// One Blob of every file, which the worker takes in one go (one File at a time
// would cost the page a moment each), and each one's size. The browser looks up
// each file's size as it is first asked for, at a round trip each: a few at a
// time, so that the page goes on answering between them.
async function gather(entries) {
  const parts = [];
  const sizes = [];
  while (sizes.length < entries.length) {
    const began = performance.now();
    const from = sizes.length;
    while (sizes.length < entries.length && performance.now() - began < 30) {
      sizes.push(entries[sizes.length].file.size);
    }
    parts.push(new Blob(entries.slice(from, sizes.length).map((entry) => entry.file)));
    await new Promise((resolve) => setTimeout(resolve));
  }
  return {all: new Blob(parts), sizes};
}

function told(message) {
  switch (message.type) {
    case "begun":
      packName = message.pack;
      document.body.dataset.reading = message.reading;
      if (!message.pack) $("saved").textContent = texts.noStorage;  // the outputs are held in memory
      break;
    case "place":
      privateStorage = message.storage;
      showStored();
      break;
    case "stored":
      stored = message.bytes;
      document.body.dataset.stored = String(stored);
      showStored();
      break;
    case "checking":
      $("progress-text").textContent = fill(texts.checking, message.sources);
      break;
    case "started":
      totals = {files: message.files, bytes: message.bytes};
      list.run = message.planned.map(([source, output]) =>
        addRow({source, output, status: "waiting", said: []}));
      break;
    case "progress": {
      const fraction = totals.bytes ? Math.min(1, message.bytesDone / totals.bytes) : 1;
      $("bar").value = Math.round(fraction * 1000);
      $("progress-text").textContent = fill(texts.progress, message.filesDone, totals.files,
                                            Math.floor(fraction * 100), message.left,
                                            message.current);
      // The source under way: the first of its name still waiting, as the core
      // takes them in order.
      const current = list.run.find((row) => row.status === "waiting" && row.source === message.current);
      if (current) updateRow(current, {status: "converting"});
      break;
    }
    case "notice":
      addRow({source: message.source, status: "ignored", said: saidOf(message)});
      break;
    case "item":
      told_++;
      updateRow(list.run[message.index], {status: message.status, output: message.output,
                                          said: saidOf(message)});
      break;
    case "output": {
      const output = new Output(message, packName, runEnd);
      outputs.set(output.path, output);
      runOutputs.push(output);
      break;
    }
    case "fatal":
      $("summary").textContent = message.error.caption + ": " + message.error.text;
      break;
    case "summary":
      $("summary").textContent = message.caption + ": " + message.text +
        (message.diskFull ? " " + message.diskFull : "");
      break;
    case "done":
      finish(message.pack, message.served);
      break;
    case "zipProgress":
      showZipProgress(message.done, message.total);
      break;
    case "zipped":
      download(message.blob, zipName(new Date()));
      zipEnded("");
      break;
    case "zipCancelled":
      zipEnded("");
      break;
    case "zipFailed":
      zipEnded(message.gone ? texts.gone : texts.zipFailed);
      break;
    case "failed":
      failed(message.error);
      break;
  }
}

function failed(error) {
  $("summary").textContent = fill(texts.failedWorker, error);
  if (busy === "zip") zipEnded("");
  if (busy === "run") {
    // What the run kept is lost with its worker: its rows but the failures go.
    for (const output of runOutputs) outputs.delete(output.path);
    const lost = new Set(list.run.filter((row) => row.status !== "failed"));
    runOutputs = [];
    runEnded();
    dropRows((row) => lost.has(row));
    list.run = [];
    render();
  }
  busy = null;
  setState("done");
  $("cancel").disabled = true;
  if (worker) worker.terminate();
  startWorker().catch(() => {});
}

// The room the browser gives the site's storage, or nothing where it does not tell.
async function storageRoom() {
  try {
    const {usage, quota} = await navigator.storage.estimate();
    return Number.isFinite(quota) && Number.isFinite(usage) ? Math.max(0, quota - usage) : null;
  } catch (error) {
    return null;
  }
}

// What the outputs hold in the private storage, and the room it gives.
async function showStored() {
  if (!privateStorage) {
    $("storage").textContent = "";
    return;
  }
  const room = await storageRoom();
  $("storage").textContent = fill(texts.stored, sizeText(stored, language)) +
    (room === null ? "" : " " + fill(texts.room, sizeText(room, language)));
}

// ---- The list as it is shown ----
// Of a long list only the rows about the view are in the document (a few hundred:
// a page of 20,000 rows would take seconds to lay out and much memory); the rest
// is room of the height they would take, guessed from those shown. A list no
// longer than that is all there, the rows the filter leaves out hidden.
const WINDOW = 150;          // rows in the document at most
let rowHeight = 0;           // the mean height of the rows shown, in pixels
let drawn = new Map();       // the rows in the document: row -> {element, version}
let drawnFirst = -1;         // where the window of rows shown begins among the rows shown
let renderAsked = false;
// The links shown that wait for their addresses: [link, output]. An object URL
// costs the page a round trip to the browser: a few at a time, between frames.
let unaddressed = [];
let whenAddressed = [];  // what waits until every row shown is made and addressed

function addressLinks() {
  const began = performance.now();
  while (unaddressed.length > 0 && performance.now() - began < 15) {
    const [link, output] = unaddressed.shift();
    if (link.isConnected) link.href = addressOf(output);
  }
  if (unaddressed.length > 0) {
    changed();
    return;
  }
  for (const then of whenAddressed.splice(0)) then();
}

function changed() {
  if (renderAsked) return;
  renderAsked = true;
  requestAnimationFrame(render);
}

function render() {
  renderAsked = false;
  const results = $("results");
  for (const button of document.querySelectorAll("#filters button")) {
    const filter = button.dataset.filter;
    button.querySelector(".count").textContent = list.counts[filter];
    button.setAttribute("aria-pressed", String(filter === list.filter));
  }
  const shown = list.filter === "all" ? list.rows : list.rows.filter(matches);
  results.dataset.count = list.rows.length;
  results.dataset.shown = shown.length;
  let rows = list.rows;
  let first = 0;
  if (list.rows.length > WINDOW) {
    // The window, about the view's middle.
    const height = rowHeight || 32;
    const top = results.getBoundingClientRect().top;
    const middle = Math.floor((innerHeight / 2 - top) / height);
    first = Math.max(0, Math.min(shown.length - WINDOW, middle - WINDOW / 2));
    // Kept while the view stays well inside it: a new one costs a layout.
    if (drawnFirst >= 0 && Math.abs(first - drawnFirst) < WINDOW / 4 &&
        drawnFirst + WINDOW <= shown.length) {
      first = drawnFirst;
    }
    rows = shown.slice(first, first + WINDOW);
  }
  drawnFirst = list.rows.length > WINDOW ? first : -1;
  // New elements for 15 ms at most a frame, so that the page goes on answering;
  // the rest come in the frames after (until then an old one stays, if any).
  const began = performance.now();
  let behind = false;
  const next = new Map();
  for (const row of rows) {
    let kept = drawn.get(row);
    if (!kept || kept.version !== row.version) {
      if (performance.now() - began < 15) {
        kept = {element: rowElement(row), version: row.version};
      } else {
        behind = true;
        if (!kept) continue;
      }
    }
    kept.element.hidden = !matches(row);
    next.set(row, kept);
  }
  for (const [row, kept] of drawn) if (next.get(row) !== kept) kept.element.remove();
  let at = results.firstElementChild;
  for (const kept of next.values()) {
    if (kept.element === at) {
      at = at.nextElementSibling;
    } else {
      results.insertBefore(kept.element, at);
    }
  }
  drawn = next;
  results.start = first + 1;
  const inside = results.children.length;
  if (inside > 0 && list.rows.length > WINDOW) {
    const padding = (parseFloat(results.style.paddingTop) || 0) + (parseFloat(results.style.paddingBottom) || 0);
    rowHeight = Math.max(8, (results.offsetHeight - padding) / inside);
  }
  results.style.paddingTop = list.rows.length > WINDOW ? first * rowHeight + "px" : "";
  results.style.paddingBottom = list.rows.length > WINDOW
    ? Math.max(0, shown.length - first - rows.length) * rowHeight + "px" : "";
  if (behind) {
    changed();
  } else {
    addressLinks();
  }
}

// A row's element: its source's name, its output's, the links of a converted
// one, and what the core said of it. Each name is isolated, so that what reorders
// text in it (a right-to-left override) reorders nothing around it.
function rowElement(row) {
  const element = document.createElement("li");
  element.dataset.source = row.source;
  element.dataset.status = row.status;
  element.append(nameElement("source", row.source));
  if (row.output) {
    const output = document.createElement("span");
    output.className = "output";
    output.append(" → ", nameElement("name", row.output));
    element.append(output);
  }
  if (row.status === "waiting" || row.status === "converting") {
    const state = document.createElement("span");
    state.className = "state";
    state.textContent = texts[row.status];
    element.append(" ", state);
  }
  const output = row.status === "converted" && outputs.get(row.output);
  if (output) element.append(" ", ...links(element, output));
  for (const line of row.said) {
    const said = document.createElement("span");
    said.className = "said " + (line.caption === "Warning" ? "warning" : "error");
    said.textContent = line.caption + ": " + line.text;
    element.append(said);
  }
  return element;
}

// A name that fits its line: a long one loses its middle to an ellipsis, keeping
// its end (the file's own name, its extension); the whole name is its title and
// its text, and it is shown whole when it is tapped or clicked (a phone has no
// title to show).
function nameElement(className, name) {
  const element = document.createElement("bdi");
  element.className = className;
  element.title = name;
  // The end kept: 16 columns, a wide character (CJK, a full-width form) taking two.
  const characters = [...name];
  let cut = characters.length;
  for (let columns = 0; cut > 0; cut--) {
    columns += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/
      .test(characters[cut - 1]) ? 2 : 1;
    if (columns > 16) break;
  }
  const head = document.createElement("span");
  head.className = "head";
  head.textContent = characters.slice(0, cut).join("");
  const tail = document.createElement("span");
  tail.className = "tail";
  tail.textContent = characters.slice(cut).join("");
  element.append(head, tail);
  element.addEventListener("click", () => element.classList.toggle("whole"));
  return element;
}

// A name a browser takes for a download: it adds a suffix of its own while the
// file comes, and a file system takes 255 bytes at most, so a long name loses the
// end of its stem, whole characters at a time; the zip and the folder keep it.
function downloadName(name) {
  const LONGEST = 200;  // bytes of UTF-8
  const encoder = new TextEncoder();
  if (encoder.encode(name).length <= LONGEST) return name;
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot) : "";
  const stem = [...name.slice(0, name.length - extension.length)];
  let room = LONGEST - encoder.encode(extension).length;
  let kept = "";
  for (const character of stem) {
    room -= encoder.encode(character).length;
    if (room < 0) break;
    kept += character;
  }
  return kept + extension;
}

// The link and the play button of a converted source, each named after its
// output. Until the run has ended the worker is still writing what they lead to:
// a click waits for it.
function links(row, output) {
  const name = output.path;
  const link = document.createElement("a");
  link.download = downloadName(name.split("/").pop());
  link.textContent = texts.download;
  link.setAttribute("aria-label", fill(texts.downloadNamed, name));
  link.href = "#";
  if (output.ready()) unaddressed.push([link, output]);
  // A browser downloads what its service worker answers only as a page; an
  // object URL of the output, made as it is asked for, downloads everywhere.
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    if (!output.ready()) await output.ended;
    if (!(await readable(output.blob))) {
      $("saved").textContent = texts.gone;
      return;
    }
    download(output.blob, link.download);
  });
  const play = document.createElement("button");
  play.type = "button";
  play.className = "play";
  play.textContent = texts.play;
  play.setAttribute("aria-label", fill(texts.playNamed, name));
  play.addEventListener("click", async () => {
    if (!output.ready()) await output.ended;
    const audio = row.querySelector("audio") || document.createElement("audio");
    audio.controls = true;
    audio.src = addressOf(output);
    row.append(audio);
    audio.play().catch(() => {});
    audio.focus();
  });
  return [link, " ", play];
}

// An output the list holds: {path, start, length, number} as the worker tells,
// its run's `pack` and the promise `ended` of its run's end; its bytes, once the
// run has ended, are made when they are first asked for, since each slice of a
// file costs the page a round trip to the browser.
class Output {
  constructor({blob, ...told}, pack, ended) {
    Object.assign(this, told);
    this.pack = pack;
    this.ended = ended;
    this.file = null;  // its run's file, once the run has ended
    this.bytes = blob || null;
    this.url = null;
    this.served = false;
  }

  // Whether its bytes can be read.
  ready() {
    return !!(this.bytes || this.file);
  }

  get blob() {
    if (!this.bytes && this.file) this.bytes = this.file.slice(this.start, this.start + this.length, "audio/wav");
    return this.bytes;
  }
}

// Where each output is fetched from: the service worker answers for an output of
// its run's file in the private storage, at no cost to the page; without one, an
// object URL, made the first time it is asked for, once the run is done.
function addressOf(output) {
  if (output.served && navigator.serviceWorker && navigator.serviceWorker.controller) {
    return "output/" + [output.pack, output.number].map(encodeURIComponent).join("/") +
      "/" + encodeURIComponent(output.path.split("/").pop());
  }
  if (!output.blob) return "#";
  if (!output.url) output.url = URL.createObjectURL(output.blob);
  return output.url;
}

function finish(pack, served) {
  URL.revokeObjectURL(cancelUrl);
  $("cancel").disabled = true;
  $("cancel").textContent = texts.cancel;
  // Where the run ended: all of it, or where a cancel stopped it.
  if (told_ === totals.files) $("bar").value = 1000;
  $("progress-text").textContent = fill(texts.finished, told_, totals.files);
  for (const output of runOutputs) {
    output.file = pack;
    output.served = served && output.number !== undefined;
  }
  runEnded();
  runOutputs = [];
  // What a stopped run never reached leaves the list; the rest shows its links.
  dropRows((row) => row.status === "waiting" || row.status === "converting");
  for (const row of list.run) if (row.status === "converted") row.version++;
  list.run = [];
  $("download-zip").disabled = outputs.size === 0;
  $("save-folder").disabled = outputs.size === 0 || !("showDirectoryPicker" in window);
  $("clear").disabled = list.rows.length === 0;
  busy = null;
  // Done once the links shown lead to their outputs.
  whenAddressed.push(() => setState("done"));
  render();
}

function download(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// The outputs, their tree kept, into a folder the user picks; the question about
// names taken there asked once, before anything is written. Each is written under
// a temporary name of its own (noted, so that one a closed page left behind goes
// at the next start) and takes its name only when it is whole; whatever a failure
// leaves is removed. Each name is looked up as it is written, by the folder
// itself, which may not tell letter cases or Unicode's spellings of a name apart:
// an output never replaces one this save wrote, whatever the folder calls it.
async function saveToFolder() {
  let folder;
  try {
    folder = await window.showDirectoryPicker({mode: "readwrite", id: "rsd_conv"});
  } catch (error) {
    return;  // cancelled
  }
  if (refused()) return;
  busy = "save";
  const buttons = [$("save-folder"), $("download-zip")];
  for (const button of buttons) button.disabled = true;
  try {
    $("saved").textContent = await save(folder);
  } finally {
    busy = null;
    for (const button of buttons) button.disabled = false;
  }
}

// What the save says when it ends.
async function save(folder) {
  await removeBegun(folder);
  if (!(await stillThere())) return texts.gone;
  const taken = new Set();
  for (const output of outputs.values()) {
    if (await lookUp(folder, output.path)) taken.add(output.path);
  }
  let replace = true;
  if (taken.size > 0) {
    const answer = await ask(fill(texts.existing, taken.size));
    if (answer === "cancel") return "";
    replace = answer === "replace";
  }
  const written = [];  // [handle, path] of each output this save wrote
  let saved = 0;
  let skipped = 0;
  let failures = 0;
  const notes = [];
  for (const output of outputs.values()) {
    $("saved").textContent = fill(texts.saving, saved + skipped + failures, outputs.size);
    if (!replace && taken.has(output.path)) {
      skipped++;
      continue;
    }
    const parts = output.path.split("/");
    const name = parts.pop();
    let into = null;
    let temporary = null;
    try {
      into = folder;
      for (const part of parts) into = await into.getDirectoryHandle(part, {create: true});
      const there = await fileIn(into, name);
      if (there) {
        const same = await firstSame(written, there);
        if (same) throw new SaveRefusal(fill(texts.sameName, output.path, same));
        if (!taken.has(output.path)) throw new SaveRefusal(fill(texts.appeared, output.path));
      }
      temporary = {folder, parts, name: ".rsd_conv-" + Math.random().toString(36).slice(2, 12) + ".tmp"};
      temporary.note = await noteBegun(temporary);
      const handle = await into.getFileHandle(temporary.name, {create: true});
      const writable = await handle.createWritable();
      await output.blob.stream().pipeTo(writable);
      await handle.move(name);
      await forgetBegun(temporary.note);
      temporary = null;
      written.push([handle, output.path]);
      saved++;
    } catch (error) {
      failures++;
      if (temporary) {
        if (into) await into.removeEntry(temporary.name).catch(() => {});
        await forgetBegun(temporary.note);
      }
      if (error instanceof SaveRefusal) {
        notes.push(error.message);
      } else if (error && error.name === "QuotaExceededError") {
        // The files after it would fail the same way.
        notes.push(fill(texts.saveFull, outputs.size - saved - skipped - failures));
        break;
      } else {
        notes.push(fill(texts.saveFailed, output.path, error && error.message || String(error)));
      }
    }
  }
  return [fill(texts.saved, saved, skipped, failures), ...notes].join("\n");
}

class SaveRefusal extends Error {}

// The file `name` in `into` as the folder finds it, or nothing.
async function fileIn(into, name) {
  try {
    return await into.getFileHandle(name);
  } catch (error) {
    if (error && error.name === "TypeMismatchError") throw error;  // a folder has the name
    return null;
  }
}

// The path of the first of `written` that is the file `handle`, or nothing.
async function firstSame(written, handle) {
  for (const [other, path] of written) if (await other.isSameEntry(handle)) return path;
  return null;
}

// Whether the file at `path` below `folder` exists, as the folder finds names.
async function lookUp(folder, path) {
  const parts = path.split("/");
  try {
    let into = folder;
    for (const part of parts.slice(0, -1)) into = await into.getDirectoryHandle(part);
    return !!(await fileIn(into, parts[parts.length - 1]));
  } catch (error) {
    return false;
  }
}

// Whether the outputs are still in the browser's storage, which may remove what
// a site keeps when it needs room.
async function stillThere() {
  const first = outputs.values().next().value;
  return !!first && readable(first.blob);
}

async function readable(blob) {
  try {
    await blob.slice(0, 1).arrayBuffer();
    return true;
  } catch (error) {
    return false;
  }
}

// The temporaries a save has begun, noted in the page's database until they have
// their names or are removed: {folder, parts, name}, by key.
function begunStore(mode, work) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open("rsd_conv", 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore("begun", {autoIncrement: true});
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const database = opening.result;
      const transaction = database.transaction("begun", mode);
      const request = work(transaction.objectStore("begun"));
      transaction.oncomplete = () => {
        database.close();
        resolve(request && request.result);
      };
      transaction.onerror = transaction.onabort = () => {
        database.close();
        reject(transaction.error);
      };
    };
  });
}

// The key of the note, or nothing where the page cannot keep one (a folder
// handle that cannot be stored, no database).
async function noteBegun({folder, parts, name}) {
  try {
    return await begunStore("readwrite", (store) => store.add({folder, parts, name}));
  } catch (error) {
    return undefined;
  }
}

async function forgetBegun(key) {
  if (key === undefined) return;
  await begunStore("readwrite", (store) => store.delete(key)).catch(() => {});
}

// Removes the temporaries that saves begun before (in a page since closed) left,
// where the page may write: in `folder` if given, else in any.
async function removeBegun(folder) {
  let begun;
  try {
    const keys = await begunStore("readonly", (store) => store.getAllKeys());
    const values = await begunStore("readonly", (store) => store.getAll());
    begun = keys.map((key, i) => [key, values[i]]);
  } catch (error) {
    return;
  }
  for (const [key, note] of begun) {
    try {
      if (folder ? !(await folder.isSameEntry(note.folder))
                 : (await note.folder.queryPermission({mode: "readwrite"})) !== "granted") {
        continue;
      }
      let into = note.folder;
      for (const part of note.parts) into = await into.getDirectoryHandle(part);
      await into.removeEntry(note.name);
    } catch (error) {
      if (!error || error.name !== "NotFoundError") continue;  // tried again later
    }
    await forgetBegun(key);
  }
}

function ask(question) {
  const dialog = $("existing");
  $("existing-text").textContent = question;
  return new Promise((resolve) => {
    const answer = (value) => () => {
      dialog.close();
      resolve(value);
    };
    $("existing-replace").onclick = answer("replace");
    $("existing-skip").onclick = answer("skip");
    $("existing-cancel").onclick = answer("cancel");
    dialog.oncancel = answer("cancel");
    dialog.showModal();
    $("existing-skip").focus();
  });
}

// What was dropped: every file below each dropped folder, and each dropped file.
// readEntries gives at most 100 entries a call: it is asked until it gives none.
async function dropped(items) {
  const walk = async (entry, path, into) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      into.push({path, file});
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child, path + "/" + child.name, into);
    }
  };
  const found = [];
  for (const item of items) {
    const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
    if (entry) found.push(entry);  // a folder's own "file" in dataTransfer.files is never taken
  }
  const roots = [];
  for (const entry of found) {
    const root = {name: entry.name, folder: entry.isDirectory, entries: []};
    await walk(entry, entry.name, root.entries);
    roots.push(root);
  }
  return roots;
}

// What an input holds: each file its own root, or one folder's tree. A path the
// browser gives with an empty, "." or ".." component (it turns a backslash in a
// name into a slash) names nothing it could mean: it is not taken, and its row says so.
function fromInput(input) {
  const roots = new Map();
  const ignored = [];
  for (const file of input.files) {
    const path = file.webkitRelativePath;
    if (!path) {
      roots.set(roots.size, {name: file.name, entries: [{path: file.name, file}]});
      continue;
    }
    if (path.split("/").some((part) => part === "" || part === "." || part === "..")) {
      ignored.push(path);
      continue;
    }
    const name = path.split("/")[0];
    if (!roots.has("/" + name)) roots.set("/" + name, {name, folder: true, entries: []});
    roots.get("/" + name).entries.push({path, file});
  }
  input.value = "";
  return {roots: [...roots.values()], ignored};
}

$("choose-files").addEventListener("click", () => $("files").click());
$("choose-folder").addEventListener("click", () => $("folder").click());
$("files").addEventListener("change", (event) => convert(fromInput(event.target)));
$("folder").addEventListener("change", (event) => convert(fromInput(event.target)));
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = "copy";
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", async (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const items = [...event.dataTransfer.items];
  if (!refused()) convert({roots: await dropped(items), ignored: []});
});
$("cancel").addEventListener("click", () => {
  if (busy === "zip") {
    worker.postMessage(TO_WORKER.cancelZip());
  } else {
    URL.revokeObjectURL(cancelUrl);
  }
  $("cancel").disabled = true;
  $("cancel").textContent = texts.stopping;
});
$("download-zip").addEventListener("click", async () => {
  if (refused()) return;
  busy = "zip";
  $("download-zip").disabled = $("save-folder").disabled = true;
  $("saved").textContent = "";
  if (!(await stillThere())) {
    zipEnded(texts.gone);
    return;
  }
  beforeZip = {bar: $("bar").value, text: $("progress-text").textContent};
  setState("zipping");
  $("cancel").disabled = false;
  $("cancel").textContent = texts.cancel;
  const listed = [...outputs.values()];
  showZipProgress(0, listed.reduce((sum, output) => sum + output.blob.size, 0));
  worker.postMessage(TO_WORKER.zip(listed.map(({path, blob, file, start}) => ({path, blob, file, start}))));
});

function showZipProgress(done, total) {
  $("bar").value = total ? Math.round(done / total * 1000) : 1000;
  $("progress-text").textContent = fill(texts.zipping, sizeText(done, language), sizeText(total, language));
}

// The zip's name: that of the first folder picked or dropped, else one of the day.
function zipName(now) {
  if (zipFolder) return downloadName(zipFolder + ".zip");
  const two = (n) => String(n).padStart(2, "0");
  return "rsd_conv-" + now.getFullYear() + two(now.getMonth() + 1) + two(now.getDate()) + ".zip";
}

// The zip made, cancelled or failed: the buttons back, and what the page has to say.
function zipEnded(said) {
  busy = null;
  setState("done");
  $("cancel").disabled = true;
  $("download-zip").disabled = false;
  $("save-folder").disabled = !("showDirectoryPicker" in window);
  $("bar").value = beforeZip.bar;
  $("progress-text").textContent = beforeZip.text;
  $("saved").textContent = said;
}
$("save-folder").addEventListener("click", saveToFolder);
$("clear").addEventListener("click", clearList);
for (const button of document.querySelectorAll("#filters button")) {
  button.addEventListener("click", () => {
    list.filter = button.dataset.filter;
    drawnFirst = -1;
    render();
  });
}
// A long list shows the rows about the view as it moves.
addEventListener("scroll", () => list.rows.length > WINDOW && changed(), {passive: true});
addEventListener("resize", changed);
$("language").addEventListener("change", (event) => {
  language = event.target.value;
  texts = PAGE_TEXTS[language];
  showTexts();
});

// Where the browser cannot save into a folder, the page says why the button is not there.
if (!("showDirectoryPicker" in window)) {
  $("save-folder").hidden = true;
  $("no-folder-note").hidden = false;
}
// After the first visit the page works without its server.
if ("serviceWorker" in navigator && location.protocol.startsWith("http")) {
  navigator.serviceWorker.register("sw.js").catch(() => {});
}
showTexts();
startWorker().then(() => setState("ready"), (error) => failed(String(error)));
// What a save in a page closed before began and did not finish goes now.
removeBegun().catch(() => {});
