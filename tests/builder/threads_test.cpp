/* Compression on several threads: the archive is byte for byte the same with
   1 and 4 threads; the window of entries under way holds its bounds, entries
   are written in order, and a failure stops the build at the same entry as
   with one thread. */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "packing/ordered_work.h"
#include "test_support.h"

namespace {

// Inputs of several kinds and sizes, from a fixed seed: text that deflates,
// random bytes that are stored, empty and one-byte files, a non-ASCII name
// (extra field), nested folders, and one file much larger than the rest.
void MakeMixedInputs(const fs::path &root)
{
    std::mt19937 random(7);
    std::string words = "entry window header deflate stored folder name size time ";
    for (int n = 0; n < 36; n++) {
        size_t size = random() % (n % 4 == 0 ? 90000 : 9000);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i++)
            bytes[i] = n % 3 == 2 ? static_cast<char>(random()) : words[(i * 7 + i / 61) % words.size()];
        WriteFile(root / ("d" + std::to_string(n % 5)) / ("f" + std::to_string(n) + (n % 3 == 2 ? ".bin" : ".txt")),
                  bytes);
    }
    std::string large;
    while (large.size() < 1500000)
        large += "line " + std::to_string(random() % 5000) + " of the larger file\n";
    WriteFile(root / "large.txt", large);
    WriteFile(root / "empty.txt", "");
    WriteFile(root / "one.txt", "1");
    WriteFile(root / "Caf\xC3\xA9/menu.txt", "caf\xC3\xA9\n");
    fs::create_directories(root / "empty folder");
}

struct ThreadCase {
    std::string Label;
    std::vector<std::string> Arguments;
    bool Encrypted;
};

const ThreadCase ThreadCases[] = {
    {"DefaultLevel", {}, false},
    {"LevelZeroAllStored", {"--level", "0"}, false},
    {"FastLevel", {"--level", "1"}, false},
    {"Encrypted", {"--password-stdin"}, true},
};

class SameArchive : public testing::TestWithParam<ThreadCase> {};

TEST_P(SameArchive, WithOneAndFourThreads)
{
    const ThreadCase &c = GetParam();
    TempFolder source, work;
    MakeMixedInputs(source / "in");
    std::string files[2];
    const char *threads[2] = {"1", "4"};
    for (int run = 0; run < 2; run++) {
        std::vector<std::string> arguments{(source / "in").string(), "--threads", threads[run]};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        fs::path out = work / ("out" + std::string(threads[run]) + ".exe");
        MakeSfx(TestStubPath(), out, arguments, {}, c.Encrypted ? "pw\n" : "");
        files[run] = ReadFile(out);
    }
    ASSERT_FALSE(files[0].empty());
    if (!c.Encrypted) {
        EXPECT_TRUE(files[0] == files[1]) << "the archive depends on the number of threads";
        return;
    }
    // Each encryption header starts with random bytes, so the enciphered
    // data differ between any two builds; everything else must not.
    ASSERT_EQ(files[0].size(), files[1].size());
    RecordView record(files[0]);
    uint32_t directory = U32(files[0], record.EndRecordOffset + 16);
    EXPECT_TRUE(files[0].substr(0, record.ArchiveOffset) == files[1].substr(0, record.ArchiveOffset));
    EXPECT_TRUE(files[0].substr(directory) == files[1].substr(directory)) << "central directory and end record";
    std::vector<WalkedEntry> one = WalkLikeStub(files[0], record.ArchiveOffset);
    std::vector<WalkedEntry> four = WalkLikeStub(files[1], RecordView(files[1]).ArchiveOffset);
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); i++) {
        const WalkedEntry &a = one[i], &b = four[i];
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(std::tie(a.Flags, a.Method, a.Time, a.Date, a.Crc, a.CompressedSize, a.UncompressedSize),
                  std::tie(b.Flags, b.Method, b.Time, b.Date, b.Crc, b.CompressedSize, b.UncompressedSize))
            << a.Name;
        EXPECT_EQ(EntryContent(a, "pw"), EntryContent(b, "pw")) << a.Name;
    }
}

void PrintTo(const ThreadCase &c, std::ostream *out)
{
    *out << c.Label;
}

INSTANTIATE_TEST_SUITE_P(Threads, SameArchive, testing::ValuesIn(ThreadCases),
                         [](const testing::TestParamInfo<ThreadCase> &info) { return info.param.Label; });

// What RunInOrder did, as seen from prepare and consume: an item counts as
// under way from the start of its prepare to the end of its consume, which
// lies within the time the window counts it.
class WorkRecorder {
public:
    explicit WorkRecorder(std::vector<uint64_t> weights) : weights_(std::move(weights)) {}

    void Prepare(size_t item, unsigned worker)
    {
        std::unique_lock<std::mutex> lock(lock_);
        itemsUnderWay_++;
        bytesUnderWay_ += weights_[item];
        MaxItems = std::max(MaxItems, itemsUnderWay_);
        MaxBytes = std::max(MaxBytes, bytesUnderWay_);
        if (weights_[item] > HeavyWeight && itemsUnderWay_ != 1)
            HeavyNotAlone = true;
        Workers.insert(worker);
        Prepared++;
        started_.notify_all();
    }

