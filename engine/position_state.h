// The position as the engine's move generator sees it: bitboards by colour and kind, the side
// to move, the en-passant target and the castling rights that count, and the keys. A Game keeps
// one PositionState beside its letter board and updates both from the one place that writes a
// square, so that legal play never rebuilds it. Not part of the interface: it is installed with
// the public headers only because Game's private members need it, and may change at any time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "position_key.h"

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

// ---- Castling as data ----
//
// Every castling the engine knows is a row of this table: the generator, the board's rights,
// the notations and FEN read their squares from here and from nowhere else. A right names its
// rook's square, so that a position whose rooks start elsewhere needs other rows, not other
// code.

enum Wing { KING_WING, QUEEN_WING, WINGS };

// One castling of one side: the king and the rook before and after, the squares that must be
// empty (all those the two cross or land on, but for themselves) and those that no enemy
// piece may attack (those the king crosses or lands on; its own square is the test of check).
struct CastlingPath {
    int king;
    int rook;
    int kingTo;
    int rookTo;
    Bitboard empty;
    Bitboard safe;
    unsigned right;
};

struct CastlingRules {
    CastlingPath path[2][WINGS];  // by colour (0 white, 1 black) and wing
    unsigned kept[64];            // the rights that survive a move from or to each square
};

// The squares from one square to another, both included.
constexpr Bitboard span(int a, int b) {
    Bitboard squares = 0;
    for (int s = a < b ? a : b; s <= (a < b ? b : a); ++s)
        squares |= bit(s);
    return squares;
}

constexpr CastlingPath castlingPath(int king, int rook, int kingTo, int rookTo, unsigned right) {
    return CastlingPath{king,
                        rook,
                        kingTo,
                        rookTo,
                        (span(king, kingTo) | span(rook, rookTo)) & ~bit(king) & ~bit(rook),
                        span(king, kingTo) & ~bit(king),
                        right};
}

// The castlings of a position whose kings and rooks start on the files given, by colour (for
// the rooks, by colour and wing). Wherever they start, the king ends on the g or c file and
// the rook beside it, towards the centre, as in Chess960.
constexpr CastlingRules makeCastlingRules(const int (&kingFile)[2],
                                          const int (&rookFile)[2][WINGS]) {
    CastlingRules rules{};
    const unsigned rights[2][WINGS] = {{WHITE_KING_SIDE, WHITE_QUEEN_SIDE},
                                       {BLACK_KING_SIDE, BLACK_QUEEN_SIDE}};
    for (int colour = 0; colour < 2; ++colour) {
        const int rank = colour == 0 ? 0 : 56;
        rules.path[colour][KING_WING] =
            castlingPath(rank + kingFile[colour], rank + rookFile[colour][KING_WING], rank + 6,
                         rank + 5, rights[colour][KING_WING]);
        rules.path[colour][QUEEN_WING] =
            castlingPath(rank + kingFile[colour], rank + rookFile[colour][QUEEN_WING], rank + 2,
                         rank + 3, rights[colour][QUEEN_WING]);
    }
    for (unsigned& kept : rules.kept)
        kept = WHITE_KING_SIDE | WHITE_QUEEN_SIDE | BLACK_KING_SIDE | BLACK_QUEEN_SIDE;
    for (const auto& side : rules.path)
        for (const CastlingPath& p : side) {
            rules.kept[p.king] &= ~p.right;
            rules.kept[p.rook] &= ~p.right;
        }
    return rules;
}

// Standard chess: kings on the e file, rooks on the a and h files.
inline constexpr CastlingRules kStandardCastling = makeCastlingRules({4, 4}, {{7, 0}, {7, 0}});

// The rules of a position whose kings and rooks start on the files given: the standard table
// when they are the standard files, else one kept for the life of the program (the same rows
// give the same table, so boards compare their rules by address). A Chess960 game always has
// a table of its own, even on the standard files, so that its notations stay Chess960's
// (castling in UCI as the king onto its rook). Safe on any thread.
const CastlingRules* castlingRulesFor(const int (&kingFile)[2], const int (&rookFile)[2][WINGS],
                                      bool chess960 = false);

enum MoveType : std::uint8_t { NORMAL, DOUBLE_STEP, EN_PASSANT, CASTLING, PROMOTION };

// A move as the generator lists it. A castling goes from the king's square to its own rook's
// (e1h1, not e1g1), so that the move names its rook wherever the rooks start; the notations
// write it as their readers expect.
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

