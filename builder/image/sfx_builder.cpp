/* The build: stub, zero padding to the file alignment, settings block and
   archive are written in that order; then the payload section header and the
   configuration record are filled in, the self-check CRC last. */
#include "image/sfx_builder.h"

#include <libdeflate.h>

#include <optional>

#include "build_error.h"
#include "code_page.h"
#include "packing/input_entries.h"
#include "packing/input_tree.h"
#include "output_file.h"
#include "image/run_command.h"
#include "console/password_input.h"
#include "image/stub_image.h"
#include "packing/wrapped_zip.h"
#include "packing/zip_writer.h"

namespace {

uint32_t SelfCheckStart(const StubImage &stub, uint32_t flags)
{
    return (flags & SFX_CRC_AFTER_HEADERS) ? stub.NtHeadersOffset + SFX_NT_HEADERS_SIZE : 0;
}

// CRC-32 of [start, ArchiveOffset) as the stub computes it: the patched stub
// image, the zero padding up to the payload, the settings block; the record's
// SelfCrc is 0 in the image at this point.
uint32_t SelfCheckCrc(const StubImage &stub, uint32_t start, const std::string &settings)
{
    static const uint8_t zeros[4096] = {};
    uint32_t crc = libdeflate_crc32(0, stub.Bytes.data() + start, stub.Bytes.size() - start);
    for (uint64_t left = PayloadOffset(stub) - stub.Bytes.size(); left > 0;) {
        size_t part = left < sizeof zeros ? static_cast<size_t>(left) : sizeof zeros;
        crc = libdeflate_crc32(crc, zeros, part);
        left -= part;
    }
    return libdeflate_crc32(crc, settings.data(), settings.size());
}

} // namespace

struct BuildPlan {
    CodePage Page;
    StubImage Stub;
    std::string Settings;               // the settings block in the code page
    SecretBytes Password;               // the bytes keys are made from; empty = no encryption
    std::optional<InputTree> Inputs;
    std::optional<WrappedZip> Wrapped;

    explicit BuildPlan(unsigned codePage) : Page(codePage) {}
};

namespace {

// Entry data the archive holds at the least, known before anything is
// packed: a wrapped archive's data as they are, and at level 0 every file
// as it is (each is stored). Compressed sizes are known only once packed;
// the ZIP writer refuses the entry that would pass the limit.
uint64_t LeastArchiveData(const BuildPlan &plan, const BuildOptions &options)
{
    uint64_t bytes = 0;
    if (plan.Wrapped) {
        for (const WrappedEntry &entry : plan.Wrapped->Entries)
            bytes += entry.Header.CompressedSize;
    } else if (plan.Inputs && options.CompressionLevel == 0) {
        bytes = plan.Inputs->TotalSize;
    }
    return bytes;
}

// The command of --run against the files the archive will hold, before
// anything is written.
void CheckRunCommand(const BuildPlan &plan, const BuildOptions &options)
{
    const std::string &command = options.Settings.Command;
    if (command.empty()) {
        if (options.Flags & SFX_TEMP_FOLDER)
            throw BuildError("--temp unpacks for a program to run and removes the files afterwards; give the "
                             "program with --run");
        return;
    }
    std::vector<std::string> files;
    if (plan.Inputs) {
        for (const SourceEntry &entry : plan.Inputs->Entries)
            if (!entry.IsFolder)
                files.push_back(entry.StoredName);
    } else {
        for (const WrappedEntry &entry : plan.Wrapped->Entries)
            if (entry.Header.Name.back() != '/' && entry.Header.Name.back() != '\\')
                files.push_back(entry.Header.Name);
    }
    std::optional<std::string> fault = RunCommandFault(ToCodePage(plan.Page, command, "the text of --run"), files);
    if (fault)
        throw BuildError("--run \"" + command + "\": " + *fault);
}

} // namespace

void BuildPlanDeleter::operator()(BuildPlan *plan) const
{
    delete plan;
}

BuildPlanPointer PrepareBuild(const BuildOptions &options)
{
    if (options.CompressionLevel < 0 || options.CompressionLevel > 12)
        throw BuildError("compression level must be 0 to 12");
    if (options.Inputs.empty() == options.WrapZip.empty())
        throw BuildError(options.WrapZip.empty() ? "no input files or folders given" : "give either --zip or inputs, not both");
    std::error_code error;
    if (std::filesystem::is_directory(options.Output, error))
        throw BuildError("the output is a folder: " + options.Output.string());

    BuildPlanPointer plan(new BuildPlan(options.CodePage));
    plan->Settings = MakeSettingsBlock(options.Settings, plan->Page);
    if (options.Password && !options.WrapZip.empty())
        throw BuildError("a password applies to files that sfxmake packs; an archive given with --zip keeps "
                         "its own encryption");
    if (options.Password) {
        if (options.Password->Empty())
            throw BuildError("the password is empty; the self-extractor's password box accepts no empty password");
        // Whatever the encryption, the password must be one that the stub's
        // box can take in the code page. AES keys come from its UTF-8 bytes,
        // as other ZIP tools and the stub derive them; the traditional keys
        // from its bytes in the code page, as the box gives them.
        ConvertPassword(*options.Password, plan->Page, plan->Password);
        if (options.Encryption != EntryEncryption::ZipCrypto) {
            plan->Password.Wipe();
            plan->Password.Append(options.Password->View());
        }
    }
    plan->Stub = LoadStub(options.Stub.empty() ? DefaultStubPath() : options.Stub);
    BrandStub(plan->Stub, options.Branding, options.Output.filename().u8string());
    if (options.WrapZip.empty())
        plan->Inputs = CollectInputs(options.Inputs, plan->Page, options.Times, options.Output);
    else
        plan->Wrapped = ReadZipToWrap(options.WrapZip, plan->Page, options.ZipNamesCodePage);
    CheckRunCommand(*plan, options);
    // A set of disks may be larger: each disk is a file of its own.
    if (!(options.Flags & SFX_SPANNED))
        CheckFileLimit(PayloadOffset(plan->Stub) + plan->Settings.size() + LeastArchiveData(*plan, options));
    return plan;
}