    void Consume(size_t item)
    {
        std::unique_lock<std::mutex> lock(lock_);
        // The first item waits until the window is full, then gives the
        // workers a moment to start more than it allows, which a window that
        // fails to hold would let them do.
        if (item == 0 && FillTo > 0) {
            WindowFilled = started_.wait_for(lock, std::chrono::seconds(20), [&] { return Prepared >= FillTo; });
            started_.wait_for(lock, std::chrono::milliseconds(200), [&] { return Prepared > FillTo; });
        }
        Consumed.push_back(item);
        itemsUnderWay_--;
        bytesUnderWay_ -= weights_[item];
    }

    static constexpr uint64_t HeavyWeight = 1000;
    size_t FillTo = 0;                  // items that the window lets start before item 0 is consumed
    size_t MaxItems = 0;
    uint64_t MaxBytes = 0;
    bool HeavyNotAlone = false;
    bool WindowFilled = false;
    size_t Prepared = 0;
    std::set<unsigned> Workers;
    std::vector<size_t> Consumed;

private:
    std::vector<uint64_t> weights_;
    std::mutex lock_;
    std::condition_variable started_;
    size_t itemsUnderWay_ = 0;
    uint64_t bytesUnderWay_ = 0;
};

void RunRecorded(WorkRecorder &recorder, size_t count, unsigned threads, const WorkWindow &window,
         const std::function<uint64_t(size_t)> &weight, size_t failAt = SIZE_MAX)
{
    RunInOrder(
        count, threads, window, weight,
        [&](size_t item, unsigned worker) {
            recorder.Prepare(item, worker);
            // A later failure too: the first one in item order must win.
            if (failAt != SIZE_MAX && (item == failAt || item == failAt + 3))
                throw std::runtime_error("item " + std::to_string(item));
        },
        [&](size_t item) { recorder.Consume(item); });
}

std::vector<size_t> Sequence(size_t count)
{
    std::vector<size_t> items(count);
    for (size_t i = 0; i < count; i++)
        items[i] = i;
    return items;
}

TEST(RunInOrder, WindowHoldsItsBoundsAndOrderIsKept)
{
    // Small weights, and one heavier than the whole window.
    std::vector<uint64_t> weights;
    for (size_t i = 0; i < 300; i++)
        weights.push_back(i == 150 ? WorkRecorder::HeavyWeight + 1 : (i * 37) % 50);
    const WorkWindow window{6, 120};
    WorkRecorder recorder(weights);
    recorder.FillTo = 5;                // items 0 to 4 weigh 0 + 37 + 24 + 11 + 48 = 120 bytes
    RunRecorded(recorder, weights.size(), 4, window, [&](size_t item) { return weights[item]; });
    EXPECT_TRUE(recorder.WindowFilled) << "no work went on beside the oldest item";
    EXPECT_EQ(recorder.Consumed, Sequence(weights.size()));
    EXPECT_LE(recorder.MaxItems, window.MaxItems);
    EXPECT_LE(recorder.MaxBytes, std::max<uint64_t>(window.MaxBytes, WorkRecorder::HeavyWeight + 1));
    EXPECT_FALSE(recorder.HeavyNotAlone) << "an item heavier than the window must run alone";
    EXPECT_LE(recorder.Workers.size(), 4u);
}

TEST(RunInOrder, ItemCountBoundsTheWindowToo)
{
    WorkRecorder recorder(std::vector<uint64_t>(100, 0));
    recorder.FillTo = 4;
    const WorkWindow window{4, 1 << 20};
    RunRecorded(recorder, 100, 3, window, [](size_t) { return uint64_t{0}; });
    EXPECT_TRUE(recorder.WindowFilled);
    EXPECT_EQ(recorder.MaxItems, 4u);
    EXPECT_EQ(recorder.Consumed, Sequence(100));
}

TEST(RunInOrder, FailureComesAtItsItemWhateverTheThreadCount)
{
    for (unsigned threads : {1u, 2u, 4u}) {
        WorkRecorder recorder(std::vector<uint64_t>(60, 1));
        std::string message;
        try {
            RunRecorded(recorder, 60, threads, {8, 100}, [](size_t) { return uint64_t{1}; }, 20);
        } catch (const std::runtime_error &error) {
            message = error.what();
        }
        EXPECT_EQ(message, "item 20") << threads << " threads";
        EXPECT_EQ(recorder.Consumed, Sequence(20)) << threads << " threads";
        EXPECT_LE(recorder.Prepared, 20u + 8u) << "work went on past the window after the failure";
    }
}

TEST(RunInOrder, FailureWhileConsumingStopsTheWork)
{
    std::vector<uint64_t> weights(200, 1);
    size_t prepared = 0;
    std::mutex lock;
    std::string message;
    try {
        RunInOrder(
            weights.size(), 4, {5, 100}, [](size_t) { return uint64_t{1}; },
            [&](size_t, unsigned) {
                std::lock_guard<std::mutex> guard(lock);
                prepared++;
            },
            [&](size_t item) {
                if (item == 10)
                    throw std::runtime_error("disk full");
            });
    } catch (const std::runtime_error &error) {
        message = error.what();
    }
    EXPECT_EQ(message, "disk full");
    EXPECT_LE(prepared, 10u + 5u) << "items were started after the writer had failed";
}

} // namespace
