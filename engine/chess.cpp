#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <utility>

#include "board_geometry.h"
#include "game.h"
#include "movegen.h"

namespace {

// The rounds of the log made ready when a game starts (see the constructor).

using chess_geometry::fold;
using chess_geometry::kKnight;
using chess_geometry::kRays;
using chess_geometry::onBoard;
using chess_geometry::squaresHolding;

// ---- Square sets ----
//
// The scans take the board's occupancy as a 64-bit set (bit row * 8 + column), once per call
// (once per verdict), and find the first piece on a line with one bit search instead of
// stepping square by square. Nothing of this outlives a call.

using Squares = std::uint64_t;

constexpr Squares bitOf(int square) {
    return Squares{1} << square;
}

// The lowest and the highest square of a set that is not empty.
inline int lowest(Squares set) {
    return chess_movegen::lsb(set);
}
inline int highest(Squares set) {
    return chess_movegen::msb(set);
}

// Per square: the squares of each ray in scan order (the square itself excluded), the knight
// squares and the king's neighbours, all on the board.
struct SquareTables {
    Squares ray[64][8];
    Squares knight[64];
    Squares near[64];
};

constexpr SquareTables makeSquareTables() {
    SquareTables tables{};
    for (int square = 0; square < 64; ++square) {
        const int row = square / 8;
        const int column = square % 8;
        for (int ray = 0; ray < 8; ++ray) {
            for (int r = row + kRays[ray].dRow, c = column + kRays[ray].dColumn; onBoard(r, c);
                 r += kRays[ray].dRow, c += kRays[ray].dColumn) {
                tables.ray[square][ray] |= bitOf(r * 8 + c);
            }
            const int r = row + kRays[ray].dRow;
            const int c = column + kRays[ray].dColumn;
            if (onBoard(r, c)) tables.near[square] |= bitOf(r * 8 + c);
        }
        for (const auto& jump : kKnight)
            if (onBoard(row + jump[0], column + jump[1]))
                tables.knight[square] |= bitOf((row + jump[0]) * 8 + column + jump[1]);
    }
    return tables;
}
constexpr SquareTables kSquareLines = makeSquareTables();

// Rays 0 (right), 2 (up), 4 (up-right) and 5 (up-left) run towards higher square numbers, so
// their first piece is the lowest bit; the other four run downwards.
constexpr bool kRayUpwards[8] = {true, false, true, false, true, true, false, false};

inline int firstOn(int ray, Squares pieces) {
    return kRayUpwards[ray] ? lowest(pieces) : highest(pieces);
}

// How a letter can take on a square of the tested colour: the attacks it makes, as bits, when
// its colour differs from the tested one (none otherwise). Queens and rooks take along the
// straight rays, queens and bishops along the diagonals, kings from a neighbouring square and
// knights by their jump. Pawns take towards the side they face: black pawns from the squares
// diagonally above a white square, white pawns from those diagonally below a black one. The
// same two bits serve the pawn's straight step onto a square, from directly above or below.
enum : unsigned char {
    STRAIGHT = 1,
    DIAGONAL_LINE = 2,
    KING = 4,
    PAWN_ABOVE = 8,
    PAWN_BELOW = 16,
    KNIGHT = 32,
};
constexpr unsigned kAnyAttacker =
    STRAIGHT | DIAGONAL_LINE | KING | PAWN_ABOVE | PAWN_BELOW | KNIGHT;

// Indexed by the tested colour: 0 (WHITE) for the letters that attack a white square, 1 (BLACK)
// for those that attack a black one, 2 for a colour that is neither, which every letter's
// colour differs from.
struct AttackClasses {
    unsigned char of[3][256];
};

constexpr AttackClasses makeAttackClasses() {
    AttackClasses classes{};
    for (int letterColor = 0; letterColor < 2; ++letterColor) {
        // Lower-case letters attack a white square, upper-case letters a black one.
        const int base = letterColor == Chess::BLACK ? 'a' : 'A';
        const unsigned char pawn = letterColor == Chess::BLACK ? PAWN_ABOVE : PAWN_BELOW;
        for (int tested : {letterColor == Chess::BLACK ? Chess::WHITE : Chess::BLACK, 2}) {
            classes.of[tested][base + ('Q' - 'A')] = STRAIGHT | DIAGONAL_LINE;
            classes.of[tested][base + ('R' - 'A')] = STRAIGHT;
            classes.of[tested][base + ('B' - 'A')] = DIAGONAL_LINE;
            classes.of[tested][base + ('K' - 'A')] = KING;
            classes.of[tested][base + ('P' - 'A')] = pawn;
            classes.of[tested][base + ('N' - 'A')] = KNIGHT;
        }
    }
    return classes;
}
constexpr AttackClasses kAttackClasses = makeAttackClasses();

inline const unsigned char* attackClasses(int tested) {
    return kAttackClasses.of[tested == Chess::WHITE ? 0 : tested == Chess::BLACK ? 1 : 2];
}

// The step from one square to the next along each ray, in square numbers.
constexpr int kRayStep[8] = {1, -1, 8, -8, 9, 7, -7, -9};

// The 64 letters of a board in square order.
inline const unsigned char* lettersOf(const char (&board)[8][8]) {
    return reinterpret_cast<const unsigned char*>(board);
}

// A board with its occupancy, for a run of scans on it. Only occupied squares are ever read.
class BoardView {
  public:
    // `pieces` holds the board's piece letters as sets (the game keeps them in step).
    BoardView(const char (&board)[8][8], const chess_movegen::Board& pieces)
        : letters_(lettersOf(board)), occupied_(~squaresHolding(letters_, ' ')) {
        namespace mg = chess_movegen;
        for (int colour = 0; colour < 2; ++colour) {
            const mg::Bitboard* p = pieces.pieces[colour];
            // The letters of `colour` attack squares of the other colour, and of neither.
            Sets& sets = sets_[colour ^ 1];
            sets.straight = p[mg::ROOK] | p[mg::QUEEN] | p[mg::KING];
            sets.diagonal = p[mg::BISHOP] | p[mg::QUEEN] | p[mg::KING] | p[mg::PAWN];
            sets.knights = p[mg::KNIGHT];
        }
        sets_[2] = Sets{sets_[0].straight | sets_[1].straight,
                        sets_[0].diagonal | sets_[1].diagonal, sets_[0].knights | sets_[1].knights};
    }

