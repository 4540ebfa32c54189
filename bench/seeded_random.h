// xorshift64*: the same sequence on every run and every platform, for the seeded games and
// boards of the benchmark programs. The state must not be 0.
#pragma once

#include <cstdint>

namespace bench_random {

struct Random {
    std::uint64_t state;
    // A number in [0, bound); bound > 0.
    std::uint32_t below(std::uint32_t bound) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>(((state * 0x2545F4914F6CDD1DULL) >> 32) % bound);
    }
};

}  // namespace bench_random
