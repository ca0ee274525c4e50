// The worker's reader of the sources the page hands it, all of them one after
// another in one Blob, in the order the core takes them. Two ways, one shape
// ({read(id, offset, into, size), close()}: a read copies into the core's memory
// and gives the count of bytes, or a failure code):
// - StreamedSources, where WebAssembly can wait on a promise: one stream over the
//   files, read as the page itself reads a file, so that it goes at the speed of
//   that read;
// - SynchronousSources elsewhere: FileReaderSync, a window at a time, or several
//   small files in one go, since each synchronous read costs a round trip.
// Either way memory stays flat whatever the sizes: every buffer is let go as soon
// as it is copied.
"use strict";

// How a failure is told to the core: the browser refused, its storage is full, or
// a source is no longer the file picked (changed, cut short or removed since).
const REFUSED = -1;
const FULL = -2;
const CHANGED = -3;

// Where a buffer read before is let go: a worker busy in one long synchronous run
// never collects what it drops, and a page collects what it is handed only when it
// gets round to it; a buffer sent to a port closed at the other end is freed at once.
const drain = new MessageChannel();
drain.port2.close();

function spend(buffer) {
  if (buffer && buffer.byteLength > 0) drain.port1.postMessage(buffer, [buffer]);
}

// A chunk's buffer, if the chunk is the whole of it (nothing else can lie there).
function bufferOf(chunk) {
  return chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength ? chunk.buffer : null;
}

// Why a read of a source failed: the browser refuses to read a file that has
// changed since it was picked or is gone, synchronously as NotReadableError or
// NotFoundError, and a stream of it as a TypeError ("network error").
function readFailure(error) {
  const name = error && error.name;
  return name === "NotReadableError" || name === "NotFoundError" || name === "TypeError" ? CHANGED : REFUSED;
}

// Each file's {start, size} in the one Blob, by id, from their sizes.
function placesOf(sizes) {
  const files = [];
  for (let id = 0, start = 0; id < sizes.length; start += sizes[id++]) files.push({start, size: sizes[id]});
  return files;
}

// `all`: every source in one Blob; `sizes`: each one's size, by id; `heap`: the
// core's memory now (it moves as it grows).
class StreamedSources {
  static SKIP = 4 << 20;  // a gap read through rather than a stream opened anew

  constructor(all, sizes, heap) {
    this.all = all;
    this.files = placesOf(sizes);
    this.heap = heap;
    this.stream = null;  // {reader, at: the place in `all` of chunk[from], chunk, from, end}
  }

  // A stream over the files that follow fails as soon as the browser finds one of
  // them changed, maybe before the one being read is done: a failed read is tried
  // again once, with a stream of its own file alone.
  async read(id, offset, into, size) {
    const file = this.files[id];
    const start = file.start + offset;
    const end = file.start + Math.min(file.size, offset + size);
    for (let alone = false; ; alone = true) {
      try {
        const stream = this.stream;
        if (!stream || start < stream.at || start > stream.at + StreamedSources.SKIP || end > stream.end || alone) {
          this.open(start, alone ? file.start + file.size : this.all.size);
        }
        return await this.copy(start, end, into);
      } catch (error) {
        this.close();
        if (alone) return readFailure(error);
      }
    }
  }

  open(at, end) {
    this.close();
    this.stream = {reader: this.all.slice(at, end).stream().getReader(), at, chunk: new Uint8Array(0), from: 0, end};
  }

  close() {
    if (this.stream) {
      this.stream.reader.cancel().catch(() => {});
      spend(bufferOf(this.stream.chunk));
    }
    this.stream = null;
  }

  // The bytes from `start` to `end` of `all` into `into`, from the stream: their count.
  async copy(start, end, into) {
    const stream = this.stream;
    while (stream.at < end) {
      if (stream.from === stream.chunk.length) {
        const {done, value} = await stream.reader.read();
        if (done) break;
        spend(bufferOf(stream.chunk));
        stream.chunk = value;
        stream.from = 0;
      }
      const available = stream.chunk.length - stream.from;
      const count = stream.at < start ? Math.min(available, start - stream.at)  // a gap, dropped
                                      : Math.min(available, end - stream.at);
      if (stream.at >= start) {
        this.heap().set(stream.chunk.subarray(stream.from, stream.from + count), into + stream.at - start);
      }
      stream.from += count;
      stream.at += count;
    }
    return Math.max(0, stream.at - start);
  }
}

class SynchronousSources {
  static WINDOW = 16 << 20;  // bytes read at a time: the browser reads fastest in large slices

  constructor(all, sizes, heap) {
    this.all = all;
    this.files = placesOf(sizes);
    this.heap = heap;
    this.reader = new FileReaderSync();
    // The bytes read last: a window of one file, or several small files whole.
    this.window = {id: -1, offset: 0, bytes: new Uint8Array(0)};
    this.small = new Map();  // id: the whole file, of those read together
  }

  read(id, offset, into, size) {
    try {
      let whole = this.small.get(id);
      const window = this.window;
      if (!whole && (window.id !== id || offset < window.offset ||
                     offset + size > window.offset + window.bytes.length)) {
        this.fetch(id, offset, size);
        whole = this.small.get(id);
      }
      const from = whole ? Math.min(offset, whole.length) : offset - this.window.offset;
      const bytes = whole || this.window.bytes;
      const count = Math.min(size, bytes.length - from);
      this.heap().set(bytes.subarray(from, from + count), into);
      return count;
    } catch (error) {
      this.close();
      return readFailure(error);
    }
  }

  // Reads what holds `size` bytes of file `id` at `offset`: small files from `id`
  // on together, up to a window's bytes, else a window of this one. The files lie
  // in the order the core takes them, so that the next ones come with the one
  // asked for.
  fetch(id, offset, size) {
    const WINDOW = SynchronousSources.WINDOW;
    const files = this.files;
    const file = files[id];
    this.close();
    if (offset === 0 && file.size < WINDOW / 4) {
      let next = id;
      while (next < files.length && files[next].size < WINDOW / 4 &&
             files[next].start + files[next].size - file.start <= WINDOW) {
        next++;
      }
      const last = files[next - 1];
      try {
        const bytes = this.reader.readAsArrayBuffer(this.all.slice(file.start, last.start + last.size));
        for (let i = id; i < next; i++) {
          this.small.set(i, new Uint8Array(bytes, files[i].start - file.start, files[i].size));
        }
        return;
      } catch (error) {
        // One of the others may be what cannot be read (it changed): this one alone.
      }
    }
    const end = Math.min(file.size, offset + Math.max(size, WINDOW));
    const bytes = this.reader.readAsArrayBuffer(this.all.slice(file.start + offset, file.start + end));
    this.window = {id, offset, bytes: new Uint8Array(bytes)};
  }

  // What was read before: spent.
  close() {
    spend(this.window.bytes.buffer);
    this.window = {id: -1, offset: 0, bytes: new Uint8Array(0)};
    const first = this.small.values().next().value;
    if (first) spend(first.buffer);
    this.small = new Map();
  }
}
