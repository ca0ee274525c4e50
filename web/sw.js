// After the first visit the page works without its server: every file of the
// site is kept at install, and answered from there first. The build writes the
// site's version and files into VERSION and FILES below.
//
// It also answers for the outputs of a run: output/PACK/NUMBER/NAME is the output
// of that number in the private storage's file PACK, where the worker kept the
// run's outputs and, at its end, their list: [start, length] of each, then the
// list's length (8 bytes, little-endian). A link gets its output's bytes and no
// others, and nothing once the page has let the file go.
"use strict";

const VERSION = "@SITE_VERSION@";
const FILES = [@SITE_FILES@];
const CACHE = "rsd_conv-" + VERSION;
// The page's own content policy, on everything served from here: a worker's
// script takes its policy from its response, and a static host sends none.
const POLICY = "@SITE_POLICY@";

function withPolicy(response) {
  if (!response || response.type === "opaque" || response.type === "opaqueredirect") return response;
  const headers = new Headers(response.headers);
  headers.set("Content-Security-Policy", POLICY);
  return new Response(response.body, {status: response.status, statusText: response.statusText, headers});
}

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

// The [start, length] of output `number` in `file`, or nothing.
async function placeOf(file, number) {
  if (file.size < 8) return null;
  const length = new DataView(await file.slice(file.size - 8).arrayBuffer()).getBigUint64(0, true);
  if (length > BigInt(file.size - 8)) return null;
  const list = JSON.parse(await file.slice(file.size - 8 - Number(length), file.size - 8).text());
  const place = Number.isInteger(number) && Array.isArray(list) ? list[number] : null;
  return Array.isArray(place) && place.length === 2 && place.every(Number.isSafeInteger) &&
      place[0] >= 0 && place[1] >= 0 && place[0] + place[1] <= file.size - 8 - Number(length) ? place : null;
}

async function output(request, path) {
  const [pack, number] = path.split("/").map(decodeURIComponent);
  let file;
  let place = null;
  try {
    if (!/^rsd_conv-[0-9a-z-]+\.pack$/.test(pack) || !/^\d+$/.test(number)) throw new Error(pack);
    const root = await navigator.storage.getDirectory();
    file = await (await root.getFileHandle(pack)).getFile();
    place = await placeOf(file, Number(number));
  } catch (error) {
    // gone, or never there
  }
  if (!place) return withPolicy(new Response("gone", {status: 404}));
  const [from, size] = place;
  // A player asks for ranges of what it plays.
  const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.get("Range") || "");
  if (range) {
    const first = Math.min(Number(range[1]), size);
    const last = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    if (first > last) {
      return new Response("", {status: 416, headers: {"Content-Range": "bytes */" + size}});
    }
    return withPolicy(new Response(file.slice(from + first, from + last + 1), {status: 206, headers: {
      "Content-Type": "audio/wav", "Content-Length": String(last + 1 - first),
      "Content-Range": "bytes " + first + "-" + last + "/" + size, "Accept-Ranges": "bytes"}}));
  }
  return withPolicy(new Response(file.slice(from, from + size), {headers: {
    "Content-Type": "audio/wav", "Content-Length": String(size), "Accept-Ranges": "bytes"}}));
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin) return;
  if (url.pathname.startsWith(OUTPUT)) {
    event.respondWith(output(event.request, url.pathname.slice(OUTPUT.length)));
    return;
  }
  event.respondWith(caches.open(CACHE).then((cache) =>
    cache.match(event.request, {ignoreSearch: true}).then((kept) => kept || fetch(event.request)))
    .then(withPolicy));
});
