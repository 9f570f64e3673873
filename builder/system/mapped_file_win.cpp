/* Read-only mapping of a whole file with a file mapping object. */
#include "system/mapped_file.h"

#include "build_error.h"
#include "system/windows_text.h"

MappedFile::MappedFile(const std::filesystem::path &path)
{
    // Others may read the file meanwhile, not change it.
    HANDLE file = CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw BuildError("cannot open " + path.u8string() + ": " + SystemErrorText(GetLastError()));
    LARGE_INTEGER size {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        throw BuildError("not a regular file: " + path.u8string());
    }
    if (uint64_t(size.QuadPart) > SIZE_MAX) {
        CloseHandle(file);
        throw BuildError("too large to read here: " + path.u8string());
    }
    size_ = static_cast<size_t>(size.QuadPart);
    if (size_ > 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        DWORD code = GetLastError();
        if (mapping)
            CloseHandle(mapping);           // the view keeps the mapping alive
        if (!view) {
            CloseHandle(file);
            throw BuildError("cannot read " + path.u8string() + ": " + SystemErrorText(code));
        }
        data_ = static_cast<const uint8_t *>(view);
    }
    CloseHandle(file);
}

MappedFile::~MappedFile()
{
    if (data_)
        UnmapViewOfFile(data_);
}
