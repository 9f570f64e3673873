/* The parts of the PE32 image format (Microsoft PE/COFF) that
   sfxmake reads and changes in the stub, packed and pinned with size asserts. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/config_record.h"

#pragma pack(push, 1)
struct DosHeader {
    uint16_t Magic;                 // "MZ"
    uint8_t  Unused[58];
    uint32_t NtHeadersOffset;       // e_lfanew
};

struct PeFileHeader {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};

struct PeDataDirectory {
    uint32_t VirtualAddress;        // for the certificate table: a file offset
    uint32_t Size;
};

struct PeOptionalHeader32 {
    uint16_t Magic;
    uint8_t  MajorLinkerVersion;
    uint8_t  MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint32_t BaseOfData;
    uint32_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacteristics;
    uint32_t SizeOfStackReserve;
    uint32_t SizeOfStackCommit;
    uint32_t SizeOfHeapReserve;
    uint32_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    PeDataDirectory DataDirectory[16];
};

struct PeNtHeaders32 {
    uint32_t Signature;             // "PE\0\0"
    PeFileHeader FileHeader;
    PeOptionalHeader32 OptionalHeader;
};

struct PeSectionHeader {
    uint8_t  Name[8];               // no terminator when all 8 bytes are used
    uint32_t VirtualSize;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLinenumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLinenumbers;
    uint32_t Characteristics;
};
#pragma pack(pop)

static_assert(sizeof(DosHeader) == 64 && offsetof(DosHeader, NtHeadersOffset) == 0x3C, "DOS header layout");
static_assert(sizeof(PeFileHeader) == 20, "COFF file header layout");
static_assert(sizeof(PeOptionalHeader32) == 224, "PE32 optional header layout");
static_assert(offsetof(PeOptionalHeader32, AddressOfEntryPoint) == 16, "AddressOfEntryPoint at offset 16");
static_assert(offsetof(PeOptionalHeader32, CheckSum) == 64, "CheckSum layout");
static_assert(sizeof(PeNtHeaders32) == SFX_NT_HEADERS_SIZE, "the section table follows 248 bytes of NT headers");
static_assert(offsetof(PeNtHeaders32, OptionalHeader) + offsetof(PeOptionalHeader32, AddressOfEntryPoint) == 40,
              "the stub reads AddressOfEntryPoint at offset 40 of the NT headers");
static_assert(sizeof(PeSectionHeader) == 40, "section header layout");

constexpr uint16_t PE_DOS_MAGIC = 0x5A4D;                 // "MZ"
constexpr uint32_t PE_SIGNATURE = 0x00004550;             // "PE\0\0"
constexpr uint16_t PE_MACHINE_I386 = 0x014C;
constexpr uint16_t PE_OPTIONAL_MAGIC_PE32 = 0x010B;
constexpr uint16_t PE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr uint16_t PE_FILE_DLL = 0x2000;
constexpr unsigned PE_DIRECTORY_CERTIFICATES = 4;         // Authenticode signature, at a file offset
constexpr uint32_t PE_FILE_ALIGNMENT_MIN = 512;           // the loader's lower bound for FileAlignment
constexpr uint32_t PE_FILE_ALIGNMENT_MAX = 65536;
constexpr unsigned PE_DIRECTORY_RESOURCES = 2;            // the .rsrc tree, at an RVA
constexpr unsigned PE_DIRECTORY_BASE_RELOCATIONS = 5;     // read by the loader alone, so its section may move
constexpr uint32_t PE_SECTION_RESOURCE_CHARACTERISTICS = 0x40000040;    // initialised data, readable
