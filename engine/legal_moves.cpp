#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board_geometry.h"
#include "game.h"
#include "move_text.h"
#include "movegen.h"
#include "names.h"
#include "quoting.h"
#include "san.h"

namespace mg = chess_movegen;

static_assert(Game::MoveList::CAPACITY >= mg::MAX_MOVES, "a move list holds any position's moves");

namespace {

constexpr char kPromotionLetters[mg::KINDS] = {0, 'N', 'B', 'R', 'Q', 0};

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "white knight", from the piece's own letter.
std::string pieceName(char letter) {
    std::string name = Chess::describePiece(letter);
    name[0] = lower(name[0]);
    return name;
}

// What playMove reads from a text.
struct MoveText {
    Chess::Position from;
    Chess::Position to;
    char promotion;  // the letter after "=", or 0
};

using chess_move_text::illegal;
using chess_move_text::malformed;

bool readSquare(char file, char rank, Chess::Position* square) {
    const int column = chess_move_text::fileOf(file);
    if (column < 0 || rank < '1' || rank > '8') return false;
    *square = Chess::Position{rank - '1', column};
    return true;
}

// `text` read as the engine's text; the messages quote `quoted`, the text as it was given (the
// same move in UCI, say).
MoveText readMoveText(const std::string& quoted, const std::string& text) {
    const bool logForm = text.size() == 7 && text.compare(5, 2, "  ") == 0;
    if (text.size() != 5 && text.size() != 7)
        malformed(quoted,
                  "expected origin, separator and destination, with \"=\" and a piece letter "
                  "for a promotion, as in \"E2-E4\" or \"E7-E8=Q\"");
    MoveText move{};
    if (!readSquare(text[0], text[1], &move.from))
        malformed(quoted, chess_text::quote(text.substr(0, 2)) +
                              " is not a square (files A to H, ranks 1 to 8) for the origin");
    if (!readSquare(text[3], text[4], &move.to))
        malformed(quoted, chess_text::quote(text.substr(3, 2)) +
                              " is not a square (files A to H, ranks 1 to 8) for the destination");
    if (text.size() == 7 && !logForm) {
        if (text[5] != '=') malformed(quoted, "a promotion is written \"=\" and a piece letter");
        if (chess_move_text::promotionKind(text[6]) == mg::KINDS)
            malformed(quoted, chess_text::quoteChar(text[6]) +
                                  " is not a piece a pawn can become (Q, R, B or N)");
        move.promotion = text[6];
    }
    return move;
}

// The plain forms of the engine's text, "E2-E4", "E7-E8=Q" and the log's "E2-E4  ", read in one
// pass: what readsAsEngineText and readMoveText make of them. False leaves the text to those two
// (another notation, a fault to explain, or the SAN that shares this form).
bool readPlainText(std::string_view text, MoveText* move) {
    const std::size_t size = text.size();
    if ((size != 5 && size != 7) || !readSquare(text[0], text[1], &move->from) ||
        !readSquare(text[3], text[4], &move->to))
        return false;
    move->promotion = 0;
    if (size == 5) return !chess_move_text::sharesBishopSan(text);
    if (text[5] == ' ' && text[6] == ' ') return true;
    if (text[5] != '=' || chess_move_text::promotionKind(text[6]) == mg::KINDS) return false;
    move->promotion = text[6];
    return true;
}

// Per square: its Position, and its name where a move text puts the origin ("E2-") and the
// destination ("E4"), so that a move's record is copied and merged rather than worked out.
struct alignas(32) SquareRecord {  // 32 bytes: a square's record is found with one shift
    Chess::Position position;
    char asFrom[8];
    char asTo[8];
};
struct SquareRecords {
    SquareRecord of[64];
};
constexpr SquareRecords makeSquareRecords() {
    SquareRecords records{};
    for (int square = 0; square < 64; ++square) {
        SquareRecord& r = records.of[square];
        r.position = Chess::Position{mg::rowOf(square), mg::columnOf(square)};
        r.asFrom[0] = r.asTo[3] = static_cast<char>('A' + mg::columnOf(square));
        r.asFrom[1] = r.asTo[4] = static_cast<char>('1' + mg::rowOf(square));
        r.asFrom[2] = '-';
    }
    return records;
}
constexpr SquareRecords kSquareRecords = makeSquareRecords();

// The record of a move as legalMoves gives it, written in place: a plain move first, then the
// part that a special move adds.
// The text of a plain move between the two squares, its eight bytes in one word.
inline std::uint64_t plainText(int from, int to) {
    std::uint64_t text = 0;
    std::uint64_t second = 0;
    std::memcpy(&text, kSquareRecords.of[from].asFrom, sizeof text);
    std::memcpy(&second, kSquareRecords.of[to].asTo, sizeof second);
    return text | second;
}
inline void writeMove(Game::Move* move, int from, int to) {
    move->from = kSquareRecords.of[from].position;
    move->to = kSquareRecords.of[to].position;
    const std::uint64_t text = plainText(from, to);
    std::memcpy(move->text, &text, sizeof text);
    // The three records are not applied: all zero, padding included, in one go.
    constexpr std::size_t kRecords = offsetof(Game::Move, enPassant);
    std::memset(reinterpret_cast<char*>(move) + kRecords, 0, sizeof(Game::Move) - kRecords);
}

// The records of a move of `type`; for a castling, `path` names its rook's squares.
void addSpecial(Game::Move* move, mg::MoveType type, int promotion, int side,
                const mg::CastlingPath* path = nullptr) {
    switch (type) {
        case mg::EN_PASSANT:
            // The pawn taken stands beside the origin, on the destination's file.
            move->enPassant =
                Chess::EnPassant{true, Chess::Position{move->from.row, move->to.column}};
            break;
        case mg::CASTLING:
            move->castling = Chess::Castling{
                true, Chess::Position{mg::rowOf(path->rook), mg::columnOf(path->rook)},
                Chess::Position{mg::rowOf(path->rookTo), mg::columnOf(path->rookTo)}};
            break;
        case mg::PROMOTION: {
            const char letter = kPromotionLetters[promotion];
            const char piece = side == Chess::WHITE ? letter : lower(letter);
            move->text[5] = '=';
            move->text[6] = piece;
            move->promotion = Chess::Promotion{true, side == Chess::WHITE ? 'P' : 'p', piece};
            break;
        }
        default:
            break;
    }
}

constexpr mg::Bitboard kLastRanks = 0xFF000000000000FFULL;
constexpr int kPromotionKinds[4] = {mg::QUEEN, mg::ROOK, mg::BISHOP, mg::KNIGHT};

constexpr mg::Bitboard kSeventhRanks = 0x00FF00000000FF00ULL;

// The number of moves of a list, the sizes of the pieces' target sets; order[] gets the squares
// of the pieces in turn, and first[] the index of each one's first move.
template <bool kPopcnt>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline int
countTargets(const mg::Bitboard* targets, mg::Bitboard pieces, std::uint8_t* order,
             std::int16_t* first, int* pieceCount) {
    int count = 0;
    int k = 0;
    for (; pieces; pieces &= pieces - 1, ++k) {
        const int square = mg::lsb(pieces);
        order[k] = static_cast<std::uint8_t>(square);
        first[k] = static_cast<std::int16_t>(count);
#if defined(__GNUC__)
        if (kPopcnt) {
            count += __builtin_popcountll(targets[square]);
            continue;
        }
#endif
        count += mg::popcount(targets[square]);
    }
    *pieceCount = k;
    return count;
}

// x86-64's baseline has no popcount instruction, and the compiler's builtin is then slower
// than mg::popcount; nearly every such processor of the last fifteen years has one, so the
// count is made both ways and the processor picks, once.
#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("popcnt")]] int countTargetsPopcnt(const mg::Bitboard* targets, mg::Bitboard pieces,
                                                 std::uint8_t* order, std::int16_t* first,
                                                 int* pieceCount) {
    return countTargets<true>(targets, pieces, order, first, pieceCount);
}
// Asked at start-up; a list made before that (from another static initialiser) takes the
// portable way.
bool cpuHasPopcnt() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt");
}
const bool kHasPopcnt = cpuHasPopcnt();
#endif

