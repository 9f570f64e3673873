/* Memory for the DEFLATE decoder's lookup tables in the stub: zero-filled
   blocks from the local heap, one per table, released when the block that
   built them ends. */
#include <windows.h>
#include "../../format/inflate.h"

void *AllocateTableMemory(uint32_t bytes)
{
    /* LMEM_FIXED (0) makes the handle the block's address. */
    return (void *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes);
}

void FreeTableMemory(void *block)
{
    LocalFree((HLOCAL)block);
}
