/* Work prepared on several threads and used strictly in order: sfxmake
   compresses the entries of the archive in parallel and the thread that
   writes the file takes them one after the other, in archive order, so the
   output does not depend on the number of threads. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How far preparing may run ahead of consuming. An item is started only
// while fewer than MaxItems are prepared or being prepared and their weights
// (bytes of input) stay within MaxBytes; an item heavier than MaxBytes is
// started only when nothing else is under way, and then runs alone.
struct WorkWindow {
    size_t MaxItems;                    // items started and not yet consumed
    uint64_t MaxBytes;                  // their weights together
};

// Calls prepare(item, worker) for every item in [0, count) on up to `threads`
// threads, worker in [0, threads), and consume(item) on the calling thread in
// order of item, each once its prepare has returned. With one thread both run
// on the calling thread. weight(item) is called on the calling thread and must
// be cheap. An exception from prepare(item) is rethrown at item's turn, after
// every item before it has been consumed, so a failing build fails at the same
// item whatever the thread count; an exception from consume ends the work
// (the items under way are finished, no new one is started) and is rethrown.
void RunInOrder(size_t count, unsigned threads, const WorkWindow &window,
                const std::function<uint64_t(size_t item)> &weight,
                const std::function<void(size_t item, unsigned worker)> &prepare,
                const std::function<void(size_t item)> &consume);
