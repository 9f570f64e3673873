/* The DEFLATE decoder (RFC 1951, raw streams): process-wide state, one stream
   at a time. Input comes from NextByte, output goes through the staging buffer
   (byte_source.h). Free of Win32 types: the stub and sfxmake's check compile
   it, and it builds natively for the tests. */
#ifndef KORVEL_INFLATE_H
#define KORVEL_INFLATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINDOW_SIZE 32768u           /* the sliding window */
#define WINDOW_ALLOC 32776u          /* its allocated size; the last 8 bytes are never used */

#define INFLATE_OK 0                 /* the final block ended and all output is flushed */
#define INFLATE_BAD_DATA 1           /* bad data (see the decoder for the cases) */
#define INFLATE_BAD_BLOCK_TYPE 2     /* block type 3, or an over-subscribed code */

extern unsigned char *SlidingWindow; /* WINDOW_ALLOC bytes, allocated zero-filled at start-up; kept between streams */
extern uint32_t WindowPosition;      /* next byte to write in the window, 0..WINDOW_SIZE; per stream */
extern uint32_t BitBuffer;           /* input bits not yet used, the next one least significant; per stream */
extern uint32_t BitCount;            /* valid bits in BitBuffer, at most 27 (a request is at most 20) */
extern uint32_t PaddingBits;         /* zero bits put in BitBuffer after the source ran dry: 0, 8 or 16 */

/* Decodes one raw DEFLATE stream from NextByte through the staging buffer:
   INFLATE_OK, or the first bad-data result (the window is then not flushed). */
int InflateStream(void);

/* Expands a stored raw DEFLATE resource into destination (capacity bytes) in
   MemoryMode. Returns 0 when it fit, 1 when output had to be dropped. */
int ExpandResource(const unsigned char *source, uint32_t count,
                   unsigned char *destination, uint32_t capacity);

/* Provided by the platform side: zero-filled memory for one block's lookup
   tables (LocalAlloc in the stub), and its release; and the end of the run
   with a message, which the table builder calls when that memory runs out
   (the stub's error reporting). */
void *AllocateTableMemory(uint32_t bytes);
void FreeTableMemory(void *block);
__attribute__((noreturn)) void FatalError(const char *text);

#ifdef __cplusplus
}
#endif

#endif
