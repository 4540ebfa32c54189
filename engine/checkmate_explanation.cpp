// Game::explainCheckMate: the checkmate verdict's steps, kept as data, and their rendering as
// short English sentences.

#include <cstddef>
#include <stdexcept>

#include "board_geometry.h"
#include "game.h"
#include "names.h"

namespace {

using chess_names::capitalised;
using chess_names::listOf;
using chess_names::noun;

using chess_geometry::fold;
using chess_geometry::kKnight;
using chess_geometry::kRays;
using chess_geometry::onBoard;

// The king's neighbours in the order the verdict tries them.
constexpr int kKingSteps[8][2] = {{1, -1}, {1, 0},  {1, 1},   {0, 1},
                                  {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};

// "the queen on B4"
std::string pieceOn(char piece, Chess::Position square) {
    return "the " + noun(piece) + " on " + chess_names::squareUpper(square);
}

// How many entries of `array` a count names: a hand-filled record may carry any count, and
// only the entries that exist are read.
template <typename Entry, std::size_t N>
int entriesOf(int count, const Entry (&/*array*/)[N]) {
    // For an array of three entries, a count of -1 gives 0 and a count of 5 gives 3.
    constexpr int capacity = static_cast<int>(N);
    return count < 0 ? 0 : count > capacity ? capacity : count;
}

// Names the attackers in the order of the record, through entriesOf so that the array is not
// overrun.
std::string attackersOf(const Chess::UnderAttack& record) {
    std::vector<std::string> names;
    for (int i = 0; i < entriesOf(record.numAttackers, record.attackers); ++i)
        names.push_back(pieceOn(record.attackers[i].piece, record.attackers[i].pos));
    return listOf(names);
}

}  // namespace

// Looks outwards from the empty square: along each ray to the first piece, then over the knight
// jumps. Kings are left out, since a king cannot block its own check.
std::vector<Game::CheckMateExplanation::Blocker> Game::blockersOf(Position square) const {
    // The pieces that isReachable counts for the side to move, collected instead of counted.
    std::vector<CheckMateExplanation::Blocker> found;
    const int turn = getCurrentTurn();
    for (int ray = 0; ray < 8; ++ray) {
        int row = square.row + kRays[ray].dRow;
        int column = square.column + kRays[ray].dColumn;
        for (bool first = true; onBoard(row, column);
             first = false, row += kRays[ray].dRow, column += kRays[ray].dColumn) {
            const char piece = getPieceAtPosition(row, column);
            // The loop header still steps on here and clears `first`, so after an empty square no
            // pawn can match.
            if (piece == ' ') continue;
            if (getPieceColor(piece) == turn) {
                const char kind = fold(piece);
                // Relies on kRays listing its four straight lines before the diagonals.
                const bool straight = ray < 4;
                // Seen from the target square, a pawn stands on the side it comes from: a black
                // one above (ray 2), a white one below (ray 3). For B5, a white pawn on B4
                // matches.
                const bool pawnStep = first && kind == 'P' &&
                                      ((ray == 2 && getPieceColor(piece) == BLACK) ||
                                       (ray == 3 && getPieceColor(piece) == WHITE));
                if (kind == 'Q' || (straight ? kind == 'R' : kind == 'B') || pawnStep)
                    found.push_back({Position{row, column}, piece});
            }
            // The nearest piece ends the ray whatever its colour, as nothing behind it can get
            // through.
            break;
        }
    }
    for (const auto& jump : kKnight) {
        const int row = square.row + jump[0];
        const int column = square.column + jump[1];
        if (!onBoard(row, column)) continue;
        const char piece = getPieceAtPosition(row, column);
        if (piece != ' ' && getPieceColor(piece) == turn && fold(piece) == 'N')
            found.push_back({Position{row, column}, piece});
    }
    return found;
}

// Tests in order: is the king in check, can it step away, is there more than one checker, can the
// checker be taken, can the check be blocked. Each later test relies on the earlier ones having
// failed, and the first that settles the matter returns. Fields of later steps are then not filled
// in.
Game::CheckMateExplanation Game::explainCheckMate() const {
    // The returns for no check and for an escape do not set `verdict`, so they depend on its
    // initial value.
    CheckMateExplanation why{};
    const int turn = getCurrentTurn();
    const int opponent = getOpponentColor();
    why.color = turn;
    why.king = findKing(turn);
    why.kingLetter = getPieceAtPosition(why.king);
    why.checkers = isUnderAttack(why.king.row, why.king.column, turn, nullptr);

    if (!playerKingInCheck(nullptr)) {
        why.reason = CheckMateExplanation::Reason::NOT_IN_CHECK;
        return why;
    }

    // Every neighbour is described; the verdict is settled by the first escape.
    bool escape = false;
    for (const auto& step : kKingSteps) {
        const Position square{why.king.row + step[0], why.king.column + step[1]};
        if (!onBoard(square.row, square.column)) continue;
        // The count moves on only for squares on the board, so entries have no gaps: a king on A8
        // gets three, one on A4 five.
        CheckMateExplanation::Neighbour& neighbour = why.neighbours[why.numNeighbours++];
        neighbour.square = square;
        neighbour.piece = getPieceAtPosition(square);
        if (neighbour.piece != ' ' && getPieceColor(neighbour.piece) == turn) {
            neighbour.kind = CheckMateExplanation::Neighbour::Kind::OWN_PIECE;
            continue;
        }
        // Only a defended enemy piece is settled here. An undefended one goes on to the attack
        // test like an empty square, since the king may be able to take it.
        if (neighbour.piece != ' ' && isPieceProtected(square.row, square.column, opponent)) {
            neighbour.kind = CheckMateExplanation::Neighbour::Kind::DEFENDED_PIECE;
            continue;
        }
        // The step is passed along because a king left on its old square would shield the one
        // behind it. With the king on A4 and a rook on A7, A3 is covered only once A4 is empty.
        const IntendedMove kingStep{why.kingLetter, why.king, square};
        neighbour.coveredBy = isUnderAttack(square.row, square.column, turn, &kingStep);
        neighbour.kind = neighbour.coveredBy.underAttack
                             ? CheckMateExplanation::Neighbour::Kind::COVERED
                             : CheckMateExplanation::Neighbour::Kind::ESCAPE;
        escape = escape || !neighbour.coveredBy.underAttack;
    }
    if (escape) {
        why.reason = CheckMateExplanation::Reason::KING_ESCAPES;
        return why;
    }

    // No king step is left at this point, and one capture or block cannot answer two checkers.
    if (why.checkers.numAttackers != 1) {
        why.verdict = true;
        why.reason = CheckMateExplanation::Reason::DOUBLE_CHECK;
        return why;
    }

    const Attacker& checker = why.checkers.attackers[0];
    // The colour is the opponent's here, which turns the question round: the attackers found are
    // pieces of the side to move that reach the checker.
    why.capturers = isUnderAttack(checker.pos.row, checker.pos.column, opponent, nullptr);
    why.checkerDefended = isPieceProtected(checker.pos.row, checker.pos.column, opponent);
    if (why.capturers.underAttack) {
        const bool kingAlone =
            why.capturers.numAttackers == 1 && why.capturers.attackers[0].piece == 'K';
        why.verdict = kingAlone && why.checkerDefended;
        why.reason = !kingAlone    ? CheckMateExplanation::Reason::CHECKER_CAN_BE_TAKEN
                     : why.verdict ? CheckMateExplanation::Reason::CHECKER_DEFENDED
                                   : CheckMateExplanation::Reason::KING_TAKES_CHECKER;
        return why;
    }

    // Knights and pawns give check with no square between to block, and taking them has been ruled
    // out above. The other three strike along a line, which is walked below.
    switch (fold(getPieceAtPosition(checker.pos))) {
        case 'N':
        case 'P':
            why.verdict = true;
            why.reason = CheckMateExplanation::Reason::CHECK_BY_JUMP_OR_PAWN;
            return why;
        case 'B':
        case 'Q':
        case 'R':
            break;
        default:
            throw "!!!!Should not reach here. Invalid piece";
    }

    // The squares from the checker towards the king, in the order the blocking walk takes.
    const int dRow = (why.king.row > checker.pos.row) - (why.king.row < checker.pos.row);
    // Each comparison gives 0 or 1, so the difference is a step of -1, 0 or 1. From a rook on H8
    // to a king on A8 the steps are 0 and -1, and the walk visits G8 to B8.
    const int dColumn =
        (why.king.column > checker.pos.column) - (why.king.column < checker.pos.column);
    bool blockable = false;
    // A checker next to the king leaves no square to visit, so `blocks` stays empty and the
    // verdict is mate.
    for (Position square{checker.pos.row + dRow, checker.pos.column + dColumn}; square != why.king;
         square.row += dRow, square.column += dColumn) {
        // Ends the walk at the edge if the direction does not lead to the king, which would
        // otherwise never be met.
        if (!onBoard(square.row, square.column)) break;
        why.blocks.push_back({square, blockersOf(square)});
        // The walk goes on after a blocker is found, so that the record holds each square of the
        // line.
        blockable = blockable || !why.blocks.back().blockers.empty();
    }
    why.verdict = !blockable;
    why.reason = blockable ? CheckMateExplanation::Reason::CHECK_CAN_BE_BLOCKED
                           : CheckMateExplanation::Reason::CHECK_CANNOT_BE_BLOCKED;
    return why;
}

// Works from the record alone, without the game, so a record filled by hand can be rendered too.
// The closing sentence follows `verdict`, not `reason`.
std::string Game::CheckMateExplanation::toText() const {
    using Kind = Neighbour::Kind;
    const std::string side = color == WHITE ? "white" : "black";
    const std::string kingName = "The " + side + " king on " + chess_names::squareUpper(king);
    std::vector<std::string> sentences;

    if (reason == Reason::NOT_IN_CHECK) return kingName + " is not in check. Not checkmate.";

    sentences.push_back(capitalised(attackersOf(checkers)) +
                        (checkers.numAttackers == 1 ? " gives check." : " give check."));
    for (int i = 0; i < entriesOf(numNeighbours, neighbours); ++i) {
        const Neighbour& n = neighbours[i];
        const std::string where = chess_names::squareUpper(n.square);
        switch (n.kind) {
            case Kind::ESCAPE:
                sentences.push_back(where + " is free: the king can escape there.");
                break;
            case Kind::COVERED:
                sentences.push_back(where + " is covered by " + attackersOf(n.coveredBy) + ".");
                break;
            case Kind::OWN_PIECE:
                sentences.push_back(where + " holds the king's own " + noun(n.piece) + ".");
                break;
            case Kind::DEFENDED_PIECE:
                sentences.push_back(where + " holds the " + noun(n.piece) + ", which is defended.");
                break;
        }
    }

    // attackers[0] is read only if the count says there is one; otherwise the text stays empty.
    const std::string checker =
        checkers.numAttackers > 0 ? pieceOn(checkers.attackers[0].piece, checkers.attackers[0].pos)
                                  : std::string();
    switch (reason) {
        case Reason::NOT_IN_CHECK:
        // Adds nothing, because the neighbour loop has already named the escape square.
        case Reason::KING_ESCAPES:
            break;
        case Reason::DOUBLE_CHECK:
            sentences.push_back("Two pieces give check, so only a king move could answer it.");
            break;
        case Reason::KING_TAKES_CHECKER:
            sentences.push_back("The king can take " + checker + ", which is not defended.");
            break;
        case Reason::CHECKER_DEFENDED:
            sentences.push_back("Only the king attacks " + checker + ", and it is defended.");
            break;
        case Reason::CHECKER_CAN_BE_TAKEN:
            sentences.push_back(capitalised(attackersOf(capturers)) + " can take " + checker + ".");
            break;
        case Reason::CHECK_BY_JUMP_OR_PAWN:
            sentences.push_back("Nothing can take " + checker +
                                ", and its check cannot be blocked.");
            break;
        case Reason::CHECK_CANNOT_BE_BLOCKED:
        case Reason::CHECK_CAN_BE_BLOCKED: {
            sentences.push_back("Nothing can take " + checker + ".");
            // Handled apart because there would be no squares to list in the sentences below.
            if (blocks.empty()) {
                sentences.push_back("There is no square between it and the king to block on.");
                break;
            }
            // Squares without a blocker are gathered for one joint sentence; squares with blockers
            // get one each.
            std::vector<std::string> empty;
            for (const Block& block : blocks) {
                if (block.blockers.empty()) {
                    empty.push_back(chess_names::squareUpper(block.square));
                    continue;
                }
                std::vector<std::string> names;
                for (const Blocker& blocker : block.blockers)
                    names.push_back(pieceOn(blocker.piece, blocker.square));
                sentences.push_back(capitalised(listOf(names)) + " can block on " +
                                    chess_names::squareUpper(block.square) + ".");
            }
            // Used only when the whole line is without blockers: for the rook on H8 and the king
            // on A8 it lists G8 to B8. If a block exists, the empty squares go unmentioned.
            if (reason == Reason::CHECK_CANNOT_BE_BLOCKED)
                sentences.push_back("No " + side + " piece can step onto " + listOf(empty) + ".");
            break;
        }
    }
    sentences.push_back(verdict ? "Checkmate." : "Not checkmate.");

    std::string text;
    // The space goes before each sentence but the first, so the text has none at either end.
    for (const std::string& sentence : sentences)
        text += (text.empty() ? "" : " ") + sentence;
    return text;
}
