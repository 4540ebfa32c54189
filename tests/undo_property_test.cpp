// Seeded random games played the way a front end plays them (logMove, then movePiece), with
// moves taken back at random points: after every undo the whole game must equal what it was
// before that move. The moves come from a small pseudo-legal generator below; it ignores check
// but never takes a king, and it weights the special moves up so that every kind is exercised.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::GameState;
using chess_test::playLogged;
using chess_test::stateOf;

using Board = std::array<std::array<char, 8>, 8>;

Board boardOf(const Game& game) {
    Board board;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            board[row][column] = game.getBoard()[row][column];
    return board;
}

// Ranks from 8 down to 1, so that a difference prints as a readable board.
std::vector<std::string> drawn(const Board& board) {
    std::vector<std::string> ranks;
    for (int row = 7; row >= 0; --row) {
        std::string rank;
        for (char piece : board[row])
            rank += piece == ' ' ? '.' : piece;
        ranks.push_back(rank);
    }
    return ranks;
}

// Boards are drawn only when they differ: drawing every one would dominate the run time.
void expectBoard(const Board& actual, const Board& expected) {
    if (actual != expected) {
        EXPECT_EQ(drawn(actual), drawn(expected));
    }
}

struct Move {
    Chess::Position from;
    Chess::Position to;
    Chess::EnPassant enPassant{};
    Chess::Castling castling{};
    Chess::Promotion promotion{};
    bool captures = false;
    bool doubleStep = false;
    int weight = 1;
};

// The move as a front end writes it: E2-E4, E7-E8=Q; a castling is the king's move.
std::string textOf(const Move& move) {
    std::string text{static_cast<char>('A' + move.from.column),
                     static_cast<char>('1' + move.from.row), '-',
                     static_cast<char>('A' + move.to.column), static_cast<char>('1' + move.to.row)};
    if (move.promotion.applied) text += std::string("=") + move.promotion.after;
    return text;
}

bool onBoard(int row, int column) {
    return row >= 0 && row < 8 && column >= 0 && column < 8;
}

char fold(char piece) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(piece)));
}

// Pseudo-legal moves for the side to move: every piece moves and captures as in chess, with
// double steps, en passant right after a double step, castling when the right is kept, the rook
// stands on its corner and the squares between are empty, and promotion to Q, R, B or N.
// Check is ignored; a king is never taken.
class Generator {
  public:
    Generator(const Game& game, const Move* lastMove)
        : board_(boardOf(game)), color_(game.getCurrentTurn()), game_(game), lastMove_(lastMove) {}

