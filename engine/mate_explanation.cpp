// Game::explainMate: the answers to a check by the full rules, as data, and their rendering as
// short English sentences. The scans here read a plain copy of the letters so that a move can
// be tried on it; legal play's generator is not asked, so that the two can be held against
// each other.

#include <string>
#include <vector>

#include "board_geometry.h"
#include "game.h"
#include "movegen.h"
#include "names.h"

namespace {

using chess_geometry::kKnight;
using chess_geometry::kRays;
using chess_geometry::onBoard;
using Piece = Game::MateExplanation::Piece;
using Position = Chess::Position;
namespace mg = chess_movegen;

// The letters as the rules read them: anything that is not a piece letter is an empty square.
struct Letters {
    char at[8][8];

    char operator[](Position square) const { return at[square.row][square.column]; }
    char& operator[](Position square) { return at[square.row][square.column]; }
    bool empty(int row, int column) const { return at[row][column] == ' '; }
};

int colourOf(char letter) {
    return letter >= 'A' && letter <= 'Z' ? Chess::WHITE : Chess::BLACK;
}

// The knights of colour `by` a jump away from `square`: they attack it, and can step onto it.
void addKnights(const Letters& board, Position square, int by, std::vector<Piece>* found) {
    for (const auto& jump : kKnight) {
        const int row = square.row + jump[0];
        const int column = square.column + jump[1];
        if (!onBoard(row, column) || board.empty(row, column)) continue;
        const char letter = board.at[row][column];
        if (colourOf(letter) == by && mg::kindOfLetter(letter) == mg::KNIGHT)
            found->push_back({Position{row, column}, letter});
    }
}

// Every piece of colour `by` that attacks `square` (the square itself is not read): along
// each line the first piece, then every knight.
std::vector<Piece> attackersOf(const Letters& board, Position square, int by) {
    std::vector<Piece> found;
    for (const auto& ray : kRays) {
        int row = square.row + ray.dRow;
        int column = square.column + ray.dColumn;
        for (bool first = true; onBoard(row, column);
             first = false, row += ray.dRow, column += ray.dColumn) {
            if (board.empty(row, column)) continue;
            const char letter = board.at[row][column];
            if (colourOf(letter) == by) {
                const int kind = mg::kindOfLetter(letter);
                const bool straight = ray.dRow == 0 || ray.dColumn == 0;
                // A pawn attacks forward: a white one stands a rank below the square.
                const bool pawn = first && kind == mg::PAWN && !straight &&
                                  ray.dRow == (by == Chess::WHITE ? -1 : 1);
                if (kind == mg::QUEEN || kind == (straight ? mg::ROOK : mg::BISHOP) ||
                    (first && kind == mg::KING) || pawn)
                    found.push_back({Position{row, column}, letter});
            }
            break;
        }
    }
    addKnights(board, square, by, &found);
    return found;
}

// The pieces of colour `by`, kings left out, that can step onto the empty `square`: along each
// line the first piece if it slides that way, pawns by one or two steps forward, every knight.
std::vector<Piece> reachersOf(const Letters& board, Position square, int by) {
    std::vector<Piece> found;
    const int forward = by == Chess::WHITE ? 1 : -1;
    for (const auto& ray : kRays) {
        int row = square.row + ray.dRow;
        int column = square.column + ray.dColumn;
        for (int steps = 1; onBoard(row, column); ++steps, row += ray.dRow, column += ray.dColumn) {
            if (board.empty(row, column)) continue;
            const char letter = board.at[row][column];
            if (colourOf(letter) == by) {
                const int kind = mg::kindOfLetter(letter);
                const bool straight = ray.dRow == 0 || ray.dColumn == 0;
                // A pawn behind the square: one step, or two from its starting rank.
                const int startRow = by == Chess::WHITE ? 1 : 6;
                const bool pawn = kind == mg::PAWN && ray.dColumn == 0 && ray.dRow == -forward &&
                                  (steps == 1 || (steps == 2 && row == startRow));
                if (kind == mg::QUEEN || kind == (straight ? mg::ROOK : mg::BISHOP) || pawn)
                    found.push_back({Position{row, column}, letter});
            }
            break;
        }
    }
    addKnights(board, square, by, &found);
    return found;
}

}  // namespace