int countMoves(const mg::Bitboard* targets, mg::Bitboard pieces, std::uint8_t* order,
               std::int16_t* first, int* pieceCount) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (kHasPopcnt) return countTargetsPopcnt(targets, pieces, order, first, pieceCount);
#endif
    return countTargets<false>(targets, pieces, order, first, pieceCount);
}

// The list keeps a castling as the king onto its own rook; the record names the king's
// destination. Apart, as castling is rare among the moves read.
#if defined(__GNUC__)
[[gnu::noinline, gnu::cold]]
#endif
void castlingRecord(Game::Move* move, const mg::CastlingRules& rules, int side, int from, int to) {
    const mg::CastlingPath& path = mg::castlingPathOfRook(rules, side, to);
    writeMove(move, from, path.kingTo);
    addSpecial(move, mg::CASTLING, mg::KINDS, side, &path);
}

}  // namespace

// ---- Move lists ----

Game::Move Game::MoveList::record(int from, int to, int promotion) const {
    Move move;
    writeMove(&move, from, to);
    if (pawns & mg::bit(from)) {
        if (mg::bit(to) & kLastRanks)
            addSpecial(&move, mg::PROMOTION, kPromotionKinds[promotion], side);
        else if (to == enPassant)
            addSpecial(&move, mg::EN_PASSANT, mg::KINDS, side);
    } else if ((kings & mg::bit(from)) && (pieces & mg::bit(to))) {
        castlingRecord(&move, *rules, side, from, to);
    }
    return move;
}

