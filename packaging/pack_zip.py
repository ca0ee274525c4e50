#!/usr/bin/env python3
"""pack_zip.py OUT TREE EPOCH: TREE as a zip whose one top folder is TREE's name,
the same bytes wherever, whenever and by whomever it is made: entries sorted by
name, each dated EPOCH (UTC), with no owner and a mode of 755 or 644 alone."""
import os
import sys
import time
import zipfile

out, tree, epoch = sys.argv[1], os.path.normpath(sys.argv[2]), int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's times start in 1980
base = os.path.dirname(tree)

entries = []
for folder, folders, files in os.walk(tree):
    entries.append((os.path.relpath(folder, base).replace(os.sep, "/") + "/", None))
    entries += [(os.path.relpath(os.path.join(folder, name), base).replace(os.sep, "/"),
                 os.path.join(folder, name)) for name in files]
entries.sort()

with zipfile.ZipFile(out + ".part", "w") as archive:
    for name, path in entries:
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3  # Unix, for the modes
        if path is None:
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
            continue
        executable = os.stat(path).st_mode & 0o111
        info.external_attr = (0o100755 if executable else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as f:
            archive.writestr(info, f.read(), compresslevel=9)
os.replace(out + ".part", out)
