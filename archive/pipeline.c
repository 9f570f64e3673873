/* PLACEHOLDER until the extraction pipeline lands: only the shared buffers
   and the memory-mode behaviour that resource expansion needs. */
#include "archive.h"

unsigned char *InputBuffer;
unsigned char *InputCursor;
int32_t InputAvail;
unsigned char *StagingBuffer;
unsigned char *StagingCursor;
int32_t StagingCount;
int MemoryMode;
unsigned char *MemoryLimit;
int MemoryOverflow;

EntryHeaderFields EntryHeader;
char EntryName[ENTRY_PATH_SIZE];
char CurrentOutputPath[ENTRY_PATH_SIZE];
int EntryHasDescriptor;
HFILE OutputHandle;
uint32_t BytesWritten;
uint32_t MeterMark;
int32_t FileCount;

int32_t InputRefill(void)
{
    return 0;
}

void OutputFlush(void)
{
    StagingCount = 0;
}

int ExtractDriver(void)
{
    return 0;
}
