/* The two ends of the pipeline that the DEFLATE decoder sees: NextByte pulls
   compressed input, the staging buffer collects output for OutputFlush. Free of
   Win32 types: the stub's pipeline provides them, and so do sfxmake's check
   and the decoder's native tests. */
#ifndef KORVEL_BYTE_SOURCE_H
#define KORVEL_BYTE_SOURCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIPE_BUFFER_SIZE  2048   /* used part of InputBuffer and StagingBuffer */
#define PIPE_BUFFER_ALLOC 2068   /* their allocated size */

extern unsigned char *InputBuffer;   /* PIPE_BUFFER_ALLOC bytes: entry data read from the archive, deciphered */
extern unsigned char *InputCursor;   /* next byte NextByte delivers: in InputBuffer or in a primed memory block */
extern int32_t InputAvail;           /* bytes left from InputCursor on */

extern unsigned char *StagingBuffer; /* PIPE_BUFFER_ALLOC bytes: output collected until a flush */
extern unsigned char *StagingCursor; /* next free byte: in StagingBuffer, or in MemoryMode in the destination */
extern int32_t StagingCount;         /* bytes staged since the last flush, 0 to PIPE_BUFFER_SIZE */

extern int MemoryMode;               /* 1 while a resource is expanded into memory: OutputFlush only resets StagingCount */
extern unsigned char *MemoryLimit;   /* in MemoryMode: end of the destination block; nothing is written at or past it */
extern int MemoryOverflow;           /* set when MemoryMode output reached MemoryLimit and was dropped */

/* Refills InputBuffer from the archive; returns the bytes now waiting at
   InputCursor, 0 when the entry's data is used up. */
int32_t InputRefill(void);

/* Empties a full staging buffer (StagingCount == PIPE_BUFFER_SIZE). */
void OutputFlush(void);

/* Stores the next input byte in *cell and returns 8, or returns 0 and leaves
   the cell alone when the source is used up. Inline: the decoder calls it for
   every compressed byte. */
static inline int NextByte(uint16_t *cell)
{
    if (InputAvail == 0) {
        int32_t got = InputRefill();
        if (got == 0)
            return 0;
        InputAvail = got;
    }
    *cell = *InputCursor++;
    InputAvail--;
    return 8;
}

#ifdef __cplusplus
}
#endif

#endif