    unsigned char at(int square) const { return letters_[square]; }
    Squares occupied() const { return occupied_; }
    // For the classes of a tested colour: every piece that could take along a straight or a
    // diagonal ray (at any distance: a superset), and the knights that take by their jump.
    Squares candidates(const unsigned char* classes, bool straight) const {
        const Sets& sets = setsOf(classes);
        return straight ? sets.straight : sets.diagonal;
    }
    Squares knights(const unsigned char* classes) const { return setsOf(classes).knights; }

  private:
    struct Sets {
        Squares straight;
        Squares diagonal;
        Squares knights;
    };
    const Sets& setsOf(const unsigned char* classes) const {
        return sets_[(classes - kAttackClasses.of[0]) / 256];
    }
    const unsigned char* letters_;
    Squares occupied_;
    Sets sets_[3];  // by tested colour: WHITE, BLACK, neither
};

// The board as a hypothetical move shows it (getPiece_considerMove): its origin empty, its
// destination holding its letter, the origin winning when both are one square. A square of
// the move that lies off the board changes nothing; its number is only formed once it is known
// to be on the board, since far-off rows and columns would overflow it.
class MoveView {
  public:
    MoveView(const char (&board)[8][8], const Chess::IntendedMove* move)
        : letters_(lettersOf(board)), occupied_(~squaresHolding(letters_, ' ')) {
        if (move == nullptr) return;
        const bool fromOn = onBoard(move->from.row, move->from.column);
        const int from = fromOn ? move->from.row * 8 + move->from.column : -1;
        if (fromOn) occupied_ &= ~bitOf(from);
        if (!onBoard(move->to.row, move->to.column)) return;
        const int to = move->to.row * 8 + move->to.column;
        if (to == from) return;
        changed_ = to;
        letter_ = static_cast<unsigned char>(move->piece);
        occupied_ = letter_ == ' ' ? occupied_ & ~bitOf(to) : occupied_ | bitOf(to);
    }

    unsigned char at(int square) const { return square == changed_ ? letter_ : letters_[square]; }
    Squares occupied() const { return occupied_; }

