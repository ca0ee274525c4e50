// What the fuzz targets share: a failed invariant aborts with its name, and a
// scratch folder of the process's own, in memory where the system has one.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_files.h"

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline fs::path ScratchFolder(const std::string& name) {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / (name + "_" + std::to_string(::getpid()));
}
