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

const Game::Special Game::kNoSpecial{kNoSquare, kNoSquare, kNoSquare, '\0',  '\0',
                                     '\0',      '\0',      '\0',      false, false};

void Game::setRights(unsigned bits) {
    // rightsOf and flagsOf against the bits named one by one, for every set of flags.
    static_assert(
        [] {
            for (unsigned set = 0; set < 16; ++set) {
                const std::uint32_t flags = (set & 1) | (set >> 1 & 1) << 8 | (set >> 2 & 1) << 16 |
                                            static_cast<std::uint32_t>(set >> 3 & 1) << 24;
                const unsigned named =
                    ((set & 1) ? mg::WHITE_KING_SIDE : 0) | ((set & 2) ? mg::BLACK_KING_SIDE : 0) |
                    ((set & 4) ? mg::WHITE_QUEEN_SIDE : 0) | ((set & 8) ? mg::BLACK_QUEEN_SIDE : 0);
                if (rightsOf(flags) != named || flagsOf(named) != flags) return false;
            }
            return true;
        }(),
        "rightsOf and flagsOf give the movegen bits");
    const std::uint32_t flags = flagsOf(bits);
    const std::uint16_t kingSide = static_cast<std::uint16_t>(flags);
    const std::uint16_t queenSide = static_cast<std::uint16_t>(flags >> 16);
    std::memcpy(castlingKingSideAllowed, &kingSide, 2);
    std::memcpy(castlingQueenSideAllowed, &queenSide, 2);
}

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
    const bool special = enPassant->applied || castling->applied || promotion->applied;

    // Room for the history's records and for a captured piece is found before anything else
    // changes, so that running out of memory leaves the game as it was.
    if (played.size() == played.capacity()) makeRoom(played, 64);
    if (special && specials.size() == specials.capacity()) makeRoom(specials, 8);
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
    record.moving = moving;
    record.target = target;
    static_assert(BLACK == kMovedBlack, "the turn is the mover's flag");
    record.flags = static_cast<std::uint8_t>(turn | (takes || enPassant->applied ? kTook : 0));
    // Every right a move can change is saved, so that taking it back restores them all.
    record.rightsBefore = static_cast<std::uint8_t>(rights());
    record.enPassantBefore = static_cast<std::int8_t>(enPassantSquare);
    record.halfmoveClockBefore = halfmoveClock;
    record.special = 0;
    Special* extra = nullptr;
    if (special) {
        specials.push_back(kNoSpecial);
        extra = &specials.back();
        record.special = static_cast<std::uint32_t>(specials.size());
        extra->captured = takes ? target : '\0';
        extra->rookFirst = castles960;
    }

    // The squares are written in this order, which taking back reverses: the pawn taken en
    // passant, origin, destination, then the rook's origin and destination.
    if (takes && !chess960) {
        Corner corner{};
        if (cornerOf(to, &corner))
            (corner.kingSide ? castlingKingSideAllowed : castlingQueenSideAllowed)[corner.color] =
                false;
    } else if (enPassant->applied) {
        extra->captured = getPieceAtPosition(enPassant->pawnCaptured);
        extra->enPassantTaken = squareNumber(enPassant->pawnCaptured);
        place(enPassant->pawnCaptured, ' ');
    }
    if (promotion->applied) {
        extra->promoted = true;
        extra->promotionBefore = promotion->before;
        extra->promotionAfter = promotion->after;
    }
    if (castles960) {
        castle960(&record, extra, from, to, *castling);
    } else {
        place(from, ' ');
        place(to, promotion->applied ? promotion->after : moving);
    }
    if (castling->applied && !castles960) {
        const char rook = getPieceAtPosition(castling->rookBefore);
        extra->rookBefore = squareNumber(castling->rookBefore);
        extra->rookAfter = squareNumber(castling->rookAfter);
        extra->rook = rook;
        place(castling->rookBefore, ' ');
        extra->underRook = getPieceAtPosition(castling->rookAfter);
        place(castling->rookAfter, rook);
    }

    // A two-square pawn step leaves the square it passed as the en-passant target; a pawn
    // move or a capture restarts the halfmove clock; black's move completes a full move.
    const bool pawnMove = fold(moving) == 'P';
    const bool twoSquareStep =
        pawnMove && from.column == to.column && (to.row - from.row == 2 || from.row - to.row == 2);
    enPassantSquare = twoSquareStep ? (from.row + to.row) / 2 * 8 + from.column : -1;
    halfmoveClock = pawnMove || record.took() ? 0 : std::min(halfmoveClock + 1, MAX_COUNTER);
    // The number before is this one less, unless it could not grow.
    if (turn == BLACK) {
        if (fullmoveNumber < MAX_COUNTER)
            ++fullmoveNumber;
        else
            record.flags |= kFullmoveKept;
    }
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
void Game::castle960(Played* record, Special* special, Position from, Position to,
                     const Castling& castling) {
    special->rookBefore = squareNumber(castling.rookBefore);
    special->rookAfter = squareNumber(castling.rookAfter);
    special->rook = getPieceAtPosition(castling.rookBefore);
    place(from, ' ');
    place(castling.rookBefore, ' ');
    record->target = getPieceAtPosition(to);
    place(to, record->moving);
    special->underRook = getPieceAtPosition(castling.rookAfter);
    place(castling.rookAfter, special->rook);
}

