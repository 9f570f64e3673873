# The documents that Debian policy asks of the package: the manual page
# sfxmake(1), made at build time from `sfxmake --help` by help2man so that
# options are described in one place; the copyright file with the license;
# the changelog. Compressed with gzip -9n (no name, no time stamp), dated by
# the changelog's last entry, so that they are the same on every build.
find_program(KORVEL_HELP2MAN help2man REQUIRED)
find_program(KORVEL_GZIP gzip REQUIRED)
set(debian_source ${CMAKE_SOURCE_DIR}/cmake/debian)
set(debian_documents ${CMAKE_BINARY_DIR}/debian-documents)
execute_process(COMMAND dpkg-parsechangelog -l ${debian_source}/changelog -S Timestamp
                OUTPUT_VARIABLE KORVEL_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

add_custom_command(OUTPUT ${debian_documents}/sfxmake.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_documents}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KORVEL_RELEASE_EPOCH}
          ${KORVEL_HELP2MAN} --no-info --no-discard-stderr --section 1
          --name "make self-extracting archives for Windows"
          --output ${debian_documents}/sfxmake.1 $<TARGET_FILE:sfxmake>
  COMMAND ${KORVEL_GZIP} -9nf ${debian_documents}/sfxmake.1
  DEPENDS sfxmake ${debian_source}/changelog
  COMMENT "Making the manual page sfxmake(1) from sfxmake --help"
  VERBATIM)
add_custom_command(OUTPUT ${debian_documents}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_documents}
  COMMAND ${CMAKE_COMMAND} -E copy ${debian_source}/changelog ${debian_documents}/changelog
  COMMAND ${KORVEL_GZIP} -9nf ${debian_documents}/changelog
  DEPENDS ${debian_source}/changelog
  VERBATIM)
add_custom_target(debian_documents ALL DEPENDS ${debian_documents}/sfxmake.1.gz ${debian_documents}/changelog.gz)

install(FILES ${debian_documents}/sfxmake.1.gz DESTINATION share/man/man1 COMPONENT debian)
install(FILES ${debian_documents}/changelog.gz ${debian_source}/copyright
        DESTINATION share/doc/korvel-sfxmake COMPONENT debian)
