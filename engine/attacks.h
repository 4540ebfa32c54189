// The attack tables and what they answer about a board: the squares a piece attacks, the pieces
// attacking a square, and the pawns that may take en passant. Below the move generator and the
// position state, which both ask them. Not part of the public interface.
#pragma once

#include "position_state.h"

namespace chess_movegen {

// The edge files and ranks.
constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard FILE_H = FILE_A << 7;
constexpr Bitboard RANK_1 = 0xFFULL;
constexpr Bitboard RANK_8 = RANK_1 << 56;

// The squares a piece of `kind` and colour `colourOf` on `square` attacks when the board's
// occupancy is `occupied`; for a pawn, the two squares it captures on. Attacks are symmetric
// for every kind but the pawn, so this also names the squares a piece of that kind attacks
// `square` from, which is how a move written by its destination is found.
Bitboard attacksFrom(int kind, int colourOf, int square, Bitboard occupied);

// The pawns of the side to move that can legally take en passant (none without a target).
Bitboard enPassantCapturers(const Board& board);

// ---- The attack tables, for the inline calls of the generator ----
namespace detail {

// Fancy magic bitboards: the attack set of a slider is looked up by multiplying its relevant
// blockers with a per-square constant, found once by search, and keeping the top bits.
struct Magic {
    Bitboard mask;
    Bitboard magic;
    const Bitboard* attacks;
    unsigned shift;
    unsigned index(Bitboard occupied) const {
        return static_cast<unsigned>(((occupied & mask) * magic) >> shift);
    }
};

struct Tables {
    Bitboard knight[64];
    Bitboard king[64];
    Bitboard pawn[2][64];      // the squares a pawn of each colour on the square attacks
    Bitboard between[64][64];  // squares strictly between two squares on one line, else 0
    Bitboard line[64][64];     // the whole line through two squares on one line, else 0
    Magic rook[64];
    Magic bishop[64];
    Bitboard rookAttacks[102400];
    Bitboard bishopAttacks[5248];
};

extern Tables tables;

// Builds the tables on first use: every entry point that reads them calls it, so that a
// program that never asks for legal play never pays for them. Inline, as it guards the hot
// queries.
void buildTables();
inline void ensureTables() {
    static const bool built = (buildTables(), true);
    (void)built;
}

inline int popLsb(Bitboard& b) {
    const int square = lsb(b);
    b &= b - 1;
    return square;
}
inline bool several(Bitboard b) {
    return (b & (b - 1)) != 0;
}
constexpr Bitboard kRank1 = 0xFFULL;

inline Bitboard rookAttacks(int square, Bitboard occupied) {
    const Magic& m = tables.rook[square];
    return m.attacks[m.index(occupied)];
}
inline Bitboard bishopAttacks(int square, Bitboard occupied) {
    const Magic& m = tables.bishop[square];
    return m.attacks[m.index(occupied)];
}
// The pieces of `sliders` that attack `square` along the lines of the magic table `lines`
// (tables.bishop[square] or tables.rook[square]). The table is looked up only when one of them
// stands on those lines at all: its first entry is the square's lines on an empty board.
inline Bitboard slidersOnLines(const Magic& lines, Bitboard sliders, Bitboard occupied) {
    return (lines.attacks[0] & sliders) ? lines.attacks[lines.index(occupied)] & sliders : 0;
}
// The pieces of colour `by` that attack `square` when the board's occupancy is `occupied`.
inline Bitboard attackersOf(const Board& b, int square, int by, Bitboard occupied) {
    const Bitboard* p = b.pieces[by];
    return (tables.pawn[by ^ 1][square] & p[PAWN]) | (tables.knight[square] & p[KNIGHT]) |
           (tables.king[square] & p[KING]) |
           (bishopAttacks(square, occupied) & (p[BISHOP] | p[QUEEN])) |
           (rookAttacks(square, occupied) & (p[ROOK] | p[QUEEN]));
}
// The squares the pawns, knights and king of colour `by` attack.
inline Bitboard leaperAttacks(const Board& b, int by) {
    constexpr Bitboard kFileA = 0x0101010101010101ULL;
    const Bitboard* p = b.pieces[by];
    const Bitboard pawns = p[PAWN];
    Bitboard attacks = by == 0 ? ((pawns & ~kFileA) << 7) | ((pawns & ~(kFileA << 7)) << 9)
                               : ((pawns & ~kFileA) >> 9) | ((pawns & ~(kFileA << 7)) >> 7);
    for (Bitboard knights = p[KNIGHT]; knights; knights &= knights - 1)
        attacks |= tables.knight[lsb(knights)];
    for (Bitboard kings = p[KING]; kings; kings &= kings - 1)
        attacks |= tables.king[lsb(kings)];
    return attacks;
}
// The pawns that may take en passant, for the king on `king` (-1: none) and its checkers.
Bitboard enPassantFrom(const Board& b, int king, Bitboard checkers);

}  // namespace detail

}  // namespace chess_movegen
