// The moves of a game and their records: movePiece, which carries a move out and keeps what
// takes it back; undoLastMove and takeBack; and the move log that front ends write with
// logMove.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "board_geometry.h"
#include "game.h"

namespace mg = chess_movegen;

using chess_geometry::fold;
using chess_geometry::onBoard;

// ---- Game: doing and undoing moves ----

namespace {

// Room for one more in a vector that is full. A new game holds none of its history or captured
// lists: the first room is `first` (64 moves; all 15 pieces a side can lose), then it grows
// four times over while small, so that a long game moves its history only a few times, and
// then doubles. Apart from movePiece's path, which it seldom takes.
template <typename T>
#if defined(__GNUC__)
[[gnu::noinline, gnu::cold]]
#endif
void makeRoom(std::vector<T>& full, std::size_t first) {
    const std::size_t size = full.size();
    full.reserve(size == 0 ? first : size < 1024 ? 4 * size : 2 * size);
}

// The castling right that a rook starting on this corner carries, if it is a corner.
struct Corner {
    int color;
    bool kingSide;
};
inline bool cornerOf(Chess::Position square, Corner* corner) {
    if ((square.row != 0 && square.row != 7) || (square.column != 0 && square.column != 7))
        return false;
    corner->color = square.row == 0 ? Chess::WHITE : Chess::BLACK;
    corner->kingSide = square.column == 7;
    return true;
}

// The squares a move text names as written, without testing them; false for a text too short
// to name two.
bool squaresOf(const std::string& text, Chess::Position* from, Chess::Position* to) {
    if (text.size() < 5) return false;
    *from = Chess::Position{text[1] - '1', text[0] - 'A'};
    *to = Chess::Position{text[4] - '1', text[3] - 'A'};
    return true;
}

// The log's text of the side that moved last: the side not to move.
const std::string& lastTextOf(const Game::MoveLog& moves, int turn) {
    static const std::string kNone;
    if (moves.empty()) return kNone;
    return turn == Chess::BLACK ? moves.back().whiteMove : moves.back().blackMove;
}

}  // namespace

namespace {

inline std::uint8_t squareNumber(Chess::Position square) {
    return static_cast<std::uint8_t>(square.row * 8 + square.column);
}
inline Chess::Position squareAt(std::uint8_t square) {
    return Chess::Position{square / 8, square % 8};
}

}  // namespace

void Game::movePiece(Position from, Position to, const EnPassant* enPassant,
                     const Castling* castling, const Promotion* promotion) {
    if (unlogged.get() != 0) logUnlogged();
    carryOut(from, to, enPassant, castling, promotion, 0);
}

