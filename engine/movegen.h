// The engine's internal move generator: a compact bitboard copy of a game's position, legal
// move generation with check and pin masks, and perft. Game builds a movegen::Board from its
// own fields whenever it needs one; nothing here is kept between calls, so the game's fields
// stay the one source of truth. Not part of the public interface.
#pragma once

#include <cstdint>

namespace chess_movegen {

using Bitboard = std::uint64_t;

// Squares are numbered row * 8 + column, so A1 is 0, H1 is 7 and H8 is 63.
constexpr int squareOf(int row, int column) {
    return row * 8 + column;
}
constexpr int rowOf(int square) {
    return square >> 3;
}
constexpr int columnOf(int square) {
    return square & 7;
}
constexpr Bitboard bit(int square) {
    return Bitboard{1} << square;
}

// The lowest and the highest square of a set that is not empty, and the number of squares in
// a set: one instruction where the compiler offers it, a plain loop elsewhere.
inline int lsb(Bitboard b) {
#if defined(__GNUC__)
    return __builtin_ctzll(b);
#else
    int square = 0;
    while ((b & bit(square)) == 0)
        ++square;
    return square;
#endif
}
inline int msb(Bitboard b) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(b);
#else
    int square = 63;
    while ((b & bit(square)) == 0)
        --square;
    return square;
#endif
}
// By pairs, nibbles and bytes: without a target option the compiler's builtin becomes a
// library call, which is slower than this.
inline int popcount(Bitboard b) {
    b = b - ((b >> 1) & 0x5555555555555555ULL);
    b = (b & 0x3333333333333333ULL) + ((b >> 2) & 0x3333333333333333ULL);
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((b * 0x0101010101010101ULL) >> 56);
}

enum Kind { PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING, KINDS };

// The kind of a piece letter of either colour, or KINDS for any other character.
constexpr int kindOfLetter(char letter) {
    switch (letter) {
        case 'P':
        case 'p':
            return PAWN;
        case 'N':
        case 'n':
            return KNIGHT;
        case 'B':
        case 'b':
            return BISHOP;
        case 'R':
        case 'r':
            return ROOK;
        case 'Q':
        case 'q':
            return QUEEN;
        case 'K':
        case 'k':
            return KING;
        default:
            return KINDS;
    }
}
constexpr bool isPieceLetter(char letter) {
    return kindOfLetter(letter) != KINDS;
}

// Castling rights as bits.
constexpr unsigned WHITE_KING_SIDE = 1;
constexpr unsigned WHITE_QUEEN_SIDE = 2;
constexpr unsigned BLACK_KING_SIDE = 4;
constexpr unsigned BLACK_QUEEN_SIDE = 8;

enum MoveType : std::uint8_t { NORMAL, DOUBLE_STEP, EN_PASSANT, CASTLING, PROMOTION };

struct Move {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t type;       // a MoveType
    std::uint8_t promotion;  // the Kind a pawn becomes when type is PROMOTION
};

// Room for the moves of any board, however its letters were set: a destination square is
// reached from at most 16 squares (the first piece on each of its eight lines and eight knight
// jumps), and the mover's pieces and the squares they can land on share the 64 squares, so
// there are at most 48 * 16 plain moves, plus three more for each of at most 24 promotions.
constexpr int MAX_MOVES = 1024;

// One position. Built by load; play makes a move on a copy (copy and make).
struct Board {
    Bitboard pieces[2][KINDS];  // by colour (0 white, 1 black) and kind
    Bitboard colour[2];
    Bitboard occupied;
    int side;       // colour to move
    int enPassant;  // square a pawn may capture onto en passant, or -1
    unsigned castling;

    // From a game's letters and fields. Characters that are not piece letters count as empty.
    // A castling right counts only while its king and rook stand on their starting squares; an
    // en-passant target only while it lies on the right rank, is empty and has the pawn that
    // made the two-square step in front of it.
    void load(const char (&letters)[8][8], int sideToMove, unsigned rights, int enPassantSquare);

    // Makes a move that generate produced for this position.
    void play(Move move);

    // Whether the side to move's king is attacked (false when it has no king).
    bool inCheck() const;
    // Whether `square` is attacked by colour `by` with the board's occupancy.
    bool attacked(int square, int by) const;
    // The kind on `square` for colour `colourOf`, or KINDS when there is none.
    int kindAt(int square, int colourOf) const;
};

// The squares a piece of `kind` and colour `colourOf` on `square` attacks when the board's
// occupancy is `occupied`; for a pawn, the two squares it captures on. Attacks are symmetric
// for every kind but the pawn, so this also names the squares a piece of that kind attacks
// `square` from, which is how a move written by its destination is found.
Bitboard attacksFrom(int kind, int colourOf, int square, Bitboard occupied);

// Writes the legal moves of the side to move to `moves` (room for MAX_MOVES) and returns
// their number. When the side to move has several kings, the one on the highest square is the
// one that must not be left in check, and the only one that moves; with none, every
// pseudo-legal move is legal.
int generate(const Board& board, Move* moves);
// The number of legal moves, without listing them.
int countMoves(const Board& board);
// The number of leaf nodes of the legal move tree `depth` plies deep (1 for depth 0).
std::uint64_t perft(const Board& board, int depth);

}  // namespace chess_movegen
