// The moves of a game and their records: movePiece, which carries a move out and keeps what
// takes it back; undoLastMove and takeBack; and the move log that front ends write with
// logMove.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "board_geometry.h"
#include "game.h"

using chess_geometry::fold;
using chess_geometry::onBoard;

// ---- Game: doing and undoing moves ----

namespace {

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

void Game::movePiece(Position from, Position to, const EnPassant* enPassant,
                     const Castling* castling, const Promotion* promotion) {
    const int turn = getCurrentTurn();
    const int opponent = getOpponentColor();
    const char moving = getPieceAtPosition(from);
    const char target = getPieceAtPosition(to);
    // Every right a move can change is saved, so that its undo restores them all.
    const bool kingSideBefore = castlingKingSideAllowed[turn];
    const bool queenSideBefore = castlingQueenSideAllowed[turn];
    const bool opponentKingSideBefore = castlingKingSideAllowed[opponent];
    const bool opponentQueenSideBefore = castlingQueenSideAllowed[opponent];
    undo.numWritten = 0;

    if (target != ' ') {
        // The list grows before anything else changes, so running out of memory leaves the
        // game as it was.
        (getPieceColor(target) == WHITE ? whiteCaptured : blackCaptured).push_back(target);
        undo.capturedLastMove = true;
        undo.capturedPiece = target;
        undo.enPassant = EnPassant{};
        Corner corner{};
        if (cornerOf(to, &corner))
            (corner.kingSide ? castlingKingSideAllowed : castlingQueenSideAllowed)[corner.color] =
                false;
    } else if (enPassant->applied) {
        const char taken = getPieceAtPosition(enPassant->pawnCaptured);
        (getPieceColor(taken) == WHITE ? whiteCaptured : blackCaptured).push_back(taken);
        write(enPassant->pawnCaptured, ' ');
        undo.capturedLastMove = true;
        undo.capturedPiece = taken;
        undo.enPassant = *enPassant;
    } else {
        undo.capturedLastMove = false;
        undo.capturedPiece = '\0';
        undo.enPassant = EnPassant{};
    }

    undo.kingSideAllowedBefore = kingSideBefore;
    undo.queenSideAllowedBefore = queenSideBefore;
    undo.opponentKingSideAllowedBefore = opponentKingSideBefore;
    undo.opponentQueenSideAllowedBefore = opponentQueenSideBefore;

    write(from, ' ');
    if (promotion->applied) {
        write(to, promotion->after);
        undo.promotion = *promotion;
    } else {
        write(to, moving);
        undo.promotion = Promotion{};
    }

    if (castling->applied) {
        const char rook = getPieceAtPosition(castling->rookBefore);
        write(castling->rookBefore, ' ');
        write(castling->rookAfter, rook);
        undo.castling = *castling;
    } else {
        undo.castling = Castling{};
    }

    // A two-square pawn step leaves the square it passed as the en-passant target; a pawn
    // move or a capture restarts the halfmove clock; black's move completes a full move.
    undo.enPassantSquareBefore = enPassantSquare;
    undo.halfmoveClockBefore = halfmoveClock;
    undo.fullmoveNumberBefore = fullmoveNumber;
    const bool pawnMove = fold(moving) == 'P';
    const bool twoSquareStep =
        pawnMove && from.column == to.column && (to.row - from.row == 2 || from.row - to.row == 2);
    enPassantSquare = twoSquareStep ? (from.row + to.row) / 2 * 8 + from.column : -1;
    halfmoveClock =
        pawnMove || undo.capturedLastMove ? 0 : std::min(halfmoveClock + 1, MAX_COUNTER);
    if (turn == BLACK) fullmoveNumber = std::min(fullmoveNumber + 1, MAX_COUNTER);
    // The position the move leaves, for repetition: its key is still the one kept, as the
    // state settles only when the turn passes below.
    state.remember();

    // The rights of the side to move, whatever the colour of the letter moved.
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
    if (pendingLog.rows != 0 && pendingLog.rows == moves.size()) {
        movedLog.rows = pendingLog.rows;
        movedLog.openedRow = pendingLog.openedRow;
        if (!movedLog.replaced.empty() || !pendingLog.replaced.empty())
            movedLog.replaced.swap(pendingLog.replaced);
    } else {
        movedLog.rows = 0;
    }
    pendingLog.rows = 0;
    undo.canUndo = true;
}

inline void Game::write(Position square, char letter) {
    undo.written[undo.numWritten++] = Undo::Written{square, board[square.row][square.column]};
    place(square, letter);
}

bool Game::undoIsPossible() const {
    if (!undo.canUndo) return false;
    if (movedLog.rows == 0) return true;
    // A logged move is taken back from its text, which must still be the last in the log.
    if (pendingLog.rows != 0 || moves.size() != movedLog.rows) return false;
    Position from{};
    Position to{};
    return squaresOf(lastTextOf(moves, getCurrentTurn()), &from, &to) &&
           onBoard(from.row, from.column) && onBoard(to.row, to.column);
}

void Game::undoLastMove() {
    if (!undoIsPossible()) return;

    // The board comes back square by square, newest write first, so that moves whose records
    // share squares (a rook landing where the king started, say) are undone exactly too.
    for (int i = undo.numWritten; i-- > 0;) {
        const Undo::Written& written = undo.written[i];
        place(written.square, written.before);
    }
    changeTurns();
    const int turn = getCurrentTurn();

    if (undo.capturedLastMove) {
        // The taken piece went to the list of its own colour; it comes back from there.
        std::vector<char>& list =
            getPieceColor(undo.capturedPiece) == WHITE ? whiteCaptured : blackCaptured;
        if (!list.empty()) list.pop_back();
    }

    const int opponent = getOpponentColor();
    castlingKingSideAllowed[turn] = undo.kingSideAllowedBefore;
    castlingQueenSideAllowed[turn] = undo.queenSideAllowedBefore;
    castlingKingSideAllowed[opponent] = undo.opponentKingSideAllowedBefore;
    castlingQueenSideAllowed[opponent] = undo.opponentQueenSideAllowedBefore;
    enPassantSquare = undo.enPassantSquareBefore;
    halfmoveClock = undo.halfmoveClockBefore;
    fullmoveNumber = undo.fullmoveNumberBefore;
    state.forget();

    undo.canUndo = false;
    undo.capturedLastMove = false;
    undo.enPassant.applied = false;
    undo.castling.applied = false;
    undo.promotion.applied = false;
    finished = false;
    settleState();
    if (movedLog.rows != 0) {
        // Exactly what the move's logMove did comes out: its row, or its black text.
        if (movedLog.openedRow)
            moves.pop_back();
        else
            moves.back().blackMove.swap(movedLog.replaced);
        movedLog.rows = 0;
    }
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
    if (text.size() == 5) text += "  ";
    logText(text.data(), text.size());
}

std::string Game::getLastMove() const {
    return lastTextOf(moves, getCurrentTurn());
}

void Game::deleteLastMove() {
    pendingLog.rows = 0;
    if (moves.empty()) return;
    // A row that black opened (no white move before it) goes with its black move.
    if (getCurrentTurn() == WHITE || moves.back().whiteMove.empty())
        moves.pop_back();
    else
        moves.back().blackMove.clear();
}
