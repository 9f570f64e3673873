/* The walk over an entry's extra field, one tagged field at a time, shared
   by the file times and the AES field. Every field's size is checked
   against the bytes left before its data are used. */
#include "archive.h"

static uint32_t ReadLittle16(const unsigned char *at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8;
}

int NextExtraField(const unsigned char *extra, uint32_t length, uint32_t *at, uint32_t *tag,
                   uint32_t *size)
{
    if (length - *at < sizeof(ExtraFieldHeader))
        return 0;
    *tag = ReadLittle16(extra + *at);
    *size = ReadLittle16(extra + *at + 2);
    *at += sizeof(ExtraFieldHeader);
    if (*size > length - *at)
        return 0;
    *at += *size;
    return 1;
}
