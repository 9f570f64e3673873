#!/usr/bin/env python3
"""Checks the linked stub and prints its size and the size of each section: at
most 44 KiB, a PE32 i386 GUI image that is NX-compatible with a dynamic base
and its relocations, has no section both writable and executable, its entry point in
executable code, imports only from the system DLLs, holds the configuration
record's marker exactly once (sfxmake finds the record by it) in initialised,
non-executable data, and no ZIP record signature whole.

Usage: check_stub.py STUB_EXE
"""
import struct
import sys

MARKER = b"DRX\x01sfx\x02"
SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08", b"PK00"]
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll"}
SIZE_LIMIT = 44 * 1024

IMAGE_FILE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
SUBSYSTEM_WINDOWS_GUI = 2
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DIRECTORY_IMPORT = 1
DIRECTORY_BASERELOC = 5
SCN_CNT_CODE = 0x00000020
SCN_CNT_INITIALIZED_DATA = 0x00000040
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000


def rva_to_offset(sections, rva):
    for virtual_address, virtual_size, raw_offset, raw_size, _ in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    raise ValueError(f"RVA 0x{rva:X} lies in no section")


def section_at(sections, names, contains):
    """The name and characteristics of the section for which contains() holds."""
    for name, section in zip(names, sections):
        if contains(section):
            return name, section[4]
    return None, 0


def c_string(image, offset):
    return image[offset:image.index(b"\0", offset)].decode("ascii")


def check(image, report):
    problems = []
    nt = struct.unpack_from("<I", image, 0x3C)[0]
    if image[nt:nt + 4] != b"PE\0\0":
        return ["no PE signature"]
    machine, section_count = struct.unpack_from("<HH", image, nt + 4)
    optional_size = struct.unpack_from("<H", image, nt + 20)[0]
    optional = nt + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    if machine != IMAGE_FILE_MACHINE_I386 or magic != PE32_MAGIC:
        return ["not a PE32 i386 image"]
    entry_point = struct.unpack_from("<I", image, optional + 16)[0]
    subsystem, dll_characteristics = struct.unpack_from("<HH", image, optional + 68)
    if subsystem != SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {subsystem}, not GUI")
    if not dll_characteristics & DLL_NX_COMPAT:
        problems.append("not NX-compatible")
    if not dll_characteristics & DLL_DYNAMIC_BASE:
        problems.append("no dynamic base")
    directories = optional + 96
    sections = []
    names = []
    for i in range(section_count):
        header = optional + optional_size + 40 * i
        names.append(image[header:header + 8].rstrip(b"\0").decode("ascii", "replace"))
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        characteristics = struct.unpack_from("<I", image, header + 36)[0]
        sections.append((virtual_address, virtual_size, raw_offset, raw_size, characteristics))
    report.extend(f"{name} 0x{section[1]:X}" for name, section in zip(names, sections))
    # NX is only as good as the layout: no page may be both written and run.
    for name, section in zip(names, sections):
        if section[4] & SCN_MEM_WRITE and section[4] & SCN_MEM_EXECUTE:
            problems.append(f"section {name} is writable and executable")
    name, characteristics = section_at(
        sections, names, lambda s: s[0] <= entry_point < s[0] + max(s[1], s[3]))
    if not characteristics & SCN_MEM_EXECUTE or not characteristics & SCN_CNT_CODE:
        problems.append(f"the entry point lies in {name or 'no section'}, not in code")
    reloc_rva, reloc_size = struct.unpack_from("<II", image, directories + 8 * DIRECTORY_BASERELOC)
    if reloc_rva == 0 or reloc_size == 0 or ".reloc" not in names:
        problems.append("no base relocations")

    import_rva = struct.unpack_from("<I", image, directories + 8 * DIRECTORY_IMPORT)[0]
    descriptor = rva_to_offset(sections, import_rva)
    while True:
        name_rva = struct.unpack_from("<I", image, descriptor + 12)[0]
        if name_rva == 0:
            break
        dll = c_string(image, rva_to_offset(sections, name_rva)).lower()
        if dll not in SYSTEM_DLLS:
            problems.append(f"imports from {dll}")
        descriptor += 20

    if image.count(MARKER) != 1:
        problems.append(f"the record marker occurs {image.count(MARKER)} times, not once")
    else:
        # The stub reads the record as initialised variables.
        marker = image.index(MARKER)
        name, characteristics = section_at(
            sections, names, lambda s: s[2] <= marker < s[2] + min(s[1], s[3]))
        if not characteristics & SCN_CNT_INITIALIZED_DATA or characteristics & SCN_MEM_EXECUTE:
            problems.append(f"the record lies in {name or 'no section'}, not in initialised data")
    for signature in SIGNATURES:
        if signature in image:
            problems.append(f"the ZIP signature {signature!r} occurs whole")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as stub:
        image = stub.read()
    report = []
    problems = check(image, report)
    if len(image) > SIZE_LIMIT:
        problems.append(f"{len(image)} bytes, over the {SIZE_LIMIT}-byte limit")
    print(f"korvel-stub.exe: {len(image)} bytes of at most {SIZE_LIMIT}; {', '.join(report)}")
    for problem in problems:
        print(f"check_stub.py: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
