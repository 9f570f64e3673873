/* StartUp: prepares the process-wide state, runs the checks of the own file,
   honours "-info", the options and the pre-extraction message, runs the main
   dialog and cleans up. Returns the process's exit code (EXIT_CODE_*). */
#include <windows.h>
#include <commctrl.h>
#include "startup.h"
#include "../archive/archive.h"
#include "../../format/inflate.h"
#include "../crypto/zip_crypto.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../ui/ui.h"
#include "../run/run.h"

#define MODULE_FOLDER_SIZE   512   /* the folder made current in step 3 */
#define CAPTION_BLOCK_SIZE   (SFX_CAPTION_MAX + 1)
#define INFO_BLOCK_SIZE      (SFX_INFO_MAX + 1)
#define DIALOG_COPY_SIZE     1024  /* the main dialog template and the zero bytes after it */

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800   /* SetDefaultDllDirectories: the system folder only */
#endif

typedef BOOL (WINAPI *SetDefaultDllDirectoriesFunction)(DWORD);
typedef BOOL (WINAPI *SetDllDirectoryFunction)(LPCSTR);
typedef BOOL (WINAPI *InitCommonControlsExFunction)(const INITCOMMONCONTROLSEX *);

static void RestrictDllSearch(void)
{
    /* Start-up makes the executable's folder the current directory, and a
       self-extractor usually runs from a download folder where anyone may
       have planted a DLL. Take the current folder out of the search and keep
       it to the system folder where Windows can; both calls are looked up so
       that the stub still starts where they are missing. The stub's own
       imports (kernel32, user32, gdi32, advapi32) are known DLLs. */
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return;
    SetDefaultDllDirectoriesFunction setDefault =
        (SetDefaultDllDirectoriesFunction)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDefault)
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryFunction setDirectory =
        (SetDllDirectoryFunction)(void *)GetProcAddress(kernel, "SetDllDirectoryA");
    if (setDirectory)
        setDirectory("");
}

static void CreateDbcsFont(void)
{
    UINT codePage = GetACP();
    DbcsCodePage = codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949
        || codePage == 950;
    if (DbcsCodePage)
        DbcsDialogFont = MakeDbcsDialogFont(ScreenPixelsPerInch());
}

static void InitialiseCommonControls(void)
{
    /* Version 6 of the common controls, which the manifest asks for, draws the
       buttons, check boxes and edit fields in the system's visual style, and
       needs this call. By bare name, after RestrictDllSearch: the manifest's
       dependency sends that name to the side-by-side assembly before any
       folder is searched (a full path would bypass it and give version 5),
       so a comctl32.dll planted beside a downloaded self-extractor is never
       loaded; where the assembly were missing, the search is already kept to
       the system folder. Without the library the dialogs keep the classic
       controls of user32. */
    HMODULE controls = LoadLibraryA("comctl32.dll");
    InitCommonControlsExFunction initialise = controls
        ? (InitCommonControlsExFunction)(void *)GetProcAddress(controls, "InitCommonControlsEx") : NULL;
    if (initialise) {
        INITCOMMONCONTROLSEX classes = { sizeof classes, ICC_STANDARD_CLASSES };
        initialise(&classes);
    }
}

static void MakeExecutableFolderCurrent(HINSTANCE instance)
{
    /* A file in a drive's root leaves "C:", which selects that drive's
       current directory. A name that did not fit is not used. */
    char folder[MODULE_FOLDER_SIZE];
    DWORD length = GetModuleFileNameA(instance, folder, MODULE_FOLDER_SIZE);
    if (length == 0 || length >= MODULE_FOLDER_SIZE)
        return;
    char *lastBackslash = NULL;
    for (char *p = folder; *p; p++)
        if (*p == '\\')
            lastBackslash = p;
    if (lastBackslash)
        *lastBackslash = 0;
    SetCurrentDirectoryA(folder);
}

