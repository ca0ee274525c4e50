// The command tail and the source path, from the process command line as
// Windows hands it over.
//
//   std::wstring tail = CommandTail(GetCommandLineW());
//   std::wstring source = SourcePathFromTail(tail);
//   std::vector<std::wstring> dropped = SplitCommandTail(tail);  // several files dropped at once
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command line without the program's name and the blanks and control
// characters after it. A name that begins with a double quote runs to the
// closing quote, which goes with it; any other name runs to the first blank or
// control character. The rest is kept unchanged, quotes and trailing blanks included.
std::wstring CommandTail(std::wstring_view commandLine);

// Explorer quotes a dropped path that holds a blank, and no Windows file name
// can hold a double quote: a tail that is one quoted path (trailing blanks
// aside) gives the path between the quotes. Any other tail is kept unchanged.
std::wstring SourcePathFromTail(std::wstring_view tail);

// The tail split into arguments by the rules of CommandLineToArgvW for the
// arguments after the program's name: blanks and tabs separate them outside
// quotes; 2n backslashes before a quote give n and the quote opens or closes
// quoting, 2n+1 give n and a literal quote; backslashes elsewhere are literal;
// within quotes, a quote that is the third in a row is a literal quote.
std::vector<std::wstring> SplitCommandTail(std::wstring_view tail);
