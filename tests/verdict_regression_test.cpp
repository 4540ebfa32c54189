// Pins down the answers of the rule queries over 10,000 positions in check, so that work on
// their speed cannot change what they say. The expected values were computed by the plain
// square-by-square scans before any of that work.
//
// The verdicts, with what each call leaves in `finished`, for every position as it is (white to
// move) and mirrored (black to move), are kept in verdict_regression.txt
// beside this file; the scan results are folded into the digests below. To write the data
// anew from the engine as it stands, run this test with CHESS_VERDICT_REGRESSION_WRITE=1: it
// rewrites the file, prints the digests and skips.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

constexpr std::uint64_t kScanRecordsDigest = 0x15c0e3ede257ea66;
constexpr std::uint64_t kYesNoScansDigest = 0x5a8a769ed3f7142d;
constexpr std::uint64_t kArbitraryBoardsDigest = 0x26cb13263312a011;

std::string besideThisFile(const std::string& name) {
    const std::string self = __FILE__;
    return self.substr(0, self.find_last_of('/') + 1) + name;
}

std::string positionsPath() {
    const char* env = std::getenv("CHESS_CHECK_POSITIONS");
    if (env != nullptr && *env != '\0') return env;
    return besideThisFile("data/check-positions.fen");
}

struct Board {
    char squares[8][8];
};

// The placement field of a FEN; rank 8 first, so the first rank read fills row 7.
bool parsePlacement(const std::string& line, Board* board) {
    for (auto& row : board->squares)
        for (char& square : row)
            square = ' ';
    int row = 7;
    int column = 0;
    for (char c : line) {
        if (c == ' ') break;
        if (c == '/') {
            if (column != 8 || row == 0) return false;
            --row;
            column = 0;
        } else if (c >= '1' && c <= '8') {
            column += c - '0';
        } else if (column < 8) {
            board->squares[row][column++] = c;
        } else {
            return false;
        }
        if (column > 8) return false;
    }
    return row == 0 && column == 8;
}

// FNV-1a over the values fed to it, each as eight bytes.
class Digest {
  public:
    void add(std::int64_t value) {
        for (int byte = 0; byte < 8; ++byte) {
            hash_ ^= static_cast<std::uint64_t>(value >> (8 * byte)) & 0xffu;
            hash_ *= 0x100000001b3ull;
        }
    }
    void add(const Chess::UnderAttack& record) {
        add(record.underAttack);
        add(record.numAttackers);
        for (const Chess::Attacker& attacker : record.attackers) {
            add(attacker.pos.row);
            add(attacker.pos.column);
            add(attacker.dir);
            add(attacker.piece);
        }
    }
    std::uint64_t value() const { return hash_; }

  private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Sends std::cout to a string for as long as it lives.
class CoutRecorder {
  public:
    CoutRecorder() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutRecorder() { std::cout.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

// The same position with the colours exchanged and the board turned upside down, so that
// black is the side in check.
Board mirrored(const Board& board) {
    Board result;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            char c = board.squares[7 - row][column];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            result.squares[row][column] = c;
        }
    }
    return result;
}

// One character per position: bit 0 the verdict, bit 1 `finished` after the call on a game
// whose `finished` was false, bit 2 the same on a game whose `finished` was true (so a verdict
// that leaves `finished` alone and one that writes false differ); 'x' for an exception.
char verdictCode(const Board& board, int turn) {
    Game cleared;
    Game set;
    char mate[8][8];
    for (auto& row : mate)
        for (char& square : row)
            square = ' ';
    mate[7][0] = 'K';  // white king A8, black rook H8, black king A6: mate, `finished` set
    mate[7][7] = 'r';
    mate[5][0] = 'k';
    set.setBoard(mate);
    if (!set.isCheckMate() || !set.isFinished()) return '?';
    cleared.setBoard(board.squares);
    set.setBoard(board.squares);
    if (turn == Chess::BLACK) {
        cleared.changeTurns();
        set.changeTurns();
    }
    try {
        const bool verdict = cleared.isCheckMate();
        if (set.isCheckMate() != verdict) return '!';
        return static_cast<char>('0' + (verdict ? 1 : 0) + (cleared.isFinished() ? 2 : 0) +
                                 (set.isFinished() ? 4 : 0));
    } catch (const char*) {
        return 'x';
    }
}

class VerdictRegression : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::ifstream in(positionsPath());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            Board board;
            if (!parsePlacement(line, &board)) {
                badLine = line;
                return;
            }
            boards.push_back(board);
        }
    }

    void SetUp() override {
        ASSERT_TRUE(badLine.empty()) << "bad FEN placement: " << badLine;
        ASSERT_EQ(boards.size(), 10000u)
            << "the positions file " << positionsPath()
            << " is missing or incomplete (CHESS_CHECK_POSITIONS names another)";
    }

    static bool writing() { return std::getenv("CHESS_VERDICT_REGRESSION_WRITE") != nullptr; }

    static std::vector<Board> boards;
    static std::string badLine;
};

