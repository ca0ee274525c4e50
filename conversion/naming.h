// How outputs are named, both rules in one place.
//
//   OutputNameFor("tone.PCM")            == "tone.wav"        the batch: extension replaced
//   WithWaveExtension("素材 ver.2/take") == "素材 ver.2/take.wav"  the single run: added when the
//                                                                chosen name has no dot
#pragma once

#include <string>
#include <string_view>

// The batch's rule: the source name's extension, from the last dot that is not
// its first character, replaced by ".wav"; a name without one gets ".wav" added.
std::string OutputNameFor(std::string_view sourceName);

// The single run's rule: a chosen path whose name (the part after its last
// separator) holds no dot gets ".wav", as a save dialog's own convention has it;
// any other is used unchanged. The folders' names do not count.
bool GetsWaveExtension(std::string_view path);
std::string WithWaveExtension(std::string_view path);

// Whether a name ends in ".pcm", in any letter case: what a folder walk takes.
bool IsPcmName(std::string_view name);