// Chess960's rights stand on the squares its castling rows name: a move from or to one drops
// the rights it holds.
void Game::keepRights960(Position from, Position to) {
    const mg::CastlingRules& rules = *state.board().rules;
    setRights(rights() & rules.kept[squareNumber(from)] & rules.kept[squareNumber(to)]);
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
        const bool last = undoFrom == UndoFrom::LAST_MOVE;
        const Played& p = last ? played.back() : takenBack;
        const Special& s = last || p.special == 0 ? specialOf(p) : takenBackSpecial;
        const int mover = p.mover();
        const unsigned kingSide[2] = {mg::WHITE_KING_SIDE, mg::BLACK_KING_SIDE};
        const unsigned queenSide[2] = {mg::WHITE_QUEEN_SIDE, mg::BLACK_QUEEN_SIDE};
        Undo& u = undo;
        u.capturedLastMove = p.took();
        u.capturedPiece = capturedBy(p, s);
        u.kingSideAllowedBefore = (p.rightsBefore & kingSide[mover]) != 0;
        u.queenSideAllowedBefore = (p.rightsBefore & queenSide[mover]) != 0;
        u.opponentKingSideAllowedBefore = (p.rightsBefore & kingSide[mover ^ 1]) != 0;
        u.opponentQueenSideAllowedBefore = (p.rightsBefore & queenSide[mover ^ 1]) != 0;
        u.enPassant = s.enPassantTaken != kNoSquare ? EnPassant{true, squareAt(s.enPassantTaken)}
                                                    : EnPassant{};
        u.castling = s.rookBefore != kNoSquare
                         ? Castling{true, squareAt(s.rookBefore), squareAt(s.rookAfter)}
                         : Castling{};
        u.promotion =
            s.promoted ? Promotion{true, s.promotionBefore, s.promotionAfter} : Promotion{};
        u.enPassantSquareBefore = p.enPassantBefore;
        u.halfmoveClockBefore = p.halfmoveClockBefore;
        u.fullmoveNumberBefore = last ? fullmoveBefore(p) : takenBackFullmove;
        u.numWritten = 0;
        u.numWritten = writesOf(p, s, u.written);
        if (undoFrom == UndoFrom::TAKEN_BACK) clearUndo();
        undoFrom = UndoFrom::RECORD;
    }
    undo.canUndo = canUndo;
    return undo;
}