Game::MateExplanation Game::explainMate() const {
    using Explanation = MateExplanation;
    Explanation why;
    const int turn = getCurrentTurn();
    const int opponent = getOpponentColor();
    why.color = turn;

    Letters letters;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const char letter = getPieceAtPosition(row, column);
            letters.at[row][column] = mg::isPieceLetter(letter) ? letter : ' ';
        }

    const Position kingSquare = findKing(turn);
    const char kingLetter = turn == WHITE ? 'K' : 'k';
    if (letters[kingSquare] != kingLetter) return why;
    why.king = {kingSquare, kingLetter};
    why.checkers = attackersOf(letters, kingSquare, opponent);
    why.inCheck = !why.checkers.empty();
    if (!why.inCheck) return why;

    // The king's steps: the squares round it are seen with the king gone, so that a line
    // checker also covers the square behind the king.
    Letters withoutKing = letters;
    withoutKing[kingSquare] = ' ';
    bool answered = false;
    for (int dRow = -1; dRow <= 1; ++dRow)
        for (int dColumn = -1; dColumn <= 1; ++dColumn) {
            const Position square{kingSquare.row + dRow, kingSquare.column + dColumn};
            if ((dRow == 0 && dColumn == 0) || !onBoard(square.row, square.column)) continue;
            Explanation::KingSquare step{
                square, Explanation::KingSquare::Kind::OWN_PIECE, letters[square], {}};
            if (step.occupant == ' ' || colourOf(step.occupant) != turn) {
                step.coveredBy = attackersOf(withoutKing, square, opponent);
                step.kind = step.coveredBy.empty() ? Explanation::KingSquare::Kind::FREE
                                                   : Explanation::KingSquare::Kind::COVERED;
                answered = answered || step.coveredBy.empty();
            }
            why.kingSquares.push_back(step);
        }
    if (why.checkers.size() > 1) {
        why.checkmate = !answered;
        return why;
    }

    // A move of another piece answers the check when no enemy piece attacks the king after it:
    // what does is the pinner (or what a pawn taken en passant uncovers).
    const auto tryMove = [&](Piece piece, Position to, bool enPassant,
                             Position taken) -> Explanation::Defender {
        Letters after = letters;
        after[piece.square] = ' ';
        after[to] = piece.letter;
        if (enPassant) after[taken] = ' ';
        Explanation::Defender defender{piece, enPassant, attackersOf(after, kingSquare, opponent)};
        answered = answered || defender.pinnedBy.empty();
        return defender;
    };

    // En passant is possible when the target lies behind a pawn of the other side that has
    // just stepped two squares past it, as legal play reads the target.
    const int forward = turn == WHITE ? 1 : -1;
    const Position target{enPassantSquare / 8, enPassantSquare % 8};
    const Position stepped{target.row - forward, target.column};
    const char enemyPawn = turn == WHITE ? 'p' : 'P';
    const char ownPawn = turn == WHITE ? 'P' : 'p';
    const bool enPassantOpen = enPassantSquare >= 0 && target.row == (turn == WHITE ? 5 : 2) &&
                               letters[target] == ' ' && letters[stepped] == enemyPawn;
    const auto enPassantCaptures = [&](std::vector<Explanation::Defender>* into) {
        for (const int side : {-1, 1}) {
            const Position from{stepped.row, stepped.column + side};
            if (onBoard(from.row, from.column) && letters[from] == ownPawn)
                into->push_back(tryMove({from, ownPawn}, target, true, stepped));
        }
    };

    const Piece checker = why.checkers.front();
    for (const Piece& capturer : attackersOf(letters, checker.square, turn))
        if (mg::kindOfLetter(capturer.letter) != mg::KING)
            why.capturers.push_back(tryMove(capturer, checker.square, false, {}));
    if (enPassantOpen && checker.square == stepped) enPassantCaptures(&why.capturers);

    const int kind = mg::kindOfLetter(checker.letter);
    if (kind == mg::BISHOP || kind == mg::ROOK || kind == mg::QUEEN) {
        const int dRow =
            (kingSquare.row > checker.square.row) - (kingSquare.row < checker.square.row);
        const int dColumn = (kingSquare.column > checker.square.column) -
                            (kingSquare.column < checker.square.column);
        for (Position square{checker.square.row + dRow, checker.square.column + dColumn};
             square != kingSquare; square.row += dRow, square.column += dColumn) {
            Explanation::Block block{square, {}};
            for (const Piece& reacher : reachersOf(letters, square, turn))
                block.defenders.push_back(tryMove(reacher, square, false, {}));
            if (enPassantOpen && square == target) enPassantCaptures(&block.defenders);
            why.blocks.push_back(block);
        }
    }
    why.checkmate = !answered;
    return why;
}

// ---- The sentences ----

