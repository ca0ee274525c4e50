// JSON strings for the front ends that speak JSON: the terminal's --json lines
// and the web page's messages from its worker.
//
//   "{\"file\": " + JsonString(path) + "}"
#pragma once

#include <string>
#include <string_view>

// A JSON string. Bytes that are not UTF-8 become the escapes \udc80 to \udcff,
// as Python's "surrogateescape" reads them, so that no name is lost.
std::string JsonString(std::string_view text);
