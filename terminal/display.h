// How text looks on a terminal: names shown safely, and widths in columns.
//
//   console.Line(Shown(source) + ": ...");      // a line feed in a name stays "\n"
//   DisplayWidth("音声.PCM") == 8
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A name as a human line shows it: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 escaped (\n, \t, \r, \x1b, \xNN), the characters that
// reorder or hide text around them (Unicode's categories Cf, Zl and Zp: \u202e,
// \ufeff, \u2028) too, and a backslash doubled where it is no separator, so that
// a name is always on its line, never drives the terminal, and two names never
// look alike. Everything else stays as it is.
std::string Shown(std::string_view name);

// The columns a UTF-8 text takes on a terminal: by Unicode's East Asian Width
// and emoji presentation, combining marks and format characters taking none.
std::size_t DisplayWidth(std::string_view text);
// The front of `text` that fits in `columns`, whole characters only.
std::string FrontThatFits(std::string_view text, std::size_t columns);
// The end of `text` that fits in `columns`, after "…" when something was cut.
std::string EndThatFits(std::string_view text, std::size_t columns);
