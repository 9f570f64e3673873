/* The private folder of a self-extractor built with --temp: a new folder
   under the user's temporary folder whose name no one can guess beforehand
   and that only the user, SYSTEM and the Administrators may open, so that
   no other user can plant or change a file that the program then runs. */
#include <windows.h>
#include <ntsecapi.h>
#include "run.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

#define PRIVATE_NAME_ATTEMPTS 8         /* names tried before giving up; each is new with near certainty */
#define PRIVATE_RANDOM_BYTES  8
#define TOKEN_USER_WORDS      32        /* TOKEN_USER and its SID */
#define PRIVATE_ACE_FLAGS (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)   /* every file unpacked into it gets them */

static_assert(4 + 2 * PRIVATE_RANDOM_BYTES == PRIVATE_NAME_LENGTH, "sfx-, then two hex digits a byte");
static_assert(sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE)
              <= PRIVATE_ACL_WORDS * sizeof(DWORD), "room for three ACEs");
static_assert(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE <= TOKEN_USER_WORDS * sizeof(DWORD), "room for the SID");

WCHAR PrivateFolder[PATH_BUFFER_SIZE];

typedef struct TwoPartSid {             /* a SID with two sub-authorities, which SID has no room for */
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[2];
} TwoPartSid;

static const SID LocalSystem = { SID_REVISION, 1, { SECURITY_NT_AUTHORITY }, { SECURITY_LOCAL_SYSTEM_RID } };
static const TwoPartSid Administrators = { SID_REVISION, 2, { SECURITY_NT_AUTHORITY },
                                           { SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS } };

static int Grant(PACL acl, const void *sid)
{
    return AddAccessAllowedAceEx(acl, ACL_REVISION, PRIVATE_ACE_FLAGS, FILE_ALL_ACCESS, (PSID)sid);
}

/* Full control for the process's user, SYSTEM and the Administrators, and
   nothing inherited from the temporary folder, whose own DACL may let other
   users in (C:\Windows\Temp, or a TEMP set to a shared folder). */
int MakePrivateFolderSecurity(SECURITY_DESCRIPTOR *descriptor, PACL acl)
{
    DWORD user[TOKEN_USER_WORDS], size;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    int ok = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    return ok && InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)
        && InitializeAcl(acl, PRIVATE_ACL_WORDS * sizeof(DWORD), ACL_REVISION)
        && Grant(acl, ((TOKEN_USER *)user)->User.Sid) && Grant(acl, &LocalSystem) && Grant(acl, &Administrators)
        && SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)
        && SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

/* The name comes from the system's cryptographic generator: a name that
   could be foreseen could be taken first, by a folder or a link. The
   folder is always created new, so a name that exists is never used. */
int MakePrivateFolder(void)
{
    static const char Digits[] = "0123456789abcdef";
    SECURITY_DESCRIPTOR descriptor;
    DWORD acl[PRIVATE_ACL_WORDS];
    SECURITY_ATTRIBUTES attributes = { sizeof attributes, &descriptor, FALSE };
    DWORD length = GetTempPathW(PATH_BUFFER_SIZE, PrivateFolder);
    if (length == 0 || length >= PATH_BUFFER_SIZE - PRIVATE_NAME_LENGTH
        || !MakePrivateFolderSecurity(&descriptor, (PACL)acl))
        return 1;
    WCHAR *name = PrivateFolder + length;
    name[0] = L's';
    name[1] = L'f';
    name[2] = L'x';
    name[3] = L'-';
    for (int attempt = 0; attempt < PRIVATE_NAME_ATTEMPTS; attempt++) {
        unsigned char random[PRIVATE_RANDOM_BYTES];
        if (!RtlGenRandom(random, sizeof random))
            return 1;
        for (int i = 0; i < PRIVATE_RANDOM_BYTES; i++) {
            name[4 + 2 * i] = Digits[random[i] >> 4];
            name[5 + 2 * i] = Digits[random[i] & 15];
        }
        name[PRIVATE_NAME_LENGTH] = 0;
        if (CreateDirectoryW(PrivateFolder, &attributes))
            return 0;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
    }
    return 1;
}

/* The one place where the private folder becomes today's ANSI destination
   folder. Without best-fit mapping, which would name another folder (a with
   macron as a): a folder that the code page cannot hold cannot be unpacked
   into. Where the ANSI code page is UTF-8 every name can be held, and the
   converter takes neither the flag nor the report of a lost character. */
static int NarrowFolder(void)
{
    BOOL lossy = FALSE;
    int utf8 = GetACP() == CP_UTF8;
    return WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, PrivateFolder, -1, DestinationFolder,
                               PATH_BUFFER_SIZE, NULL, utf8 ? NULL : &lossy) && !lossy;
}

void UsePrivateFolder(void)
{
    /* A folder given on the command line, or a default folder, is used as
       without --temp, and kept. */
    if (!(ConfigRecord.SfxFlags & SFX_TEMP_FOLDER) || DestinationFolder[0])
        return;
    AutoMode = 1;
    int made = MakePrivateFolder() == 0;
    int narrowed = NarrowFolder();
    if (made && narrowed)
        return;
    /* The message names the folder that was tried, or the temporary folder. */
    if (!made)
        PrivateFolder[0] = 0;
    FormatMessageText(CatalogueText(MSG_CANT_CREATE_FOLDER), DestinationFolder);
    FatalError(MessageBuffer);
}
