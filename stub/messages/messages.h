/* Error reporting: the message catalogue, the message box conventions and the
   single recovery point to which every fatal error and abort returns. */
#ifndef KORVEL_MESSAGES_H
#define KORVEL_MESSAGES_H

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_BUFFER_SIZE 500         /* MessageBuffer: every formatted message goes through it */
#define CATALOGUE_ENTRIES   53          /* entries 0..51 are texts, 52 is the main dialog template */
#define CATALOGUE_BLOCK_SIZE 5619       /* CatalogueBlock, guard bytes at 5617 and 5618 included */
#define CATALOGUE_DATA_MAX  5617        /* the expanded catalogue may take at most this much */

#define RECOVERY_FATAL  2               /* a fatal error */
#define RECOVERY_CANCEL 1               /* the user cancelled: the overwrite question, a disk prompt, a confirmed cancel */

extern char *MessageBuffer;              /* MESSAGE_BUFFER_SIZE bytes, zero-filled at start-up */
extern unsigned char *CatalogueBlock;    /* the expanded catalogue, texts in the ANSI code page; null until expanded */
extern void *RecoveryPoint[5];           /* saved context of the one recovery point (__builtin_setjmp layout) */
extern int RecoveryCode;                 /* code passed by the last return into RecoveryPoint */

extern const char ProgramCaption[];      /* "Korvel Self-Extractor": the caption of every message box */

/* Arms the recovery point in the calling function's frame: 0 when armed, the
   code (RECOVERY_FATAL or RECOVERY_CANCEL) when control comes back to it. A
   macro, because the saved frame must be the caller's. */
#define ArmRecoveryPoint() (__builtin_setjmp(RecoveryPoint) ? RecoveryCode : 0)

void ExpandCatalogue(void);              /* catalogue.c: fills CatalogueBlock, or HeaderCorrupt */
char *CatalogueText(int index);
__attribute__((noreturn)) void ReturnToRecoveryPoint(int code);
__attribute__((noreturn)) void FatalError(const char *text);
__attribute__((noreturn)) void HeaderCorrupt(void);
__attribute__((noreturn)) void ReadError(int code);
__attribute__((noreturn)) void AbortToRecoveryPoint(void);
int AskOkCancel(const char *text, int warning);
/* A message box (MB_* type) with the program's caption, owned by the main
   dialog while there is one; in quiet mode none: then 0, which callers take
   as a box that could not be shown. */
int ShowMessage(const char *text, unsigned int type);

/* Formats into MessageBuffer like wsprintfA, cut to fit it. */
void FormatMessageText(const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
