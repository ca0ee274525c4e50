# rsd_conv_host_program(VARIABLE): this tree's terminal program built for the
# machine that builds, in the build's own folder host/, for the cross builds'
# tests that run it beside their own programs; VARIABLE is set to its path.
# Built from the same sources as the build around it, never taken from another.
include_guard(GLOBAL)
include(ExternalProject)
function(rsd_conv_host_program out)
  if(NOT TARGET host_rsd_conv)
    ExternalProject_Add(host_rsd_conv
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/host
      STAMP_DIR ${CMAKE_BINARY_DIR}/host-stamps
      TMP_DIR ${CMAKE_BINARY_DIR}/host-stamps
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DRSD_CONV_TESTS=OFF
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
  endif()
  set(${out} ${CMAKE_BINARY_DIR}/host/rsd_conv PARENT_SCOPE)
endfunction()