BuildSummary WriteBuild(BuildPlan &plan, const BuildOptions &options)
{
    StubImage &stub = plan.Stub;
    BuildSummary summary;
    OutputFile output(options.Output);
    output.Write(stub.Bytes.data(), stub.Bytes.size());
    uint32_t settingsOffset = PayloadOffset(stub);
    output.WriteZeros(settingsOffset - stub.Bytes.size());
    output.Write(plan.Settings.data(), plan.Settings.size());
    summary.ArchiveOffset = output.Position();

    ZipWriter writer(output, (options.Flags & SFX_SPANNED) ? UINT64_MAX : ProgramFileLimit);
    std::string comment;
    if (plan.Inputs) {
        unsigned threads = options.Threads ? options.Threads : DefaultCompressionThreads();
        WriteInputEntries(writer, *plan.Inputs,
                          {options.CompressionLevel, plan.Password.View(), options.Encryption, threads, options.Progress});
        summary.TotalSize = plan.Inputs->TotalSize;
        for (const SourceEntry &entry : plan.Inputs->Entries)
            (entry.IsFolder ? summary.Folders : summary.Files)++;
    } else {
        WriteWrappedEntries(writer, *plan.Wrapped);
        comment = plan.Wrapped->Comment;
        summary.TotalSize = plan.Wrapped->TotalSize;
        for (const WrappedEntry &entry : plan.Wrapped->Entries) {
            char last = entry.Header.Name.back();
            (last == '/' || last == '\\' ? summary.Folders : summary.Files)++;
        }
    }
    ArchiveEnd end = writer.Finish(comment, stub.FileAlignment);
    // Every offset in the record and the PE headers is 32 bits.
    if (end.FileEnd > UINT32_MAX)
        throw BuildError("the self-extractor would be larger than 4 GiB");
    summary.FileSize = end.FileEnd;
    summary.ArchiveSize = end.FileEnd - summary.ArchiveOffset;

    AddPayloadSection(stub, static_cast<uint32_t>(end.FileEnd - settingsOffset),
                      static_cast<uint32_t>(plan.Settings.size()));
    SfxConfigRecord record = ReadRecord(stub);
    uint32_t flags = options.Flags;
    // The stub asks for a password before the first entry only with this
    // flag; without it the first encrypted entry ends the run.
    if (!plan.Password.Empty() || (plan.Wrapped && plan.Wrapped->AnyEncrypted))
        flags |= SFX_PASSWORD;
    if (options.SelfCheck == SelfCheckMode::AfterHeaders)
        flags |= SFX_CRC_AFTER_HEADERS;
    record.SelfCrc = 0;
    record.ArchiveOffset = static_cast<uint32_t>(summary.ArchiveOffset);
    record.SettingsOffset = settingsOffset;
    record.EndRecordOffset = static_cast<uint32_t>(end.EndRecordOffset);
    record.TotalSize = static_cast<uint32_t>(summary.TotalSize);
    record.SfxFlags = flags;
    record.CompleteMark = 1;
    record.EntryPointRva = stub.EntryPointRva;
    WriteRecord(stub, record);
    if (options.SelfCheck != SelfCheckMode::None) {
        uint32_t start = SelfCheckStart(stub, flags);
        record.SelfCrc = SelfCheckCrc(stub, start, plan.Settings);
        // SelfCrc 0 would turn the check off; a reserved byte, which the
        // stub never reads, changes the CRC (by one bit, never back to 0).
        if (record.SelfCrc == 0) {
            record.Reserved1[0] ^= 1;
            WriteRecord(stub, record);
            record.SelfCrc = SelfCheckCrc(stub, start, plan.Settings);
        }
        WriteRecord(stub, record);
    }
    output.WriteAt(0, stub.Bytes.data(), stub.Bytes.size());
    output.Commit();
    return summary;
}

BuildSummary BuildSelfExtractor(const BuildOptions &options)
{
    BuildPlanPointer plan = PrepareBuild(options);
    return WriteBuild(*plan, options);
}
