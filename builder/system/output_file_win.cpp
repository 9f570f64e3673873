/* The temporary file on Windows. It is marked for deletion as soon as it
   exists, so whatever ends sfxmake before Commit (an error, Ctrl-C, the task
   manager) makes Windows remove it when its handle closes; Commit takes the
   mark away again and moves the file to its name. */
#include "output_file.h"

#include "build_error.h"
#include "system/random_bytes.h"
#include "system/windows_text.h"

namespace {

constexpr int NameAttempts = 100;       // random names tried before giving up
constexpr DWORD WriteChunk = 1u << 30;  // bytes per WriteFile call, which takes a DWORD count

HANDLE Handle(intptr_t file)
{
    return reinterpret_cast<HANDLE>(file);
}

bool MarkForDeletion(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{remove};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

std::wstring RandomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6];
    FillRandom(bytes, sizeof bytes, "a temporary file name");
    std::wstring suffix;
    for (uint8_t byte : bytes)
        suffix += static_cast<wchar_t>(letters[byte % (sizeof letters - 1)]);
    return suffix;
}

} // namespace

OutputFile::OutputFile(const std::filesystem::path &destination) : destination_(destination)
{
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";
    std::wstring folderPath = ExtendedLengthPath(folder);
    if (folderPath.back() != L'\\')
        folderPath += L'\\';
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < NameAttempts && code == ERROR_FILE_EXISTS; attempt++) {
        std::wstring name = L"." + destination.filename().native() + L"." + RandomSuffix();
        HANDLE file = CreateFileW((folderPath + name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (file == INVALID_HANDLE_VALUE)
            continue;
        if (!MarkForDeletion(file, true)) {
            code = GetLastError();
            CloseHandle(file);
            DeleteFileW((folderPath + name).c_str());
            throw BuildError("cannot create a file in " + folder.u8string() + ": " + SystemErrorText(code));
        }
        file_ = reinterpret_cast<intptr_t>(file);
        temporaryPath_ = Utf8FromWide(folderPath + name);
        return;
    }
    throw BuildError("cannot create a file in " + folder.u8string() + ": " + SystemErrorText(code));
}

OutputFile::~OutputFile()
{
    if (file_ != -1)
        CloseHandle(Handle(file_));     // still marked: Windows removes it
    else if (!committed_ && !temporaryPath_.empty())
        DeleteFileW(WideFromUtf8(temporaryPath_).c_str());
}

void OutputFile::WriteRaw(const char *at, size_t left)
{
    while (left > 0) {
        DWORD part = left < WriteChunk ? static_cast<DWORD>(left) : WriteChunk;
        DWORD written = 0;
        if (!WriteFile(Handle(file_), at, part, &written, nullptr) || written == 0)
            throw BuildError("cannot write " + temporaryPath_ + ": " + SystemErrorText(GetLastError()));
        at += written;
        left -= written;
    }
}

void OutputFile::WriteRawAt(uint64_t offset, const char *at, size_t length)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(Handle(file_), position, nullptr, FILE_BEGIN))
        throw BuildError("cannot write " + temporaryPath_ + ": " + SystemErrorText(GetLastError()));
    WriteRaw(at, length);
    // Later writes append, as after pwrite on POSIX.
    position.QuadPart = 0;
    if (!SetFilePointerEx(Handle(file_), position, nullptr, FILE_END))
        throw BuildError("cannot write " + temporaryPath_ + ": " + SystemErrorText(GetLastError()));
}

void OutputFile::TruncateRaw(uint64_t length)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(Handle(file_), position, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(file_)))
        throw BuildError("cannot write " + temporaryPath_ + ": " + SystemErrorText(GetLastError()));
}

void OutputFile::Commit()
{
    Flush();
    HANDLE file = Handle(file_);
    if (!FlushFileBuffers(file) || !MarkForDeletion(file, false))
        throw BuildError("cannot finish " + temporaryPath_ + ": " + SystemErrorText(GetLastError()));
    file_ = -1;
    if (!CloseHandle(file))
        throw BuildError("cannot finish " + temporaryPath_ + ": " + SystemErrorText(GetLastError()));
    if (!MoveFileExW(WideFromUtf8(temporaryPath_).c_str(), ExtendedLengthPath(destination_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw BuildError("cannot rename the finished file to " + destination_.u8string() + ": " +
                         SystemErrorText(GetLastError()));
    committed_ = true;
}
