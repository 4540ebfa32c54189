// Perft on the six reference positions, at every listed depth small enough for a test run;
// the same trees grown through the listed moves and movePiece; depth 0 and negative depths.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/movegen.h"
#include "game_state.h"

namespace {

// Leaf counts up to this many nodes per depth are checked; the benchmark runs the deeper ones.
// AddressSanitizer slows the generator several times over, so its runs stop earlier.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kNodeBudget = 5000000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint64_t kNodeBudget = 5000000;
#else
constexpr std::uint64_t kNodeBudget = 20000000;
#endif
#else
constexpr std::uint64_t kNodeBudget = 20000000;
#endif

struct Reference {
    const char* name;
    const char* fen;
    std::vector<std::uint64_t> counts;  // depth 1, 2, ...
};

// The positions of perft.epd with the counts it lists.
const std::vector<Reference>& references() {
    static const std::vector<Reference> kReferences = {
        {"Start",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         {20, 400, 8902, 197281, 4865609, 119060324}},
        {"CastlingPinsAndEnPassant",
         "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
         {48, 2039, 97862, 4085603, 193690690}},
        {"RookEndingWithDiscoveredChecks",
         "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
         {14, 191, 2812, 43238, 674624, 11030083}},
        {"PromotionsAndChecks",
         "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
         {6, 264, 9467, 422333, 15833292}},
        {"PromotionByCapture",
         "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
         {44, 1486, 62379, 2103487, 89941194}},
        {"Middlegame",
         "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
         {46, 2079, 89890, 3894594, 164075551}},
    };
    return kReferences;
}

std::string referenceName(const testing::TestParamInfo<Reference>& info) {
    return info.param.name;
}

class Perft : public testing::TestWithParam<Reference> {};

TEST_P(Perft, MatchesTheReferenceCounts) {
    Game game;
    game.setFen(GetParam().fen);
    const std::vector<std::uint64_t>& counts = GetParam().counts;
    for (std::size_t depth = 1; depth <= counts.size(); ++depth) {
        if (counts[depth - 1] > kNodeBudget) break;
        EXPECT_EQ(game.perft(static_cast<int>(depth)), counts[depth - 1]) << "depth " << depth;
    }
    EXPECT_EQ(game.getFen(), GetParam().fen);
}

// The same tree, one ply grown through the listed moves and movePiece: this checks the records
// that each move carries and what movePiece keeps (rights, en-passant target) for the next ply.
TEST_P(Perft, IsTheSameThroughTheListedMoves) {
    const Reference& reference = GetParam();
    const int depth = reference.counts[2] <= kNodeBudget / 10 ? 3 : 2;
    Game game;
    game.setFen(reference.fen);
    std::uint64_t nodes = 0;
    for (Game::Move move : game.legalMoves()) {
        chess_test::playLogged(game, move);
        nodes += game.perft(depth - 1);
        game.undoLastMove();
    }
    EXPECT_EQ(nodes, reference.counts[depth - 1]);
}

INSTANTIATE_TEST_SUITE_P(ReferencePositions, Perft, testing::ValuesIn(references()), referenceName);

TEST(PerftDepth, ZeroCountsThePositionItself) {
    Game game;
    EXPECT_EQ(game.perft(0), 1u);
    game.setFen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
    EXPECT_EQ(game.perft(0), 1u);
    EXPECT_EQ(game.perft(1), 0u);  // checkmated: no move
    EXPECT_EQ(game.perft(3), 0u);
}

// Depths outside 0..MAX_PERFT_DEPTH are refused before any search: a deep one would overflow
// the stack long before it could finish.
TEST(PerftDepth, OutsideTheLimitsIsRefused) {
    const struct {
        int depth;
        const char* message;
    } cases[] = {
        {-1, "perft depth -1 is negative"},
        {INT_MIN, "perft depth -2147483648 is negative"},
        {Game::MAX_PERFT_DEPTH + 1, "perft depth 21 is beyond the limit of 20"},
        {5000, "perft depth 5000 is beyond the limit of 20"},
        {INT_MAX, "perft depth 2147483647 is beyond the limit of 20"},
    };
    Game game;
    for (const auto& c : cases) {
        try {
            game.perft(c.depth);
            ADD_FAILURE() << "perft(" << c.depth << ") returned";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(PerftDepth, TheLimitItselfIsAccepted) {
    Game game;
    game.setFen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");  // stalemate: the tree ends at once
    EXPECT_EQ(game.perft(Game::MAX_PERFT_DEPTH), 0u);
}

// The table above is the content of tests/data/perft.epd: both must agree.
TEST(PerftReferences, AreThoseOfThePerftFile) {
    std::string path = __FILE__;
    path = path.substr(0, path.find_last_of('/'));  // tests
    path += "/data/perft.epd";
    std::ifstream file(path);
    ASSERT_TRUE(file) << "cannot read " << path;

    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), references().size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Reference& reference = references()[i];
        std::istringstream fields(lines[i]);
        std::string fen;
        std::getline(fields, fen, ';');
        EXPECT_EQ(fen, std::string(reference.fen) + " ");
        std::vector<std::uint64_t> counts;
        for (std::string field; std::getline(fields, field, ';');) {
            std::istringstream entry(field);
            std::string depth;
            std::uint64_t count = 0;
            entry >> depth >> count;
            EXPECT_EQ(depth, "D" + std::to_string(counts.size() + 1));
            counts.push_back(count);
        }
        EXPECT_EQ(counts, reference.counts) << reference.name;
    }
}

// Chess960: the 960 starting positions and positions reached from them by play (castling on
// both wings, kings or rooks that stay put or swap, rooks that shield the king's path), each
// line its FEN in X-FEN or Shredder-FEN and the counts an outside engine gives. A depth is
// checked while its count is within the budget.
TEST(Chess960Perft, MatchesTheReferenceCounts) {
    namespace mg = chess_movegen;
    std::string path = __FILE__;
    path = path.substr(0, path.find_last_of('/')) + "/data/chess960_perft.epd";
    std::ifstream file(path);
    ASSERT_TRUE(file) << "cannot read " << path;
    int positions = 0;
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string fen;
        std::getline(fields, fen, ';');
        fen.erase(fen.find_last_not_of(' ') + 1);
        mg::PositionValue position;
        ASSERT_NO_THROW(mg::readFen(fen, mg::FenForm::STRICT, &position, nullptr, nullptr,
                                    mg::FenRules::CHESS960))
            << fen;
        for (std::string field; std::getline(fields, field, ';');) {
            std::istringstream entry(field);
            std::string depth;
            std::uint64_t count = 0;
            entry >> depth >> count;
            if (count > kNodeBudget / 20) break;
            EXPECT_EQ(mg::perft(position.board, std::stoi(depth.substr(1))), count)
                << fen << " " << depth;
        }
        ++positions;
    }
    EXPECT_EQ(positions, 1624);
}

}  // namespace
