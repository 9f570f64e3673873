# libdeflate for sfxmake.exe, compiled here from Debian's source package of
# exactly the version of the native libdeflate-dev: Debian has no libdeflate
# for mingw, and with the same library both builders write the same bytes.
# scripts/install-deps.sh fetches the source with `apt-get source` into
# KORVEL_LIBDEFLATE_SOURCE_ROOT. Without it (or with another version) the
# stub is still built, sfxmake.exe is not, and its tests say why.
# Sets KORVEL_LIBDEFLATE_FOUND and, when true, the target korvel_libdeflate.

set(KORVEL_LIBDEFLATE_SOURCE_ROOT /usr/local/src/korvel CACHE PATH
    "Folder holding libdeflate-<version> from `apt-get source libdeflate`")
set(KORVEL_LIBDEFLATE_FOUND FALSE)
# Checked again whenever a package is installed or upgraded.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /var/lib/dpkg/status)

# The native architecture's package: with a second architecture installed
# (libdeflate-dev:i386) an unqualified query prints both versions, run together.
execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE native_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND dpkg-query -W -f=\${Version} libdeflate-dev:${native_architecture}
                OUTPUT_VARIABLE native_version RESULT_VARIABLE queried ERROR_QUIET)
string(REGEX REPLACE "^[0-9]+:" "" upstream_version "${native_version}")
string(REGEX REPLACE "-[^-]*$" "" upstream_version "${upstream_version}")
set(source ${KORVEL_LIBDEFLATE_SOURCE_ROOT}/libdeflate-${upstream_version})

if(NOT queried EQUAL 0 OR native_version STREQUAL "")
  set(KORVEL_LIBDEFLATE_PROBLEM "libdeflate-dev is not installed")
elseif(NOT EXISTS ${source}/debian/changelog OR NOT EXISTS ${source}/lib/deflate_compress.c)
  set(KORVEL_LIBDEFLATE_PROBLEM "no source of libdeflate ${native_version} in ${source}")
else()
  # The first changelog line names the package version the source is of.
  file(STRINGS ${source}/debian/changelog first_entry LIMIT_COUNT 1)
  string(REGEX MATCH "\\(([^)]+)\\)" matched "${first_entry}")
  if(NOT CMAKE_MATCH_1 STREQUAL native_version)
    set(KORVEL_LIBDEFLATE_PROBLEM
        "the source in ${source} is of libdeflate ${CMAKE_MATCH_1}, the native libdeflate-dev is ${native_version}")
  else()
    set(KORVEL_LIBDEFLATE_FOUND TRUE)
  endif()
endif()

if(NOT KORVEL_LIBDEFLATE_FOUND)
  message(WARNING "sfxmake.exe is not built: ${KORVEL_LIBDEFLATE_PROBLEM}; run scripts/install-deps.sh as root")
  return()
endif()
message(STATUS "libdeflate ${native_version} for Windows from ${source}")

file(GLOB libdeflate_sources ${source}/lib/*.c ${source}/lib/x86/*.c)
add_library(korvel_libdeflate STATIC ${libdeflate_sources})
target_include_directories(korvel_libdeflate PUBLIC ${source})
# The flags of libdeflate's own Makefile.
set_target_properties(korvel_libdeflate PROPERTIES C_STANDARD 99)
target_compile_options(korvel_libdeflate PRIVATE -O2 -fomit-frame-pointer)
