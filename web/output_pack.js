// A run's outputs, kept as the core writes them, in one of two places of one
// shape ({begin(), write(output, bytes), keep(output), drop(output), finish(),
// room}); an output appears to the page only once it is whole:
// - PrivatePack: one file of the private storage (the origin private file
//   system, through a synchronous access handle) for the run, every output a
//   slice of it, so that no output costs a file of its own. It is grown ahead of
//   the writes, a large step at a time: each growth asks the browser for room,
//   which costs far more than the write itself. It is held by a Web Lock of its
//   name while its page is open, so that another page of the site, which removes
//   what no open page holds (`removeUnheld`), leaves it alone.
// - MemoryPack: Blob parts, where the browser has no synchronous access to the
//   private storage.
"use strict";

class PrivatePack {
  static GROWTH = 1024 << 20;  // bytes the file is grown by ahead of its writes

  // A new pack, or none where the browser has no synchronous access to the
  // private storage. The name is new each time: a file emptied by a truncation is
  // written out to the disk whole when it is closed. `grown` hears of each growth.
  static async open(grown) {
    const name = "rsd_conv-" + Date.now().toString(36) + "-" + Math.random().toString(36).slice(2, 10) + ".pack";
    try {
      const release = await hold(name);
      const root = await navigator.storage.getDirectory();
      const handle = await root.getFileHandle(name, {create: true});
      const access = await handle.createSyncAccessHandle();
      return new PrivatePack(name, handle, access, release, grown);
    } catch (error) {
      return null;
    }
  }

  constructor(name, handle, access, release, grown) {
    this.name = name;
    this.handle = handle;
    this.access = access;
    this.release = release;
    this.grown = grown;
    this.size = 0;      // the bytes written, of outputs kept or under way
    this.room = 0;      // the file's size, which the storage gives whether written or not yet
    this.writing = new Map();  // an output under way: {start, length}
    this.listed = [];   // the outputs kept, each [start, length], by number
    this.next = 1;
  }

  // Room for `bytes` at once, where the storage has it: a growth asks much.
  reserve(bytes) {
    if (this.room >= bytes) return;
    try {
      this.access.truncate(bytes);
      this.room = this.access.getSize();
    } catch (error) {
      // too little room for all at once: each grows as it comes
    }
  }

  begin() {
    const output = this.next++;
    this.writing.set(output, {start: this.size, length: 0});
    return output;
  }

  write(output, bytes) {
    const out = this.writing.get(output);
    const end = out.start + out.length + bytes.length;
    try {
      if (end > this.room) this.grow(end);
      if (this.access.write(bytes, {at: out.start + out.length}) !== bytes.length) return FULL;
    } catch (error) {
      return error && error.name === "QuotaExceededError" ? FULL : REFUSED;
    }
    this.size = end;
    out.length += bytes.length;
    return 0;
  }

  // Room for `end` bytes: a large step ahead where the storage has it, else just enough.
  grow(end) {
    try {
      this.access.truncate(Math.max(end, this.room + PrivatePack.GROWTH));
    } catch (error) {
      this.access.truncate(end);
    }
    this.room = this.access.getSize();
    this.grown();
  }

  // Where the page finds the output: its place in the file, and its number in the list.
  keep(output) {
    const {start, length} = this.writing.get(output);
    this.writing.delete(output);
    this.listed.push([start, length]);
    return {start, length, number: this.listed.length - 1};
  }

  // What it wrote is given back: the next output begins where it began.
  drop(output) {
    const out = this.writing.get(output);
    this.writing.delete(output);
    if (out && out.start + out.length === this.size) this.size = out.start;
  }

  // The end of the run: its outputs, then the list of them, so that the service
  // worker serves each output's bytes and nothing else (a link names an output by
  // its number); the room past them given back. Private, and for this visit only:
  // no flush to the disk is wanted. {file, served}: the file, and whether the list
  // could be written (else the storage is full, and the page makes its own addresses).
  async finish() {
    const list = new TextEncoder().encode(JSON.stringify(this.listed));
    const end = new Uint8Array(list.length + 8);
    end.set(list);
    new DataView(end.buffer).setBigUint64(list.length, BigInt(list.length), true);
    let served;
    try {
      this.access.truncate(this.size + end.length);
      served = this.access.write(end, {at: this.size}) === end.length;
    } catch (error) {
      served = false;
    }
    if (!served) this.access.truncate(this.size);
    this.room = this.access.getSize();
    this.access.close();
    return {file: await this.handle.getFile(), served};
  }

  // The file gone, and its lock let go.
  async remove() {
    const root = await navigator.storage.getDirectory().catch(() => null);
    if (root) await root.removeEntry(this.name).catch(() => {});
    this.release();
  }
}

class MemoryPack {
  constructor() {
    this.room = 0;
    this.writing = new Map();  // an output under way: its Blob parts
    this.next = 1;
  }

  reserve() {}

  begin() {
    const output = this.next++;
    this.writing.set(output, []);
    return output;
  }

  write(output, bytes) {
    this.writing.get(output).push(new Blob([bytes.slice()]));
    return 0;
  }

  keep(output) {
    const parts = this.writing.get(output);
    this.writing.delete(output);
    return {blob: new Blob(parts, {type: "audio/wav"})};
  }

  drop(output) {
    this.writing.delete(output);
  }

  async finish() {
    return {file: null, served: false};
  }

  async remove() {}
}

// Holds a lock named as the file for as long as this page may read it; the lock
// goes with the page. The function that lets it go.
async function hold(name) {
  if (!navigator.locks) return () => {};
  return new Promise((held) => {
    navigator.locks.request(name, () => new Promise((release) => held(release)))
      .catch(() => held(() => {}));  // no locks here (an opaque origin): held by nobody
  });
}

// Removes what earlier runs kept in the private storage and no open page holds
// (the pages closed since, the browser's too): the names first, then the locks,
// since a file is made only once its lock is held, and one named after the look
// at the locks is not among the names.
async function removeUnheld() {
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