// `deferred`: 0, or the log bits of a move whose row is left for logUnlogged.
void Game::carryOut(Position from, Position to, const EnPassant* enPassant,
                    const Castling* castling, const Promotion* promotion, std::uint8_t deferred) {
    const int turn = getCurrentTurn();
    const char moving = getPieceAtPosition(from);
    const char target = getPieceAtPosition(to);
    // In Chess960 the king may land on its rook's square, or stay where it stands: castling
    // takes nothing there.
    const bool chess960 = state.board().rules != &mg::kStandardCastling;
    const bool castles960 = chess960 && castling->applied;
    const bool takes = target != ' ' && !castles960;

    // Room for the history's record and for a captured piece is found before anything else
    // changes, so that running out of memory leaves the game as it was.
    if (played.size() == played.capacity()) makeRoom(played, 64);
    if (takes) {
        std::vector<char>& captured =
            getPieceColor(target) == WHITE ? whiteCaptured : blackCaptured;
        if (captured.size() == captured.capacity()) makeRoom(captured, 15);
        captured.push_back(target);
    } else if (enPassant->applied) {
        const char taken = getPieceAtPosition(enPassant->pawnCaptured);
        std::vector<char>& captured = getPieceColor(taken) == WHITE ? whiteCaptured : blackCaptured;
        if (captured.size() == captured.capacity()) makeRoom(captured, 15);
        captured.push_back(taken);
    }
    // The one record of the move: the undo record is read from it when asked for.
    played.emplace_back(Played::Unfilled{});
    Played& record = played.back();
    record.from = squareNumber(from);
    record.to = squareNumber(to);
    record.mover = static_cast<std::uint8_t>(turn);
    record.moving = moving;
    record.target = target;
    // Every right a move can change is saved, so that taking it back restores them all.
    std::memcpy(record.rightsBefore, castlingKingSideAllowed, 2);
    std::memcpy(record.rightsBefore + 2, castlingQueenSideAllowed, 2);
    record.enPassantBefore = static_cast<std::int8_t>(enPassantSquare);
    record.halfmoveClockBefore = halfmoveClock;
    record.fullmoveNumberBefore = fullmoveNumber;
    record.enPassantTaken = kNoSquare;
    record.took = takes || enPassant->applied;
    record.captured = takes ? target : '\0';
    record.rookFirst = castles960;

    // The squares are written in this order, which taking back reverses: the pawn taken en
    // passant, origin, destination, then the rook's origin and destination.
    if (takes && !chess960) {
        Corner corner{};
        if (cornerOf(to, &corner))
            (corner.kingSide ? castlingKingSideAllowed : castlingQueenSideAllowed)[corner.color] =
                false;
    } else if (enPassant->applied) {
        record.captured = getPieceAtPosition(enPassant->pawnCaptured);
        record.enPassantTaken = squareNumber(enPassant->pawnCaptured);
        place(enPassant->pawnCaptured, ' ');
    }
    record.promoted = promotion->applied;
    record.promotionBefore = promotion->applied ? promotion->before : '\0';
    record.promotionAfter = promotion->applied ? promotion->after : '\0';
    if (castles960) {
        castle960(&record, from, to, *castling);
    } else {
        place(from, ' ');
        place(to, promotion->applied ? promotion->after : moving);
        record.rookBefore = kNoSquare;
    }
    if (castling->applied && !castles960) {
        const char rook = getPieceAtPosition(castling->rookBefore);
        record.rookBefore = squareNumber(castling->rookBefore);
        record.rookAfter = squareNumber(castling->rookAfter);
        record.rook = rook;
        place(castling->rookBefore, ' ');
        record.underRook = getPieceAtPosition(castling->rookAfter);
        place(castling->rookAfter, rook);
    }

    // A two-square pawn step leaves the square it passed as the en-passant target; a pawn
    // move or a capture restarts the halfmove clock; black's move completes a full move.
    const bool pawnMove = fold(moving) == 'P';
    const bool twoSquareStep =
        pawnMove && from.column == to.column && (to.row - from.row == 2 || from.row - to.row == 2);
    enPassantSquare = twoSquareStep ? (from.row + to.row) / 2 * 8 + from.column : -1;
    halfmoveClock = pawnMove || record.took ? 0 : std::min(halfmoveClock + 1, MAX_COUNTER);
    if (turn == BLACK) fullmoveNumber = std::min(fullmoveNumber + 1, MAX_COUNTER);
    // The position the move leaves, for repetition: its key is still the one kept, as the
    // state settles only when the turn passes below.
    record.repetitionKey = state.repetitionKey();
    state.remember();

    // The rights of the side to move, whatever the colour of the letter moved. In Chess960 the
    // castling rows say which squares hold them: any move from or to one drops its rights.
    if (chess960)
        keepRights960(from, to);
    else
        switch (fold(moving)) {
            case 'K':
                castlingKingSideAllowed[turn] = false;
                castlingQueenSideAllowed[turn] = false;
                break;
            case 'R':
                if (from.row == (turn == WHITE ? 0 : 7)) {
                    if (from.column == 0) castlingQueenSideAllowed[turn] = false;
                    if (from.column == 7) castlingKingSideAllowed[turn] = false;
                }
                break;
            default:
                break;
        }

    changeTurns();
    // The text logMove recorded for this move, if any: only such a text leaves with the undo.
    // The replaced texts are nearly always empty, and then need no swap.
    record.logged = deferred;
    if (deferred != 0) {
        unlogged.set(unlogged.get() + 1);
        movedLog.rows = 0;
    } else if (pendingLog.rows != 0 && pendingLog.rows == rowCount()) {
        movedLog.rows = pendingLog.rows;
        movedLog.openedRow = pendingLog.openedRow;
        if (!movedLog.replaced.empty() || !pendingLog.replaced.empty())
            movedLog.replaced.swap(pendingLog.replaced);
        record.logged = kLogged | (movedLog.openedRow ? kLoggedOpened : 0);
        if (!movedLog.replaced.empty()) keepReplaced(record);
    } else {
        movedLog.rows = 0;
    }
    pendingLog.rows = 0;
    canUndo = true;
    undoFrom = UndoFrom::LAST_MOVE;
}

