/* Reads a program's version information and icons through the Windows calls
   that Explorer's file properties use: GetFileVersionInfoA and VerQueryValueA
   for the numbers and the strings named on the command line, ExtractIconExA
   for the icons. Prints one "name=value" line each; exit code 1 when the
   program has no version information. Built with mingw; runs under Wine.

   version-reader.exe PROGRAM [KEY...] */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

static void PrintNumber(const char *name, DWORD high, DWORD low)
{
    printf("%s=%lu.%lu.%lu.%lu\n", name, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const char *path = argv[1];

    UINT groups = ExtractIconExA(path, -1, NULL, NULL, 0);
    HICON large = NULL, small = NULL;
    UINT extracted = ExtractIconExA(path, 0, &large, &small, 1);
    printf("icons=%u\n", groups);
    printf("first_icon=%s\n", extracted && large && small ? "large+small" : "none");
    if (large)
        DestroyIcon(large);
    if (small)
        DestroyIcon(small);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) {
        printf("version=none\n");
        return 1;
    }
    void *block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block || !GetFileVersionInfoA(path, 0, size, block))
        return 1;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (VerQueryValueA(block, "\\", (void **)&fixed, &length) && length >= sizeof *fixed) {
        PrintNumber("file_version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        PrintNumber("product_version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    WORD *translation = NULL;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", (void **)&translation, &length) || length < 4)
        return 1;
    printf("translation=%04X%04X\n", translation[0], translation[1]);
    for (int i = 2; i < argc; i++) {
        char query[128];
        char *value = NULL;
        snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\%s", translation[0], translation[1], argv[i]);
        if (VerQueryValueA(block, query, (void **)&value, &length))
            printf("%s=%s\n", argv[i], value);
        else
            printf("%s is missing\n", argv[i]);
    }
    return 0;
}
