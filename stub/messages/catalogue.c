/* Expands the stored message catalogue once at start-up: texts converted from
   the OEM to the ANSI code page, the main dialog template left as it is. */
#include <assert.h>
#include <windows.h>
#include "../../format/inflate.h"
#include "messages.h"
#include "catalogue_ids.h"
#include "../resources/stored_resources.h"

#define GUARD_FIRST  0xDE   /* at CATALOGUE_DATA_MAX */
#define GUARD_SECOND 0xAD   /* at CATALOGUE_DATA_MAX + 1 */

static_assert(CATALOGUE_BLOCK_SIZE == CATALOGUE_DATA_MAX + 2, "two guard bytes follow the catalogue");

void ExpandCatalogue(void)
{
    unsigned char *expanded = LocalAlloc(LMEM_ZEROINIT, CATALOGUE_BLOCK_SIZE);
    if (!expanded)
        HeaderCorrupt();
    expanded[CATALOGUE_DATA_MAX] = GUARD_FIRST;
    expanded[CATALOGUE_DATA_MAX + 1] = GUARD_SECOND;

    /* The expansion is bounded to the data part; the guards catch any other
       damage that reaches them. */
    if (ExpandResource(CompressedCatalogue, CompressedCatalogueSize, expanded, CATALOGUE_DATA_MAX))
        HeaderCorrupt();
    if (expanded[CATALOGUE_DATA_MAX] != GUARD_FIRST || expanded[CATALOGUE_DATA_MAX + 1] != GUARD_SECOND)
        HeaderCorrupt();

    /* The template's bytes (UTF-16 text, numbers) must not be converted. */
    OemToCharBuffA((char *)expanded, (char *)expanded, CatalogueOffsets[MSG_MAIN_DIALOG]);

    unsigned char *block = GlobalLock(GlobalAlloc(GMEM_ZEROINIT, CATALOGUE_BLOCK_SIZE));
    if (!block)
        HeaderCorrupt();
    for (int i = 0; i < CATALOGUE_BLOCK_SIZE; i++)
        block[i] = expanded[i];
    CatalogueBlock = block;
    LocalFree(expanded);
}
