/* Bounded text operations: every copy into a fixed buffer of the stub goes
   through these, so that no text from the file, the command line or the
   environment can run past its destination. */
#include "startup.h"

uint32_t TextLength(const char *text)
{
    uint32_t length = 0;
    while (text[length])
        length++;
    return length;
}

int CopyText(char *destination, uint32_t size, const char *source)
{
    if (size == 0)
        return 1;
    destination[0] = 0;
    return AppendText(destination, size, source);
}

int AppendText(char *destination, uint32_t size, const char *source)
{
    uint32_t used = TextLength(destination);
    if (used >= size)
        return 1;
    while (*source && used + 1 < size)
        destination[used++] = *source++;
    destination[used] = 0;
    return *source != 0;
}