// One position. Built by load, or kept by a PositionState; play makes a move on a copy (copy
// and make).
struct Board {
    Bitboard pieces[2][KINDS];  // by colour (0 white, 1 black) and kind
    Bitboard colour[2];
    Bitboard occupied;
    int side;       // colour to move
    int enPassant;  // square a pawn may capture onto en passant, or -1
    unsigned castling;
    // The rows of castling the rights name: where each right's king and rook start. Standard
    // unless the position was read as Chess960 with its rooks or kings elsewhere.
    const CastlingRules* rules = &kStandardCastling;

    // From a game's letters and fields. Characters that are not piece letters count as empty.
    // A castling right counts only while its king and rook stand on their starting squares; an
    // en-passant target only while it lies on the right rank, is empty and has the pawn that
    // made the two-square step in front of it.
    void load(const char (&letters)[8][8], int sideToMove, unsigned rights, int enPassantSquare);
    // The occupancy, the side to move, and the rights and target that count, as load sets them,
    // for the pieces as they stand.
    void settle(int sideToMove, unsigned rights, int enPassantSquare);

    // Makes a move that generate produced for this position.
    void play(Move move) { play(move, move.type == CASTLING ? KING : kindAt(move.from, side)); }
    // The same, when the caller knows the kind of the piece that moves (KING for castling).
    void play(Move move, int moving);

    // Whether the side to move's king is attacked (false when it has no king).
    bool inCheck() const;
    // Whether `square` is attacked by colour `by` with the board's occupancy.
    bool attacked(int square, int by) const;
    // The kind on `square` for colour `colourOf`, or KINDS when there is none.
    int kindAt(int square, int colourOf) const {
        const Bitboard b = bit(square);
        if (!(colour[colourOf] & b)) return KINDS;
        for (int kind = PAWN; kind < KINDS; ++kind)
            if (pieces[colourOf][kind] & b) return kind;
        return KINDS;
    }
};

// The castling with the rook on `rook`, for `side`: a castling move is the king moving onto
// its own rook. Precondition: `rook` is one of that side's two castling rooks.
inline const CastlingPath& castlingPathOfRook(const CastlingRules& rules, int side, int rook) {
    const CastlingPath* paths = rules.path[side];
    return rook == paths[KING_WING].rook ? paths[KING_WING] : paths[QUEEN_WING];
}

// Inline: the replay of a game file makes one a ply.
inline void Board::play(Move move, int moving) {
    const int us = side;
    const int them = us ^ 1;
    const int from = move.from;
    const int to = move.to;
    castling &= rules->kept[from] & rules->kept[to];
    enPassant = move.type == DOUBLE_STEP ? (from + to) / 2 : -1;
    side = them;
    if (move.type == CASTLING) {
        // The king and the rook leave their squares for theirs; written so that a king landing
        // where its rook stood, or the other way round, comes out right.
        const CastlingPath& path = castlingPathOfRook(*rules, us, to);
        pieces[us][KING] ^= bit(from) ^ bit(path.kingTo);
        pieces[us][ROOK] ^= bit(path.rook) ^ bit(path.rookTo);
        colour[us] ^= (bit(from) | bit(path.rook)) ^ (bit(path.kingTo) | bit(path.rookTo));
        occupied = colour[0] | colour[1];
        return;
    }
    const Bitboard fromTo = bit(from) | bit(to);
    if (colour[them] & bit(to)) {
        const int taken = kindAt(to, them);
        pieces[them][taken] ^= bit(to);
        colour[them] ^= bit(to);
    }
    pieces[us][moving] ^= fromTo;
    colour[us] ^= fromTo;

    if (move.type == EN_PASSANT) {
        const Bitboard taken = bit(to ^ 8);  // the square beside the origin, same file
        pieces[them][PAWN] ^= taken;
        colour[them] ^= taken;
    } else if (move.type == PROMOTION) {
        pieces[us][PAWN] ^= bit(to);
        pieces[us][move.promotion] ^= bit(to);
    }
    occupied = colour[0] | colour[1];
}

// The largest halfmove clock and fullmove number a FEN carries; the counters stop there.
constexpr int kMaxCounter = 999999;

// ---- The position as a value ----
//
// All a FEN text holds, as the generator's sets: the board (with the side to move and the
// rights and target that count), both counters, and the Polyglot key. A plain value of a few
// hundred bytes: copy it to keep a position. The engine's one FEN reader fills it and its one
// FEN writer reads it; the PGN replay plays its moves on it, and a Game reads and writes its
// FEN through it. (Not to be confused with Chess::Position, which names one square.)
struct PositionValue {
    Board board;
    int halfmoveClock;
    int fullmoveNumber;
    std::uint64_t key;       // the Polyglot key, as PositionState::key() gives it
    std::uint64_t pieceKey;  // its piece-square part, which play updates square by square

