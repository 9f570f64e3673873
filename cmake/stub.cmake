# The stub, korvel-stub.exe: a PE32 GUI program in plain C11 without the C
# runtime, built small. Everything but the entry point and the runtime
# functions also goes into a static library that the Windows unit tests link.

set(KORVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${KORVEL_GENERATED_DIR})

# The stored resources: catalogue and dialog templates, compressed at build time.
add_custom_command(
  OUTPUT ${KORVEL_GENERATED_DIR}/stored_resources.c ${KORVEL_GENERATED_DIR}/reference_resources.c
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_resources.py
          ${CMAKE_SOURCE_DIR}/stub/resources
          ${KORVEL_GENERATED_DIR}/stored_resources.c
          ${KORVEL_GENERATED_DIR}/reference_resources.c
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_resources.py
          ${CMAKE_SOURCE_DIR}/stub/resources/catalogue.txt
          ${CMAKE_SOURCE_DIR}/stub/resources/main_dialog.txt
          ${CMAKE_SOURCE_DIR}/stub/resources/password_dialog.txt
  COMMENT "Compressing the message catalogue and the dialog templates"
  VERBATIM)

add_custom_command(
  OUTPUT ${KORVEL_GENERATED_DIR}/korvel.ico
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_icon.py
          ${CMAKE_SOURCE_DIR}/stub/resources/icon.txt ${KORVEL_GENERATED_DIR}/korvel.ico
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icon.py ${CMAKE_SOURCE_DIR}/stub/resources/icon.txt
  COMMENT "Drawing the program icon"
  VERBATIM)

add_custom_command(
  OUTPUT ${KORVEL_GENERATED_DIR}/stub.manifest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/compact_xml.py
          ${CMAKE_SOURCE_DIR}/stub/resources/stub.manifest ${KORVEL_GENERATED_DIR}/stub.manifest
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/compact_xml.py ${CMAKE_SOURCE_DIR}/stub/resources/stub.manifest
  COMMENT "Compacting the application manifest"
  VERBATIM)