  private:
    const unsigned char* letters_;
    Squares occupied_;
    int changed_ = -1;
    unsigned char letter_ = ' ';
};

// The attack classes by which the first of `pieces` (not empty) on ray `Ray` out of `square`
// takes on it, with that piece's square in `first`.
template <int Ray, typename View>
inline unsigned firstAttack(const View& view, int square, Squares pieces,
                            const unsigned char* classes, int* first) {
    *first = firstOn(Ray, pieces);
    constexpr unsigned line = Ray < 4 ? STRAIGHT : DIAGONAL_LINE;
    constexpr unsigned next = line | KING | (Ray < 4 ? 0 : Ray < 6 ? PAWN_ABOVE : PAWN_BELOW);
    return classes[view.at(*first)] & (*first == square + kRayStep[Ray] ? next : line);
}

// The attack classes by which the first piece on ray `Ray` out of `square` takes on it (none
// when the ray is empty), with that piece's square in `first`. `occupied` is a subset of the
// view's pieces: a square left out reads as empty.
template <int Ray, typename View>
inline unsigned rayAttack(const View& view, int square, Squares occupied,
                          const unsigned char* classes, int* first) {
    const Squares pieces = kSquareLines.ray[square][Ray] & occupied;
    if (pieces == 0) return 0;
    return firstAttack<Ray>(view, square, pieces, classes, first);
}

// On the board as it is, the pieces that could attack along a ray are known as sets, so a ray
// is looked at only when it holds one: a test that is nearly always false, which a branch
// predictor guesses well, where whether a ray is empty is close to a coin toss.
template <int Ray>
inline unsigned rayAttack(const BoardView& view, int square, Squares occupied,
                          const unsigned char* classes, int* first) {
    const Squares pieces = kSquareLines.ray[square][Ray] & occupied;
    if ((pieces & view.candidates(classes, Ray < 4)) == 0) return 0;
    return firstAttack<Ray>(view, square, pieces, classes, first);
}

template <typename View, std::size_t... Rays>
inline bool anyRayAttack(std::index_sequence<Rays...>, const View& view, int square,
                         Squares occupied, const unsigned char* classes, unsigned kinds) {
    int first = 0;
    return (((rayAttack<Rays>(view, square, occupied, classes, &first) & kinds) != 0) || ...);
}

template <typename View>
inline bool knightAttack(const View& view, int square, Squares occupied,
                         const unsigned char* classes) {
    for (Squares knights = kSquareLines.knight[square] & occupied; knights != 0;
         knights &= knights - 1)
        if (classes[view.at(lowest(knights))] & KNIGHT) return true;
    return false;
}
// On the board as it is the knights are known as sets: one test, no loop.
inline bool knightAttack(const BoardView& view, int square, Squares occupied,
                         const unsigned char* classes) {
    return (kSquareLines.knight[square] & occupied & view.knights(classes)) != 0;
}

// Whether a piece whose colour differs from `tested` attacks `square`, among the pieces in
// `occupied` and of the classes in `kinds`: the attack scan's `underAttack`, searched in any
// order.
template <typename View>
inline bool attackedFrom(const View& view, int square, const unsigned char* classes,
                         Squares occupied, unsigned kinds = kAnyAttacker) {
    if ((kinds & KNIGHT) && knightAttack(view, square, occupied, classes)) return true;
    return anyRayAttack(std::make_index_sequence<8>(), view, square, occupied, classes, kinds);
}

// The attack scan's record, filled by `record(square, dir, letter)` in scan order: the first
// piece of each ray that attacks along it, then the first knight in table order. Stops as soon
// as `record` returns false.
template <int Ray, typename View, typename Record>
inline bool recordRay(const View& view, int square, const unsigned char* classes, Record& record) {
    int first = 0;
    if (rayAttack<Ray>(view, square, view.occupied(), classes, &first) == 0) return true;
    return record(first, kRays[Ray].dir, Ray);
}

template <typename View, typename Record, std::size_t... Rays>
inline void recordAttackers(std::index_sequence<Rays...>, const View& view, int square,
                            const unsigned char* classes, Record record) {
    if (!(recordRay<Rays>(view, square, classes, record) && ...)) return;
    // Most squares have no knight attacker at all; only when there is one does the table order
    // matter, to pick the knight recorded.
    const Squares occupied = view.occupied();
    if (!knightAttack(view, square, occupied, classes)) return;
    const int row = square / 8;
    const int column = square % 8;
    for (const auto& jump : kKnight) {
        const int r = row + jump[0];
        const int c = column + jump[1];
        if (!onBoard(r, c) || (occupied & bitOf(r * 8 + c)) == 0 ||
            (classes[view.at(r * 8 + c)] & KNIGHT) == 0)
            continue;
        record(r * 8 + c, Chess::L_SHAPE, 8);
        return;
    }
}

// What the verdict needs of the attack scan's record on a square: how many attackers (counting
// stops at two) and the first one in scan order.
struct FirstAttacker {
    int count;
    int square;
    int ray;  // 8 for a knight
};

template <typename View>
inline FirstAttacker firstAttackers(const View& view, int square, const unsigned char* classes) {
    FirstAttacker found{0, 0, 0};
    recordAttackers(std::make_index_sequence<8>(), view, square, classes,
                    [&found](int at, Chess::Direction, int ray) {
                        if (found.count++ == 0) found = FirstAttacker{1, at, ray};
                        return found.count < 2;
                    });
    return found;
}

// Whether a piece whose colour differs from `color` can step onto the empty `square`: the
// reachability scan's answer. Kings never count; pawns only by their one-square step (a white
// pawn from below when black pieces are excluded, a black pawn from above otherwise).
template <typename View>
inline bool reachableFrom(const View& view, int square, const unsigned char* classes) {
    const Squares occupied = view.occupied();
    if (knightAttack(view, square, occupied, classes)) return true;
    if (square >= 8 && (occupied & bitOf(square - 8)) &&
        (classes[view.at(square - 8)] & PAWN_BELOW))
        return true;
    if (square < 56 && (occupied & bitOf(square + 8)) &&
        (classes[view.at(square + 8)] & PAWN_ABOVE))
        return true;
    return anyRayAttack(std::make_index_sequence<8>(), view, square, occupied, classes,
                        STRAIGHT | DIAGONAL_LINE);
}

constexpr const char* kHorizontalSameColumn =
    "Error. Movement is horizontal but column is the same";
constexpr const char* kVerticalSameRow = "Error. Movement is vertical but row is the same";
constexpr const char* kDiagonalNotAllowed = "Error. Diagonal move not allowed";
constexpr const char* kInvalidPiece = "!!!!Should not reach here. Invalid piece";

// One write per message, the line end included, without allocating.
void printLine(const char* text) {
    char line[80];  // the longest message has 52 characters
    const std::size_t length = std::min(std::strlen(text), sizeof line - 1);
    std::memcpy(line, text, length);
    line[length] = '\n';
    std::cout.write(line, static_cast<std::streamsize>(length + 1));
}

// |a - b|, capped at 8: no walk has more than six squares on the board, and the cap keeps
// far-off ends from overflowing.
inline int distance(int a, int b) {
    const long long d = static_cast<long long>(a) - b;
    const long long magnitude = d < 0 ? -d : d;
    return magnitude > 8 ? 8 : static_cast<int>(magnitude);
}

// The squares strictly between `from` and `to` along `direction`, visited in walk order by
// `visit(row, column, walkIndex)`, where walkIndex names the sense (0 right, 1 left, 2 up,
// 3 down, 4 up-right, 5 up-left, 6 down-right, 7 down-left). Returns false when no walk is
// chosen. `printDiagonalError` tells whether the diagonal error is printed before it is thrown.
template <typename Visit>
bool walkBetween(Chess::Position from, Chess::Position to, int direction, bool printDiagonalError,
                 Visit visit) {
    int dRow = 0;
    int dColumn = 0;
    int steps = 0;
    int sense = 0;
    switch (direction) {
        case Chess::HORIZONTAL:
            if (from.column == to.column) {
                printLine(kHorizontalSameColumn);
                return false;
            }
            dColumn = from.column < to.column ? 1 : -1;
            sense = from.column < to.column ? 0 : 1;
            steps = distance(from.column, to.column);
            break;
        case Chess::VERTICAL:
            if (from.row == to.row) {
                printLine(kVerticalSameRow);
                throw kVerticalSameRow;
            }
            dRow = from.row < to.row ? 1 : -1;
            sense = from.row < to.row ? 2 : 3;
            steps = distance(from.row, to.row);
            break;
        case Chess::DIAGONAL:
            if (from.row == to.row || from.column == to.column) {
                if (printDiagonalError) printLine(kDiagonalNotAllowed);
                throw kDiagonalNotAllowed;
            }
            dRow = to.row > from.row ? 1 : -1;
            dColumn = to.column > from.column ? 1 : -1;
            sense = 4 + (dRow > 0 ? 0 : 2) + (dColumn > 0 ? 0 : 1);
            steps = distance(from.row, to.row);
            break;
        default:
            return false;
    }
    if (!onBoard(from.row, from.column)) steps = 0;
    int row = from.row;
    int column = from.column;
    for (int k = 1; k < steps; ++k) {
        row += dRow;
        column += dColumn;
        if (!onBoard(row, column)) break;  // the walk never comes back onto the board
        visit(row, column, sense);
    }
    return true;
}

}  // namespace

