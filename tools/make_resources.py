#!/usr/bin/env python3
"""Builds the stub's stored resources from the readable tables in resources/.

The message catalogue (texts in OEM code page 437, entry 52 the main dialog
template) and the password dialog template are compressed as raw DEFLATE
streams (RFC 1951) and written as C arrays with the catalogue's offset table.
A second file holds the same data uncompressed, for the Windows unit tests.

Usage: make_resources.py RESOURCE_DIR STORED_C REFERENCE_C
"""
import os
import re
import shlex
import struct
import sys
import zlib

CATALOGUE_ENTRIES = 53        # entries 0..51 texts, 52 the main dialog template
CATALOGUE_DATA_MAX = 5617     # the expanded catalogue must leave the two guard bytes free
CATALOGUE_BLOCK_SIZE = 5619   # CatalogueBlock, guard bytes included
MAIN_DIALOG_COPY = 1024       # start-up copies this many bytes from entry 52 for the dialog
PASSWORD_BLOCK_SIZE = 600     # the block the password step expands its template into
MARKER = b"DRX\x01sfx\x02"    # the configuration record's marker: must stay unique in the stub

CLASS_ATOMS = {"button": 0x0080, "edit": 0x0081, "static": 0x0082}
DS_SETFONT = 0x40


class TableError(Exception):
    pass


def unescape(text, where):
    """Turns the table's two escapes, \\n and \\\\, into their characters."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in "n\\":
                raise TableError(f"{where}: only \\n and \\\\ may follow a backslash")
            out.append("\n" if text[i + 1] == "n" else "\\")
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def align4(data):
    return data + b"\0" * (-len(data) % 4)


def parse_number(word, where):
    try:
        return int(word, 0)
    except ValueError:
        raise TableError(f"{where}: {word!r} is not a number") from None


def compile_dialog(path):
    """Compiles a dialog table into a DLGTEMPLATE with its DLGITEMTEMPLATEs."""
    header = None
    items = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            where = f"{os.path.basename(path)}:{number}"
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            # Backslashes are the table's own escapes, not the shell's.
            words = shlex.split(line.replace("\\", "\\\\"))
            if words[0] == "dialog":
                fields = dict(w.split("=", 1) for w in words[1:])
                expected = {"style", "exstyle", "x", "y", "cx", "cy", "title", "font", "face"}
                if set(fields) != expected:
                    raise TableError(f"{where}: the dialog line needs {sorted(expected)}")
                header = fields
                header["where"] = where
                continue
            if len(words) != 8:
                raise TableError(f"{where}: an item needs id, class, style, x, y, cx, cy, text")
            item_id, cls, style, x, y, cx, cy, text = words
            items.append((parse_number(item_id, where), cls, parse_number(style, where),
                          [parse_number(v, where) for v in (x, y, cx, cy)],
                          unescape(text, where)))
    if header is None:
        raise TableError(f"{path}: no dialog line")

    where = header["where"]
    style = parse_number(header["style"], where)
    if not style & DS_SETFONT:
        raise TableError(f"{where}: the font is stored only with DS_SETFONT")
    data = struct.pack("<IIH4h", style, parse_number(header["exstyle"], where), len(items),
                       *(parse_number(header[k], where) for k in ("x", "y", "cx", "cy")))
    data += struct.pack("<HH", 0, 0)                 # no menu, the standard dialog class
    data += utf16z(unescape(header["title"], where))
    data += struct.pack("<H", parse_number(header["font"], where)) + utf16z(header["face"])
    for item_id, cls, item_style, rect, text in items:
        data = align4(data)                          # every item starts on a DWORD boundary
        data += struct.pack("<II4hH", item_style, 0, *rect, item_id)
        if cls in CLASS_ATOMS:
            data += struct.pack("<HH", 0xFFFF, CLASS_ATOMS[cls])
        else:
            data += utf16z(cls)
        data += utf16z(text)
        data += struct.pack("<H", 0)                 # no creation data
    return data


def read_catalogue(resource_dir):
    """Returns the expanded catalogue (OEM texts, then the template) and its offsets."""
    path = os.path.join(resource_dir, "catalogue.txt")
    entries = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            where = f"catalogue.txt:{number}"
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            match = re.fullmatch(r"(\d+)\t(.*)", line)
            if not match:
                raise TableError(f"{where}: expected an index, a tab and the entry")
            index, body = int(match.group(1)), match.group(2)
            if index in entries:
                raise TableError(f"{where}: entry {index} given twice")
            if body.startswith("template "):
                entries[index] = ("template", body[len("template "):].strip(), where)
            elif len(body) >= 2 and body[0] == '"' and body[-1] == '"':
                entries[index] = ("text", unescape(body[1:-1], where), where)
            else:
                raise TableError(f"{where}: the text must stand in double quotes")
    if sorted(entries) != list(range(CATALOGUE_ENTRIES)):
        raise TableError(f"catalogue.txt: entries 0 to {CATALOGUE_ENTRIES - 1} are needed, each once")

    data = b""
    offsets = []
    for index in range(CATALOGUE_ENTRIES):
        kind, body, where = entries[index]
        is_last = index == CATALOGUE_ENTRIES - 1
        if is_last != (kind == "template"):
            raise TableError(f"{where}: entry {CATALOGUE_ENTRIES - 1}, and only it, is the dialog template")
        offsets.append(len(data))
        if kind == "template":
            if len(data) % 4:
                data += b"\0" * (-len(data) % 4)     # DLGTEMPLATE must be DWORD-aligned
                offsets[-1] = len(data)
            data += compile_dialog(os.path.join(resource_dir, body))
        else:
            # The stub converts the texts from the system's OEM code page; a
            # double-byte one would take a byte above 0x7F for half of a
            # character and shift every text that follows.
            if any(ord(c) > 0x7F for c in body):
                raise TableError(f"{where}: only 7-bit characters keep their place under every code page")
            encoded = body.encode("cp437")
            if b"\0" in encoded:
                raise TableError(f"{where}: a text cannot hold a NUL byte")
            data += encoded + b"\0"
    return data, offsets


def deflate_raw(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    stream = compressor.compress(data) + compressor.flush()
    if zlib.decompress(stream, -15) != data:
        raise TableError("the compressed stream does not expand to its data")
    return stream


def c_bytes(data):
    rows = []
    for start in range(0, len(data), 16):
        rows.append("    " + ", ".join(f"0x{b:02X}" for b in data[start:start + 16]) + ",")
    return "\n".join(rows)


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    with open(path, "w", encoding="utf-8") as new:
        new.write(text)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    resource_dir, stored_path, reference_path = argv[1:]
    try:
        catalogue, offsets = read_catalogue(resource_dir)
        template_offset = offsets[CATALOGUE_ENTRIES - 1]
        if len(catalogue) > CATALOGUE_DATA_MAX:
            raise TableError(f"the catalogue expands to {len(catalogue)} bytes, "
                             f"more than the {CATALOGUE_DATA_MAX} it may take")
        if template_offset + MAIN_DIALOG_COPY > CATALOGUE_BLOCK_SIZE:
            raise TableError(f"the texts take {template_offset} bytes: start-up's copy of "
                             f"{MAIN_DIALOG_COPY} bytes from the template would leave the block")
        password = compile_dialog(os.path.join(resource_dir, "password_dialog.txt"))
        if len(password) > PASSWORD_BLOCK_SIZE:
            raise TableError(f"the password dialog takes {len(password)} bytes, "
                             f"more than its {PASSWORD_BLOCK_SIZE}-byte block")
        stored_catalogue = deflate_raw(catalogue)
        stored_password = deflate_raw(password)
        for stream in (stored_catalogue, stored_password):
            if MARKER in stream:
                raise TableError("a compressed stream holds the record marker")
    except (TableError, OSError) as error:
        print(f"make_resources.py: {error}", file=sys.stderr)
        return 1

    generated = "/* Generated by tools/make_resources.py from resources/; do not edit. */\n"
    offset_rows = "\n".join("    " + ", ".join(f"{v}u" for v in offsets[i:i + 8]) + ","
                            for i in range(0, len(offsets), 8))
    write_if_changed(stored_path, f"""{generated}#include "stored_resources.h"