// The squares of the move at `index`, and for a promotion which of the four it is.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
Game::MoveList::locate(int index, int* from, int* to, int* promotion) const {
    // The last piece whose first move is not past the index has the move (one without moves
    // shares its first index with the piece after it).
    unsigned low = 0;
    unsigned high = static_cast<unsigned>(pieceCount);
    while (high - low > 1) {
        const unsigned middle = (low + high) / 2;
        if (first[middle] <= index)
            low = middle;
        else
            high = middle;
    }
    *from = order[low];
    int rest = index - first[low];
    mg::Bitboard targetsLeft = targets[*from];
    if (pawns & mg::bit(*from)) {
        // A pawn reaching the last rank makes four moves there.
        for (;; targetsLeft &= targetsLeft - 1) {
            const int square = mg::lsb(targetsLeft);
            const int onSquare = (mg::bit(square) & kLastRanks) ? 4 : 1;
            if (rest < onSquare) {
                *to = square;
                *promotion = rest;
                return;
            }
            rest -= onSquare;
        }
    }
    for (; rest > 0; --rest)
        targetsLeft &= targetsLeft - 1;
    *to = mg::lsb(targetsLeft);
    *promotion = 0;
}

Game::Move Game::MoveList::operator[](int index) const {
    int from, to, promotion;
    locate(index, &from, &to, &promotion);
    return record(from, to, promotion);
}

Game::MoveCode Game::MoveList::code(int index) const {
    int from, to, promotion;
    locate(index, &from, &to, &promotion);
    const MoveCode move = codeOf(from, to);
    return MoveCode{static_cast<std::uint16_t>(move.bits | promotion << 14)};
}

Game::MoveList::Codes Game::MoveList::codes() const {
    Codes out;
    MoveCode* next = out.moves;
    const mg::Bitboard special = pawns | kings;
    for (mg::Bitboard left = pieces; left; left &= left - 1) {
        const int from = mg::lsb(left);
        mg::Bitboard to = targets[from];
        if (!(special & mg::bit(from))) {
            for (; to; to &= to - 1)
                (next++)->bits = static_cast<std::uint16_t>(from | mg::lsb(to) << 6);
            continue;
        }
        for (; to; to &= to - 1) {
            const MoveCode move = specialCodeOf(from, mg::lsb(to));
            *next++ = move;
            if (move.kind() != MoveCode::PROMOTION) continue;
            for (unsigned piece = 1; piece < 4; ++piece)
                (next++)->bits = static_cast<std::uint16_t>(move.bits | piece << 14);
        }
    }
    out.count = static_cast<int>(next - out.moves);
    return out;
}

