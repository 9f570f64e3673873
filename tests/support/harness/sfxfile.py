"""Reading and patching a finished self-extractor for negative tests: the
configuration record found by its marker, the PE fields the stub checks, and
the self-check CRC recomputed the way the stub computes it."""
import struct
import zlib
from pathlib import Path

MARKER = b"DRX\x01sfx\x02"
RECORD_SIZE = 60
NT_HEADERS_SIZE = 248              # signature + file header + 224-byte optional header

SFX_OVERWRITE_DEFAULT = 0x00002
SFX_CUSTOM_CAPTION = 0x00010
SFX_PASSWORD = 0x00100
SFX_AUTO = 0x00200
SFX_CRC_AFTER_HEADERS = 0x00800
SFX_SPANNED = 0x01000
SFX_FIRST_SEGMENT_EXE = 0x08000
SFX_SETUP_CAPTION = 0x40000
SFX_PROMPT_ASK = 0x80000
SFX_PROMPT_OKCANCEL = 0x100000

# Field: (offset in the record, struct format), as laid out in
# format/config_record.h (packed, little-endian).
FIELDS = {
    "self_crc": (0x08, "<I"),
    "archive_offset": (0x0C, "<I"),
    "settings_offset": (0x10, "<I"),
    "end_record_offset": (0x14, "<I"),
    "total_size": (0x18, "<I"),
    "sfx_flags": (0x1C, "<I"),
    "complete_mark": (0x2A, "<H"),
    "entry_point_rva": (0x36, "<I"),
}


class SfxFile:
    """A self-extractor held in memory. Field names are attributes
    (`sfx.sfx_flags |= SFX_AUTO`); `save()` writes the file back."""

    def __init__(self, path):
        self.path = Path(path)
        self.data = bytearray(self.path.read_bytes())
        self.record_offset = self.data.find(MARKER)
        if self.record_offset < 0:
            raise ValueError("%s holds no configuration record" % self.path)

    def __getattr__(self, name):
        if name in FIELDS:
            offset, form = FIELDS[name]
            return struct.unpack_from(form, self.data, self.record_offset + offset)[0]
        raise AttributeError(name)

    def __setattr__(self, name, value):
        if name in FIELDS:
            offset, form = FIELDS[name]
            struct.pack_into(form, self.data, self.record_offset + offset, value)
        else:
            super().__setattr__(name, value)

    def field_offset(self, name: str) -> int:
        """File offset of a record field."""
        return self.record_offset + FIELDS[name][0]

    # --- the PE image ---------------------------------------------------------
    @property
    def e_lfanew(self) -> int:
        return struct.unpack_from("<I", self.data, 0x3C)[0]

    @property
    def section_table_offset(self) -> int:
        return self.e_lfanew + NT_HEADERS_SIZE

    @property
    def entry_point_offset(self) -> int:
        """File offset of AddressOfEntryPoint in the optional header."""
        return self.e_lfanew + 4 + 20 + 16

    @property
    def header_checksum_offset(self) -> int:
        """File offset of CheckSum in the optional header."""
        return self.e_lfanew + 4 + 20 + 64

    @property
    def address_of_entry_point(self) -> int:
        return struct.unpack_from("<I", self.data, self.entry_point_offset)[0]

    @address_of_entry_point.setter
    def address_of_entry_point(self, value: int):
        struct.pack_into("<I", self.data, self.entry_point_offset, value)

    # --- settings block ---------------------------------------------------------
    @property
    def settings_strings(self) -> list:
        """The five strings of the settings block (bytes), or [] when there is none."""
        if not self.settings_offset:
            return []
        block = bytes(self.data[self.settings_offset:self.archive_offset])
        return block.split(b"\0")[:5]

    # --- the self-check -----------------------------------------------------------
    def self_check_start(self) -> int:
        return self.section_table_offset if self.sfx_flags & SFX_CRC_AFTER_HEADERS else 0

    def compute_self_crc(self) -> int:
        """CRC-32 of [0 or e_lfanew + 248, ArchiveOffset) with the SelfCrc bytes as zero."""
        image = bytearray(self.data[:self.archive_offset])
        crc_at = self.field_offset("self_crc")
        image[crc_at:crc_at + 4] = b"\0\0\0\0"
        return zlib.crc32(bytes(image[self.self_check_start():]))

    def update_self_crc(self):
        """Makes SelfCrc match the file again after a patch."""
        self.self_crc = self.compute_self_crc()

    def flip(self, offset: int, mask: int = 0xFF):
        """Changes the byte at a file offset (XOR with mask)."""
        self.data[offset] ^= mask

    def save(self, path=None) -> Path:
        target = Path(path or self.path)
        target.write_bytes(bytes(self.data))
        return target