// ---- Chess ----

namespace {

constexpr char kStartLetters[8][8] = {
    {'R', 'N', 'B', 'Q', 'K', 'B', 'N', 'R'}, {'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P'},
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {'p', 'p', 'p', 'p', 'p', 'p', 'p', 'p'}, {'r', 'n', 'b', 'q', 'k', 'b', 'n', 'r'}};

}  // namespace

Chess::Chess() {
    std::memcpy(initialBoard, kStartLetters, sizeof kStartLetters);
}

int Chess::getPieceColor(char piece) {
    return (piece >= 'A' && piece <= 'Z') ? WHITE : BLACK;
}

bool Chess::isWhitePiece(char piece) {
    return getPieceColor(piece) == WHITE;
}

bool Chess::isBlackPiece(char piece) {
    return getPieceColor(piece) == BLACK;
}

std::string Chess::describePiece(char piece) {
    std::string text = isWhitePiece(piece) ? "White " : "Black ";
    switch (fold(piece)) {
        case 'K':
            return text + "king";
        case 'Q':
            return text + "queen";
        case 'R':
            return text + "rook";
        case 'B':
            return text + "bishop";
        case 'N':
            return text + "knight";
        case 'P':
            return text + "pawn";
        default:
            return text + "unknow piece";
    }
}