namespace {

using chess_names::capitalised;
using chess_names::listOf;
using chess_names::noun;

// "the rook on E4"
std::string named(const Piece& piece) {
    return "the " + noun(piece.letter) + " on " + chess_names::squareUpper(piece.square);
}

std::string listOf(const std::vector<Piece>& pieces) {
    std::vector<std::string> names;
    for (const Piece& piece : pieces)
        names.push_back(named(piece));
    return listOf(names);
}

// "The knight on C3 could take the rook on E4, but the bishop on A5 pins it." or "... can ...".
std::string defenderSentence(const Game::MateExplanation::Defender& defender,
                             const std::string& deed) {
    const std::string who = capitalised(named(defender.piece));
    const std::string how = defender.enPassant ? " en passant" : "";
    if (defender.pinnedBy.empty()) return who + " can " + deed + how + ".";
    if (defender.enPassant)
        return who + " could " + deed + how + ", but that would expose the king to " +
               listOf(defender.pinnedBy) + ".";
    return who + " could " + deed + ", but " + listOf(defender.pinnedBy) +
           (defender.pinnedBy.size() == 1 ? " pins" : " pin") + " it.";
}

}  // namespace

std::string Game::MateExplanation::toText() const {
    using Kind = KingSquare::Kind;
    const std::string side = color == WHITE ? "white" : "black";
    const std::string enemy = color == WHITE ? "black" : "white";
    if (king.letter != (color == WHITE ? 'K' : 'k'))
        return capitalised(side) + " has no king on the board. Not checkmate.";
    if (!inCheck)
        return "The " + side + " king on " + chess_names::squareUpper(king.square) +
               " is not in check. Not checkmate.";

    std::vector<std::string> sentences;
    std::vector<std::string> checkerNames;
    for (const Piece& checker : checkers)
        checkerNames.push_back("the " + enemy + " " + noun(checker.letter) + " on " +
                               chess_names::squareUpper(checker.square));
    sentences.push_back(capitalised(listOf(checkerNames)) +
                        (checkers.size() == 1 ? " gives check." : " give check."));

    std::vector<std::string> own;
    std::vector<std::string> free;
    for (const KingSquare& step : kingSquares) {
        const std::string where = chess_names::squareUpper(step.square);
        const bool taking = step.occupant != ' ' && step.kind != Kind::OWN_PIECE;
        const Piece occupant{step.square, step.occupant};
        switch (step.kind) {
            case Kind::OWN_PIECE:
                own.push_back(where);
                break;
            case Kind::FREE:
                if (taking)
                    sentences.push_back("The king can take " + named(occupant) + ".");
                else
                    free.push_back(where);
                break;
            case Kind::COVERED:
                sentences.push_back(taking
                                        ? capitalised(named(occupant)) + " is defended by " +
                                              listOf(step.coveredBy) + "."
                                        : where + " is covered by " + listOf(step.coveredBy) + ".");
                break;
        }
    }
    if (!free.empty()) sentences.push_back("The king can go to " + listOf(free) + ".");
    if (!own.empty())
        sentences.push_back(listOf(own) + (own.size() == 1 ? " holds a " : " hold ") + side +
                            (own.size() == 1 ? " piece." : " pieces."));

    if (checkers.size() > 1) {
        sentences.push_back("Two pieces give check, so only a king move could answer it.");
    } else {
        const Piece& checker = checkers.front();
        const std::string target = named(checker);
        bool adjacent = false;
        for (const KingSquare& step : kingSquares)
            adjacent = adjacent || step.square == checker.square;
        if (capturers.empty())
            sentences.push_back(std::string(adjacent ? "No other " + side + " piece" : "Nothing") +
                                " can take " + target + ".");
        for (const Defender& capturer : capturers)
            sentences.push_back(defenderSentence(capturer, "take " + target));

        const int kind = mg::kindOfLetter(checker.letter);
        if (kind == mg::KNIGHT || kind == mg::PAWN) {
            sentences.push_back("The check of a " + noun(checker.letter) + " cannot be blocked.");
        } else if (blocks.empty()) {
            sentences.push_back("The checker stands next to the king: there is nothing to block.");
        } else {
            std::vector<std::string> unreached;
            for (const Block& block : blocks)
                if (block.defenders.empty())
                    unreached.push_back(chess_names::squareUpper(block.square));
            if (!unreached.empty())
                sentences.push_back("No " + side + " piece can reach " + listOf(unreached, " or ") +
                                    ".");
            for (const Block& block : blocks)
                for (const Defender& defender : block.defenders)
                    sentences.push_back(defenderSentence(
                        defender, "block on " + chess_names::squareUpper(block.square)));
        }
    }
    sentences.push_back(checkmate ? "Checkmate." : "Not checkmate.");

    std::string text;
    for (const std::string& sentence : sentences)
        text += (text.empty() ? "" : " ") + sentence;
    return text;
}