    std::vector<Move> moves() {
        moves_.reserve(64);
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column) {
                const char piece = board_[row][column];
                if (!own(piece)) continue;
                const Chess::Position from{row, column};
                switch (fold(piece)) {
                    case 'P':
                        pawn(from);
                        break;
                    case 'N':
                        jumps(from, kKnight);
                        break;
                    case 'K':
                        jumps(from, kKing);
                        castlings(from);
                        break;
                    case 'B':
                        slides(from, 4, 8);
                        break;
                    case 'R':
                        slides(from, 0, 4);
                        break;
                    case 'Q':
                        slides(from, 0, 8);
                        break;
                    default:
                        break;
                }
            }
        return std::move(moves_);
    }

  private:
    using Steps = std::array<std::array<int, 2>, 8>;
    // Straight lines first, then diagonals, so rooks and bishops take a slice of them.
    static constexpr Steps kLines{
        {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
    static constexpr Steps kKing = kLines;
    static constexpr Steps kKnight{
        {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}};

    bool own(char piece) const { return piece != ' ' && Chess::getPieceColor(piece) == color_; }
    char at(Chess::Position square) const { return board_[square.row][square.column]; }

    // Adds the move unless it lands on a piece of its own side or on a king.
    void add(Move move) {
        const char target = at(move.to);
        if (own(target) || fold(target) == 'K') return;
        move.captures = target != ' ';
        if (move.captures) move.weight = std::max(move.weight, 4);
        moves_.push_back(move);
    }

    void pawnTo(Chess::Position from, Chess::Position to) {
        if (to.row != 0 && to.row != 7) {
            Move move{};
            move.from = from;
            move.to = to;
            move.weight = 3;
            add(move);
            return;
        }
        for (char letter : {'Q', 'R', 'B', 'N'}) {
            Move move{};
            move.from = from;
            move.to = to;
            const char after =
                color_ == Chess::WHITE
                    ? letter
                    : static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            move.promotion = Chess::Promotion{true, at(from), after};
            move.weight = 10;
            add(move);
        }
    }

    void pawn(Chess::Position from) {
        const int up = color_ == Chess::WHITE ? 1 : -1;
        const int row = from.row + up;
        if (!onBoard(row, from.column)) return;
        if (board_[row][from.column] == ' ') {
            pawnTo(from, {row, from.column});
            const int startRow = color_ == Chess::WHITE ? 1 : 6;
            if (from.row == startRow && board_[row + up][from.column] == ' ') {
                Move move{};
                move.from = from;
                move.to = {row + up, from.column};
                move.doubleStep = true;
                move.weight = 8;  // double steps give en passant its chances
                add(move);
            }
        }
        for (int side : {-1, 1}) {
            const int column = from.column + side;
            if (!onBoard(row, column)) continue;
            if (board_[row][column] != ' ') pawnTo(from, {row, column});
            // En passant: the pawn beside has just stepped two squares past this one's target.
            const bool besideJustStepped = lastMove_ != nullptr && lastMove_->doubleStep &&
                                           lastMove_->to == Chess::Position{from.row, column};
            if (besideJustStepped && board_[row][column] == ' ') {
                Move move{};
                move.from = from;
                move.to = {row, column};
                move.enPassant = Chess::EnPassant{true, lastMove_->to};
                move.weight = 30;
                add(move);
            }
        }
    }

    void jumps(Chess::Position from, const Steps& steps) {
        for (const auto& step : steps) {
            const int row = from.row + step[0];
            const int column = from.column + step[1];
            if (!onBoard(row, column)) continue;
            Move move{};
            move.from = from;
            move.to = {row, column};
            add(move);
        }
    }

    void slides(Chess::Position from, int firstLine, int endLine) {
        for (int line = firstLine; line < endLine; ++line) {
            int row = from.row + kLines[line][0];
            int column = from.column + kLines[line][1];
            for (; onBoard(row, column); row += kLines[line][0], column += kLines[line][1]) {
                Move move{};
                move.from = from;
                move.to = {row, column};
                add(move);
                if (board_[row][column] != ' ') break;
            }
        }
    }

    void castlings(Chess::Position from) {
        const int backRow = color_ == Chess::WHITE ? 0 : 7;
        const char rook = color_ == Chess::WHITE ? 'R' : 'r';
        if (from != Chess::Position{backRow, 4}) return;
        const auto& rank = board_[backRow];
        if (game_.castlingAllowed(Chess::KING_SIDE, color_) && rank[7] == rook && rank[5] == ' ' &&
            rank[6] == ' ')
            castle(from, 6, 7, 5);
        if (game_.castlingAllowed(Chess::QUEEN_SIDE, color_) && rank[0] == rook && rank[1] == ' ' &&
            rank[2] == ' ' && rank[3] == ' ')
            castle(from, 2, 0, 3);
    }

    void castle(Chess::Position king, int kingColumn, int rookBefore, int rookAfter) {
        Move move{};
        move.from = king;
        move.to = {king.row, kingColumn};
        move.castling = Chess::Castling{true, {king.row, rookBefore}, {king.row, rookAfter}};
        move.weight = 30;
        add(move);
    }

    Board board_;
    int color_;
    const Game& game_;
    const Move* lastMove_;
    std::vector<Move> moves_;
};

// The board the move should leave, worked out independently of the engine.
Board boardAfter(Board board, const Move& move) {
    auto square = [&board](Chess::Position at) -> char& { return board[at.row][at.column]; };
    const char piece = square(move.from);
    if (!move.captures && move.enPassant.applied) square(move.enPassant.pawnCaptured) = ' ';
    square(move.from) = ' ';
    square(move.to) = move.promotion.applied ? move.promotion.after : piece;
    if (move.castling.applied) {
        square(move.castling.rookAfter) = square(move.castling.rookBefore);
        square(move.castling.rookBefore) = ' ';
    }
    return board;
}

const Move& pick(const std::vector<Move>& moves, std::mt19937& random) {
    int total = 0;
    for (const Move& move : moves)
        total += move.weight;
    int chosen = static_cast<int>(random() % static_cast<std::uint32_t>(total));
    for (const Move& move : moves) {
        if (chosen < move.weight) return move;
        chosen -= move.weight;
    }
    return moves.back();
}

// How many moves of each kind were taken back and checked.
struct Counts {
    int undos = 0;
    int secondUndos = 0;
    int plainMoves = 0;
    int captures = 0;
    int enPassants = 0;
    int promotions = 0;
    int promotionsWithCapture = 0;
    std::array<int, 4> castlings{};  // white king side, white queen side, black king, black queen
};

constexpr int kSeeds = 80;
constexpr int kPlies = 160;

// Plays one seeded game; returns early at the first failure so that one fault reports once.
void playGame(std::uint32_t seed, Counts& counts) {
    std::mt19937 random(seed);
    Game game;
    std::vector<Move> played;  // the moves on the board now, oldest first

    for (int ply = 0; ply < kPlies; ++ply) {
        const std::vector<Move> moves =
            Generator(game, played.empty() ? nullptr : &played.back()).moves();
        if (moves.empty()) return;
        const Move& move = pick(moves, random);
        const std::string written = textOf(move);
        // Where a failure happened; reported once, since the game stops at its first failure.
        auto stop = [&](const char* step) {
            if (!testing::Test::HasFailure()) return false;
            ADD_FAILURE() << step << " of " << written << " at ply " << ply << " of seed " << seed;
            return true;
        };

        const Board board = boardOf(game);
        const GameState before = stateOf(game);
        const std::string text = playLogged(game, written, move.from, move.to, move.enPassant,
                                            move.castling, move.promotion);
        expectBoard(boardOf(game), boardAfter(board, move));
        EXPECT_EQ(game.getLastMove(), text);
        EXPECT_TRUE(game.undoIsPossible());
        if (stop("movePiece")) return;
        played.push_back(move);

        const bool special =
            move.enPassant.applied || move.castling.applied || move.promotion.applied;
        if (random() % (special ? 2 : 3) != 0) continue;

        game.undoLastMove();
        EXPECT_EQ(stateOf(game), before);
        EXPECT_FALSE(game.isFinished());
        EXPECT_FALSE(game.undoIsPossible());
        if (stop("undoLastMove")) return;
        played.pop_back();

        ++counts.undos;
        if (move.castling.applied)
            ++counts.castlings[(move.from.row == 0 ? 0 : 2) + (move.to.column == 2 ? 1 : 0)];
        else if (move.enPassant.applied)
            ++counts.enPassants;
        else if (move.promotion.applied)
            ++(move.captures ? counts.promotionsWithCapture : counts.promotions);
        else
            ++(move.captures ? counts.captures : counts.plainMoves);

        // Now there is nothing left to take back: a second undo must change nothing.
        if (random() % 4 == 0) {
            game.undoLastMove();
            EXPECT_EQ(stateOf(game), before);
            EXPECT_FALSE(game.isFinished());
            if (stop("a second undoLastMove")) return;
            ++counts.secondUndos;
        }
    }
}

TEST(UndoProperty, EveryUndoRestoresTheStateBeforeItsMove) {
    Counts counts;
    for (std::uint32_t seed = 1; seed <= kSeeds && !HasFailure(); ++seed)
        playGame(seed, counts);
    if (HasFailure()) return;  // the counts of an interrupted run say nothing

    EXPECT_GT(counts.plainMoves, 0);
    EXPECT_GT(counts.captures, 0);
    EXPECT_GT(counts.enPassants, 0);
    EXPECT_GT(counts.promotions, 0);
    EXPECT_GT(counts.promotionsWithCapture, 0);
    for (int castling : counts.castlings)
        EXPECT_GT(castling, 0);
    EXPECT_GT(counts.secondUndos, 0);
    RecordProperty("undos", counts.undos);
    RecordProperty("enPassants", counts.enPassants);
    RecordProperty("castlings", counts.castlings[0] + counts.castlings[1] + counts.castlings[2] +
                                    counts.castlings[3]);
}

}  // namespace
