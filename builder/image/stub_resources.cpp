/* Rewriting the stub's resource section. The loader requires the sections to
   follow each other in memory without gaps, each at a multiple of
   SectionAlignment, and their data to start at multiples of FileAlignment;
   code refers to everything else by address, so only the base relocations
   may change their address. */
#include "image/stub_resources.h"

#include <algorithm>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"
#include "image/pe_format.h"

namespace {

struct ImageView {
    PeNtHeaders32 Nt;
    std::vector<PeSectionHeader> Sections;
};

ImageView ReadImage(const StubImage &stub)
{
    ImageView image{};
    image.Nt = ReadLayout<PeNtHeaders32>(stub.Bytes.data(), stub.Bytes.size(), stub.NtHeadersOffset,
                                         "the stub's NT headers");
    for (uint32_t i = 0; i < image.Nt.FileHeader.NumberOfSections; i++)
        image.Sections.push_back(ReadLayout<PeSectionHeader>(
            stub.Bytes.data(), stub.Bytes.size(),
            stub.NtHeadersOffset + SFX_NT_HEADERS_SIZE + uint64_t(i) * sizeof(PeSectionHeader), "a section header"));
    return image;
}

PeDataDirectory ResourceDirectory(const ImageView &image)
{
    const PeOptionalHeader32 &optional = image.Nt.OptionalHeader;
    if (optional.NumberOfRvaAndSizes <= PE_DIRECTORY_RESOURCES)
        return {};
    return optional.DataDirectory[PE_DIRECTORY_RESOURCES];
}

uint32_t MappedSize(const PeSectionHeader &section)
{
    return section.VirtualSize ? section.VirtualSize : section.SizeOfRawData;
}

// The section that holds the resource directory; it must start there, so
// that the whole section can be written anew.
int ResourceSectionIndex(const StubImage &stub, const ImageView &image)
{
    PeDataDirectory directory = ResourceDirectory(image);
    if (directory.VirtualAddress == 0)
        return -1;
    for (size_t i = 0; i < image.Sections.size(); i++) {
        const PeSectionHeader &section = image.Sections[i];
        if (directory.VirtualAddress >= section.VirtualAddress &&
            directory.VirtualAddress - section.VirtualAddress < MappedSize(section)) {
            if (directory.VirtualAddress != section.VirtualAddress)
                throw BuildError(stub.Name + ": its resources share a section with other data");
            return static_cast<int>(i);
        }
    }
    throw BuildError(stub.Name + ": its resource directory lies in no section");
}

void WriteImage(StubImage &stub, const ImageView &image)
{
    WriteLayout(stub.Bytes.data(), stub.Bytes.size(), stub.NtHeadersOffset, image.Nt);
    for (size_t i = 0; i < image.Sections.size(); i++)
        WriteLayout(stub.Bytes.data(), stub.Bytes.size(),
                    stub.NtHeadersOffset + SFX_NT_HEADERS_SIZE + i * sizeof(PeSectionHeader), image.Sections[i]);
}

} // namespace

std::vector<Resource> ReadStubResources(const StubImage &stub)
{
    ImageView image = ReadImage(stub);
    int index = ResourceSectionIndex(stub, image);
    if (index < 0)
        return {};
    const PeSectionHeader &section = image.Sections[index];
    uint32_t length = std::min(MappedSize(section), section.SizeOfRawData);
    CheckedRange(section.PointerToRawData, length, stub.Bytes.size(), stub.Name + ": its resource section");
    std::string bytes(reinterpret_cast<const char *>(stub.Bytes.data()) + section.PointerToRawData, length);
    try {
        return ReadResourceTree(bytes, section.VirtualAddress, ResourceDirectory(image).VirtualAddress);
    } catch (const BuildError &error) {
        throw BuildError(stub.Name + ": " + error.what());
    }
}