Game::MoveCode Game::MoveList::specialCodeOf(int from, int to) const {
    unsigned kind = MoveCode::PLAIN;
    if (pawns & mg::bit(from)) {
        if (mg::bit(to) & kLastRanks)
            kind = MoveCode::PROMOTION;
        else if (to == enPassant)
            kind = MoveCode::EN_PASSANT;
    } else if (pieces & mg::bit(to)) {
        // The king onto its own rook: the code names the king's destination, as the record.
        to = mg::castlingPathOfRook(*rules, side, to).kingTo;
        kind = MoveCode::CASTLING;
    }
    return MoveCode{static_cast<std::uint16_t>(from | to << 6 | kind << 12)};
}

Game::Move Game::MoveList::record(MoveCode move) const {
    switch (move.kind()) {
        case MoveCode::PROMOTION:
            return record(move.fromSquare(), move.toSquare(), move.bits >> 14);
        case MoveCode::CASTLING: {
            const mg::CastlingPath* paths = rules->path[side];
            const int wing =
                paths[mg::KING_WING].kingTo == move.toSquare() ? mg::KING_WING : mg::QUEEN_WING;
            return record(move.fromSquare(), paths[wing].rook, 0);
        }
        default:
            return record(move.fromSquare(), move.toSquare(), 0);
    }
}

Game::Move Game::MoveList::at(int index) const {
    if (index < 0 || index >= count)
        throw std::out_of_range("move list index " + std::to_string(index) + " is not below " +
                                std::to_string(count));
    return (*this)[index];
}

Game::MoveList::Iterator::Iterator(const MoveList* of, int at) : list(of), index(at) {
    if (index < list->count) {
        origins = list->pieces;
        nextOrigin();
    }
}

// From the piece at the front of `origins` on, the first with a move; the list's count says
// there is one.
void Game::MoveList::Iterator::nextOrigin() {
    while (!(remaining = list->targets[mg::lsb(origins)]))
        origins &= origins - 1;
    current = list->record(mg::lsb(origins), mg::lsb(remaining), 0);
}

void Game::MoveList::Iterator::advance() {
    const int from = mg::lsb(origins);
    // A pawn's move to the last rank is four promotions, one after the other.
    if ((list->pawns & mg::bit(from)) && (mg::bit(mg::lsb(remaining)) & kLastRanks) &&
        promotion < 3) {
        current = list->record(from, mg::lsb(remaining), ++promotion);
        return;
    }
    promotion = 0;
    remaining &= remaining - 1;
    if (remaining) {
        // A pawn or a king: another piece's next move was written by operator++.
        current = list->record(from, mg::lsb(remaining), 0);
    } else {
        origins &= origins - 1;
        nextOrigin();
    }
}

// ---- Game: the state kept beside the letters ----

void Game::settleState() {
    state.settle(currentTurn, rights(), enPassantSquare);
    assert(stateInStep());
}

bool Game::stateInStep() const {
    return state.agrees(board, currentTurn, rights(), enPassantSquare);
}

// ---- Game: legal play ----

Game::Move Game::gameMove(const chess_movegen::Board& before, const chess_movegen::Move& move) {
    Move out;
    const int side = before.side;
    if (move.type == mg::CASTLING) {
        // The game's records write castling as the king's own move, e1g1.
        const mg::CastlingPath& path = mg::castlingPathOfRook(*before.rules, side, move.to);
        writeMove(&out, move.from, path.kingTo);
        addSpecial(&out, mg::CASTLING, mg::KINDS, side, &path);
        return out;
    }
    writeMove(&out, move.from, move.to);
    addSpecial(&out, static_cast<mg::MoveType>(move.type), move.promotion, side);
    return out;
}