Game::Move Game::History::operator[](int index) const {
    const Played& p = played[index];
    const Special& s = p.special != 0 ? specials[p.special - 1] : kNoSpecial;
    Move move{};
    move.from = squareAt(p.from);
    move.to = squareAt(p.to);
    const char text[8] = {static_cast<char>('A' + move.from.column),
                          static_cast<char>('1' + move.from.row),
                          '-',
                          static_cast<char>('A' + move.to.column),
                          static_cast<char>('1' + move.to.row),
                          s.promoted ? '=' : '\0',
                          s.promotionAfter,
                          '\0'};
    std::copy(text, text + 8, move.text);
    if (s.enPassantTaken != kNoSquare) move.enPassant = EnPassant{true, squareAt(s.enPassantTaken)};
    if (s.rookBefore != kNoSquare)
        move.castling = Castling{true, squareAt(s.rookBefore), squareAt(s.rookAfter)};
    if (s.promoted) move.promotion = Promotion{true, s.promotionBefore, s.promotionAfter};
    return move;
}

Game::Move Game::History::at(int index) const {
    if (index < 0 || index >= size())
        throw std::out_of_range("history index " + std::to_string(index) + " outside 0.." +
                                std::to_string(size()));
    return (*this)[index];
}

int Game::writesOf(const Played& p, const Special& s, Undo::Written (&out)[5]) {
    int count = 0;
    const auto wrote = [&](std::uint8_t square, char before) {
        out[count++] = Undo::Written{squareAt(square), before};
    };
    if (s.enPassantTaken != kNoSquare) wrote(s.enPassantTaken, s.captured);
    if (s.rookFirst) {
        wrote(p.from, p.moving);
        wrote(s.rookBefore, s.rook);
        wrote(p.to, p.target);
        wrote(s.rookAfter, s.underRook);
        return count;
    }
    wrote(p.from, p.moving);
    wrote(p.to, p.target);
    if (s.rookBefore != kNoSquare) {
        wrote(s.rookBefore, s.rook);
        wrote(s.rookAfter, s.underRook);
    }
    return count;
}

void Game::unmake(const Played& p) {
    // The squares come back in the reverse of the order movePiece wrote them (writesOf), so
    // that records that share squares (a rook landing where the king started, say) are undone
    // exactly too.
    const auto put = [this](std::uint8_t square, char letter) { place(squareAt(square), letter); };
    char captured = capturedBy(p, kNoSpecial);
    if (p.special == 0) {
        // Most moves: their two squares only.
        put(p.to, p.target);
        put(p.from, p.moving);
    } else {
        const Special& s = specials[p.special - 1];
        if (s.rookFirst) {
            put(s.rookAfter, s.underRook);
            put(p.to, p.target);
            put(s.rookBefore, s.rook);
            put(p.from, p.moving);
        } else {
            if (s.rookBefore != kNoSquare) {
                put(s.rookAfter, s.underRook);
                put(s.rookBefore, s.rook);
            }
            put(p.to, p.target);
            put(p.from, p.moving);
        }
        if (s.enPassantTaken != kNoSquare) put(s.enPassantTaken, s.captured);
        captured = s.captured;
    }
    // The turn passes back as changeTurns passes it; the state settles once, below, with every
    // field back.
    currentTurn = currentTurn == WHITE ? BLACK : WHITE;
    if (p.took()) {
        // The taken piece went to the list of its own colour; it comes back from there.
        std::vector<char>& list = getPieceColor(captured) == WHITE ? whiteCaptured : blackCaptured;
        if (!list.empty()) list.pop_back();
    }
    setRights(p.rightsBefore);
    enPassantSquare = p.enPassantBefore;
    halfmoveClock = p.halfmoveClockBefore;
    fullmoveNumber = fullmoveBefore(p);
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
        if (takenBack.special != 0) takenBackSpecial = specials[takenBack.special - 1];
        takenBackFullmove = fullmoveBefore(takenBack);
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
        if (getCurrentTurn() != played.back().mover()) return true;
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
    if (played.back().special != 0) specials.pop_back();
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
    if (p.special != 0) specials.pop_back();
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
        if (squaresOf(lastTextOf(logRows(), p.mover() ^ 1), &from, &to) &&
            from == squareAt(p.from) && to == squareAt(p.to)) {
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
            (p.mover() == WHITE ? rows().back().whiteMove : rows().back().blackMove)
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