    // The standard starting position.
    static const PositionValue& standard();

    // Makes a move that generate produced for this position: the board, the counters (each
    // stopping at kMaxCounter) and the key.
    void play(Move move);
    // The key from the piece key and the rest of the board: after the board changed otherwise.
    void settleKey();
};

// How readFen takes a text.
enum class FenForm : std::uint8_t {
    STRICT,   // as the engine writes it: six fields, one space between each
    LENIENT,  // as people write it: runs of spaces and tabs between fields, the counters left out
              // (read as 0 and 1), a fullmove number 0 read as 1
};

// Which castling fields readFen takes.
enum class FenRules : std::uint8_t {
    STANDARD,  // "KQkq": the kings on e1 and e8, the rooks in the corners
    CHESS960,  // X-FEN and Shredder-FEN: "KQkq" for a wing's outermost rook, else file letters
    BY_FIELD,  // CHESS960 when the field names a rook by its file, or reads only as X-FEN's
               // Chess960 ("KQkq" with a king or rook off the standard squares); else STANDARD
};

// Reads `fen` into `*position`, or throws std::invalid_argument ("invalid FEN " and what is
// wrong, quoting the field) and leaves `*position` as it was. With `letters` the board is also
// written there as letters (' ' for an empty square). With `droppedRights`, a castling right
// whose king or rook is not on its square is dropped, its letter appended there, instead of
// refused: game files hold such FENs and readers take them.
void readFen(std::string_view fen, FenForm form, PositionValue* position,
             char (*letters)[8][8] = nullptr, std::string* droppedRights = nullptr,
             FenRules rules = FenRules::STANDARD);
// Whether the castling field of a FEN names a rook by its file (Shredder-FEN or X-FEN), which
// only Chess960 needs.
bool castlingFieldNeedsChess960(std::string_view fen);

// Room for the longest FEN writeFen writes: 64 letters and 7 slashes, the side, four rights,
// a target, two six-digit counters and five spaces.
constexpr std::size_t kMaxFen = 64 + 7 + 1 + 4 + 2 + 6 + 6 + 5;

// Writes the FEN of `position` at `out` (room for kMaxFen characters) and returns its length.
// The en-passant target is written when a capture onto it is legal, as other programs write
// it, or, with `afterAnyDoubleStep`, whenever the last move was a pawn's double step. Castling
// rights of Chess960 rows are written in X-FEN.
// With `shredder`, Chess960 rights are written as Shredder-FEN writes them: the rook's file
// always ("HAha"). `out` has room for kMaxFen characters, any of which may be written.
std::size_t writeFen(const PositionValue& position, char* out, bool afterAnyDoubleStep = false,
                     bool shredder = false);
std::string fenOf(const PositionValue& position);

// writeFen for positions written one after another, as along a game: each rank's text is kept
// with the pieces it was written from, and only the ranks whose pieces changed since the last
// write are written again (a move changes at most two). Any position may follow any other:
// the texts are always writeFen's.
class FenWriter {
  public:
    // As writeFen(position, out): room for kMaxFen characters at `out`, any of which may be
    // written; returns the length.
    std::size_t write(const PositionValue& position, char* out);

  private:
    bool started = false;       // nothing below is set before the first write
    Bitboard pieces[2][KINDS];  // of the board the ranks' texts are of
    char square[64];            // the letter of each square those pieces stand on
    char rank[8][8];            // each rank's placement text, by row (a1's first)
    unsigned char length[8];
};

// What a letter stands for on the bitboards: its colour and kind, or KINDS for any character
// that is not a piece letter.
struct LetterPiece {
    unsigned char colour;
    unsigned char kind;
};
struct LetterPieces {
    LetterPiece of[256];
};
constexpr LetterPieces makeLetterPieces() {
    LetterPieces pieces{};
    for (int c = 0; c < 256; ++c) {
        const char letter = static_cast<char>(c);
        pieces.of[c] =
            LetterPiece{static_cast<unsigned char>((letter >= 'A' && letter <= 'Z') ? 0 : 1),
                        static_cast<unsigned char>(kindOfLetter(letter))};
    }
    return pieces;
}
inline constexpr LetterPieces kLetterPieces = makeLetterPieces();

// The pieces of a board of letters as sets, into `board` (whose other fields stay), and the
// piece-square part of their key.
void loadPieces(const char (&letters)[8][8], Board* board, std::uint64_t* pieceKey);

