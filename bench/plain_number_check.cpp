// Every finite positive float through the plain number form, against the
// float's exact decimal expansion (the negative ones differ only by the sign
// in front). On demand, not in the tests: it takes minutes on every
// processor.
//
//   build/bench/bench/plain_number_check
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "report/plain_number.h"
#include "unit/report/plain_number_reference.h"

int main() {
    constexpr std::uint32_t last = 0x7F7FFFFFu;   // the largest finite float
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> mismatches{0}, fast{0};
    std::atomic<std::uint32_t> next{0};
    constexpr std::uint32_t block = 1u << 20;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                const std::uint32_t from = next.fetch_add(block);
                if (from > last) return;
                const std::uint32_t to = from + block - 1 > last ? last : from + block - 1;
                for (std::uint64_t bits = from; bits <= to; ++bits) {
                    float f;
                    const auto b = static_cast<std::uint32_t>(bits);
                    std::memcpy(&f, &b, sizeof f);
                    if (vantor::plainAmount(f) != vantor::testing::plainNumberExactly(f)) {
                        if (mismatches.fetch_add(1) < 20) std::printf("mismatch at bits %08x\n", b);
                    }
                }
                fast += to - from + 1;
            }
        });
    }
    for (auto& w : workers) w.join();
    std::printf("%llu floats compared, %llu mismatches\n", static_cast<unsigned long long>(fast.load()),
                static_cast<unsigned long long>(mismatches.load()));
    return mismatches.load() == 0 ? 0 : 1;
}