// ---- Game: state and board access ----

Game::Game()
    : board{},
      undo{},
      undoFrom(UndoFrom::RECORD),
      takenBack{},
      takenBackSpecial(kNoSpecial),
      takenBackFullmove(1),
      canUndo(false),
      castlingKingSideAllowed{true, true},
      castlingQueenSideAllowed{true, true},
      currentTurn(WHITE),
      finished(false),
      enPassantSquare(-1),
      halfmoveClock(0),
      fullmoveNumber(1) {
    // The standard start is settled once and copied: a new game reserves nothing, and its
    // history, log and captured lists grow as it is played.
    static const chess_movegen::PositionState start = [] {
        namespace mg = chess_movegen;
        mg::PositionState settled;
        settled.clearHistory();
        settled.load(kStartLetters);
        settled.settle(
            WHITE,
            mg::WHITE_KING_SIDE | mg::WHITE_QUEEN_SIDE | mg::BLACK_KING_SIDE | mg::BLACK_QUEEN_SIDE,
            -1);
        return settled;
    }();
    std::memcpy(board, initialBoard, sizeof board);
    state = start;
    assert(stateInStep());
}

Game::Game(Game&& other) : Game() {
    swapState(other);
}

Game& Game::operator=(Game&& other) {
    if (this == &other) return *this;
    // What this game held leaves with `fresh`, which becomes `other`'s new start.
    Game fresh;
    swapState(fresh);
    swapState(other);
    return *this;
}