file(GLOB KORVEL_STUB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/stub/startup/*.c
  ${CMAKE_SOURCE_DIR}/stub/messages/*.c
  ${CMAKE_SOURCE_DIR}/stub/archive/*.c
  ${CMAKE_SOURCE_DIR}/stub/decode/*.c
  ${CMAKE_SOURCE_DIR}/stub/span/*.c
  ${CMAKE_SOURCE_DIR}/stub/ui/*.c)
# What the stub shares with sfxmake: CRC-32, the entry-name rules and the
# DEFLATE decoder, and the AES entry format with its cipher, hash and key
# derivation. The decoder's files go where they stood in the sorted list
# before they moved to format/, so that the link order stays as it was.
list(FIND KORVEL_STUB_SOURCES ${CMAKE_SOURCE_DIR}/stub/decode/table_memory.c decoder_position)
list(INSERT KORVEL_STUB_SOURCES ${decoder_position}
  ${CMAKE_SOURCE_DIR}/format/byte_source.c
  ${CMAKE_SOURCE_DIR}/format/decode_codes.c
  ${CMAKE_SOURCE_DIR}/format/huffman.c
  ${CMAKE_SOURCE_DIR}/format/inflate.c)
list(APPEND KORVEL_STUB_SOURCES
  ${CMAKE_SOURCE_DIR}/format/crc32.c
  ${CMAKE_SOURCE_DIR}/format/entry_name.c
  ${CMAKE_SOURCE_DIR}/format/aes.c
  ${CMAKE_SOURCE_DIR}/format/cpu_features.c
  ${CMAKE_SOURCE_DIR}/format/sha1.c
  ${CMAKE_SOURCE_DIR}/format/zip_aes.c)
set(KORVEL_ENTRY_SOURCES
  ${CMAKE_SOURCE_DIR}/stub/startup/entry.c
  ${CMAKE_SOURCE_DIR}/stub/startup/runtime.c)
list(REMOVE_ITEM KORVEL_STUB_SOURCES ${KORVEL_ENTRY_SOURCES})

# Without -fdata-sections: for PE targets GCC then puts zero-filled variables
# into .data$ sections that take room in the file, 2.5 KiB here. Windows
# guarantees 4-byte stack alignment only, as -mpreferred-stack-boundary=2 says.
# The mingw target keeps a frame pointer even at -Os; without it the code is
# 0.6 KiB smaller.
# Stack probes: Windows grows a thread's stack one guard page (4 KiB) at a
# time, so a frame near a page or larger must touch its pages in order, which
# GCC does by calling ___chkstk_ms for frames from about 4000 bytes. The
# probing option also forces every call's arguments to be stored with long
# moves instead of pushed, 3.3 KiB of code here. The stub does without it and
# keeps every frame small instead: a frame of more than 4000 bytes, a
# variable-length array or alloca is a compile error.
set(KORVEL_STUB_COMPILE_OPTIONS
  -Os -ffunction-sections -mpreferred-stack-boundary=2 -fomit-frame-pointer
  -mno-stack-arg-probe -Werror=frame-larger-than=4000 -Werror=vla -Werror=alloca
  -fno-asynchronous-unwind-tables -fno-stack-protector -fno-ident
  -Wall -Wextra -Wno-unused-parameter)

add_library(korvel_stub_lib STATIC
  ${KORVEL_STUB_SOURCES} ${KORVEL_GENERATED_DIR}/stored_resources.c)
target_include_directories(korvel_stub_lib PUBLIC ${CMAKE_SOURCE_DIR}/stub/resources)
target_compile_options(korvel_stub_lib PRIVATE ${KORVEL_STUB_COMPILE_OPTIONS})

# The uncompressed resources, for the unit tests only.
add_library(korvel_reference_resources STATIC ${KORVEL_GENERATED_DIR}/reference_resources.c)

add_executable(korvel-stub WIN32 ${KORVEL_ENTRY_SOURCES} ${CMAKE_SOURCE_DIR}/stub/resources/stub.rc)
target_compile_options(korvel-stub PRIVATE ${KORVEL_STUB_COMPILE_OPTIONS})
# The runtime functions must not be turned back into calls to themselves.
set_source_files_properties(${CMAKE_SOURCE_DIR}/stub/startup/runtime.c PROPERTIES
  COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns")
set_source_files_properties(${CMAKE_SOURCE_DIR}/stub/resources/stub.rc PROPERTIES
  OBJECT_DEPENDS "${KORVEL_GENERATED_DIR}/korvel.ico;${KORVEL_GENERATED_DIR}/stub.manifest")
# The .rc takes the icon and the compacted manifest from the generated folder.
target_include_directories(korvel-stub PRIVATE ${KORVEL_GENERATED_DIR})
# cmake/stub.ld: the linker's default layout with the initialised data placed
# after the import tables, one 512-byte block less.
target_link_options(korvel-stub PRIVATE
  -nostartfiles -nostdlib -s
  -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub.ld
  -Wl,-e,_ProgramEntry
  -Wl,--gc-sections
  -Wl,--nxcompat -Wl,--dynamicbase
  -Wl,--no-insert-timestamp
  -Wl,-Map=${CMAKE_BINARY_DIR}/korvel-stub.map)
set_target_properties(korvel-stub PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/stub.ld)
# No libgcc: its 64-bit division helpers bring .eh_frame unwind data along.
# The stub divides 64-bit values with UnsignedMulDiv (stub/startup/arith.c); a new
# division of that width fails to link instead of growing the file.
target_link_libraries(korvel-stub PRIVATE korvel_stub_lib kernel32 user32 gdi32 advapi32)

# Size, marker, signatures and the PE flags are checked after every link.
add_custom_command(TARGET korvel-stub POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_stub.py $<TARGET_FILE:korvel-stub>
  VERBATIM)