std::vector<Board> VerdictRegression::boards;
std::string VerdictRegression::badLine;

TEST_F(VerdictRegression, VerdictsAndFinishedAreUnchangedAndNothingIsPrinted) {
    std::string codes;
    std::string printed;
    {
        CoutRecorder recorder;
        // The positions as given, white to move, then mirrored, black to move.
        for (const Board& board : boards)
            codes += verdictCode(board, Chess::WHITE);
        for (const Board& board : boards)
            codes += verdictCode(mirrored(board), Chess::BLACK);
        printed = recorder.text();
    }
    EXPECT_EQ(printed, "");

    const std::string dataPath = besideThisFile("verdict_regression.txt");
    if (writing()) {
        std::ofstream out(dataPath);
        for (std::size_t i = 0; i < codes.size(); i += 100)
            out << codes.substr(i, 100) << '\n';
        GTEST_SKIP() << "wrote " << dataPath;
    }
    std::ifstream in(dataPath);
    ASSERT_TRUE(in) << "cannot read " << dataPath;
    std::string expected;
    std::string line;
    while (std::getline(in, line))
        expected += line;
    ASSERT_EQ(expected.size(), codes.size());
    int differences = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == expected[i]) continue;
        if (++differences <= 10)
            ADD_FAILURE() << "position " << i % boards.size() + 1 << " (line of the positions file)"
                          << (i < boards.size() ? "" : ", mirrored with black to move") << ": code "
                          << codes[i] << ", expected " << expected[i];
    }
    EXPECT_EQ(differences, 0);
}

// Every square for both colours on the board as it is, and each king step the verdict tries.
TEST_F(VerdictRegression, AttackScanRecordsAreUnchanged) {
    Digest digest;
    Game game;
    for (const Board& board : boards) {
        game.setBoard(board.squares);
        for (int color : {Chess::WHITE, Chess::BLACK})
            for (int row = 0; row < 8; ++row)
                for (int column = 0; column < 8; ++column)
                    digest.add(game.isUnderAttack(row, column, color, nullptr));
        const Chess::Position king = game.findKing(Chess::WHITE);
        for (int dRow = -1; dRow <= 1; ++dRow) {
            for (int dColumn = -1; dColumn <= 1; ++dColumn) {
                const Chess::Position to{king.row + dRow, king.column + dColumn};
                if ((dRow == 0 && dColumn == 0) || to.row < 0 || to.row > 7 || to.column < 0 ||
                    to.column > 7)
                    continue;
                const Chess::IntendedMove step{game.getPieceAtPosition(king), king, to};
                digest.add(game.isUnderAttack(to.row, to.column, Chess::WHITE, &step));
            }
        }
    }
    if (writing()) GTEST_SKIP() << "scan records digest 0x" << std::hex << digest.value();
    EXPECT_EQ(digest.value(), kScanRecordsDigest);
}

