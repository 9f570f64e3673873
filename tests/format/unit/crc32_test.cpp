// The CRC-32 of the ZIP format: known values, the table, and that feeding the
// bytes in pieces gives the one-shot result.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include "format/crc32.h"
}

namespace {

// Presets the register to all ones and returns its complement, so empty input gives ~0xFFFFFFFF,
// which is 0, as the first value check expects.
uint32_t Crc(const std::vector<uint8_t> &bytes)
{
    CrcRegister = 0xFFFFFFFFu;
    CrcUpdate(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return ~CrcRegister;
}

std::vector<uint8_t> Of(const std::string &s) { return {s.begin(), s.end()}; }

TEST(Crc32Test, KnownValues)
{
    BuildCrcTable();
    EXPECT_EQ(CrcTable[0], 0u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
    EXPECT_EQ(Crc(Of("")), 0u);
    EXPECT_EQ(Crc(Of("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc(Of("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(Crc32Test, PiecesGiveTheOneShotValueAndMatchZlib)
{
    BuildCrcTable();
    std::mt19937 rng(3);
    std::vector<uint8_t> data(100000);
    for (auto &b : data)
        b = static_cast<uint8_t>(rng());
    uint32_t whole = Crc(data);
    // zlib's crc32 with a start of 0 does its own presetting and complementing, so it must equal
    // the one-shot value.
    EXPECT_EQ(whole, crc32(0, data.data(), static_cast<uInt>(data.size())));

    // The register is preset once, not per piece, so the pieces continue one computation; a piece
    // of 0 bytes (rng() % 3000 can be 0) leaves at unchanged and the loop just draws again.
    CrcRegister = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
        size_t piece = std::min<size_t>(rng() % 3000, data.size() - at);
        CrcUpdate(data.data() + at, static_cast<uint32_t>(piece));
        at += piece;
    }
    EXPECT_EQ(~CrcRegister, whole);
}

} // namespace
