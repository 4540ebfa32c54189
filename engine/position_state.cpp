#include <algorithm>

#include "board_geometry.h"
#include "movegen.h"
#include "position_key.h"
#include "position_state.h"

namespace chess_movegen {

namespace {

// The Polyglot key of a settled board from its piece-square part, and the key repetition
// compares. The en-passant file counts in the Polyglot key when a pawn of the side to move
// stands beside the pawn that stepped, and in repetition only when one of them may really take.
struct Keys {
    std::uint64_t key;
    std::uint64_t repetition;
};
#if defined(__GNUC__)
[[gnu::always_inline]]  // settle runs after every move of a game
#endif
inline Keys
keysOf(const Board& b, std::uint64_t pieceKey) {
    const std::uint64_t key =
        pieceKey ^ castlingKey(b.castling) ^ (b.side == 0 ? whiteToMoveKey() : 0);
    if (b.enPassant < 0) return Keys{key, key};
    const int passed = b.enPassant + (b.side == 0 ? -8 : 8);
    constexpr Bitboard kFileA = 0x0101010101010101ULL;
    const Bitboard beside = ((bit(passed) << 1) & ~kFileA) | ((bit(passed) >> 1) & ~(kFileA << 7));
    if (!(beside & b.pieces[b.side][PAWN])) return Keys{key, key};
    const std::uint64_t withFile = key ^ enPassantKey(columnOf(b.enPassant));
    return Keys{withFile, enPassantCapturers(b) ? withFile : key};
}

}  // namespace

// ---- PositionValue ----

const PositionValue& PositionValue::standard() {
    static const PositionValue kStandard = [] {
        PositionValue p{};
        readFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", FenForm::STRICT, &p);
        return p;
    }();
    return kStandard;
}

void PositionValue::settleKey() {
    key = keysOf(board, pieceKey).key;
}

void PositionValue::play(Move move) {
    const int us = board.side;
    const int them = us ^ 1;
    if (move.type == CASTLING) {
        const CastlingPath& path = castlingPathOfRook(us, move.to);
        pieceKey ^= chess_movegen::pieceKey(us, KING, move.from) ^
                    chess_movegen::pieceKey(us, KING, path.kingTo) ^
                    chess_movegen::pieceKey(us, ROOK, path.rook) ^
                    chess_movegen::pieceKey(us, ROOK, path.rookTo);
        halfmoveClock = std::min(halfmoveClock + 1, kMaxCounter);
    } else {
        const int kind = board.kindAt(move.from, us);
        bool resets = kind == PAWN;
        pieceKey ^= chess_movegen::pieceKey(us, kind, move.from);
        if (move.type == EN_PASSANT) {
            pieceKey ^= chess_movegen::pieceKey(them, PAWN, move.to ^ 8);
        } else if (board.colour[them] & bit(move.to)) {
            pieceKey ^= chess_movegen::pieceKey(them, board.kindAt(move.to, them), move.to);
            resets = true;
        }
        pieceKey ^=
            chess_movegen::pieceKey(us, move.type == PROMOTION ? move.promotion : kind, move.to);
        halfmoveClock = resets ? 0 : std::min(halfmoveClock + 1, kMaxCounter);
    }
    if (us == 1) fullmoveNumber = std::min(fullmoveNumber + 1, kMaxCounter);
    board.play(move);
    settleKey();
}

// ---- PositionState ----

void loadPieces(const char (&letters)[8][8], Board* board, std::uint64_t* pieceKey) {
    static constexpr char kLetters[2][KINDS + 1] = {"PNBRQK", "pnbrqk"};
    std::uint64_t key = 0;
    for (int colour = 0; colour < 2; ++colour) {
        board->colour[colour] = 0;
        for (int kind = 0; kind < KINDS; ++kind) {
            const Bitboard set = chess_geometry::squaresHolding(
                reinterpret_cast<const unsigned char*>(&letters[0][0]), kLetters[colour][kind]);
            board->pieces[colour][kind] = set;
            board->colour[colour] |= set;
            for (Bitboard b = set; b; b &= b - 1)
                key ^= chess_movegen::pieceKey(colour, kind, lsb(b));
        }
    }
    *pieceKey = key;
}

void PositionState::load(const char (&letters)[8][8]) {
    board_ = Board{};
    loadPieces(letters, &board_, &pieceKey_);
}

void PositionState::settle(int side, unsigned rights, int enPassantSquare) {
    board_.settle(side, rights, enPassantSquare);
    const Keys keys = keysOf(board_, pieceKey_);
    key_ = keys.key;
    repetitionKey_ = keys.repetition;
}

int PositionState::timesSeen(std::uint64_t window, int enough) const {
    const std::uint64_t looked = std::min({window, remembered_, HISTORY});
    int seen = 0;
    for (std::uint64_t back = 1; back <= looked; ++back)
        if (history_[(remembered_ - back) % HISTORY] == repetitionKey_ && ++seen == enough) break;
    return seen;
}

bool PositionState::agrees(const char (&letters)[8][8], int side, unsigned rights,
                           int enPassantSquare) const {
    PositionState fresh;
    fresh.load(letters);
    fresh.settle(side, rights, enPassantSquare);
    const Board& a = board_;
    const Board& b = fresh.board_;
    return std::equal(&a.pieces[0][0], &a.pieces[0][0] + 2 * KINDS, &b.pieces[0][0]) &&
           a.colour[0] == b.colour[0] && a.colour[1] == b.colour[1] && a.occupied == b.occupied &&
           a.side == b.side && a.enPassant == b.enPassant && a.castling == b.castling &&
           pieceKey_ == fresh.pieceKey_ && key_ == fresh.key_ &&
           repetitionKey_ == fresh.repetitionKey_;
}

}  // namespace chess_movegen