/* Where each catalogue entry begins in the expanded catalogue. */
const uint16_t CatalogueOffsets[CATALOGUE_ENTRIES] = {{
{offset_rows}
}};

const uint32_t CompressedCatalogueSize = {len(stored_catalogue)}u;
const uint32_t CatalogueExpandedSize = {len(catalogue)}u;
const unsigned char CompressedCatalogue[{len(stored_catalogue)}] = {{
{c_bytes(stored_catalogue)}
}};

const uint32_t CompressedPasswordTemplateSize = {len(stored_password)}u;
const uint32_t PasswordTemplateExpandedSize = {len(password)}u;
const unsigned char CompressedPasswordTemplate[{len(stored_password)}] = {{
{c_bytes(stored_password)}
}};
""")
    write_if_changed(reference_path, f"""{generated}/* The stored resources before compression, for the Windows unit tests only. */
#include <stdint.h>

const uint32_t ReferenceCatalogueSize = {len(catalogue)}u;
const unsigned char ReferenceCatalogue[{len(catalogue)}] = {{
{c_bytes(catalogue)}
}};

const uint32_t ReferencePasswordTemplateSize = {len(password)}u;
const unsigned char ReferencePasswordTemplate[{len(password)}] = {{
{c_bytes(password)}
}};
""")
    print(f"make_resources.py: catalogue {len(catalogue)} bytes (texts {template_offset}, "
          f"template {len(catalogue) - template_offset}) stored in {len(stored_catalogue)}; "
          f"password template {len(password)} bytes stored in {len(stored_password)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
