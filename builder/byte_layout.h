/* Reading and writing little-endian layouts at checked offsets of a byte
   buffer. Every offset taken from a file goes through CheckedRange first. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "build_error.h"

// The PE and ZIP layouts are copied as they stand, which is right only on a
// little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "file layouts are little-endian");

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// without the sum overflowing.
inline bool RangeFits(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

inline void CheckedRange(uint64_t offset, uint64_t length, uint64_t size, const std::string &what)
{
    if (!RangeFits(offset, length, size))
        throw BuildError(what + " lies outside the file");
}

template <class Layout>
Layout ReadLayout(const uint8_t *bytes, size_t size, uint64_t offset, const std::string &what)
{
    static_assert(std::is_trivially_copyable_v<Layout>);
    CheckedRange(offset, sizeof(Layout), size, what);
    Layout layout;
    std::memcpy(&layout, bytes + offset, sizeof layout);
    return layout;
}

template <class Layout>
void WriteLayout(uint8_t *bytes, size_t size, uint64_t offset, const Layout &layout)
{
    static_assert(std::is_trivially_copyable_v<Layout>);
    CheckedRange(offset, sizeof(Layout), size, "a patched field");
    std::memcpy(bytes + offset, &layout, sizeof layout);
}

template <class Layout>
void AppendLayout(std::string &out, const Layout &layout)
{
    static_assert(std::is_trivially_copyable_v<Layout>);
    out.append(reinterpret_cast<const char *>(&layout), sizeof layout);
}

inline uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}
