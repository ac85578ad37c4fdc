#include "cardfile/parallel_parts.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace vantor {

namespace {

// Each read of a part: large enough that the system call is a small part of
// the copy, small enough that a thread for each processor keeps the memory
// flat.
constexpr std::size_t largestRead = 128 * 1024;
constexpr std::size_t smallestRead = 4 * 1024;
// How many parts each thread gets, so that a thread held up by the machine
// leaves its share to the others.
constexpr std::size_t partsPerThread = 8;
constexpr std::size_t smallestPart = 64 * 1024;
// Each thread started reads at least this much of the file: below it, its
// start and its wake-ups on a busy machine cost more than it reads.
constexpr std::size_t bytesPerThread = 1024 * 1024;
// What is read at a time while looking for a cut's line end: a line is
// nearly always far shorter, and a file not in the page cache is read only
// where the parts read it anyway.
constexpr std::size_t cutWindow = 4 * 1024;

cpu_set_t processorSet() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
    return set;
}

unsigned processorsAvailable() {
    const cpu_set_t set = processorSet();
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
    return std::max(1u, std::thread::hardware_concurrency());
}

struct ThreadStart {
    std::function<void()>* work;
    cpu_set_t all;
};

void* runPartThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    // Started away from the calling thread; from here on anywhere.
    if (CPU_COUNT(&start.all) > 0) pthread_setaffinity_np(pthread_self(), sizeof start.all, &start.all);
    try {
        (*start.work)();
    } catch (...) {
        // Each pass's work keeps its own failures; nothing may end the program here.
    }
    return nullptr;
}

}  // namespace

PartPlan planParts(std::size_t bytes, const PartPassOptions& options) {
    PartPlan plan;
    plan.threads = options.threads != 0
                       ? options.threads
                       : static_cast<unsigned>(std::clamp<std::size_t>(bytes / bytesPerThread, 1, processorsAvailable()));
    plan.partBytes = options.partBytes != 0 ? options.partBytes
                                            : std::max(smallestPart, bytes / (plan.threads * partsPerThread));
    // No read is larger than the stretch: its buffer would only be allocated.
    plan.readBytes = std::min(std::clamp(plan.partBytes, smallestRead, largestRead), std::max<std::size_t>(bytes, 1));
    return plan;
}

PartCuts::PartCuts(FileSystem& files, int fd, off_t from, off_t size, std::size_t partBytes)
    : files_(files), fd_(fd), from_(from), size_(size), partBytes_(std::max<std::size_t>(partBytes, 2)),
      count_(size > from ? (static_cast<std::size_t>(size - from) + partBytes_ - 1) / partBytes_ : 1),
      cuts_(new Cut[count_]) {}

off_t PartCuts::start(std::size_t index) {
    if (index == 0) return from_;
    Cut& cut = cuts_[index];
    std::call_once(cut.found, [&] {
        cut.at = lineEndAfter(from_ + static_cast<off_t>(index * partBytes_) - 2);
    });
    return cut.at;
}

// A place that cannot be read counts as the end: the part before it then
// reads on to there, and reading it raises there as card after card would.
off_t PartCuts::lineEndAfter(off_t from) const {
    char window[cutWindow];
    for (off_t at = from; at + 1 < size_;) {
        const ssize_t got = files_.pread(fd_, window, sizeof window, at);
        if (got <= 0) return size_;
        const auto length = static_cast<std::size_t>(got);
        for (std::size_t k = 0;;) {
            const void* const cr = std::memchr(window + k, '\r', length - k);
            if (cr == nullptr) break;
            const auto where = static_cast<std::size_t>(static_cast<const char*>(cr) - window);
            if (where + 1 < length) {
                if (window[where + 1] == '\n') return at + static_cast<off_t>(where) + 2;
                k = where + 1;
                continue;
            }
            // A CR at the window's end: its next byte is read with the next window.
            break;
        }
        // The last byte again, in case it is a CR whose LF follows.
        at += length > 1 ? static_cast<off_t>(length - 1) : 1;
    }
    return size_;
}

std::optional<std::size_t> PartQueue::take() {
    const std::size_t index = next_.fetch_add(1);
    if (index >= count_ || index > lastNeeded_.load()) return std::nullopt;
    return index;
}

void PartQueue::markDone(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        done_[index] = 1;
    }
    partDone_.notify_all();
}

bool PartQueue::isDone(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return done_[index] != 0;
}

bool PartQueue::waitDone(std::size_t index, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return partDone_.wait_for(lock, within, [&] { return done_[index] != 0; });
}

void PartQueue::noneNeededAfter(std::size_t index) {
    std::size_t last = lastNeeded_.load();
    while (index < last && !lastNeeded_.compare_exchange_weak(last, index)) {
    }
}

void PartThreads::start(std::size_t count, std::function<void()> work, std::function<void()> finish) {
    work_ = std::move(work);
    finish_ = std::move(finish);
    const cpu_set_t all = processorSet();
    cpu_set_t away = all;
    const int here = sched_getcpu();
    if (here >= 0 && CPU_COUNT(&all) > 1) CPU_CLR(here, &away);
    for (std::size_t k = 0; k < count; ++k) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        if (CPU_COUNT(&away) > 0) pthread_attr_setaffinity_np(&attributes, sizeof away, &away);
        auto* const start = new ThreadStart{&work_, all};
        pthread_t thread;
        const int result = pthread_create(&thread, &attributes, runPartThread, start);
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            // Fewer threads than asked for: the ones there are, and the calling one, read it all.
            delete start;
            return;
        }
        threads_.push_back(thread);
    }
}

void PartThreads::join() {
    if (threads_.empty()) return;
    finish_();
    for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
}

}  // namespace vantor
