"""The page's zip writer under Node, its zips read by Python's zipfile: the
names, bytes and checksums of small entries, and Zip64's fields where an
entry's size, an entry's offset and the count do not fit in the classic ones
(the large entry's data is a hole in a sparse file, never written).

  python3 zip_test.py
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import zlib

ZIP_JS = os.path.join(os.path.dirname(__file__), "..", "..", "web", "zip.js")
NODE = shutil.which("node") or "/usr/bin/node"

# Writes the zip of the entries given on standard input, each [name, size, data
# (latin-1) or null for a hole of `size` bytes, crc or null], to the file named.
WRITER = r"""
const fs = require("fs");
const {crc32, zipParts} = require(process.argv[1]);
const entries = JSON.parse(fs.readFileSync(0, "latin1")).map(([name, size, data, crc]) => {
  const bytes = data === null ? null : Buffer.from(data, "latin1");
  return {name, size, data: bytes || {hole: size}, crc: crc === null ? crc32(bytes) : crc};
});
const out = fs.openSync(process.argv[2], "w");
let at = 0;
for (const part of zipParts(entries, new Date(2026, 11, 21, 9, 30, 14))) {
  if (part.hole !== undefined) {
    at += part.hole;
    continue;
  }
  const bytes = Buffer.from(part instanceof ArrayBuffer ? new Uint8Array(part) : part);
  fs.writeSync(out, bytes, 0, bytes.length, at);
  at += bytes.length;
}
fs.ftruncateSync(out, at);
fs.closeSync(out);
"""


class Zip(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rsdzip")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def zip(self, entries):
        path = os.path.join(self.dir, "out.zip")
        subprocess.run([NODE, "-e", WRITER, os.path.abspath(ZIP_JS), path],
                       input=json.dumps(entries).encode(), check=True)
        return path

    def test_small_entries_read_back_with_their_names_times_and_checksums(self):
        data = {"a.wav": os.urandom(100003), "se/b/音.wav": b"", "se/c.wav": os.urandom(17)}
        entries = [[name, len(d), d.decode("latin-1"), None] for name, d in data.items()]
        with zipfile.ZipFile(self.zip(entries)) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual({i.filename: archive.read(i) for i in archive.infolist()}, data)
            for info in archive.infolist():
                self.assertEqual((info.compress_type, info.date_time, info.external_attr >> 16),
                                 (zipfile.ZIP_STORED, (2026, 12, 21, 9, 30, 14), 0o100644))

    def test_the_checksum_of_every_alignment_and_length(self):
        data = os.urandom(300)
        entries = [["%d-%d" % (start, end), end - start, data[start:end].decode("latin-1"), None]
                   for start in range(0, 9) for end in (start, start + 1, start + 15, start + 64, 300)]
        with zipfile.ZipFile(self.zip(entries)) as archive:
            for info in archive.infolist():
                start, end = map(int, info.filename.split("-"))
                self.assertEqual(info.CRC, zlib.crc32(data[start:end]), info.filename)

    def test_zip64_where_a_size_an_offset_or_the_count_needs_it(self):
        large = (4 << 30) + 5
        after = os.urandom(1000)
        entries = [["first.wav", 3, "abc", None], ["large.wav", large, None, 0x12345678],
                   ["after.wav", len(after), after.decode("latin-1"), None]]
        with zipfile.ZipFile(self.zip(entries)) as archive:
            first, big, last = archive.infolist()
            self.assertEqual((big.filename, big.file_size, big.compress_size, big.CRC),
                             ("large.wav", large, large, 0x12345678))
            self.assertGreater(last.header_offset, 1 << 32)
            self.assertEqual(archive.read(last), after)  # its local header found past 4 GiB, checked
            self.assertEqual(archive.read(first), b"abc")
            with archive.open(big) as f:
                self.assertEqual(f.read(4), bytes(4))
        count = 65536
        entries = [["f%05d.wav" % i, 1, chr(i % 256), None] for i in range(count)]
        path = self.zip(entries)
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            self.assertEqual(len(infos), count)
            self.assertEqual(archive.read(infos[-1]), bytes([(count - 1) % 256]))
        # The count a reader takes from the end records (zipfile's own parse of
        # them; its listing walks the directory and does not need the count).
        with open(path, "rb") as f:
            self.assertEqual(zipfile._EndRecData(f)[zipfile._ECD_ENTRIES_TOTAL], count)


if __name__ == "__main__":
    unittest.main()
