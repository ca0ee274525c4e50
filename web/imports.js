// What the core calls in the page's worker: each goes to Module.host, which
// worker.js sets before the first run.
mergeInto(LibraryManager.library, {
  // A read may wait for the browser, where it can suspend WebAssembly on a promise.
  web_read: "=typeof WebAssembly.Suspending == 'function' ? " +
    "new WebAssembly.Suspending((id, offset, into, size) => Module.host.read(id, offset, into, size)) : " +
    "(id, offset, into, size) => Module.host.read(id, offset, into, size)",
  web_output_begin: function () {
    return Module.host.begin();
  },
  web_output_write: function (output, bytes, size) {
    return Module.host.write(output, bytes, size);
  },
  web_output_keep: function (output, path) {
    return Module.host.keep(output, UTF8ToString(path));
  },
  web_output_drop: function (output) {
    Module.host.drop(output);
  },
  web_post: function (json) {
    Module.host.post(JSON.parse(UTF8ToString(json)));
  },
  web_cancelled: function () {
    return Module.host.cancelled() ? 1 : 0;
  },
});