static void LoadShellEntryPoints(void)
{
    /* By full path from the system folder, never through the search path. */
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || AppendText(path, MAX_PATH, "\\Shell32.dll"))
        return;
    Shell32Module = LoadLibraryA(path);
    if (!Shell32Module)
        return;
    ShellBrowseForFolder = (BrowseForFolderFunction)(void *)GetProcAddress(Shell32Module, "SHBrowseForFolderA");
    ShellGetMalloc = (GetMallocFunction)(void *)GetProcAddress(Shell32Module, "SHGetMalloc");
    ShellGetPathFromIdList = (GetPathFromIdListFunction)(void *)GetProcAddress(Shell32Module, "SHGetPathFromIDListA");
}

static char *AllocateTextBlock(SIZE_T size)
{
    /* A fixed block: GlobalLock gives back the same address. */
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, size);
    return block ? GlobalLock(block) : NULL;
}

static void SetModulePath(HINSTANCE instance)
{
    /* A path that did not fit is cut and would name another file: it is
       dropped, and opening the own file then reports the header as corrupt. */
    DWORD length = GetModuleFileNameA(instance, ModulePath, PATH_BUFFER_SIZE);
    if (length == 0 || length >= PATH_BUFFER_SIZE) {
        ModulePath[0] = 0;
        return;
    }
    ResolveLongModuleName(ModulePath);
}

static int WindowsIsTooOld(DWORD version)
{
    /* Bit 31 set: not of the NT family; there version 4 (Windows 95) is needed. */
    int major = version & 0xFF;
    NewShellWindows = 0;
    if (version & 0x80000000u) {
        if (major < 4)
            return 1;
        NewShellWindows = 1;
    } else if (major >= 4) {
        NewShellWindows = 1;
    }
    return 0;
}

static int PreExtractMessageAccepted(void)
{
    UINT buttons = MB_OK;
    if (ConfigRecord.SfxFlags & SFX_PROMPT_ASK)
        buttons = (ConfigRecord.SfxFlags & SFX_PROMPT_OKCANCEL) ? MB_OKCANCEL : MB_YESNO;
    const char *caption = ProgramCaption;
    if ((ConfigRecord.SfxFlags & SFX_CUSTOM_CAPTION) && CustomCaption[0])
        caption = CustomCaption;
    /* /quiet takes the message as answered Yes or OK. */
    int answer = QuietMode ? IDOK : MessageBoxA(NULL, PreExtractMessage, caption, buttons | MB_TASKMODAL);
    if (answer == IDNO || answer == IDCANCEL)
        return 0;
    LocalFree(PreExtractMessage);
    PreExtractMessage = NULL;
    return 1;
}

/* Closing the dialog without a run is declining; a run, the archive
   manager or a failure to show the dialog says otherwise. */
static void RunMainDialog(HINSTANCE instance)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DIALOG_COPY_SIZE);
    unsigned char *dialogTemplate = memory ? GlobalLock(memory) : NULL;
    ExitCode = EXIT_CODE_FAILED;
    if (!dialogTemplate) {
        if (memory)
            GlobalFree(memory);
        return;
    }
    /* tools/make_resources.py makes sure that these bytes lie inside the
       catalogue block. */
    const unsigned char *stored = (const unsigned char *)CatalogueText(MSG_MAIN_DIALOG);
    for (int i = 0; i < DIALOG_COPY_SIZE; i++)
        dialogTemplate[i] = stored[i];
    ExitCode = EXIT_CODE_DECLINED;
    if (QuietMode) {
        /* Never shown, so that /quiet opens no window, yet the run takes the
           path of an automatic one. A dialog box run modally would show
           itself the first time its queue ran empty, whatever its style. */
        ((DLGTEMPLATE *)dialogTemplate)->style &= ~WS_VISIBLE;
        HWND dialog = CreateDialogIndirectParamA(instance, (LPCDLGTEMPLATEA)dialogTemplate, NULL, MainDialogProc, 0);
        ExitCode = EXIT_CODE_FAILED;
        if (dialog) {
            SendMessageA(dialog, WM_COMMAND, IDOK, 0);
            DestroyWindow(dialog);
        }
    } else if (DialogBoxIndirectParamA(instance, (LPCDLGTEMPLATEA)dialogTemplate, NULL, MainDialogProc, 0) == -1) {
        ExitCode = EXIT_CODE_FAILED;
    }
    /* Gone now: a later message box must not name it as its owner. */
    MainDialogHandle = NULL;
    GlobalUnlock(memory);
    GlobalFree(memory);
}

