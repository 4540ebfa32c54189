// The board's geometry, letter folding and letter search shared by the engine's sources: the eight
// lines out of a square and the knight jumps, both in the order every scan walks them. Internal to
// the engine; not part of the public interface.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chess.h"

namespace chess_geometry {

// Upper-case folding as the C library gives it in the C locale. Done by hand so that a host
// program that changes the locale does not change the rules.
inline char fold(char piece) {
    return (piece >= 'a' && piece <= 'z') ? static_cast<char>(piece - 'a' + 'A') : piece;
}

constexpr bool onBoard(int row, int column) {
    return static_cast<unsigned>(row) < 8u && static_cast<unsigned>(column) < 8u;
}

// Right, left, up, down, up-right, up-left, down-right, down-left.
struct Ray {
    int dRow;
    int dColumn;
    Chess::Direction dir;
};
constexpr Ray kRays[8] = {
    {0, 1, Chess::HORIZONTAL}, {0, -1, Chess::HORIZONTAL}, {1, 0, Chess::VERTICAL},
    {-1, 0, Chess::VERTICAL},  {1, 1, Chess::DIAGONAL},    {1, -1, Chess::DIAGONAL},
    {-1, 1, Chess::DIAGONAL},  {-1, -1, Chess::DIAGONAL},
};
constexpr int kKnight[8][2] = {{1, -2},  {2, -1},  {2, 1},  {1, 2},
                               {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// The squares (bit row * 8 + column) of the 64 letters of a board that hold `letter`, sixteen
// at a time where the processor allows it.
inline std::uint64_t squaresHolding(const unsigned char* letters, char letter) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(letter);
    std::uint64_t set = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i sixteen =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters + 16 * part));
        const auto found =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, wanted)));
        set |= static_cast<std::uint64_t>(found) << (16 * part);
    }
    return set;
#else
    std::uint64_t set = 0;
    for (int square = 0; square < 64; ++square)
        if (letters[square] == static_cast<unsigned char>(letter))
            set |= std::uint64_t{1} << square;
    return set;
#endif
}

}  // namespace chess_geometry
