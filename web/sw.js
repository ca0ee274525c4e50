// After the first visit the page works without its server: every file of the
// site is kept at install, and answered from there first. The build writes the
// site's version and files into VERSION and FILES below.
//
// It also answers for the outputs of a run: output/PACK/START/LENGTH/NAME is the
// slice of the private storage's file PACK that the worker kept the output in, so
// that a link to each output costs the page nothing to make.
"use strict";

const VERSION = "@SITE_VERSION@";
const FILES = [@SITE_FILES@];
const CACHE = "rsd_conv-" + VERSION;

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith("rsd_conv-") && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

const OUTPUT = new URL("output/", self.registration.scope).pathname;

async function output(request, path) {
  const [pack, start, length] = path.split("/");
  const from = Number(start);
  const size = Number(length);
  let file;
  try {
    const root = await navigator.storage.getDirectory();
    file = await (await root.getFileHandle(decodeURIComponent(pack))).getFile();
  } catch (error) {
    return new Response("gone", {status: 404});
  }
  // A player asks for ranges of what it plays.
  const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.get("Range") || "");
  if (range) {
    const first = Math.min(Number(range[1]), size);
    const last = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    return new Response(file.slice(from + first, from + last + 1), {status: 206, headers: {
      "Content-Type": "audio/wav", "Content-Length": String(last + 1 - first),
      "Content-Range": "bytes " + first + "-" + last + "/" + size, "Accept-Ranges": "bytes"}});
  }
  return new Response(file.slice(from, from + size), {headers: {
    "Content-Type": "audio/wav", "Content-Length": String(size), "Accept-Ranges": "bytes"}});
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin) return;
  if (url.pathname.startsWith(OUTPUT)) {
    event.respondWith(output(event.request, url.pathname.slice(OUTPUT.length)));
    return;
  }
  event.respondWith(caches.open(CACHE).then((cache) =>
    cache.match(event.request, {ignoreSearch: true}).then((kept) => kept || fetch(event.request))));
});