// Both origins first, then both destinations, each letter recorded as it was found: the king
// and the rook may land on each other's squares.
void Game::castle960(Played* record, Position from, Position to, const Castling& castling) {
    record->rookBefore = squareNumber(castling.rookBefore);
    record->rookAfter = squareNumber(castling.rookAfter);
    record->rook = getPieceAtPosition(castling.rookBefore);
    place(from, ' ');
    place(castling.rookBefore, ' ');
    record->target = getPieceAtPosition(to);
    place(to, record->moving);
    record->underRook = getPieceAtPosition(castling.rookAfter);
    place(castling.rookAfter, record->rook);
}

// Chess960's rights stand on the squares its castling rows name: a move from or to one drops
// the rights it holds.
void Game::keepRights960(Position from, Position to) {
    const mg::CastlingRules& rules = *state.board().rules;
    const unsigned kept = rights() & rules.kept[squareNumber(from)] & rules.kept[squareNumber(to)];
    castlingKingSideAllowed[WHITE] = (kept & mg::WHITE_KING_SIDE) != 0;
    castlingQueenSideAllowed[WHITE] = (kept & mg::WHITE_QUEEN_SIDE) != 0;
    castlingKingSideAllowed[BLACK] = (kept & mg::BLACK_KING_SIDE) != 0;
    castlingQueenSideAllowed[BLACK] = (kept & mg::BLACK_QUEEN_SIDE) != 0;
}

void Game::keepReplaced(Played& record) {
    // Rare: a black text logged over another. Without memory for it, the log's text stays as
    // the undo record knows it and the history takes it back without the replaced text.
    try {
        replacedTexts.push_back(movedLog.replaced);
        record.logged |= kLoggedReplaced;
    } catch (const std::bad_alloc&) {
    }
}

const Game::Undo& Game::getUndo() const {
    if (undoFrom != UndoFrom::RECORD) {
        // The record of the move, as movePiece would have kept it.
        const Played& p = undoFrom == UndoFrom::LAST_MOVE ? played.back() : takenBack;
        const int mover = p.mover;
        const int other = mover ^ 1;
        Undo& u = undo;
        u.capturedLastMove = p.took;
        u.capturedPiece = p.captured;
        u.kingSideAllowedBefore = p.rightsBefore[mover];
        u.queenSideAllowedBefore = p.rightsBefore[2 + mover];
        u.opponentKingSideAllowedBefore = p.rightsBefore[other];
        u.opponentQueenSideAllowedBefore = p.rightsBefore[2 + other];
        u.enPassant = p.enPassantTaken != kNoSquare ? EnPassant{true, squareAt(p.enPassantTaken)}
                                                    : EnPassant{};
        u.castling = p.rookBefore != kNoSquare
                         ? Castling{true, squareAt(p.rookBefore), squareAt(p.rookAfter)}
                         : Castling{};
        u.promotion =
            p.promoted ? Promotion{true, p.promotionBefore, p.promotionAfter} : Promotion{};
        u.enPassantSquareBefore = p.enPassantBefore;
        u.halfmoveClockBefore = p.halfmoveClockBefore;
        u.fullmoveNumberBefore = p.fullmoveNumberBefore;
        u.numWritten = 0;
        u.numWritten = writesOf(p, u.written);
        if (undoFrom == UndoFrom::TAKEN_BACK) clearUndo();
        undoFrom = UndoFrom::RECORD;
    }
    undo.canUndo = canUndo;
    return undo;
}

Game::Move Game::History::operator[](int index) const {
    const Played& p = played[index];
    Move move{};
    move.from = squareAt(p.from);
    move.to = squareAt(p.to);
    const char text[8] = {static_cast<char>('A' + move.from.column),
                          static_cast<char>('1' + move.from.row),
                          '-',
                          static_cast<char>('A' + move.to.column),
                          static_cast<char>('1' + move.to.row),
                          p.promoted ? '=' : '\0',
                          p.promotionAfter,
                          '\0'};
    std::copy(text, text + 8, move.text);
    if (p.enPassantTaken != kNoSquare) move.enPassant = EnPassant{true, squareAt(p.enPassantTaken)};
    if (p.rookBefore != kNoSquare)
        move.castling = Castling{true, squareAt(p.rookBefore), squareAt(p.rookAfter)};
    if (p.promoted) move.promotion = Promotion{true, p.promotionBefore, p.promotionAfter};
    return move;
}

