#!/usr/bin/env python3
"""The layering of the sources, read from their #include lines:

- a store (each platform's folder below conversion/, and the in-memory one)
  includes nothing of the output protocol, directly or through another header:
  the temporaries' names, their modes and the cleanup rule are the core's;
- a front end includes of the core the seam's headers alone (SEAM, below), and
  the header of a store it makes.

    tests/layering.py [ROOT]     the tree at ROOT (the repository's by default)

Each breach is one line, "FILE: includes HEADER (why)", and the status is 1. The
rules are tried first on a small tree of their own, whose breaches are known.
"""
import os
import re
import sys
import tempfile

# The seam between the core and the front ends: the only headers of conversion/
# that a front end includes. Here alone.
SEAM = {"frontend.h", "request.h", "run.h", "messages.h", "outcome.h", "format.h",
        "wide_text.h", "version.h"}
# The front ends' folders, and what else of the core's folders each uses: the store
# it makes beside the platform's own, the Windows command line's rules.
WINDOWS_COMMAND_LINE = "conversion/windows/command_tail.h"
FRONT_ENDS = {"terminal": {WINDOWS_COMMAND_LINE}, "gui": {WINDOWS_COMMAND_LINE},
              "web": {"conversion/browser/browser_storage.h"}}
# The stores, and what none of them may reach.
STORES = ["conversion/posix/", "conversion/windows/", "conversion/browser/",
          "conversion/memory_storage."]
PROTOCOL = {"conversion/output.h"}
# Where a quoted include is looked for after the including file's own folder, as
# the build's include paths have it.
INCLUDE_PATH = ["conversion", "conversion/browser", "conversion/windows", "reporting", "gui", "terminal", "web"]
# Made by the build from conversion/version.h.in.
GENERATED = {"version.h": "conversion/version.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".cpp", ".inc")


def sources(root):
    found = set()
    for top in ["conversion", "reporting", "terminal", "gui", "web"]:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCES):
                    found.add(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def resolve(including, name, known):
    for folder in [os.path.dirname(including)] + INCLUDE_PATH:
        candidate = os.path.normpath(os.path.join(folder, name)).replace(os.sep, "/")
        if candidate in known:
            return candidate
    return GENERATED.get(name)


def includes(root, path, known):
    try:
        with open(os.path.join(root, path), encoding="utf-8") as file:
            text = file.read()
    except FileNotFoundError:  # generated
        return []
    return [(name, resolve(path, name, known)) for name in INCLUDE.findall(text)]


def breaches(root):
    known = sources(root)
    found = []
    graph = {path: includes(root, path, known) for path in known}

    def reached(path, seen):
        for _, header in graph.get(path, []):
            if header and header not in seen:
                seen.add(header)
                reached(header, seen)
        return seen

    for path in sorted(known):
        if any(path.startswith(store) for store in STORES):
            for header in sorted(reached(path, set()) & PROTOCOL):
                found.append(f"{path}: includes {header} (a store knows no output protocol)")
        top = path.split("/")[0]
        if top in FRONT_ENDS:
            for _, header in graph[path]:
                if (header and header.startswith("conversion/") and
                        os.path.basename(header) not in SEAM and header not in FRONT_ENDS[top]):
                    found.append(f"{path}: includes {header} (a front end sees the core "
                                 "through the seam alone)")
    return found


def self_test():
    """The rules on a small tree with one breach of each kind, and none else."""
    tree = {
        "conversion/output.h": "",
        "conversion/batch.h": '#include "output.h"\n',
        "conversion/storage.h": "",
        "conversion/plan.h": "",
        "conversion/run.h": '#include "plan.h"\n',
        "conversion/posix/posix_storage.cpp": '#include "batch.h"\n#include "storage.h"\n',
        "conversion/windows/windows_storage.cpp": '#include "storage.h"\n',
        "terminal/main.cpp": '#include "run.h"\n#include "plan.h"\n#include "main.h"\n',
        "terminal/main.h": "",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        found = [line.split(" (")[0] for line in breaches(root)]
    expected = ["conversion/posix/posix_storage.cpp: includes conversion/output.h",
                "terminal/main.cpp: includes conversion/plan.h"]
    if found != expected:
        print(f"self-test: found {found}, expected {expected}")
        return 1
    return 0


def main(arguments):
    if self_test() != 0:
        return 1
    root = arguments[0] if arguments else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = breaches(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