// The yes-or-no scans and check detection, every square and both colours.
TEST_F(VerdictRegression, YesNoScansAreUnchanged) {
    Digest digest;
    Game game;
    for (const Board& board : boards) {
        game.setBoard(board.squares);
        for (int color : {Chess::WHITE, Chess::BLACK}) {
            const Chess::Position king = game.findKing(color);
            digest.add(king.row * 8 + king.column);
            digest.add(game.isKingInCheck(color, nullptr));
            std::uint64_t protectedSquares = 0;
            std::uint64_t reachableSquares = 0;
            for (int square = 0; square < 64; ++square) {
                const int row = square / 8;
                const int column = square % 8;
                if (game.isPieceProtected(row, column, color)) protectedSquares |= 1ull << square;
                if (game.isReachable(row, column, color)) reachableSquares |= 1ull << square;
            }
            digest.add(static_cast<std::int64_t>(protectedSquares));
            digest.add(static_cast<std::int64_t>(reachableSquares));
        }
    }
    if (writing()) GTEST_SKIP() << "yes-or-no scans digest 0x" << std::hex << digest.value();
    EXPECT_EQ(digest.value(), kYesNoScansDigest);
}

// White king A8, black rook H8, black king A6: mate, recorded in `finished`.
const char kRecordsTrue[8][8] = {
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, {'k', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, {'K', ' ', ' ', ' ', ' ', ' ', ' ', 'r'},
};

// Boards no game reaches: stray characters, several kings, colour values other than WHITE and
// BLACK, the verdict for either side, hypothetical moves of any letter (the space included) between
// any squares, off the board too, and tested squares off the board.
TEST(VerdictRegressionArbitrary, ScansOnArbitraryBoardsAreUnchanged) {
    static const char kLetters[] = "KQRBNPkqrbnp.1\xff";
    std::mt19937 random(20261222);  // its sequence is fixed by the standard
    const auto pick = [&random](unsigned count) { return static_cast<int>(random() % count); };
    const auto anySquare = [&pick] { return Chess::Position{pick(10) - 1, pick(10) - 1}; };
    Digest digest;
    Game game;
    for (int boardNumber = 0; boardNumber < 500; ++boardNumber) {
        char board[8][8];
        for (auto& row : board)
            for (char& square : row)
                square = pick(3) == 0 ? kLetters[pick(sizeof kLetters - 1)] : ' ';
        game.setBoard(board);
        for (int color : {Chess::WHITE, Chess::BLACK, 2, -1}) {
            for (int row = 0; row < 8; ++row) {
                for (int column = 0; column < 8; ++column) {
                    digest.add(game.isUnderAttack(row, column, color, nullptr));
                    digest.add(game.isPieceProtected(row, column, color));
                    digest.add(game.isReachable(row, column, color));
                }
            }
            digest.add(game.isKingInCheck(color, nullptr));
            if (color == Chess::WHITE || color == Chess::BLACK) {
                // The verdict for this side to move, with what it leaves in `finished`, from
                // both values of it.
                for (bool finishedBefore : {false, true}) {
                    Game judged;
                    judged.setBoard(finishedBefore ? kRecordsTrue : board);
                    if (finishedBefore && !judged.isCheckMate()) FAIL() << "no recorded mate";
                    judged.setBoard(board);
                    if (color == Chess::BLACK) judged.changeTurns();
                    CoutRecorder recorder;
                    try {
                        digest.add(judged.isCheckMate());
                    } catch (const char* thrown) {
                        digest.add(std::string(thrown) == "!!!!Should not reach here. Invalid piece"
                                       ? 2
                                       : 3);
                    }
                    digest.add(judged.isFinished());
                    digest.add(static_cast<std::int64_t>(recorder.text().size()));
                }
            }
            for (int moveNumber = 0; moveNumber < 40; ++moveNumber) {
                const char piece = pick(4) == 0 ? ' ' : kLetters[pick(sizeof kLetters - 1)];
                const Chess::Position from = anySquare();
                const Chess::IntendedMove move{piece, from, pick(8) == 0 ? from : anySquare()};
                const Chess::Position tested = pick(4) == 0 ? move.to : anySquare();
                digest.add(game.isUnderAttack(tested.row, tested.column, color, &move));
                digest.add(game.isKingInCheck(color, &move));
            }
        }
    }
    if (std::getenv("CHESS_VERDICT_REGRESSION_WRITE") != nullptr)
        GTEST_SKIP() << "arbitrary boards digest 0x" << std::hex << digest.value();
    EXPECT_EQ(digest.value(), kArbitraryBoardsDigest);
}

}  // namespace
