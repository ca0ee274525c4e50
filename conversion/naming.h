// How outputs are named, both rules in one place.
//
//   OutputNameFor("tone.PCM")            == "tone.wav"        the batch: extension replaced
//   WithWaveExtension("/home/me/take")   == "/home/me/take.wav"  the single run: added when the
//                                                              chosen path has no dot
#pragma once

#include <string>
#include <string_view>

// The batch's rule: the source name's extension, from the last dot that is not
// its first character, replaced by ".wav"; a name without one gets ".wav" added.
std::string OutputNameFor(std::string_view sourceName);

// The single run's rule: a chosen path with no dot anywhere in it, folders
// included, gets ".wav"; any other is used unchanged.
bool GetsWaveExtension(std::string_view path);
std::string WithWaveExtension(std::string_view path);

// Whether a name ends in ".pcm", in any letter case: what a folder walk takes.
bool IsPcmName(std::string_view name);
