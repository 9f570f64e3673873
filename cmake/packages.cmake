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

install(FILES ${KORVEL_WINDOWS_BINARY_DIR}/sfxmake.exe ${KORVEL_STUB} ${CMAKE_SOURCE_DIR}/builder/README.md
        DESTINATION . COMPONENT windows)

set(CPACK_PACKAGE_NAME korvel-sfxmake)
set(CPACK_PACKAGE_VERSION ${KORVEL_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Makes Korvel self-extractors: Windows programs that unpack the files they carry")
set(CPACK_PACKAGE_CONTACT "Korvel Self-Extractor developers")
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
# Depends from the libraries sfxmake links (libdeflate0, libstdc++6...),
# found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_WINDOWS_FILE_NAME sfxmake-${KORVEL_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)

include(CPack)
