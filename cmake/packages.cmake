# Packages made by `cpack` in the build folder, from two sets of installed
# files (components):
#   debian  -> korvel-sfxmake_<version>_<arch>.deb: /usr/bin/sfxmake and the
#              stub in /usr/share/korvel, where sfxmake looks by default;
#   windows -> sfxmake-<version>-win32.zip: sfxmake.exe with the stub beside it.
# cmake/package-generators.cmake gives each generator its component.

set(KORVEL_VERSION 1.0)

install(TARGETS sfxmake RUNTIME DESTINATION bin COMPONENT debian)
install(FILES ${KORVEL_STUB} DESTINATION share/korvel COMPONENT debian)
install(FILES ${CMAKE_SOURCE_DIR}/builder/README.md DESTINATION share/doc/korvel-sfxmake COMPONENT debian)
include(${CMAKE_SOURCE_DIR}/cmake/debian-documents.cmake)

install(FILES ${KORVEL_WINDOWS_BINARY_DIR}/sfxmake.exe ${KORVEL_STUB} ${CMAKE_SOURCE_DIR}/builder/README.md
              ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION . COMPONENT windows)

set(CPACK_PACKAGE_NAME korvel-sfxmake)
set(CPACK_PACKAGE_VERSION ${KORVEL_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Makes Korvel self-extractors: Windows programs that unpack the files they carry")
set(CPACK_PACKAGE_CONTACT "Korvel developers <korvel@example.org>")
set(CPACK_GENERATOR DEB ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package-generators.cmake)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# cpack packs what `cmake --build` made and starts no build of its own (the
# Windows side alone would take minutes to look at).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_DEBIAN_PACKAGE_NAME korvel-sfxmake)
set(CPACK_DEBIAN_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvel developers <korvel@example.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvel.example.org/")
# The extended description; the synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sfxmake packs files and folders, or an existing ZIP archive, into a single
32-bit Windows program that unpacks them when it is run: a self-extractor.
The program checks its own integrity, asks where to unpack, and can run
unattended, ask for a password, or be spread over several disks.

sfxmake can also give the program the publisher's icon, version information
and requested execution level, check a finished self-extractor, and make
the same bytes from the same inputs (SOURCE_DATE_EPOCH).")
# Depends from the libraries sfxmake links (libdeflate0, libstdc++6...),
# found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_WINDOWS_FILE_NAME sfxmake-${KORVEL_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)

include(CPack)
