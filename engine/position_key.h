// The position key: Zobrist hashing with the Polyglot numbers, so that a position's key is the
// one opening books are indexed by. Not part of the interface: it is installed with the public
// headers only because position_state.h, which Game's private members need, includes it.
#pragma once

#include <cstdint>

namespace chess_movegen {

extern const std::uint64_t kPolyglotRandom[781];

// The number for a piece of a colour (0 white, 1 black) and kind (a Kind) on a square.
inline std::uint64_t pieceKey(int colour, int kind, int square) {
    return kPolyglotRandom[64 * (2 * kind + (colour ^ 1)) + square];
}
// The numbers of a set of castling rights (bits as WHITE_KING_SIDE ... BLACK_QUEEN_SIDE, in
// the order of the table), one entry for each set.
extern const std::uint64_t kCastlingKeys[16];
inline std::uint64_t castlingKey(unsigned rights) {
    return kCastlingKeys[rights & 15];
}
inline std::uint64_t enPassantKey(int column) {
    return kPolyglotRandom[772 + column];
}
inline std::uint64_t whiteToMoveKey() {
    return kPolyglotRandom[780];
}

}  // namespace chess_movegen