Game::MoveList Game::legalMoves() const {
    MoveList list;
    const mg::Board& b = state.board();
    const int us = b.side;
    // The moves are found into the list itself: targets for every square of the side to move.
    mg::legalTargetsByOrigin(b, mg::legality(b), list.targets);
    list.pieces = b.colour[us];
    list.pawns = b.pieces[us][mg::PAWN];
    list.kings = b.pieces[us][mg::KING];
    list.side = us;
    list.enPassant = b.enPassant;
    list.rules = b.rules;
    int count = countMoves(list.targets, list.pieces, list.order, list.first, &list.pieceCount);
    // Each destination on the last rank is four promotions, which moves the first index of every
    // piece after the pawn on; only a pawn one step away has one.
    mg::Bitboard promoting = 0;
    for (mg::Bitboard p = list.pawns & kSeventhRanks; p; p &= p - 1)
        promoting |= list.targets[mg::lsb(p)] & kLastRanks;
    if (promoting) {
        count = 0;
        for (int k = 0; k < list.pieceCount; ++k) {
            const int square = list.order[k];
            const mg::Bitboard to = list.targets[square];
            list.first[k] = static_cast<std::int16_t>(count);
            count += mg::popcount(to) +
                     ((list.pawns & mg::bit(square)) ? 3 * mg::popcount(to & kLastRanks) : 0);
        }
    }
    list.count = count;
    return list;
}

inline std::uint8_t Game::deferredLog() const {
    if (pendingLog.rows != 0) return 0;
    if (getCurrentTurn() == WHITE) return kLogged | kLoggedOpened;
    // Black completes the last row, or opens one on an empty log; over a black text already
    // there it is logged at once, which keeps the replaced text.
    if (unlogged.get() != 0) return played.back().mover() == WHITE ? kLogged : 0;
    if (rowCount() == 0) return kLogged | kLoggedOpened;
    return moves->back().blackMove.empty() ? kLogged : 0;
}

namespace {

// Whether the move's text is the one legalMoves writes for its squares and promotion.
bool hasOwnText(const Game::Move& move) {
    using chess_geometry::onBoard;
    if (!onBoard(move.from.row, move.from.column) || !onBoard(move.to.row, move.to.column))
        return false;
    const std::uint64_t text = plainText(mg::squareOf(move.from.row, move.from.column),
                                         mg::squareOf(move.to.row, move.to.column));
    char own[sizeof move.text];
    std::memcpy(own, &text, sizeof own);
    if (move.promotion.applied) {
        own[5] = '=';
        own[6] = move.promotion.after;
    }
    return std::memcmp(own, move.text, sizeof own) == 0;
}

}  // namespace

void Game::playLegalMove(const Move& move) {
    // A move with its own text has its row written when the log is read; memory runs out, if
    // at all, before anything changes.
    const std::uint8_t deferred = deferredLog();
    if (deferred != 0 && hasOwnText(move)) {
        carryOut(move.from, move.to, &move.enPassant, &move.castling, &move.promotion, deferred);
        return;
    }
    if (unlogged.get() != 0) logUnlogged();
    // The log's own form, two spaces after a plain move, made at once.
    char logForm[7];
    toLogForm(move.text, logForm);
    logText(logForm, sizeof logForm);
    try {
        movePiece(move.from, move.to, &move.enPassant, &move.castling, &move.promotion);
    } catch (...) {
        deleteLastMove();
        throw;
    }
}

void Game::playFound(const mg::Move& found) {
    const std::uint8_t deferred = deferredLog();
    if (deferred == 0 || (found.type != mg::NORMAL && found.type != mg::DOUBLE_STEP)) {
        const Move move = gameMove(state.board(), found);
        if (deferred == 0) return playLegalMove(move);
        return carryOut(move.from, move.to, &move.enPassant, &move.castling, &move.promotion,
                        deferred);
    }
    // Most moves: no record applies, and the record of the move is not needed.
    static constexpr EnPassant kNone{};
    static constexpr Castling kNoCastling{};
    static constexpr Promotion kNoPromotion{};
    carryOut(kSquareRecords.of[found.from].position, kSquareRecords.of[found.to].position, &kNone,
             &kNoCastling, &kNoPromotion, deferred);
}

