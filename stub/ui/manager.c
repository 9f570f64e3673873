/* The "Run Korvel" button: the archive manager's registered open command,
   started on this self-extractor's own file; and the Help button's message. */
#include <windows.h>
#include "ui.h"
#include "../startup/startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

#define MANAGER_COMMAND_KEY "korvel\\shell\\open\\command"   /* under HKEY_CLASSES_ROOT, default value */

/* The rule for the registered command: a quoted program path runs to its
   closing quote (an unquoted "C:\Program Files\..." would be cut at its
   blank, and C:\Program.exe could be planted to run in its place); an
   unquoted one runs to its first blank. The program keeps the form it was
   registered in at the front of the command line, followed by a blank and
   the quoted self-extractor path. */
int BuildManagerCommand(const char *registered, const char *selfPath, int segmentNamedZip,
                        char *program, char *commandLine)
{
    int used = 0;
    int length = 0;

    if (registered[0] == '"') {
        const char *start = registered + 1;
        while (start[length] && start[length] != '"')
            length++;
        if (length >= PATH_BUFFER_SIZE)
            return 1;
        CopyMemory(program, start, (SIZE_T)length);
        program[length] = 0;
        commandLine[used++] = '"';
        CopyMemory(commandLine + used, program, (SIZE_T)length);
        used += length;
        commandLine[used++] = '"';   /* also when the registered value lacks its closing quote */
    } else {
        while (registered[length] && registered[length] != ' ')
            length++;
        if (length >= PATH_BUFFER_SIZE)
            return 1;
        CopyMemory(program, registered, (SIZE_T)length);
        program[length] = 0;
        CopyMemory(commandLine, program, (SIZE_T)length);
        used = length;
    }
    if (length == 0)
        return 1;

    int pathLength = lstrlenA(selfPath);
    if (pathLength >= PATH_BUFFER_SIZE)
        return 1;
    commandLine[used++] = ' ';
    commandLine[used++] = '"';
    CopyMemory(commandLine + used, selfPath, (SIZE_T)pathLength);
    used += pathLength;
    /* The segments of a disk set whose first segment is not the executable are
       named .zip; the manager is given that name. */
    if (segmentNamedZip && pathLength >= 3)
        CopyMemory(commandLine + used - 3, "zip", 3);
    commandLine[used++] = '"';
    commandLine[used] = 0;
    return 0;
}

/* folder + '\\' + name + ".exe" into candidate when it fits, and whether a
   file (not a folder) of that name exists. */
static int ProgramIn(const char *folder, uint32_t folderLength, const char *name, int addExe,
                     char *candidate)
{
    if (folderLength >= PATH_BUFFER_SIZE)
        return 0;
    CopyMemory(candidate, folder, folderLength);
    candidate[folderLength] = 0;
    if (folderLength > 0 && candidate[folderLength - 1] != '\\')
        AppendText(candidate, PATH_BUFFER_SIZE, "\\");
    if (AppendText(candidate, PATH_BUFFER_SIZE, name)
        || (addExe && AppendText(candidate, PATH_BUFFER_SIZE, ".exe")))
        return 0;
    DWORD attributes = GetFileAttributesA(candidate);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* The program as WinExec would find it: a name without an extension gets
   ".exe", and a name without a folder is looked for in the system folder,
   the Windows folder and the folders of PATH. WinExec would first look in
   the self-extractor's own folder and the current folder, which are the
   same download folder, where anyone may have placed a program of that
   name: those two are left out, and so is any PATH entry that is not a
   full path, which would be taken from the current folder. */
static int FindManagerProgram(const char *program, char *found)
{
    const char *name = FileNamePart(program);
    int addExe = 1;
    for (const char *p = name; *p; p++)
        if (*p == '.')
            addExe = 0;
    for (const char *p = program; *p; p++)
        if (*p == ':')
            name = NULL;
    if (name != program || name == NULL)
        return ProgramIn("", 0, program, addExe, found);

    char folder[PATH_BUFFER_SIZE];
    UINT length = GetSystemDirectoryA(folder, PATH_BUFFER_SIZE);
    if (length < PATH_BUFFER_SIZE && ProgramIn(folder, length, name, addExe, found))
        return 1;
    length = GetWindowsDirectoryA(folder, PATH_BUFFER_SIZE);
    if (length < PATH_BUFFER_SIZE && ProgramIn(folder, length, name, addExe, found))
        return 1;

    DWORD size = GetEnvironmentVariableA("PATH", NULL, 0);
    char *path = size ? LocalAlloc(LMEM_FIXED, size) : NULL;
    int result = 0;
    if (path && GetEnvironmentVariableA("PATH", path, size) < size) {
        for (char *entry = path; *entry && !result; ) {
            uint32_t entryLength = 0;
            while (entry[entryLength] && entry[entryLength] != ';')
                entryLength++;
            int full = (entry[0] == '\\' && entry[1] == '\\')
                    || (entryLength >= 3 && entry[1] == ':' && entry[2] == '\\');
            if (full)
                result = ProgramIn(entry, entryLength, name, addExe, found);
            entry += entryLength;
            if (*entry)
                entry++;
        }
    }
    if (path)
        LocalFree(path);
    return result;
}

static void ShowManagerNotFound(void)
{
    MessageBoxA(MainDialogHandle, CatalogueText(MSG_MANAGER_NOT_FOUND), ProgramCaption, MB_OK);
}

int RunArchiveManager(void)
{
    char registered[PATH_BUFFER_SIZE];
    LONG registeredSize = sizeof registered;
    char program[PATH_BUFFER_SIZE];
    char found[PATH_BUFFER_SIZE];
    char commandLine[MANAGER_LINE_SIZE];

    /* Shift held skips the look-up, as if no manager were installed. */
    if (GetKeyState(VK_SHIFT) & 0x8000) {
        ShowManagerNotFound();
        return 0;
    }
    if (RegQueryValueA(HKEY_CLASSES_ROOT, MANAGER_COMMAND_KEY, registered, &registeredSize)
            != ERROR_SUCCESS) {
        ShowManagerNotFound();
        return 0;
    }
    registered[sizeof registered - 1] = 0;   /* a value stored without its terminator */

    int segmentNamedZip = (ConfigRecord.SfxFlags & SFX_SPANNED)
                          && !(ConfigRecord.SfxFlags & SFX_FIRST_SEGMENT_EXE);
    if (BuildManagerCommand(registered, ModulePath, segmentNamedZip, program, commandLine)
        || !FindManagerProgram(program, found))
        return 0;

    /* The program path is given whole, so nothing more is searched for and
       a blank in it cannot split it. A failed start shows no message. */
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    if (!CreateProcessA(found, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

void ShowHelp(void)
{
    char help[HELP_TEXT_SIZE];
    FormatWithName(help, sizeof help, CatalogueText(MSG_HELP), FileNamePart(ModulePath));
    MessageBoxA(MainDialogHandle, help, ProgramCaption, MB_OK);
}
