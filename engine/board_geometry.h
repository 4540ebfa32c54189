// The board's geometry and letter folding shared by the engine's sources: the eight lines out
// of a square and the knight jumps, both in the order every scan walks them. Internal to the
// engine; not part of the public interface.
#pragma once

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

}  // namespace chess_geometry
