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
std::uint64_t keysOf(const Board& b, std::uint64_t pieceKey, std::uint64_t* repetitionKey) {
    std::uint64_t key = pieceKey ^ castlingKey(b.castling) ^ (b.side == 0 ? whiteToMoveKey() : 0);
    *repetitionKey = key;
    if (b.enPassant < 0) return key;
    const int passed = b.enPassant + (b.side == 0 ? -8 : 8);
    constexpr Bitboard kFileA = 0x0101010101010101ULL;
    const Bitboard beside = ((bit(passed) << 1) & ~kFileA) | ((bit(passed) >> 1) & ~(kFileA << 7));
    if (!(beside & b.pieces[b.side][PAWN])) return key;
    key ^= enPassantKey(columnOf(b.enPassant));
    if (enPassantCapturers(b)) *repetitionKey = key;
    return key;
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
    std::uint64_t repetition = 0;
    key = keysOf(board, pieceKey, &repetition);
}

void PositionValue::play(Move move) {
    const int us = board.side;
    const int them = us ^ 1;
    const int kind = board.kindAt(move.from, us);
    bool resets = kind == PAWN;
    pieceKey ^= chess_movegen::pieceKey(us, kind, move.from);
    if (move.type == EN_PASSANT) {
        pieceKey ^= chess_movegen::pieceKey(them, PAWN, move.to ^ 8);
    } else if (board.colour[them] & bit(move.to)) {
        pieceKey ^= chess_movegen::pieceKey(them, board.kindAt(move.to, them), move.to);
        resets = true;
    } else if (move.type == CASTLING) {
        const CastlingPath& path = castlingPathTo(us, move.to);
        pieceKey ^= chess_movegen::pieceKey(us, ROOK, path.rook) ^
                    chess_movegen::pieceKey(us, ROOK, path.rookTo);
    }
    pieceKey ^=
        chess_movegen::pieceKey(us, move.type == PROMOTION ? move.promotion : kind, move.to);
    halfmoveClock = resets ? 0 : std::min(halfmoveClock + 1, kMaxCounter);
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
    key_ = keysOf(board_, pieceKey_, &repetitionKey_);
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
