// After the first visit the page works without its server: every file of the
// site is kept at install, and answered from there first. The build writes the
// site's version and files into VERSION and FILES below.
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

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin) return;
  event.respondWith(caches.open(CACHE).then((cache) =>
    cache.match(event.request, {ignoreSearch: true}).then((kept) => kept || fetch(event.request))));
});