// The bitboards and keys of a game's position, kept in step with its letter board. The game
// reports every change of a square (replace) and then, once the move or the change is
// complete, settles the rest (settle): the occupancy, the rights and en-passant target that
// count on this board, and the keys. It also keeps the repetition keys of the positions the game
// has left, as many as repetition can still read.
//
// Characters that are not piece letters count as empty squares, as everywhere in legal play.
class PositionState {
  public:
    PositionState() = default;
    // A copy takes only the repetition keys kept so far, so that copying a new game costs
    // little.
    PositionState(const PositionState& other) { *this = other; }
    PositionState& operator=(const PositionState& other) {
        if (this == &other) return *this;
        board_ = other.board_;
        pieceKey_ = other.pieceKey_;
        key_ = other.key_;
        repetitionKey_ = other.repetitionKey_;
        remembered_ = other.remembered_;
        const std::uint64_t kept = remembered_ < HISTORY ? remembered_ : HISTORY;
        std::copy(other.history_, other.history_ + kept, history_);
        return *this;
    }

    // The pieces of a whole board of letters; settle follows. The history is kept.
    void load(const char (&letters)[8][8]);
    // The pieces and their key from a position read or played elsewhere; settle follows. The
    // history is kept.
    void takePieces(const PositionValue& position) {
        board_ = position.board;
        pieceKey_ = position.pieceKey;
    }
    // The square's letter changed from `before` to `after`; settle follows.
    void replace(int square, char before, char after) {
        const Bitboard b = bit(square);
        const LetterPiece gone = kLetterPieces.of[static_cast<unsigned char>(before)];
        if (gone.kind != KINDS) {
            board_.pieces[gone.colour][gone.kind] ^= b;
            board_.colour[gone.colour] ^= b;
            pieceKey_ ^= pieceKey(gone.colour, gone.kind, square);
        }
        const LetterPiece come = kLetterPieces.of[static_cast<unsigned char>(after)];
        if (come.kind != KINDS) {
            board_.pieces[come.colour][come.kind] ^= b;
            board_.colour[come.colour] ^= b;
            pieceKey_ ^= pieceKey(come.colour, come.kind, square);
        }
    }
    // The rest of the state, from the pieces and the game's fields: after every change.
    void settle(int side, unsigned rights, int enPassantSquare);

    const Board& board() const { return board_; }
    // The Polyglot key: piece-square, castling rights, side to move, and the en-passant file
    // when a pawn of the side to move stands beside the pawn that stepped.
    std::uint64_t key() const { return key_; }
    // The key that repetition compares: the Polyglot key with the en-passant file counted only
    // when the capture is legal.
    std::uint64_t repetitionKey() const { return repetitionKey_; }

    // The repetition history: remember() keeps the current position's key before a move,
    // forget() drops the last one kept (the move is taken back), clearHistory() starts again.
    void remember() {
        history_[remembered_ % HISTORY] = repetitionKey_;
        ++remembered_;
    }
    void forget() {
        if (remembered_ > 0) --remembered_;
    }
    void clearHistory() { remembered_ = 0; }
    // The key remember() kept last. Precondition: one was kept since clearHistory().
    std::uint64_t rememberedKey() const { return history_[(remembered_ - 1) % HISTORY]; }
    // Puts back the key of the position HISTORY moves before the next one to be kept, which
    // the ring overwrote: after forget(), so that a move taken back finds a full window.
    void restore(std::uint64_t key) { history_[remembered_ % HISTORY] = key; }
    // How many of the last `window` positions kept have the current position's key (counting
    // stops at `enough`). `window` at most HISTORY.
    int timesSeen(std::uint64_t window, int enough) const;

    // Whether the bitboards and keys are those that reset() would build from the letters and
    // fields: a full recount, for debug builds, tests and fuzzing.
    bool agrees(const char (&letters)[8][8], int side, unsigned rights, int enPassantSquare) const;

    // The most positions a repetition can look back over: no more than 150 plies can pass
    // without a capture or a pawn move before the seventy-five-move rule ends the game, and
    // after that no repetition is read. The rest is overwritten.
    static constexpr std::uint64_t HISTORY = 256;

  private:
    Board board_;
    std::uint64_t pieceKey_;  // the piece-square part, updated square by square
    std::uint64_t key_;
    std::uint64_t repetitionKey_;
    std::uint64_t remembered_;  // positions kept since the history started, also those overwritten
    std::uint64_t history_[HISTORY];
};

}  // namespace chess_movegen
