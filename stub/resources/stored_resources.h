/* The stub's compressed resources, generated at build time from the tables in
   resources/ by tools/make_resources.py: the message catalogue with the main
   dialog template, and the password dialog template. Both are raw DEFLATE
   streams that ExpandResource (format/inflate.h) expands into memory. */
#ifndef KORVEL_STORED_RESOURCES_H
#define KORVEL_STORED_RESOURCES_H

#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif
#include "../messages/messages.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PASSWORD_TEMPLATE_BLOCK_SIZE 600   /* the zero-filled block the password template expands into */

extern const uint16_t CatalogueOffsets[CATALOGUE_ENTRIES]; /* byte offset of each entry in the expanded catalogue, increasing */
static_assert(CATALOGUE_DATA_MAX <= 0xFFFF, "catalogue offsets are 16 bits wide");
extern const unsigned char CompressedCatalogue[];          /* CompressedCatalogueSize bytes of raw DEFLATE */
extern const uint32_t CompressedCatalogueSize;             /* bytes in CompressedCatalogue */
extern const uint32_t CatalogueExpandedSize;               /* bytes it expands to, at most CATALOGUE_DATA_MAX */

extern const unsigned char CompressedPasswordTemplate[];   /* CompressedPasswordTemplateSize bytes of raw DEFLATE */
extern const uint32_t CompressedPasswordTemplateSize;      /* bytes in CompressedPasswordTemplate */
extern const uint32_t PasswordTemplateExpandedSize;        /* bytes it expands to, at most PASSWORD_TEMPLATE_BLOCK_SIZE */

#ifdef __cplusplus
}
#endif

#endif
