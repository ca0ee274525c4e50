# The Debian package of the terminal program, made by CPack: the documents under
# the package's name, the licence as its copyright file, and the manual page and
# the changelog compressed without a time of their own, as Debian asks.
set(RSD_CONV_DEB_NAME rsd-conv)
set(RSD_CONV_DEB_MAINTAINER "rsd_conv authors <rsd-conv@example.org>")
set(doc ${CMAKE_INSTALL_DATADIR}/doc/${RSD_CONV_DEB_NAME})
set(debian ${CMAKE_BINARY_DIR}/debian)
find_program(GZIP gzip REQUIRED)

# The licence's holder, and its terms without its title and notice, in the
# copyright file's layout.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license}")
set(COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " LICENSE_TEXT " ${license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${debian}/copyright @ONLY)
# The commit's date where SOURCE_DATE_EPOCH gives it, so that the package is the same at every build.
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MAINTAINER ${RSD_CONV_DEB_MAINTAINER})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${debian}/changelog.Debian @ONLY)

add_custom_command(
  OUTPUT ${debian}/rsd_conv.1.gz ${debian}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/generated/rsd_conv.1 ${debian}/rsd_conv.1
  COMMAND ${GZIP} -n9kf ${debian}/rsd_conv.1 ${debian}/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/generated/rsd_conv.1 ${debian}/changelog.Debian VERBATIM)
add_custom_target(debian_documents ALL DEPENDS ${debian}/rsd_conv.1.gz ${debian}/changelog.Debian.gz)

# Stripped as Debian strips, without the compilers' names either.
add_custom_command(TARGET rsd_conv POST_BUILD
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment --remove-section=.note
          $<TARGET_FILE:rsd_conv> VERBATIM)

install(FILES ${debian}/rsd_conv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian}/copyright ${debian}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${RSD_CONV_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "rsd_conv authors")
set(CPACK_PACKAGE_CONTACT ${RSD_CONV_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert XPCM audio files to RIFF/WAVE")
set(CPACK_PACKAGE_DESCRIPTION
  "rsd_conv turns audio files of the XPCM kind (normally named *.PCM) into
standard RIFF/WAVE files: one file with a question for the output's name, or
whole folders converted unattended and in parallel. An output appears whole or
not at all.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