Game::Move Game::History::at(int index) const {
    if (index < 0 || index >= size())
        throw std::out_of_range("history index " + std::to_string(index) + " outside 0.." +
                                std::to_string(size()));
    return (*this)[index];
}

int Game::writesOf(const Played& p, Undo::Written (&out)[5]) {
    int count = 0;
    const auto wrote = [&](std::uint8_t square, char before) {
        out[count++] = Undo::Written{squareAt(square), before};
    };
    if (p.enPassantTaken != kNoSquare) wrote(p.enPassantTaken, p.captured);
    if (p.rookFirst) {
        wrote(p.from, p.moving);
        wrote(p.rookBefore, p.rook);
        wrote(p.to, p.target);
        wrote(p.rookAfter, p.underRook);
        return count;
    }
    wrote(p.from, p.moving);
    wrote(p.to, p.target);
    if (p.rookBefore != kNoSquare) {
        wrote(p.rookBefore, p.rook);
        wrote(p.rookAfter, p.underRook);
    }
    return count;
}

void Game::unmake(const Played& p) {
    // The squares come back in the reverse of the order movePiece wrote them (writesOf), so
    // that records that share squares (a rook landing where the king started, say) are undone
    // exactly too.
    const auto put = [this](std::uint8_t square, char letter) { place(squareAt(square), letter); };
    if (p.rookFirst) {
        put(p.rookAfter, p.underRook);
        put(p.to, p.target);
        put(p.rookBefore, p.rook);
        put(p.from, p.moving);
    } else {
        if (p.rookBefore != kNoSquare) {
            put(p.rookAfter, p.underRook);
            put(p.rookBefore, p.rook);
        }
        put(p.to, p.target);
        put(p.from, p.moving);
    }
    if (p.enPassantTaken != kNoSquare) put(p.enPassantTaken, p.captured);
    // The turn passes back as changeTurns passes it; the state settles once, below, with every
    // field back.
    currentTurn = currentTurn == WHITE ? BLACK : WHITE;
    if (p.took) {
        // The taken piece went to the list of its own colour; it comes back from there.
        std::vector<char>& list =
            getPieceColor(p.captured) == WHITE ? whiteCaptured : blackCaptured;
        if (!list.empty()) list.pop_back();
    }
    std::memcpy(castlingKingSideAllowed, p.rightsBefore, 2);
    std::memcpy(castlingQueenSideAllowed, p.rightsBefore + 2, 2);
    enPassantSquare = p.enPassantBefore;
    halfmoveClock = p.halfmoveClockBefore;
    fullmoveNumber = p.fullmoveNumberBefore;
    // The repetition history keeps only its last positions; the one that falls back into its
    // window comes from the record that remembered it.
    state.forget();
    constexpr std::size_t kWindow = chess_movegen::PositionState::HISTORY;
    if (played.size() > kWindow) state.restore(played[played.size() - 1 - kWindow].repetitionKey);
    finished = false;
    settleState();
}

void Game::endUndo() {
    // The record is made, and cleared, only if it is read before the next move.
    canUndo = false;
    if (undoFrom == UndoFrom::LAST_MOVE) {
        takenBack = played.back();
        undoFrom = UndoFrom::TAKEN_BACK;
    } else if (undoFrom == UndoFrom::RECORD) {
        clearUndo();
    }
}

void Game::clearUndo() const {
    // What undoLastMove and takeBack clear; the rest of the record stays as the move left it.
    undo.capturedLastMove = false;
    undo.enPassant.applied = false;
    undo.castling.applied = false;
    undo.promotion.applied = false;
}

bool Game::undoIsPossible() const {
    if (!canUndo) return false;
    if (unlogged.get() != 0) {
        // The last move's row is not written: its text is the last of its side, read as such
        // unless the turn was passed back to the mover since.
        if (getCurrentTurn() != played.back().mover) return true;
        writeLog();
    }
    if (movedLog.rows == 0) return true;
    // A logged move is taken back from its text, which must still be the last in the log.
    if (pendingLog.rows != 0 || rowCount() != movedLog.rows) return false;
    Position from{};
    Position to{};
    return squaresOf(lastTextOf(logRows(), getCurrentTurn()), &from, &to) &&
           onBoard(from.row, from.column) && onBoard(to.row, to.column);
}