static void FreeTextBlock(char **block)
{
    if (*block) {
        GlobalFree(GlobalHandle(*block));
        *block = NULL;
    }
}

static void CleanUp(void)
{
    if (SlidingWindow)
        LocalFree(SlidingWindow);
    if (InputBuffer)
        LocalFree(InputBuffer);
    if (StagingBuffer)
        LocalFree(StagingBuffer);
    SlidingWindow = InputBuffer = StagingBuffer = NULL;
    if (ArchiveHandle) {
        _lclose(ArchiveHandle);
        ArchiveHandle = 0;
    }
    if (OutputHandle) {
        _lclose(OutputHandle);
        OutputHandle = 0;
    }
    ForgetPassword();   /* wiped, not just released */
    FreeTextBlock(&CustomCaption);
    FreeTextBlock(&InfoText);
    FreeTextBlock(&MessageBuffer);
    if (CatalogueBlock) {
        GlobalFree(GlobalHandle(CatalogueBlock));
        CatalogueBlock = NULL;
    }
    if (Shell32Module) {
        FreeLibrary(Shell32Module);
        Shell32Module = NULL;
    }
}

int StartUp(HINSTANCE instance, char *commandTail)
{
    /* Before anything that could show a message. */
    QuietMode = TakeQuietSwitch(commandTail);
    RestrictDllSearch();
    InitialiseCommonControls();
    CreateDbcsFont();
    WaitCursor = LoadCursorA(NULL, IDC_WAIT);
    ArrowCursor = LoadCursorA(NULL, IDC_ARROW);
    MakeExecutableFolderCurrent(instance);
    InstanceHandle = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD version = GetVersion();
    LoadShellEntryPoints();
    CustomCaption = AllocateTextBlock(CAPTION_BLOCK_SIZE);
    InfoText = AllocateTextBlock(INFO_BLOCK_SIZE);
    MessageBuffer = AllocateTextBlock(MESSAGE_BUFFER_SIZE);
    SetModulePath(instance);
    ReadZoneMark();

    /* Every fatal error of start-up, of the dialog and of starting the
       program comes back here, and start-up ends at once; the process ends
       right after. Cancel at the prompt for disk 1 comes back here too. */
    int recovered = ArmRecoveryPoint();
    if (recovered) {
        RemovePrivateFolder();
        return recovered == RECOVERY_CANCEL ? EXIT_CODE_DECLINED : EXIT_CODE_FAILED;
    }
    OpenArchive();
    if (!CheckEntryPoint()) {
        ShowMessage(CatalogueText(MSG_DAMAGED), MB_ICONERROR);
        return EXIT_CODE_FAILED;
    }
    if (FindInfoSwitch(commandTail)) {
        ShowMessage(InfoText, MB_OK);
        return EXIT_CODE_DONE;
    }
    if (WindowsIsTooOld(version)) {
        ShowMessage(CatalogueText(MSG_OLD_WINDOWS), MB_OK);
        return EXIT_CODE_FAILED;
    }
    if (ConfigRecord.CompleteMark == 0) {
        ShowMessage(CatalogueText(MSG_INCOMPLETE), MB_ICONERROR);
        return EXIT_CODE_FAILED;
    }
    OverwriteSetting = (ConfigRecord.SfxFlags & SFX_OVERWRITE_DEFAULT) != 0;
    PasswordRequired = (ConfigRecord.SfxFlags & SFX_PASSWORD) != 0;
    RegisterMeterClass(instance);
    if (PreExtractMessage && !PreExtractMessageAccepted())
        return EXIT_CODE_DECLINED;
    if (ConfigRecord.SfxFlags & SFX_AUTO)
        AutoMode = 1;
    ParseCommandLine(commandTail);
    /* Without a window no password can be asked for, and none is taken
       from the command line: nothing is unzipped. */
    if (QuietMode && PasswordRequired)
        return EXIT_CODE_FAILED;
    if (QuietMode)
        AutoMode = 1;
    UsePrivateFolder();
    RunMainDialog(instance);
    if (ExitCode == EXIT_CODE_DONE && RunCommand[0] && UnpackedFolder[0])
        ExitCode = RunProgram();
    RemovePrivateFolder();
    CleanUp();
    return ExitCode;
}