void Game::playMove(std::string_view given) {
    // SAN and UCI are read into the legal move they name, played here by its own text. A SAN
    // that names one legal move is played at once; readMove reads the rest, and says why.
    MoveText wanted;
    if (!readPlainText(given, &wanted)) {
        mg::Move named;
        if (chess_move_text::formOf(given) == chess_move_text::Form::SAN &&
            chess_san::resolve(state.board(), given, &named) == chess_san::Outcome::NONE)
            return playFound(named);
        const std::string text(given);
        if (!readsAsEngineText(text)) {
            playLegalMove(readMove(text));
            return;
        }
        wanted = readMoveText(text, text);
    }
    // The one move is tested against the position as kept; the list is built only to say why
    // a move is refused.
    mg::Move found{};
    if (mg::findLegal(state.board(), mg::squareOf(wanted.from.row, wanted.from.column),
                      mg::squareOf(wanted.to.row, wanted.to.column),
                      wanted.promotion != 0 ? mg::kindOfLetter(wanted.promotion) : mg::KINDS,
                      &found))
        return playFound(found);
    refuseMove(std::string(given), wanted.from, wanted.to, wanted.promotion);
}

void Game::refuseEngineText(const std::string& quoted, const std::string& engineText) const {
    const MoveText wanted = readMoveText(quoted, engineText);
    refuseMove(quoted, wanted.from, wanted.to, wanted.promotion);
}

void Game::refuseMove(const std::string& text, Position fromSquare, Position toSquare,
                      char promotion) const {
    const MoveText wanted{fromSquare, toSquare, promotion};
    const int origin = mg::squareOf(wanted.from.row, wanted.from.column);
    const int destination = mg::squareOf(wanted.to.row, wanted.to.column);
    const int turn = getCurrentTurn();
    const MoveList legal = legalMoves();
    bool fromTo = false;
    for (const Move& move : legal)
        fromTo = fromTo || (move.from == wanted.from && move.to == wanted.to);

    // Not a legal move: say why, as precisely as the position allows.
    const char piece = getPieceAtPosition(wanted.from);
    const std::string from = chess_names::square(wanted.from);
    const std::string to = chess_names::square(wanted.to);
    if (fromTo)
        illegal(text, wanted.promotion != 0
                          ? "only a pawn that reaches the last rank is promoted"
                          : "a pawn that reaches the last rank must be promoted: add \"=Q\", "
                            "\"=R\", \"=B\" or \"=N\"");
    if (legal.empty()) illegal(text, std::string(chess_names::colour(turn)) + " has no legal move");
    if (!mg::isPieceLetter(piece)) illegal(text, "there is no piece on " + from);
    if (getPieceColor(piece) != turn)
        illegal(text, "the " + pieceName(piece) + " on " + from + " is not " +
                          chess_names::colour(turn) + "'s, and " + chess_names::colour(turn) +
                          " is to move");

    const mg::Board& b = state.board();
    const int ownKing = b.pieces[turn][mg::KING] ? mg::msb(b.pieces[turn][mg::KING]) : -1;
    if (origin == ownKing) {
        // A castling named by the king's destination or by its own rook's square.
        for (const mg::CastlingPath& path : b.rules->path[turn]) {
            if (origin != path.king || (destination != path.kingTo && destination != path.rook))
                continue;
            const bool kingSide = &path == &b.rules->path[turn][mg::KING_WING];
            const char rook = turn == WHITE ? 'R' : 'r';
            const Position rookSquare{mg::rowOf(path.rook), mg::columnOf(path.rook)};
            if (!castlingAllowed(kingSide ? KING_SIDE : QUEEN_SIDE, turn))
                illegal(text, std::string(chess_names::colour(turn)) + " may no longer castle " +
                                  (kingSide ? "king" : "queen") + " side");
            if (getPieceAtPosition(rookSquare) != rook)
                illegal(text, "castling needs the " + pieceName(rook) + " on " +
                                  chess_names::square(rookSquare));
            if (b.occupied & path.empty)
                illegal(text, "castling needs the squares between the king and the rook empty");
            if (b.inCheck()) illegal(text, "the king may not castle out of check");
            illegal(text, "the king may not castle through or into check");
        }
        if ((std::abs(wanted.from.row - wanted.to.row) <= 1 &&
             std::abs(wanted.from.column - wanted.to.column) <= 1) &&
            origin != destination && !(b.colour[turn] & mg::bit(destination)))
            illegal(text, "the " + std::string(chess_names::colour(turn)) +
                              " king would be in check on " + to);
    } else {
        // Without the mover's king every move that the pieces can make counts as legal, so a
        // move found there fails only because it leaves the king in check.
        char withoutKing[8][8];
        std::memcpy(withoutKing, board, sizeof withoutKing);
        const char king = turn == WHITE ? 'K' : 'k';
        for (auto& row : withoutKing)
            for (char& square : row)
                if (square == king) square = ' ';
        mg::Board lifted;
        lifted.load(withoutKing, turn, 0, enPassantSquare);
        mg::Move pseudo[mg::MAX_MOVES];
        const int count = mg::generate(lifted, pseudo);
        for (int i = 0; i < count; ++i)
            if (pseudo[i].from == origin && pseudo[i].to == destination)
                illegal(text, "it would leave the " + std::string(chess_names::colour(turn)) +
                                  " king in check");
    }
    illegal(text, "a " + pieceName(piece) + " on " + from + " cannot move to " + to);
}

