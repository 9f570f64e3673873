/* Watching the program under test: every DRIVER_POLL_MS the visible top-level
   windows of the job's processes are described with all their controls; a
   window is reported when it appears, again when its description changes,
   and once more when it goes. */
#include <stdlib.h>
#include <string.h>
#include "driver.h"

typedef struct TrackedWindow {
    HWND handle;
    char *pending;      /* the latest description, not yet reported; null when reported */
    char *reported;     /* the description last reported; null before the first report */
    int pendingPolls;   /* polls for which the pending description has kept changing */
    int present;        /* seen by the current poll */
} TrackedWindow;

static TrackedWindow *Tracked;          /* the windows seen and not yet gone */
static int TrackedCount;                /* entries used in Tracked */
static int TrackedCapacity;             /* entries allocated in Tracked */
static CRITICAL_SECTION TrackLock;      /* the poll and the "snapshot" command take turns */
static DWORD JobProcessIds[256];        /* processes in the job at the latest poll */
static DWORD JobProcessCount;           /* entries used in JobProcessIds */

/* The ids of the processes in the job, at most `capacity` of them. */
static DWORD ListJobProcesses(DWORD *ids, DWORD capacity)
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST header;
        ULONG_PTR more[255];
    } list;
    memset(&list, 0, sizeof list);
    list.header.NumberOfAssignedProcesses = 256;
    if (!TargetJob || !QueryInformationJobObject(TargetJob, JobObjectBasicProcessIdList,
                                                 &list, sizeof list, NULL))
        return 0;
    DWORD count = list.header.NumberOfProcessIdsInList;
    if (count > capacity)
        count = capacity;
    for (DWORD i = 0; i < count; i++)
        ids[i] = (DWORD)list.header.ProcessIdList[i];
    return count;
}

static int WindowOfProcesses(HWND window, const DWORD *ids, DWORD count)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == TargetProcessId)
        return 1;
    for (DWORD i = 0; i < count; i++)
        if (ids[i] == processId)
            return 1;
    return 0;
}

/* For commands: asks the job afresh, so that no command reaches a window of
   a process that is not under test. */
int IsTargetWindow(HWND window)
{
    DWORD ids[256];
    if (!TargetProcess || !IsWindow(window))
        return 0;
    return WindowOfProcesses(window, ids, ListJobProcesses(ids, 256));
}

/* A control's text through WM_GETTEXT, because the text an edit control holds
   is not its window name; a program too busy to answer gives its window name. */
static WCHAR *ReadControlText(HWND control)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                             DRIVER_READ_TIMEOUT_MS, &length))
        length = (DWORD_PTR)GetWindowTextLengthW(control);
    if (length > DRIVER_TEXT_MAX)
        length = DRIVER_TEXT_MAX;
    WCHAR *text = calloc(length + 1, sizeof(WCHAR));
    if (!text)
        return NULL;
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, length + 1, (LPARAM)text, SMTO_ABORTIFHUNG,
                             DRIVER_READ_TIMEOUT_MS, &copied))
        InternalGetWindowText(control, text, (int)length + 1);
    text[length] = 0;
    return text;
}

static void DescribeRectangle(JsonText *json, HWND window)
{
    RECT rectangle = {0, 0, 0, 0};
    GetWindowRect(window, &rectangle);
    JsonFormat(json, ",\"rect\":[%ld,%ld,%ld,%ld]", rectangle.left, rectangle.top,
               rectangle.right, rectangle.bottom);
}

static void DescribeCommon(JsonText *json, HWND window)
{
    WCHAR className[256] = L"";
    GetClassNameW(window, className, 256);
    JsonRaw(json, ",\"class\":");
    JsonWideString(json, className);
    JsonFormat(json, ",\"style\":%lu,\"exstyle\":%lu,\"visible\":%s,\"enabled\":%s",
               (unsigned long)(DWORD)GetWindowLongW(window, GWL_STYLE),
               (unsigned long)(DWORD)GetWindowLongW(window, GWL_EXSTYLE),
               IsWindowVisible(window) ? "true" : "false",
               IsWindowEnabled(window) ? "true" : "false");
    DescribeRectangle(json, window);
}

typedef struct ControlList {
    JsonText *json;
    int count;
} ControlList;

