/* The stub program as sfxmake reads and changes it: a PE32 i386 image with
   exactly one SfxConfigRecord in its data, to which the payload section
   "_korvel_" (settings block and ZIP archive) is added as the last section. */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/config_record.h"

struct StubImage {
    std::string Name;                   // "stub <path>", for messages
    std::vector<uint8_t> Bytes;         // the whole stub file, patched in place
    uint32_t NtHeadersOffset;           // e_lfanew
    uint32_t RecordOffset;              // file offset of the SfxConfigRecord
    uint32_t FileAlignment;             // bytes; raw data of every section starts at a multiple
    uint32_t EntryPointRva;             // AddressOfEntryPoint of the optional header
    uint32_t PayloadHeaderOffset;       // file offset where the payload section header goes
    uint32_t PayloadVirtualAddress;     // first free section-aligned address after the image
};

// Reads and checks the stub: PE32 for i386, an executable, not signed, no
// payload section yet, room for one more section header, the marker exactly
// once and inside a section. BuildError says what is wrong.
StubImage LoadStub(const std::filesystem::path &path);

// The same checks on a stub already in memory (one whose resources sfxmake
// has rewritten, for instance); `name` begins its messages.
StubImage CheckStub(std::vector<uint8_t> bytes, const std::string &name);

// The stub that sfxmake uses without --stub: korvel-stub.exe next to sfxmake
// itself, else in ../share/korvel from sfxmake's folder (where the packages
// install it), else the one the build made. BuildError when none exists.
std::filesystem::path DefaultStubPath();

// File offset at which the payload section's raw data starts.
uint32_t PayloadOffset(const StubImage &stub);

// Adds the payload section header and updates NumberOfSections, SizeOfImage
// and CheckSum. Only the settings block is mapped by the loader: the archive
// is read from the file, so however large it is, it costs no memory at start.
void AddPayloadSection(StubImage &stub, uint32_t rawSize, uint32_t settingsLength);

SfxConfigRecord ReadRecord(const StubImage &stub);
void WriteRecord(StubImage &stub, const SfxConfigRecord &record);