bool Game::inCheck() const {
    return state.board().inCheck();
}

Game::Status Game::status() const {
    const mg::Board& b = state.board();
    if (!mg::anyLegalMove(b)) return b.inCheck() ? Status::CHECKMATE : Status::STALEMATE;

    // No pawn, rook or queen, and either at most one minor piece or bishops all on squares of
    // one colour: no sequence of moves can mate.
    const mg::Bitboard heavy = b.pieces[0][mg::PAWN] | b.pieces[1][mg::PAWN] |
                               b.pieces[0][mg::ROOK] | b.pieces[1][mg::ROOK] |
                               b.pieces[0][mg::QUEEN] | b.pieces[1][mg::QUEEN];
    if (!heavy) {
        const mg::Bitboard knights = b.pieces[0][mg::KNIGHT] | b.pieces[1][mg::KNIGHT];
        const mg::Bitboard bishops = b.pieces[0][mg::BISHOP] | b.pieces[1][mg::BISHOP];
        constexpr mg::Bitboard kDarkSquares = 0xAA55AA55AA55AA55ULL;
        const int minors = mg::popcount(knights | bishops);
        if (minors <= 1) return Status::INSUFFICIENT_MATERIAL;
        if (!knights && (!(bishops & kDarkSquares) || !(bishops & ~kDarkSquares)))
            return Status::INSUFFICIENT_MATERIAL;
    }

    if (halfmoveClock >= 150) return Status::SEVENTY_FIVE_MOVE_RULE;
    // Only the positions since the last capture or pawn move can recur.
    const int seen = state.timesSeen(static_cast<std::uint64_t>(halfmoveClock), 4);
    if (seen >= 4) return Status::FIVEFOLD_REPETITION;
    if (halfmoveClock >= 100) return Status::FIFTY_MOVE_RULE;
    return seen >= 2 ? Status::THREEFOLD_REPETITION : Status::IN_PLAY;
}

std::uint64_t Game::perft(int depth) const {
    if (depth > MAX_PERFT_DEPTH)
        throw std::invalid_argument("perft depth " + std::to_string(depth) +
                                    " is beyond the limit of " + std::to_string(MAX_PERFT_DEPTH));
    if (depth < 0)
        throw std::invalid_argument("perft depth " + std::to_string(depth) + " is negative");
    return mg::perft(state.board(), depth);
}
