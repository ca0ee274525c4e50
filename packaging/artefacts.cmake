# Packs what the three builds made into ARTEFACTS: the Debian package as cpack
# made it, the Windows programs and the site as zips, and SHA256SUMS naming them.
set(staging ${BINARY}/staging)
file(REMOVE_RECURSE ${ARTEFACTS} ${staging})
file(MAKE_DIRECTORY ${ARTEFACTS} ${staging})

file(GLOB debs ${BINARY}/linux/package/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Expected one Debian package in ${BINARY}/linux/package, found: ${debs}")
endif()
file(COPY ${debs} DESTINATION ${ARTEFACTS})

function(pack name)
  execute_process(COMMAND ${PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/pack_zip.py
                          ${ARTEFACTS}/${name}.zip ${staging}/${name} ${EPOCH}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(install_build build into)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY}/${build} --prefix ${staging}/${into}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(windows rsd_conv-${VERSION}-win32)
install_build(windows ${windows})
pack(${windows})

set(web rsd_conv-${VERSION}-web)
install_build(web ${web})
file(COPY ${SOURCE}/LICENSE DESTINATION ${staging}/${web})
configure_file(${CMAKE_CURRENT_LIST_DIR}/SERVING.txt.in ${staging}/${web}/SERVING.txt @ONLY)
pack(${web})

file(GLOB names RELATIVE ${ARTEFACTS} ${ARTEFACTS}/*)
list(SORT names)
set(sums "")
foreach(name ${names})
  file(SHA256 ${ARTEFACTS}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${ARTEFACTS}/SHA256SUMS "${sums}")
message(STATUS "The release's artefacts, in ${ARTEFACTS}:\n${sums}")
