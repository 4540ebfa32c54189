#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>

#include "attacks.h"
#include "board_geometry.h"
#include "position_key.h"
#include "position_state.h"

namespace chess_movegen {

using detail::attackersOf;
using detail::ensureTables;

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

// ---- Board ----

void Board::load(const char (&letters)[8][8], int sideToMove, unsigned rights,
                 int enPassantSquare) {
    std::uint64_t key = 0;
    loadPieces(letters, this, &key);
    settle(sideToMove, rights, enPassantSquare);
}

namespace {

// Board::settle, written once for both of its callers: PositionState settles after every move.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
settleBoard(Board& b, int sideToMove, unsigned rights, int enPassantSquare) {
    b.occupied = b.colour[0] | b.colour[1];
    b.side = sideToMove == 0 ? 0 : 1;

    // A right counts while its king and rook stand on their squares. The standard rows are
    // written out so that the compiler knows them.
    const auto standing = [&](const CastlingRules& r) {
        unsigned counted = 0;
        for (int owner = 0; owner < 2; ++owner)
            for (const CastlingPath& path : r.path[owner])
                if ((b.pieces[owner][KING] & bit(path.king)) &&
                    (b.pieces[owner][ROOK] & bit(path.rook)))
                    counted |= path.right;
        return counted;
    };
    // Most of a game is played with no right left: nothing to look at then.
    b.castling = rights == 0 ? 0
                             : rights & (b.rules == &kStandardCastling ? standing(kStandardCastling)
                                                                       : standing(*b.rules));

    b.enPassant = -1;
    if (enPassantSquare >= 0 && enPassantSquare < 64) {
        // White to move captures onto rank 6 a black pawn that stepped from rank 7 to rank 5.
        const int targetRow = b.side == 0 ? 5 : 2;
        const int step = b.side == 0 ? 8 : -8;
        const int passed = enPassantSquare - step;
        const int origin = enPassantSquare + step;
        if (rowOf(enPassantSquare) == targetRow && !(b.occupied & bit(enPassantSquare)) &&
            !(b.occupied & bit(origin)) && (b.pieces[b.side ^ 1][PAWN] & bit(passed)))
            b.enPassant = enPassantSquare;
    }
}

}  // namespace

void Board::settle(int sideToMove, unsigned rights, int enPassantSquare) {
    settleBoard(*this, sideToMove, rights, enPassantSquare);
}

bool Board::attacked(int square, int by) const {
    ensureTables();
    return attackersOf(*this, square, by, occupied) != 0;
}

bool Board::inCheck() const {
    ensureTables();
    const Bitboard kings = pieces[side][KING];
    return kings && attacked(msb(kings), side ^ 1);
}

// ---- Castling rules ----

const CastlingRules* castlingRulesFor(const int (&kingFile)[2], const int (&rookFile)[2][WINGS],
                                      bool chess960) {
    const CastlingRules wanted = makeCastlingRules(kingFile, rookFile);
    // Field by field: the padding of a row is no part of it.
    const auto same = [&](const CastlingRules& rules) {
        for (int colour = 0; colour < 2; ++colour)
            for (int wing = 0; wing < WINGS; ++wing) {
                const CastlingPath& a = rules.path[colour][wing];
                const CastlingPath& b = wanted.path[colour][wing];
                if (a.king != b.king || a.rook != b.rook || a.kingTo != b.kingTo ||
                    a.rookTo != b.rookTo || a.empty != b.empty || a.safe != b.safe ||
                    a.right != b.right)
                    return false;
            }
        return std::equal(std::begin(rules.kept), std::end(rules.kept), std::begin(wanted.kept));
    };
    if (!chess960 && same(kStandardCastling)) return &kStandardCastling;
    // A deque never moves what it holds, so the addresses handed out stay good.
    static std::mutex guard;
    static std::deque<CastlingRules> kept;
    const std::lock_guard<std::mutex> lock(guard);
    for (const CastlingRules& rules : kept)
        if (same(rules)) return &rules;
    kept.push_back(wanted);
    return &kept.back();
}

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
        const CastlingPath& path = castlingPathOfRook(*board.rules, us, move.to);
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
    const CastlingRules* rules = board_.rules;  // the game's castling rows stay
    board_ = Board{};
    board_.rules = rules;
    loadPieces(letters, &board_, &pieceKey_);
}

void PositionState::settle(int side, unsigned rights, int enPassantSquare) {
    settleBoard(board_, side, rights, enPassantSquare);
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
    fresh.board_.rules = board_.rules;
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