void Game::undoLastMove() {
    if (!undoIsPossible()) return;
    endUndo();
    unmake(played.back());
    if (unlogged.get() != 0) {
        unlogged.set(unlogged.get() - 1);
    } else if (movedLog.rows != 0) {
        // Exactly what the move's logMove did comes out: its row, or its black text.
        if (movedLog.openedRow)
            rows().pop_back();
        else
            rows().back().blackMove.swap(movedLog.replaced);
        movedLog.rows = 0;
    }
    if (played.back().logged & kLoggedReplaced) replacedTexts.pop_back();
    played.pop_back();
}

bool Game::takeBack() {
    if (played.empty()) return false;
    // A text logged for a move that was never made belongs to no move of the history.
    if (pendingLog.rows != 0 && pendingLog.rows == rowCount()) deleteLastMove();
    pendingLog.rows = 0;
    if (canUndo) endUndo();
    movedLog.rows = 0;

    const Played p = played.back();
    unmake(p);
    played.pop_back();
    if (unlogged.get() != 0) {
        // Its row was never written.
        unlogged.set(unlogged.get() - 1);
        return true;
    }
    std::string replaced;
    if (p.logged & kLoggedReplaced) {
        replaced = std::move(replacedTexts.back());
        replacedTexts.pop_back();
    }
    if (p.logged & kLogged) {
        // The text comes out only while it is still the log's last and names the move.
        Position from{};
        Position to{};
        if (squaresOf(lastTextOf(logRows(), p.mover ^ 1), &from, &to) && from == squareAt(p.from) &&
            to == squareAt(p.to)) {
            if (p.logged & kLoggedOpened)
                rows().pop_back();
            else
                rows().back().blackMove.swap(replaced);
        }
    }
    return true;
}

// ---- Game: move text and log ----

void Game::parseMove(std::string text, Position* from, Position* to, char* promotion) {
    if (!squaresOf(text, from, to)) {
        *from = Position{-1, -1};
        *to = Position{-1, -1};
    }
    if (promotion != nullptr) *promotion = (text.size() > 6 && text[5] == '=') ? text[6] : ' ';
}

void Game::logMove(std::string& text) {
    if (unlogged.get() != 0) logUnlogged();
    if (text.size() == 5) text += "  ";
    logText(text.data(), text.size());
}

std::string Game::getLastMove() const {
    writeLog();
    return lastTextOf(logRows(), getCurrentTurn());
}

void Game::deleteLastMove() {
    if (unlogged.get() != 0) logUnlogged();
    pendingLog.rows = 0;
    if (rowCount() == 0) return;
    // A row that black opened (no white move before it) goes with its black move.
    if (getCurrentTurn() == WHITE || rows().back().whiteMove.empty())
        rows().pop_back();
    else
        rows().back().blackMove.clear();
}

const Game::MoveLog& Game::logRows() const {
    static const MoveLog kNoRows;
    return moves ? *moves : kNoRows;
}

const Game::MoveLog& Game::getMoves() const {
    writeLog();
    return logRows();
}

void Game::writeLog() const {
    // Once the count reads 0 (acquire), the rows written before it was stored are seen.
    if (unlogged.get() == 0) return;
    std::lock_guard<std::mutex> lock(logLock.mutex);
    if (unlogged.get() != 0) logUnlogged();
}

void Game::logUnlogged() const {
    // Each row goes in as logText would have written it when the move was made; a row that
    // cannot be made (memory) leaves the log whole up to it.
    for (std::size_t i = played.size() - unlogged.get(); i < played.size(); ++i) {
        const Played& p = played[i];
        char text[7];
        toLogForm(history()[static_cast<int>(i)].text, text);
        if (p.logged & kLoggedOpened) {
            rows().emplace_back();
            (p.mover == WHITE ? rows().back().whiteMove : rows().back().blackMove)
                .assign(text, sizeof text);
        } else {
            rows().back().blackMove.assign(text, sizeof text);
        }
        unlogged.set(unlogged.get() - 1);
        if (unlogged.get() == 0) {
            movedLog.rows = rowCount();
            movedLog.openedRow = (p.logged & kLoggedOpened) != 0;
            movedLog.replaced.clear();
        }
    }
}