static BOOL CALLBACK DescribeControl(HWND control, LPARAM context)
{
    ControlList *list = (ControlList *)context;
    JsonText *json = list->json;
    if (list->count++)
        JsonRaw(json, ",");
    JsonFormat(json, "{\"hwnd\":%lu,\"parent\":%lu,\"id\":%d",
               (unsigned long)(ULONG_PTR)control, (unsigned long)(ULONG_PTR)GetParent(control),
               GetDlgCtrlID(control));
    DescribeCommon(json, control);
    WCHAR *text = ReadControlText(control);
    JsonRaw(json, ",\"text\":");
    JsonWideString(json, text ? text : L"");
    free(text);
    WCHAR className[16] = L"";
    GetClassNameW(control, className, 16);
    if (!lstrcmpiW(className, L"Button")) {
        DWORD_PTR state = 0;
        if (SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG,
                                DRIVER_READ_TIMEOUT_MS, &state))
            JsonFormat(json, ",\"check\":%lu", (unsigned long)state);
    }
    JsonRaw(json, "}");
    return TRUE;
}

/* Everything the harness needs of one top-level window, without the event
   name, so that two polls can be compared byte for byte. */
static char *DescribeWindow(HWND window)
{
    JsonText json;
    JsonInit(&json);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    JsonFormat(&json, "\"hwnd\":%lu,\"pid\":%lu,\"owner\":%lu", (unsigned long)(ULONG_PTR)window,
               (unsigned long)processId, (unsigned long)(ULONG_PTR)GetWindow(window, GW_OWNER));
    DescribeCommon(&json, window);
    int length = GetWindowTextLengthW(window);
    WCHAR *caption = calloc((size_t)length + 1, sizeof(WCHAR));
    if (caption)
        InternalGetWindowText(window, caption, length + 1);
    JsonRaw(&json, ",\"caption\":");
    JsonWideString(&json, caption ? caption : L"");
    free(caption);
    JsonRaw(&json, ",\"controls\":[");
    ControlList list = {&json, 0};
    EnumChildWindows(window, DescribeControl, (LPARAM)&list);
    JsonRaw(&json, "]");
    return json.bytes;
}

static void EmitWindow(const char *description, int changed, int snapshot)
{
    JsonText json;
    JsonInit(&json);
    JsonRaw(&json, "{\"event\":\"window\",");
    if (changed)
        JsonRaw(&json, "\"changed\":true,");
    if (snapshot)
        JsonRaw(&json, "\"snapshot\":true,");
    JsonRaw(&json, description);
    JsonRaw(&json, "}");
    EmitLine(json.bytes);
    JsonFree(&json);
}

static void EmitClosed(HWND window)
{
    char line[80];
    wsprintfA(line, "{\"event\":\"closed\",\"hwnd\":%lu}", (unsigned long)(ULONG_PTR)window);
    EmitLine(line);
}

static TrackedWindow *FindTracked(HWND window)
{
    for (int i = 0; i < TrackedCount; i++)
        if (Tracked[i].handle == window)
            return &Tracked[i];
    return NULL;
}

static TrackedWindow *AddTracked(HWND window)
{
    if (TrackedCount == TrackedCapacity) {
        int capacity = TrackedCapacity ? TrackedCapacity * 2 : 16;
        TrackedWindow *grown = realloc(Tracked, (size_t)capacity * sizeof *grown);
        if (!grown)
            return NULL;
        Tracked = grown;
        TrackedCapacity = capacity;
    }
    TrackedWindow *entry = &Tracked[TrackedCount++];
    memset(entry, 0, sizeof *entry);
    entry->handle = window;
    return entry;
}

/* A description is reported once two polls agree on it, so that a window
   caught while its controls are still being filled in is not reported half
   made; one that never settles is reported after DRIVER_SETTLE_POLLS polls. */
static void UpdateTracked(TrackedWindow *entry, char *description)
{
    entry->present = 1;
    if (entry->reported && !strcmp(entry->reported, description)) {
        free(entry->pending);
        entry->pending = NULL;
        entry->pendingPolls = 0;
        free(description);
        return;
    }
    if (entry->pending && !strcmp(entry->pending, description)) {
        free(description);
    } else {
        free(entry->pending);
        entry->pending = description;
        entry->pendingPolls++;
        if (entry->pendingPolls < DRIVER_SETTLE_POLLS)
            return;
    }
    EmitWindow(entry->pending, entry->reported != NULL, 0);
    free(entry->reported);
    entry->reported = entry->pending;
    entry->pending = NULL;
    entry->pendingPolls = 0;
}