void ReplaceStubResources(StubImage &stub, const std::vector<Resource> &resources)
{
    ImageView image = ReadImage(stub);
    PeOptionalHeader32 &optional = image.Nt.OptionalHeader;
    if (optional.NumberOfRvaAndSizes <= PE_DIRECTORY_RESOURCES)
        throw BuildError(stub.Name + " has no data directory for resources");
    const uint32_t fileAlignment = optional.FileAlignment, sectionAlignment = optional.SectionAlignment;
    int index = ResourceSectionIndex(stub, image);
    std::vector<uint8_t> bytes = stub.Bytes;

    if (index < 0) {
        // A new last section, where the payload section would have gone;
        // LoadStub has checked that its header fits.
        PeSectionHeader section{};
        std::memcpy(section.Name, ".rsrc", 5);
        section.VirtualAddress = stub.PayloadVirtualAddress;
        section.PointerToRawData = static_cast<uint32_t>(AlignUp(bytes.size(), fileAlignment));
        section.Characteristics = PE_SECTION_RESOURCE_CHARACTERISTICS;
        image.Sections.push_back(section);
        image.Nt.FileHeader.NumberOfSections++;
        index = static_cast<int>(image.Sections.size() - 1);
        bytes.resize(section.PointerToRawData, 0);
    }
    PeSectionHeader &section = image.Sections[index];
    std::string tree = WriteResourceTree(resources, section.VirtualAddress);
    uint64_t oldRawStart = section.PointerToRawData, oldRawEnd = oldRawStart + section.SizeOfRawData;
    uint64_t newRawSize = AlignUp(tree.size(), fileAlignment);
    int64_t rawShift = int64_t(newRawSize) - int64_t(section.SizeOfRawData);
    uint64_t oldVirtualEnd = AlignUp(uint64_t(section.VirtualAddress) + MappedSize(section), sectionAlignment);
    uint64_t newVirtualEnd = AlignUp(uint64_t(section.VirtualAddress) + std::max<uint64_t>(tree.size(), 1),
                                     sectionAlignment);
    int64_t virtualShift = int64_t(newVirtualEnd) - int64_t(oldVirtualEnd);
    if (!RangeFits(oldRawStart, oldRawEnd - oldRawStart, bytes.size()))
        throw BuildError(stub.Name + ": its resource section lies outside the file");

    const PeDataDirectory relocations = optional.NumberOfRvaAndSizes > PE_DIRECTORY_BASE_RELOCATIONS
                                            ? optional.DataDirectory[PE_DIRECTORY_BASE_RELOCATIONS]
                                            : PeDataDirectory{};
    const uint32_t resourceAddress = section.VirtualAddress;
    for (size_t i = 0; i < image.Sections.size(); i++) {
        PeSectionHeader &other = image.Sections[i];
        if (int(i) == index)
            continue;
        if (other.SizeOfRawData != 0 && other.PointerToRawData < oldRawEnd &&
            other.PointerToRawData + uint64_t(other.SizeOfRawData) > oldRawStart)
            throw BuildError(stub.Name + ": another section shares the file bytes of its resources");
        if (other.SizeOfRawData != 0 && other.PointerToRawData >= oldRawEnd)
            other.PointerToRawData = static_cast<uint32_t>(other.PointerToRawData + rawShift);
        if (other.VirtualAddress > resourceAddress && virtualShift != 0) {
            if (other.VirtualAddress != relocations.VirtualAddress)
                throw BuildError(stub.Name + ": the section after its resources cannot move (only the base "
                                 "relocations can); the resources must fit in " +
                                 std::to_string(oldVirtualEnd - resourceAddress) + " bytes");
            other.VirtualAddress = static_cast<uint32_t>(other.VirtualAddress + virtualShift);
            optional.DataDirectory[PE_DIRECTORY_BASE_RELOCATIONS].VirtualAddress = other.VirtualAddress;
        }
    }
    for (unsigned d = 0; d < optional.NumberOfRvaAndSizes && d < 16; d++) {
        const PeDataDirectory &directory = optional.DataDirectory[d];
        if (d != PE_DIRECTORY_RESOURCES && d != PE_DIRECTORY_BASE_RELOCATIONS && d != PE_DIRECTORY_CERTIFICATES &&
            directory.VirtualAddress > resourceAddress && virtualShift != 0)
            throw BuildError(stub.Name + ": data after its resources would move (data directory " +
                             std::to_string(d) + ")");
    }

    std::vector<uint8_t> rebuilt(bytes.begin(), bytes.begin() + oldRawStart);
    rebuilt.insert(rebuilt.end(), tree.begin(), tree.end());
    rebuilt.resize(oldRawStart + newRawSize, 0);
    rebuilt.insert(rebuilt.end(), bytes.begin() + oldRawEnd, bytes.end());

    optional.SizeOfInitializedData = static_cast<uint32_t>(optional.SizeOfInitializedData + rawShift);
    section.VirtualSize = static_cast<uint32_t>(tree.size());
    section.SizeOfRawData = static_cast<uint32_t>(newRawSize);
    optional.DataDirectory[PE_DIRECTORY_RESOURCES] = {section.VirtualAddress, static_cast<uint32_t>(tree.size())};
    uint64_t imageEnd = AlignUp(optional.SizeOfHeaders, sectionAlignment);
    for (const PeSectionHeader &each : image.Sections)
        imageEnd = std::max<uint64_t>(imageEnd, AlignUp(uint64_t(each.VirtualAddress) + MappedSize(each),
                                                        sectionAlignment));
    optional.SizeOfImage = static_cast<uint32_t>(imageEnd);
    optional.CheckSum = 0;

    stub.Bytes = std::move(rebuilt);
    WriteImage(stub, image);
    stub = CheckStub(std::move(stub.Bytes), stub.Name);
}
