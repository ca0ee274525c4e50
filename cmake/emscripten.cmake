# The web build's toolchain: emscripten's own, from the emscripten in the folder
# EMSCRIPTEN names (emsdk sets it) or else the one whose em-config is on PATH
# (Debian's, or any other).
if(DEFINED ENV{EMSCRIPTEN} AND NOT "$ENV{EMSCRIPTEN}" STREQUAL "")
  set(_rsd_emscripten_root "$ENV{EMSCRIPTEN}")
  set(_rsd_emscripten_from "EMSCRIPTEN=$ENV{EMSCRIPTEN}")
else()
  find_program(_rsd_em_config em-config NO_CACHE)
  if(NOT _rsd_em_config)
    message(FATAL_ERROR "emscripten is not found: no em-config on PATH and no EMSCRIPTEN "
                        "naming its folder (Debian: apt-get install emscripten)")
  endif()
  execute_process(COMMAND "${_rsd_em_config}" EMSCRIPTEN_ROOT
                  OUTPUT_VARIABLE _rsd_emscripten_root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rsd_failed)
  if(_rsd_failed)
    message(FATAL_ERROR "emscripten is not usable: ${_rsd_em_config} EMSCRIPTEN_ROOT failed")
  endif()
  set(_rsd_emscripten_from "${_rsd_em_config}")
  # try_compile reads this file again, in this process: found once.
  set(ENV{EMSCRIPTEN} "${_rsd_emscripten_root}")
endif()
set(_rsd_emscripten_toolchain "${_rsd_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
if(NOT EXISTS "${_rsd_emscripten_toolchain}")
  message(FATAL_ERROR "emscripten's CMake toolchain is not at ${_rsd_emscripten_toolchain} "
                      "(the folder given by ${_rsd_emscripten_from})")
endif()

# The tests run under Node. Node has fetch (since 18), which emscripten's loader
# then takes for the .wasm file, and which fails on a file's path: off.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_rsd_node NAMES node nodejs NO_CACHE)
  if(_rsd_node)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_rsd_node};--no-experimental-fetch"
        CACHE STRING "Node, which runs the tests built for WebAssembly")
  endif()
endif()

include("${_rsd_emscripten_toolchain}")