void Game::swapState(Game& other) noexcept {
    using std::swap;
    // The log's allocator goes with its memory (it propagates on swap), so each game keeps
    // freeing into the pool it took from, and no pool is left shared.
    swap(moves, other.moves);
    const std::size_t unloggedHere = unlogged.get();
    unlogged.set(other.unlogged.get());
    other.unlogged.set(unloggedHere);
    swap(pendingLog, other.pendingLog);
    swap(movedLog, other.movedLog);
    swap(played, other.played);
    swap(specials, other.specials);
    swap(boardReplaced, other.boardReplaced);
    swap(replacedTexts, other.replacedTexts);
    swap(whiteCaptured, other.whiteCaptured);
    swap(blackCaptured, other.blackCaptured);
    swap(board, other.board);
    swap(undo, other.undo);
    swap(undoFrom, other.undoFrom);
    swap(takenBack, other.takenBack);
    swap(takenBackSpecial, other.takenBackSpecial);
    swap(takenBackFullmove, other.takenBackFullmove);
    swap(canUndo, other.canUndo);
    swap(castlingKingSideAllowed, other.castlingKingSideAllowed);
    swap(castlingQueenSideAllowed, other.castlingQueenSideAllowed);
    swap(currentTurn, other.currentTurn);
    swap(finished, other.finished);
    swap(enPassantSquare, other.enPassantSquare);
    swap(halfmoveClock, other.halfmoveClock);
    swap(fullmoveNumber, other.fullmoveNumber);
    swap(state, other.state);
    swap(startFen, other.startFen);
}

void Game::setBoard(const char (&newBoard)[8][8]) {
    // The log stays: the rows of moves not yet written are written from the history first.
    if (unlogged.get() != 0) logUnlogged();
    // The last move's record describes the board it was made on, not this one, and so do
    // the history's.
    getUndo();
    canUndo = false;
    boardReplaced = true;
    played.clear();
    specials.clear();
    replacedTexts.clear();
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            board[row][column] = newBoard[row][column];
    state.load(board);
    settleState();
}

Chess::Position Game::findKing(int color) const {
    // The last king in row-major order is the highest square number.
    const Squares kings = squaresHolding(lettersOf(board), color == WHITE ? 'K' : 'k');
    if (kings == 0) return Position{0, 0};
    const int square = highest(kings);
    return Position{square / 8, square % 8};
}

// ---- Game: checking ----

void Game::addAtacker(UnderAttack* result, int row, int column, Direction dir, char piece) const {
    Attacker& entry = result->attackers[result->numAttackers++];
    entry.pos = Position{row, column};
    entry.dir = dir;
    entry.piece = piece;
    result->underAttack = true;
}

Chess::UnderAttack Game::isUnderAttack(int row, int column, int color,
                                       const IntendedMove* move) const {
    UnderAttack result{};
    if (!onBoard(row, column)) return result;
    recordAttackers(std::make_index_sequence<8>(), MoveView(board, move), row * 8 + column,
                    attackClasses(color), [this, &result, move](int square, Direction dir, int) {
                        const char piece = getPiece_considerMove(square / 8, square % 8, move);
                        addAtacker(&result, square / 8, square % 8, dir, fold(piece));
                        return true;
                    });
    return result;
}

bool Game::isKingInCheck(int color, const IntendedMove* move) const {
    const Position king =
        (move != nullptr && fold(move->piece) == 'K') ? move->to : findKing(color);
    if (!onBoard(king.row, king.column)) return false;
    const MoveView view(board, move);
    return attackedFrom(view, king.row * 8 + king.column, attackClasses(color), view.occupied());
}

bool Game::playerKingInCheck(const IntendedMove* move) const {
    return isKingInCheck(getCurrentTurn(), move);
}

bool Game::wouldKingBeInCheck(char piece, Position from, Position to,
                              const EnPassant* /*enPassant*/) const {
    const IntendedMove move{piece, from, to};
    return playerKingInCheck(&move);
}

// A defender of `color` is a piece that attacks the square as seen from the other colour; a
// colour that is neither WHITE nor BLACK has no pieces.
bool Game::isPieceProtected(int row, int column, int color) const {
    if (!onBoard(row, column) || (color != WHITE && color != BLACK)) return false;
    const BoardView view(board, state.board());
    return attackedFrom(view, row * 8 + column, attackClasses(color == WHITE ? BLACK : WHITE),
                        view.occupied());
}

bool Game::isReachable(int row, int column, int color) const {
    if (!onBoard(row, column)) return false;
    return reachableFrom(BoardView(board, state.board()), row * 8 + column, attackClasses(color));
}

// ---- Game: path walks ----

