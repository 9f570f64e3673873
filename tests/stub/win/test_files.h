// A scratch folder of its own for each test, under the Windows temporary
// folder, removed with its content at the end of the test.
#ifndef KORVEL_TEST_FILES_H
#define KORVEL_TEST_FILES_H

#include <windows.h>
#include <string>
#include <vector>

class ScratchFolder {
public:
    ScratchFolder()
    {
        static int count;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // For a temporary folder of "C:\T\", process 1234 and its first instance, this gives
        // "C:\T\korvel-win-1234-1"; the process id and the shared counter keep folders apart
        // across processes and within one.
        path_ = std::string(temp) + "korvel-win-" + std::to_string(GetCurrentProcessId()) + "-"
            + std::to_string(++count);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchFolder() { Remove(path_); }
    // Copying is deleted so that no two objects remove the same folder.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &Path() const { return path_; }
    std::string Path(const std::string &name) const { return path_ + "\\" + name; }

    std::string Write(const std::string &name, const std::vector<unsigned char> &bytes) const
    {
        // CREATE_ALWAYS replaces an existing file; the path is returned even when the file could
        // not be opened.
        std::string file = Path(name);
        HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (handle != INVALID_HANDLE_VALUE) {
            WriteFile(handle, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
            CloseHandle(handle);
        }
        return file;
    }
    std::string Write(const std::string &name, const std::string &text) const
    {
        // The characters are written as raw bytes, with no terminating zero.
        return Write(name, std::vector<unsigned char>(text.begin(), text.end()));
    }

private:
    // Empties the folder depth first, since RemoveDirectoryA removes only empty folders.
    static void Remove(const std::string &folder)
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                // These entries name the folder itself and its parent; following them would
                // recurse without end.
                if (name == "." || name == "..")
                    continue;
                std::string item = folder + "\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(item);
                else
                    DeleteFileA(item.c_str());
            } while (FindNextFileA(search, &found));
            // The search handle is closed before the folder is removed.
            FindClose(search);
        }
        RemoveDirectoryA(folder.c_str());
    }

    std::string path_;
};

#endif
