// What the passes that read a large data file on every processor at once
// share: how the file is cut into parts, how the parts are handed out to the
// threads and back to the thread that joins them in file order, and the
// threads themselves. Each pass (parallel_totals.h, parallel_search.h) reads
// its parts its own way and joins them with exactly the outcome of reading
// card after card.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "cardfile/card_line_reader.h"
#include "cardfile/file_system.h"

namespace vantor {

struct PartPassOptions {
    // Stretches smaller than this are read card after card in the calling
    // thread: below it, starting threads costs more than they save (measured
    // in docs/performance.md).
    std::size_t parallelFrom = 2 * 1024 * 1024;
    // How many threads read, the calling one included; 0 for one per
    // processor this process may run on, and one for each MiB of the file
    // at most. With one, the parts are read in turn by the calling thread
    // and no thread is started.
    unsigned threads = 0;
    // The size of the parts the file is cut into (each ends at a line end);
    // 0 to choose it from the file's size and the threads.
    std::size_t partBytes = 0;
    // How long the joining thread waits for a part another thread holds
    // before it reads that part itself as well (the same figures come out
    // either way; a busy machine may leave the other thread unscheduled).
    std::chrono::milliseconds heldTooLong{1};
};

// How a stretch of `bytes` bytes is read: by how many threads, in parts of
// about how many bytes, with reads of how many.
struct PartPlan {
    unsigned threads = 1;
    std::size_t partBytes = 0, readBytes = 0;
};
PartPlan planParts(std::size_t bytes, const PartPassOptions& options);

// Where the parts of a file's stretch [from, size) begin: the first right at
// `from`, each later one right after the first CR LF whose CR lies at or
// after its share's start (or at `size` where there is none). Each place is
// found by the first thread that asks for it, so the threads find them side
// by side, as each reads the file there anyway; a file not in the page cache
// is then never read at every cut by one thread before the others begin.
// Parts may be empty (a line longer than a share), never overlap.
class PartCuts {
public:
    PartCuts(FileSystem& files, int fd, off_t from, off_t size, std::size_t partBytes);
    std::size_t count() const { return count_; }
    off_t start(std::size_t index);
    // Where the part ends: the next part's start, or -1 (the file's end) for the last.
    off_t limit(std::size_t index) { return index + 1 < count_ ? start(index + 1) : -1; }
    // Whether a part begins at `at`, where a card read in turn has just
    // ended: the passes rejoin their parts there. `later` is the first part
    // that may begin there, moved on as cards end further on.
    bool partBeginsAt(off_t at, std::size_t& later) {
        while (later < count_ && start(later) < at) ++later;
        return later < count_ && start(later) == at;
    }

private:
    struct Cut {
        std::once_flag found;
        off_t at = 0;
    };
    off_t lineEndAfter(off_t from) const;

    FileSystem& files_;
    const int fd_;
    const off_t from_, size_;
    const std::size_t partBytes_;
    const std::size_t count_;
    std::unique_ptr<Cut[]> cuts_;
};

// Hands out the parts to the threads that read them, each once, and tells
// the joining thread when each is read.
class PartQueue {
public:
    explicit PartQueue(std::size_t parts) : count_(parts), done_(parts, 0), lastNeeded_(parts) {}

    // The next part not yet taken, or nothing when none is left (or needed).
    std::optional<std::size_t> take();
    void markDone(std::size_t index);
    bool isDone(std::size_t index);
    // Waits up to `within` for the part; whether it is done.
    bool waitDone(std::size_t index, std::chrono::milliseconds within);
    // Parts after `index` are never needed (the data ends in it).
    void noneNeededAfter(std::size_t index);
    // Lets the threads stop early: the answer is known.
    void finish() { finished_.store(true, std::memory_order_relaxed); }
    bool finished() const { return finished_.load(std::memory_order_relaxed); }

private:
    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable partDone_;
    std::vector<char> done_;   // under mutex_
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> lastNeeded_;
    std::atomic<bool> finished_{false};
};

// The parts of a pass as the threads read them and the join waits for them:
// each pass says how a part is read (`read`, which keeps its own failures:
// what it covered stands), the rest is the same for every pass.
template <class Part>
class PartReading {
public:
    using ReadPart = std::function<void(Part& part, std::size_t index, CardLineReader& reader)>;
    PartReading(std::size_t count, std::chrono::milliseconds heldTooLong, ReadPart read)
        : parts_(count), queue_(count), heldTooLong_(heldTooLong), read_(std::move(read)) {}

    // A thread's work: parts until none is left or the answer is known.
    void work(CardLineReader reader) {
        try {
            while (!queue_.finished() && readNext(reader)) {
            }
        } catch (...) {
            // A part taken is always marked done; the join reads on by itself.
        }
    }

    // Part `index` read. While it is not, parts not yet taken are read here;
    // when none is left and the thread holding it has not finished within
    // `heldTooLong` (a busy machine may leave that thread unscheduled), it
    // is read here as well, into `own`, and whichever reading ends first
    // stands: both give the same.
    const Part& waitFor(std::size_t index, CardLineReader& reader, Part& own) {
        while (!queue_.isDone(index)) {
            if (readNext(reader)) continue;
            if (queue_.waitDone(index, heldTooLong_)) break;
            own = Part{};
            read_(own, index, reader);
            return own;
        }
        return parts_[index];
    }

    std::size_t count() const { return parts_.size(); }
    PartQueue& queue() { return queue_; }

private:
    bool readNext(CardLineReader& reader) {
        const std::optional<std::size_t> index = queue_.take();
        if (!index) return false;
        read_(parts_[*index], *index, reader);
        if (reader.endMet() == CardLineReader::End::Mark) queue_.noneNeededAfter(*index);
        queue_.markDone(*index);
        return true;
    }

    std::vector<Part> parts_;
    PartQueue queue_;
    const std::chrono::milliseconds heldTooLong_;
    const ReadPart read_;
};

// The threads of a pass, each running `work` until it returns, all joined
// by join() or at the latest on destruction, after `finish` has told them
// the answer is known. Each starts on a processor
// other than the calling thread's, where there is one, and may then run on
// any: a new thread left to start beside the one that made it would share
// that processor until the system moves it, the whole pass on two
// processors long.
class PartThreads {
public:
    PartThreads() = default;
    PartThreads(const PartThreads&) = delete;
    PartThreads& operator=(const PartThreads&) = delete;
    ~PartThreads() { join(); }
    // Fewer where the system refuses more; the calling thread reads too.
    void start(std::size_t count, std::function<void()> work, std::function<void()> finish);
    void join();

private:
    std::function<void()> work_, finish_;
    std::vector<pthread_t> threads_;
};

}  // namespace vantor