typedef struct WindowList {
    HWND handles[512];
    int count;
} WindowList;

static BOOL CALLBACK CollectWindow(HWND window, LPARAM context)
{
    WindowList *list = (WindowList *)context;
    if (list->count < 512 && IsWindowVisible(window)
        && WindowOfProcesses(window, JobProcessIds, JobProcessCount))
        list->handles[list->count++] = window;
    return TRUE;
}

static void PollWindows(void)
{
    static WindowList list;
    EnterCriticalSection(&TrackLock);
    JobProcessCount = ListJobProcesses(JobProcessIds, 256);
    list.count = 0;
    EnumWindows(CollectWindow, (LPARAM)&list);
    for (int i = 0; i < TrackedCount; i++)
        Tracked[i].present = 0;
    /* Describe first, report closings next and new windows last, so that a
       box that replaces another is reported after the other has gone. */
    char *descriptions[512];
    for (int i = 0; i < list.count; i++) {
        descriptions[i] = DescribeWindow(list.handles[i]);
        /* A window destroyed since EnumWindows listed it describes as an
           empty one: it counts as gone, not as a new window. */
        if (!IsWindow(list.handles[i])) {
            free(descriptions[i]);
            descriptions[i] = NULL;
            continue;
        }
        TrackedWindow *entry = FindTracked(list.handles[i]);
        if (entry)
            entry->present = 1;
    }
    for (int i = 0; i < TrackedCount;) {
        TrackedWindow *entry = &Tracked[i];
        if (entry->present) {
            i++;
            continue;
        }
        /* A window that came and went between two polls is still reported. */
        if (entry->pending)
            EmitWindow(entry->pending, entry->reported != NULL, 0);
        if (entry->pending || entry->reported)
            EmitClosed(entry->handle);
        free(entry->pending);
        free(entry->reported);
        *entry = Tracked[--TrackedCount];
    }
    /* EnumWindows lists the top of the z order first; the oldest window is
       usually the lowest, so new windows are taken from the bottom up. */
    for (int i = list.count - 1; i >= 0; i--) {
        if (!descriptions[i])
            continue;
        TrackedWindow *entry = FindTracked(list.handles[i]);
        if (!entry)
            entry = AddTracked(list.handles[i]);
        if (entry)
            UpdateTracked(entry, descriptions[i]);
        else
            free(descriptions[i]);
    }
    LeaveCriticalSection(&TrackLock);
}

void EmitSnapshot(void)
{
    EnterCriticalSection(&TrackLock);
    for (int i = 0; i < TrackedCount; i++) {
        if (!IsWindow(Tracked[i].handle))
            continue;
        char *description = DescribeWindow(Tracked[i].handle);
        EmitWindow(description, 0, 1);
        free(description);
    }
    LeaveCriticalSection(&TrackLock);
}

void InitWindowWatch(void)
{
    InitializeCriticalSection(&TrackLock);
}

DWORD WINAPI WatchTarget(LPVOID unused)
{
    (void)unused;
    for (;;) {
        PollWindows();
        if (WaitForSingleObject(TargetProcess, DRIVER_POLL_MS) == WAIT_OBJECT_0)
            break;
    }
    /* One last poll reports the windows that went with the process. */
    PollWindows();
    DWORD code = 0;
    GetExitCodeProcess(TargetProcess, &code);
    char line[64];
    wsprintfA(line, "{\"event\":\"exited\",\"code\":%lu}", (unsigned long)code);
    EmitLine(line);
    InterlockedExchange(&TargetExited, 1);
    return 0;
}

typedef struct ControlSearch {
    int id;
    HWND found;
} ControlSearch;

static BOOL CALLBACK MatchControl(HWND control, LPARAM context)
{
    ControlSearch *search = (ControlSearch *)context;
    if (GetDlgCtrlID(control) != search->id)
        return TRUE;
    search->found = control;
    return FALSE;
}

/* The control with this id: a direct child first (dialog items), else the
   first descendant that carries it. */
HWND FindControl(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    if (control)
        return control;
    ControlSearch search = {id, NULL};
    EnumChildWindows(window, MatchControl, (LPARAM)&search);
    return search.found;
}
