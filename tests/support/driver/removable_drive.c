/* The request IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE of Wine's mount manager. Its
   layout is Wine's own (include/ddk/mountmgr.h of Wine 8); the copy of that
   header in mingw-w64 is an older, shorter one, so it is written out here.
   Wine 8 reads only the type, the letter and the folder of the request. */
#include <windows.h>
#include <winioctl.h>
#include <assert.h>
#include <stddef.h>
#include <string.h>
#include "removable_drive.h"

#define MOUNTMGR_DEFINE_UNIX_DRIVE CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define DRIVE_REQUEST_MAX 4096          /* the request with its folder */
#define DRIVE_GONE_ERROR 433            /* ERROR_NO_SUCH_DEVICE, which mingw's winerror.h lacks */

typedef struct UnixDriveRequest {       /* struct mountmgr_unix_drive */
    ULONG size;                         /* bytes of the whole request, folder included */
    ULONG type;                         /* DRIVE_REMOVABLE; DRIVE_NO_ROOT_DIR removes the drive */
    ULONG fsType;                       /* not read */
    DWORD serial;                       /* not read */
    ULONGLONG unixDevice;               /* not read */
    WCHAR letter;                       /* a to z */
    USHORT mountPointOffset;            /* NUL-terminated Unix path (bytes); 0: none */
    USHORT deviceOffset;                /* 0: no device behind the folder */
    USHORT labelOffset;                 /* not read */
} UnixDriveRequest;
static_assert(sizeof(UnixDriveRequest) == 32, "Wine's struct mountmgr_unix_drive on i386");
static_assert(offsetof(UnixDriveRequest, letter) == 24, "Wine's struct mountmgr_unix_drive on i386");

static unsigned long SendDriveRequest(const UnixDriveRequest *request)
{
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (manager == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD returned;
    BOOL ok = DeviceIoControl(manager, MOUNTMGR_DEFINE_UNIX_DRIVE, (void *)request, request->size,
                              NULL, 0, &returned, NULL);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(manager);
    return error;
}

unsigned long DefineRemovableDrive(char letter, const char *unixFolder)
{
    static union { UnixDriveRequest request; char bytes[DRIVE_REQUEST_MAX]; } buffer;
    size_t folderSize = strlen(unixFolder) + 1;
    if (folderSize > DRIVE_REQUEST_MAX - sizeof buffer.request)
        return ERROR_FILENAME_EXCED_RANGE;
    ZeroMemory(&buffer, sizeof buffer);
    buffer.request.size = (ULONG)(sizeof buffer.request + folderSize);
    buffer.request.type = DRIVE_REMOVABLE;
    buffer.request.letter = (WCHAR)(letter | 0x20);
    buffer.request.mountPointOffset = (USHORT)sizeof buffer.request;
    CopyMemory(buffer.bytes + sizeof buffer.request, unixFolder, folderSize);
    return SendDriveRequest(&buffer.request);
}

unsigned long RemoveDrive(char letter)
{
    UnixDriveRequest request;
    ZeroMemory(&request, sizeof request);
    request.size = sizeof request;
    request.type = DRIVE_NO_ROOT_DIR;
    request.letter = (WCHAR)(letter | 0x20);
    unsigned long error = SendDriveRequest(&request);
    /* A drive that is gone already is what was asked for. */
    return error == DRIVE_GONE_ERROR ? 0 : error;
}
