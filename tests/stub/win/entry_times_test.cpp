// Windows unit tests of the file times taken from an entry's extra field:
// the NTFS field before the extended timestamp, and every malformed or
// out-of-range field ignored, so that the DOS time applies.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

#include "stub/archive/archive.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the low 16 bits little-endian, low byte first, as ZIP stores its numbers; higher bits are
// dropped, so 0x12345 gives the bytes 0x45, 0x23.
void Put16(Bytes &out, uint32_t value)
{
    out.push_back((unsigned char)value);
    out.push_back((unsigned char)(value >> 8));
}

// Low half first, so 0x01020304 is written as 04 03 02 01.
void Put32(Bytes &out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Same order again: the low 32 bits, then the high 32 bits.
void Put64(Bytes &out, uint64_t value)
{
    Put32(out, (uint32_t)value);
    Put32(out, (uint32_t)(value >> 32));
}

// Builds one extra-field record: the 16-bit tag, the recorded size, then the data. sizeAdjust lets
// a case record a size that differs from the bytes that follow: +1 claims one byte past the end,
// to check that such a field is ignored.
Bytes Field(uint16_t tag, const Bytes &data, int sizeAdjust = 0)
{
    Bytes out;
    Put16(out, tag);
    // A negative total would wrap in the cast; Put16 keeps only its low 16 bits.
    Put16(out, (uint32_t)((int)data.size() + sizeAdjust));   // the size as recorded
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint64_t kUnixEpoch = 116444736000000000ull;   // 1970-01-01 as a file time
constexpr int64_t kSummer2021 = 1625140800;              // 2021-07-01 12:00:00 UTC

uint64_t FromUnix(int64_t seconds)
{
    // File times count 100-nanosecond ticks from 1601, so seconds are scaled by 10,000,000 and
    // shifted by the epoch offset; -315619200 seconds gives 116444736000000000 - 3156192000000000
    // = 113288544000000000 ticks, still positive.
    return (uint64_t)(seconds * 10000000ll + (int64_t)kUnixEpoch);
}

// Extended timestamp: flags byte, then the times its bits announce.
Bytes Timestamp(uint8_t flags, const std::vector<int32_t> &times, int sizeAdjust = 0)
{
    // The flags byte comes first; the cases show that bit 0 announces the modification time. Each
    // time follows as a 32-bit value, so negative seconds go in as their two's-complement bits.
    Bytes data{flags};
    for (int32_t t : times)
        Put32(data, (uint32_t)t);
    // 0x5455 is the tag under which these cases expect the extended timestamp to be found.
    return Field(0x5455, data, sizeAdjust);
}

// NTFS field: reserved word, then one attribute (tag, size, data).
Bytes Ntfs(uint16_t attributeTag, const std::vector<uint64_t> &times, int attributeSizeAdjust = 0)
{
    Bytes data;
    // The four reserved bytes that open the NTFS field.
    Put32(data, 0);
    Put16(data, attributeTag);
    // The attribute's recorded size is 8 bytes per time plus the adjustment: three times give 24,
    // and +8 claims 32 while only 24 follow.
    Put16(data, (uint32_t)((int)times.size() * 8 + attributeSizeAdjust));
    for (uint64_t t : times)
        Put64(data, t);
    // Only the attribute's size can be made wrong; the outer field's size always matches its data.
    return Field(0x000A, data);
}

uint64_t Ticks(const FILETIME &time)
{
    // Joins the two halves into one tick count, so that the expected values compare as single
    // numbers.
    return (uint64_t)time.dwHighDateTime << 32 | time.dwLowDateTime;
}

struct TimesCase {
    const char *name;
    Bytes extra;
    bool known;
    // Left at zero and never compared when known is false.
    uint64_t lastWrite, lastAccess, creation;   // when known
};

const uint64_t kWrite = FromUnix(kSummer2021), kAccess = FromUnix(kSummer2021 + 60),
               kCreate = FromUnix(kSummer2021 - 3600);
// A field of another kind, tag 0x7075 with a six-byte body, placed before a timestamp to check
// that the search steps over fields it does not use.
const Bytes kUnicodePath = Field(0x7075, Bytes{1, 0, 0, 0, 0, 'a'});

// Each case gives the extra bytes and the three file times expected, in the order write, access,
// creation. When only a modification time is available, all three expected values equal it.
const TimesCase kCases[] = {
    {"NoExtraField", {}, false, 0, 0, 0},
    {"ModificationTimeOfTheExtendedTimestamp", Timestamp(1, {kSummer2021}), true, kWrite, kWrite, kWrite},
    {"AllThreeTimesFlaggedStillTakesTheModificationTime",
     Timestamp(7, {kSummer2021, kSummer2021 + 60, kSummer2021 - 3600}), true, kWrite, kWrite, kWrite},
    {"TimeBefore1970", Timestamp(1, {-315619200}), true, FromUnix(-315619200), FromUnix(-315619200),
     FromUnix(-315619200)},
    {"AfterAnotherField", kUnicodePath + Timestamp(1, {kSummer2021}), true, kWrite, kWrite, kWrite},
    {"NtfsTimes", Ntfs(1, {kWrite, kAccess, kCreate}), true, kWrite, kAccess, kCreate},
    {"NtfsBeforeTimestampWins", Ntfs(1, {kWrite, kAccess, kCreate}) + Timestamp(1, {0}), true, kWrite,
     kAccess, kCreate},
    {"NtfsAfterTimestampWins", Timestamp(1, {0}) + Ntfs(1, {kWrite, kAccess, kCreate}), true, kWrite,
     kAccess, kCreate},
    {"NtfsZeroAccessAndCreationTakeTheModificationTime", Ntfs(1, {kWrite, 0, 0}), true, kWrite, kWrite,
     kWrite},
    {"NtfsTimesAttributeAfterAnotherAttribute",
     Field(0x000A, Bytes{0, 0, 0, 0, 2, 0, 2, 0, 9, 9} + Bytes{1, 0, 24, 0} +
                       [] { Bytes b; Put64(b, kWrite); Put64(b, kAccess); Put64(b, kCreate); return b; }()),
     true, kWrite, kAccess, kCreate},
    // Malformed or unusable fields: nothing is known, the DOS time applies.
    {"ZeroLengthField", Field(0x5455, {}), false, 0, 0, 0},
    {"FlagBit0WithoutTheTime", Timestamp(1, {}), false, 0, 0, 0},
    {"FlagBit0Clear", Timestamp(2, {kSummer2021}), false, 0, 0, 0},
    {"FieldLongerThanTheExtraData", Timestamp(1, {kSummer2021}, +1), false, 0, 0, 0},
    {"FieldHeaderCut", Bytes{0x55, 0x54, 5}, false, 0, 0, 0},
    {"NtfsTimesTooShort", Ntfs(1, {kWrite, kAccess}), false, 0, 0, 0},
    {"NtfsAttributePastItsField", Ntfs(1, {kWrite, kAccess, kCreate}, +8), false, 0, 0, 0},
    {"NtfsWithoutTheTimesAttribute", Ntfs(2, {kWrite, kAccess, kCreate}), false, 0, 0, 0},
    {"NtfsZeroModificationTime", Ntfs(1, {0, kAccess, kCreate}), false, 0, 0, 0},
    {"NtfsModificationTimeOutOfRange", Ntfs(1, {0x8000000000000000ull, kAccess, kCreate}), false, 0, 0, 0},
    {"NtfsReservedWordOnly", Field(0x000A, Bytes{0, 0, 0, 0}), false, 0, 0, 0},
    // A malformed NTFS field leaves a good extended timestamp in force.
    {"BadNtfsKeepsTheTimestamp", Timestamp(1, {kSummer2021}) + Ntfs(1, {0, kAccess, kCreate}), true, kWrite,
     kWrite, kWrite},
    {"BadNtfsThenTimestamp", Ntfs(1, {kWrite}) + Timestamp(1, {kSummer2021}), true, kWrite, kWrite, kWrite},
};

class EntryTimesTest : public testing::TestWithParam<TimesCase> {};

TEST_P(EntryTimesTest, FindsTheRecordedInstant)
{
    const TimesCase &c = GetParam();
    // Set before the call, so that a case expecting nothing proves FindEntryTimes clears the flag
    // rather than keeping an earlier entry's result.
    EntryTimes.Known = 1;   // left from an earlier entry
    FindEntryTimes(c.extra.data(), (uint32_t)c.extra.size());
    // ASSERT ends the test on a mismatch, so the times are compared only when both sides agree
    // that they are known.
    ASSERT_EQ(EntryTimes.Known != 0, c.known);
    if (!c.known)
        return;
    EXPECT_EQ(Ticks(EntryTimes.LastWrite), c.lastWrite);
    EXPECT_EQ(Ticks(EntryTimes.LastAccess), c.lastAccess);
    EXPECT_EQ(Ticks(EntryTimes.Creation), c.creation);
}

// Each test is named after its case, so the names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, EntryTimesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TimesCase> &info) { return info.param.name; });

} // namespace
