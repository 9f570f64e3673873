/* The state of the byte source between an entry's data and the decoder
   (byte_source.h), named once for every program that runs the decoder: the
   stub, sfxmake --check, the decoder's tests and its benchmark. Each of them
   provides the operations over it. */
#include "byte_source.h"

unsigned char *InputBuffer;
unsigned char *InputCursor;
int32_t InputAvail;
unsigned char *StagingBuffer;
unsigned char *StagingCursor;
int32_t StagingCount;
int MemoryMode;
unsigned char *MemoryLimit;
int MemoryOverflow;
