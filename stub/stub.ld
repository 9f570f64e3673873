/* Section layout of korvel-stub.exe: the default layout of the mingw linker
   (i686-w64-mingw32-ld --verbose), cut to what a program without the C
   runtime has, and with the initialised data placed after the import tables
   in .idata. Both are writable, non-executable data; on its own the stub's
   .data (the configuration record and a few variables, under 100 bytes)
   would take a whole 512-byte block of the file. Code stays alone in
   executable, read-only .text, and constants in read-only .rdata. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
  }
  /* Zero-filled variables: address space only, no bytes in the file. */
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /* The linker points the import directory at the start of the section named
     .idata, so the import tables come first, in the order the loader reads
     them: descriptors, their terminator, lookup table, address table, names.
     The initialised data follows them; sfxmake finds the configuration record
     in it by its marker. */
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    *(.data)
    *(SORT(.data$*))
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
