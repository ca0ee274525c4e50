// The messages between the page and its worker, in one place for both (a script
// of the page, and importScripts in the worker): each kind made by its function
// here, with its fields, and each taken by `receive`, which calls the handler of
// its kind. The core's own (checking, started, progress, notice, item, fatal,
// summary) are written by the page's front end (page_front_end.cpp) and pass
// through the worker as they are.
"use strict";

const TO_WORKER = {
  // Convert: every source in one Blob, each one's root, path and size by id, the
  // roots' names, the outputs' paths already taken [path, source], the edition,
  // and the address whose revoking cancels.
  run: ({all, roots, paths, sizes, sources, taken, english, cancelUrl}) =>
    ({type: "run", all, roots, paths, sizes, sources, taken, english, cancelUrl}),
  // The zip of these outputs, each {path, blob}, with {file, start} where it lies in a file.
  zip: (outputs) => ({type: "zip", outputs}),
  cancelZip: () => ({type: "cancelZip"}),
  // The page lets every output go.
  free: () => ({type: "free"}),
};

const FROM_WORKER = {
  // Where the outputs will be kept: the private storage, or memory.
  place: (storage) => ({type: "place", storage}),
  // A run has begun: its pack's name where it is private, and how it reads.
  begun: (pack, reading) => ({type: "begun", pack, reading}),
  // What this page's outputs hold in the private storage.
  stored: (bytes) => ({type: "stored", bytes}),
  // An output kept whole: where it lies in the run's pack, or its Blob.
  output: (path, place) => ({type: "output", path, ...place}),
  // The run has ended: the core's status, the pack's file, whether the service worker serves it.
  done: (status, pack, served) => ({type: "done", status, pack, served}),
  zipProgress: (done, total) => ({type: "zipProgress", done, total}),
  zipped: (blob) => ({type: "zipped", blob}),
  zipCancelled: () => ({type: "zipCancelled"}),
  // The zip could not be made; `gone`: an output is no longer in the storage.
  zipFailed: (gone) => ({type: "zipFailed", gone}),
  // The worker could not go on: why, in a line.
  failed: (error) => ({type: "failed", error}),
};

// Calls the handler of the message's kind; a kind without one is a fault of the page's own.
function receive(message, handlers) {
  const handler = handlers[message && message.type];
  if (!handler) throw new Error("no handler for the message " + JSON.stringify(message && message.type));
  handler(message);
}