bool Game::isPathFree(Position from, Position to, int direction) const {
    static constexpr const char* kBusy[8] = {
        "Horizontal path to the right is not clear!",
        "Horizontal path to the left is not clear!",
        "Vertical path up is not clear!",
        "Vertical path down is not clear!",
        "Diagonal path up-right is not clear!",
        "Diagonal path up-left is not clear!",
        "Diagonal path down-right is not clear!",
        "Diagonal path down-left is not clear!",
    };
    bool free = true;
    const bool walked =
        walkBetween(from, to, direction, false, [&](int row, int column, int sense) {
            if (isSquareOccupied(row, column)) {
                free = false;
                printLine(kBusy[sense]);
            }
        });
    return walked && free;
}

bool Game::canBeBlocked(Position from, Position to, int direction) const {
    bool blockable = false;
    walkBetween(from, to, direction, true, [&](int row, int column, int /*sense*/) {
        if (isReachable(row, column, getOpponentColor())) blockable = true;
    });
    return blockable;
}

// ---- Game: checkmate ----

bool Game::isCheckMate() {
    const int turn = getCurrentTurn();
    const int opponent = getOpponentColor();
    const BoardView view(board, state.board());
    const Squares occupied = view.occupied();
    // The letters that attack a square of the side to move, and those that attack one of the
    // opponent's: the pieces of the side to move.
    const unsigned char* againstTurn = attackClasses(turn);
    const unsigned char* againstOpponent = attackClasses(opponent);

    // The square findKing gives, and with it every king of the side to move.
    const Squares kings = squaresHolding(lettersOf(board), turn == WHITE ? 'K' : 'k');
    const int king = kings != 0 ? highest(kings) : 0;

    // Not in check.
    if (!attackedFrom(view, king, againstTurn, occupied)) return false;

    // A king step to a neighbour that is empty or holds an undefended enemy piece, where the
    // king would not be attacked. In the step's view the king's square reads as empty and the
    // neighbour is never read, so only the king's square leaves the occupancy. Whether one
    // neighbour or another is the escape makes no difference to the answer, so they are taken
    // in square order. A defender of the enemy piece also attacks its square in the step's
    // view, unless it stands on the king's own square, which only a board without that king
    // allows: only then is the defence looked at on its own.
    const Squares stepView = occupied & ~bitOf(king);
    const unsigned char onKingSquare = view.at(king);
    const bool enemyOnKingSquare = onKingSquare != ' ' && getPieceColor(onKingSquare) != turn;
    for (Squares steps = kSquareLines.near[king]; steps != 0; steps &= steps - 1) {
        const int to = lowest(steps);
        const unsigned char piece = view.at(to);
        if (piece != ' ') {
            if (getPieceColor(piece) == turn) continue;
            if (enemyOnKingSquare && attackedFrom(view, to, againstTurn, occupied)) continue;
        }
        if (!attackedFrom(view, to, againstTurn, stepView)) return false;
    }

    bool verdict = false;
    const FirstAttacker checkers = firstAttackers(view, king, againstTurn);
    if (checkers.count != 1) {
        verdict = true;
    } else {
        // The pieces of the side to move that attack the checker: when the king is the only
        // one, it may take only an undefended checker.
        const int checker = checkers.square;
        const bool otherCapturer =
            attackedFrom(view, checker, againstOpponent, occupied, kAnyAttacker & ~KING);
        const Squares kingCapturers = kSquareLines.near[checker] & kings;
        if (otherCapturer || kingCapturers != 0) {
            if (!otherCapturer && (kingCapturers & (kingCapturers - 1)) == 0)
                return attackedFrom(view, checker, againstTurn, occupied);
            return false;
        }
        switch (fold(static_cast<char>(view.at(checker)))) {
            case 'B':
            case 'Q':
            case 'R': {
                // The line from the king to the checker, which is its first piece: every
                // square between is empty and is the walk's square.
                Squares between = kSquareLines.ray[king][checkers.ray] &
                                  ~kSquareLines.ray[checker][checkers.ray] & ~bitOf(checker);
                for (; between != 0; between &= between - 1)
                    if (reachableFrom(view, lowest(between), againstOpponent)) break;
                verdict = between == 0;
                break;
            }
            case 'N':
            case 'P':
                verdict = true;
                break;
            default:
                throw kInvalidPiece;
        }
    }
    finished = verdict;
    return verdict;
}
