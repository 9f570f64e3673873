/* Error reporting: catalogue texts, message boxes with the program's caption
   and owner, bounded formatting into MessageBuffer, and the returns into the
   single recovery point. */
#include <windows.h>
#include <stdarg.h>
#include "messages.h"
#include "catalogue_ids.h"
#include "../resources/stored_resources.h"
#include "../startup/startup.h"
#include "../ui/ui.h"

#define FORMAT_WORK_SIZE 1025   /* wvsprintfA writes at most 1,024 bytes, terminator included */
#define READ_ERROR_CODE_SIZE 32 /* " <%d>" with any int */

char *MessageBuffer;
unsigned char *CatalogueBlock;
void *RecoveryPoint[5];
int RecoveryCode;

const char ProgramCaption[] = "Korvel Self-Extractor";

/* Stored plainly: it must be available before the catalogue is expanded. */
static const char HeaderCorruptText[] =
    "Korvel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

char *CatalogueText(int index)
{
    return (char *)CatalogueBlock + CatalogueOffsets[index];
}

void ReturnToRecoveryPoint(int code)
{
    RecoveryCode = code;
    __builtin_longjmp(RecoveryPoint, 1);
}

int ShowMessage(const char *text, unsigned int type)
{
    /* /quiet promises no window at all: an error ends the run without its
       box, and a question that cannot be asked is not answered. */
    if (QuietMode)
        return 0;
    return MessageBoxA(MainDialogHandle, text, ProgramCaption, type);
}

void FatalError(const char *text)
{
    ShowMessage(text, MB_ICONERROR);
    ReturnToRecoveryPoint(RECOVERY_FATAL);
}

void HeaderCorrupt(void)
{
    FatalError(HeaderCorruptText);
}

void ReadError(int code)
{
    char codeText[READ_ERROR_CODE_SIZE];
    FormatMessageText(CatalogueText(MSG_READ_ERROR), ModulePath);
    wsprintfA(codeText, " <%d>", code);
    AppendText(MessageBuffer, MESSAGE_BUFFER_SIZE, codeText);
    FatalError(MessageBuffer);
}

void AbortToRecoveryPoint(void)
{
    ReturnToRecoveryPoint(RECOVERY_CANCEL);
}

int AskOkCancel(const char *text, int warning)
{
    /* A question that /quiet cannot ask ends the run as an error, not as
       the user's cancel. */
    if (QuietMode)
        ReturnToRecoveryPoint(RECOVERY_FATAL);
    return ShowMessage(text, MB_OKCANCEL | (warning ? MB_ICONEXCLAMATION : 0)) == IDOK;
}

void FormatMessageText(const char *format, ...)
{
    /* wsprintfA has no size argument of its own; it stops at 1,024 bytes, so
       the text is formatted into a work buffer of that size and cut to fit
       MessageBuffer. A path in a %s can make a message longer than 500 bytes. */
    char formatted[FORMAT_WORK_SIZE];
    va_list arguments;
    if (!MessageBuffer)
        return;
    va_start(arguments, format);
    wvsprintfA(formatted, format, arguments);
    va_end(arguments);
    formatted[FORMAT_WORK_SIZE - 1] = 0;
    CopyText(MessageBuffer, MESSAGE_BUFFER_SIZE, formatted);
}
