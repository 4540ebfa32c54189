// Chess960's starting positions by their standard numbers. Not part of the public interface.
#pragma once

#include <string>

namespace chess_chess960 {

// The number of starting positions; 518 is the standard game's.
constexpr int kStarts = 960;
constexpr int kStandardStart = 518;

// The FEN of starting position `number` (0 to 959), its castling field in X-FEN ("KQkq", each
// wing's only rook being its outermost). Precondition: 0 <= number < kStarts.
std::string startFen(int number);

}  // namespace chess_chess960
