/* Running the program that the self-extractor was built to run, once every
   file is unzipped: by its full path in the unpacking folder, which is also
   its current folder, in a job whose last process the stub waits for, so
   that a setup program that hands over to a child and ends early still
   finds its files. The stub ends with the program's exit code. */
#include <windows.h>
#include "run.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../../format/run_command.h"

#define RUN_PATH_SIZE (PATH_BUFFER_SIZE + SFX_COMMAND_MAX + 1)   /* folder, separator, PROGRAM */
#define RUN_LINE_SIZE (RUN_PATH_SIZE + SFX_COMMAND_MAX + 3)      /* PROGRAM's path quoted, a blank, ARGUMENTS */
#define RUN_PUMP_INTERVAL 100                                    /* ms between two looks at the thread's messages */

char RunCommand[SFX_COMMAND_MAX + 1];
char UnpackedFolder[PATH_BUFFER_SIZE];

static WCHAR RunFolder[PATH_BUFFER_SIZE];       /* UnpackedFolder in full: PROGRAM's folder and current folder */
static WCHAR ProgramPath[RUN_PATH_SIZE];        /* PROGRAM's full path */
static WCHAR ProgramLine[RUN_LINE_SIZE];        /* its command line; CreateProcessW may write to it */
static PROCESS_INFORMATION Program;             /* the started program, while it runs */
static HANDLE ProgramJob;                       /* its job, or null where none could be had */
static HANDLE JobPort;                          /* the completion port that reports the job's last exit */

/* The one place where today's ANSI texts (the destination folder and the
   command, in the ANSI code page like every settings string) become wide. */
static int Widen(const char *text, WCHAR *wide, int size)
{
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, size) != 0;
}

/* "full path" quoted, then the arguments as written: PROGRAM's own parsing of
   its command line sees its path as one word, blanks and all. lpApplicationName
   is the same full path, so that nothing is searched for: no folder on the
   search path, no name with ".exe" added, no blank taken as the path's end. */
static int BuildProgramLine(const char *program, const char *arguments)
{
    WCHAR folder[PATH_BUFFER_SIZE];
    if (!Widen(UnpackedFolder, folder, PATH_BUFFER_SIZE))
        return 0;
    DWORD length = GetFullPathNameW(folder, PATH_BUFFER_SIZE, RunFolder, NULL);
    if (length == 0 || length >= PATH_BUFFER_SIZE)
        return 0;
    WCHAR *end = ProgramPath;
    for (WCHAR *from = RunFolder; *from;)
        *end++ = *from++;
    if (end[-1] != L'\\')
        *end++ = L'\\';
    if (!Widen(program, end, RUN_PATH_SIZE - (end - ProgramPath)))
        return 0;
    for (WCHAR *c = end; *c; c++)
        if (*c == L'/')
            *c = L'\\';
    end = ProgramLine;
    *end++ = L'"';
    for (WCHAR *from = ProgramPath; *from;)
        *end++ = *from++;
    *end++ = L'"';
    *end = 0;
    if (*arguments) {
        *end++ = L' ';
        if (!Widen(arguments, end, RUN_LINE_SIZE - (end - ProgramLine)))
            return 0;
    }
    return 1;
}

/* The job tells its completion port when its last process has ended.
   Breakaway stays allowed where the system lets it be set: a child that asks
   to leave the job (an updater started at the end of a setup) would
   otherwise fail to start at all. Wine takes the limit in its extended form
   only. */
static void MakeJob(void)
{
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT port;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = { 0 };
    ProgramJob = CreateJobObjectW(NULL, NULL);
    JobPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
    port.CompletionKey = ProgramJob;
    port.CompletionPort = JobPort;
    if (!ProgramJob || !JobPort
        || !SetInformationJobObject(ProgramJob, JobObjectAssociateCompletionPortInformation, &port, sizeof port)) {
        CloseHandle(ProgramJob);
        CloseHandle(JobPort);
        ProgramJob = NULL;
        return;
    }
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(ProgramJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

/* Suspended, so that it starts no child before it is in the job; no handle
   of the stub's is inherited. 0, or the error. */
static DWORD CreateProgram(DWORD flags)
{
    STARTUPINFOW startup = { .cb = sizeof startup };
    if (CreateProcessW(ProgramPath, ProgramLine, NULL, NULL, FALSE, flags | CREATE_SUSPENDED, NULL, RunFolder,
                       &startup, &Program))
        return 0;
    return GetLastError();
}

static void DiscardProgram(void)
{
    TerminateProcess(Program.hProcess, 1);
    CloseHandle(Program.hThread);
    CloseHandle(Program.hProcess);
}

/* The stub may itself run in a job (a build service, a test bench, a
   program compatibility job). Windows 8 and later nest the program's job in
   it; where nesting fails, as on Windows 7, the program leaves the outer job
   if that job allows it, else it runs without a job of its own and the stub
   waits for it alone. A process discarded here never ran: it was suspended. */
static DWORD StartProgram(void)
{
    DWORD error = CreateProgram(0);
    if (error)
        return error;
    if (ProgramJob && !AssignProcessToJobObject(ProgramJob, Program.hProcess)) {
        DiscardProgram();
        int inJob = CreateProgram(CREATE_BREAKAWAY_FROM_JOB) == 0;
        if (inJob && !AssignProcessToJobObject(ProgramJob, Program.hProcess)) {
            DiscardProgram();
            inJob = 0;
        }
        if (!inJob) {
            CloseHandle(ProgramJob);
            CloseHandle(JobPort);
            ProgramJob = NULL;
            error = CreateProgram(0);
            if (error)
                return error;
        }
    }
    ResumeThread(Program.hThread);
    return 0;
}

/* The thread keeps answering its messages while it waits: a program that
   sends a message to every top-level window (a setting changed, say) would
   otherwise wait for the stub, which waits for it. */
static void WaitForProgram(void)
{
    for (;;) {
        DWORD message;
        ULONG_PTR key;
        LPOVERLAPPED detail;
        MSG queued;
        if (ProgramJob) {
            if (GetQueuedCompletionStatus(JobPort, &message, &key, &detail, RUN_PUMP_INTERVAL)
                && key == (ULONG_PTR)ProgramJob && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
                return;
        } else if (WaitForSingleObject(Program.hProcess, RUN_PUMP_INTERVAL) == WAIT_OBJECT_0) {
            return;
        }
        while (PeekMessageA(&queued, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&queued);
    }
}

int RunProgram(void)
{
    char *arguments;
    char *program = SplitRunCommand(RunCommand, &arguments);
    DWORD error = ERROR_BAD_PATHNAME;
    DWORD exitCode = EXIT_CODE_FAILED;
    MakeJob();
    if (program && RunProgramIsSafe(program) && BuildProgramLine(program, arguments))
        error = StartProgram();
    if (error) {
        FormatMessageText(CatalogueText(MSG_RUN_ERROR), error, program ? program : RunCommand);
        FatalError(MessageBuffer);
    }
    WaitForProgram();
    GetExitCodeProcess(Program.hProcess, &exitCode);
    CloseHandle(Program.hThread);
    CloseHandle(Program.hProcess);
    CloseHandle(ProgramJob);
    CloseHandle(JobPort);
    return (int)exitCode;
}
