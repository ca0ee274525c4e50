#!/usr/bin/env python3
"""Writes terminal/width_table.inc, the columns each code point takes on a
terminal, from Unicode's own data files (Debian's package unicode-data):

  0  combining marks and format characters (general categories Mn, Me and Cf,
     and the Hangul medial vowels and final consonants), which join the one before;
  2  East Asian Wide and Fullwidth characters, and those shown as emoji by default;
  1  everything else, listed by leaving it out;

and terminal/format_table.inc, the code points that change how the text around
them is shown without showing themselves (general categories Cf, Zl and Zp: the
direction overrides, the zero-width characters, the line and paragraph
separators), which a name shows escaped.

  terminal/make_width_table.py [UNICODE_FOLDER]   (default /usr/share/unicode)
"""
import os
import sys

FOLDER = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "width_table.inc")
FORMAT_OUT = os.path.join(HERE, "format_table.inc")


def ranges(path, wanted):
    """The code point ranges of a data file whose property field is in `wanted`."""
    found = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            points, value = [part.strip() for part in line.split(";")[:2]]
            if value not in wanted:
                continue
            first, _, last = points.partition("..")
            found.append((int(first, 16), int(last or first, 16)))
    return found


def general_category(path, wanted):
    found = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.split(";")
            if fields[2] in wanted:
                point = int(fields[0], 16)
                found.append((point, point))
    return found


def merge(points):
    """Sorted, adjacent points joined: [first, last] ranges."""
    merged = []
    for point in sorted(points):
        if merged and merged[-1][1] == point - 1:
            merged[-1][1] = point
        else:
            merged.append([point, point])
    return merged


def main():
    width = {}
    for first, last in ranges(os.path.join(FOLDER, "EastAsianWidth.txt"), {"W", "F"}):
        for point in range(first, last + 1):
            width[point] = 2
    for first, last in ranges(os.path.join(FOLDER, "emoji", "emoji-data.txt"),
                              {"Emoji_Presentation"}):
        for point in range(first, last + 1):
            width[point] = 2
    zero = general_category(os.path.join(FOLDER, "UnicodeData.txt"), {"Mn", "Me", "Cf"})
    zero.append((0x1160, 0x11FF))  # Hangul medial vowels and final consonants
    for first, last in zero:
        for point in range(first, last + 1):
            width[point] = 0
    merged = []
    for point in sorted(width):
        if merged and merged[-1][1] == point - 1 and merged[-1][2] == width[point]:
            merged[-1][1] = point
        else:
            merged.append([point, point, width[point]])
    with open(OUT, "w", encoding="utf-8") as out:
        out.write("// Made by terminal/make_width_table.py from Unicode's data files; do not edit.\n")
        out.write("// {first, last, columns} for every code point that takes other than one column.\n")
        for first, last, columns in merged:
            out.write("{0x%05X, 0x%05X, %d},\n" % (first, last, columns))
    print("%s: %d ranges" % (OUT, len(merged)))
    hidden = set()
    for first, last in general_category(os.path.join(FOLDER, "UnicodeData.txt"), {"Cf", "Zl", "Zp"}):
        hidden.update(range(first, last + 1))
    with open(FORMAT_OUT, "w", encoding="utf-8") as out:
        out.write("// Made by terminal/make_width_table.py from Unicode's data files; do not edit.\n")
        out.write("// {first, last} of the code points of general category Cf, Zl or Zp.\n")
        ranges_of_hidden = merge(hidden)
        for first, last in ranges_of_hidden:
            out.write("{0x%05X, 0x%05X},\n" % (first, last))
    print("%s: %d ranges" % (FORMAT_OUT, len(ranges_of_hidden)))


if __name__ == "__main__":
    main()
