// The game's history: every move with what takes it back, at any depth (takeBack), and the
// moves as records (history), beside the single-level undo.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chess960.h"
#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::GameState;
using chess_test::shuffleKnights;
using chess_test::stateOf;

// What takeBack must bring back at each ply: the whole state, the key and the status (which
// reads the repetition history).
struct Ply {
    GameState state;
    std::uint64_t key;
    Game::Status status;
};

Ply plyOf(const Game& game) {
    return Ply{stateOf(game), game.getKey(), game.status()};
}

void expectSame(const Ply& got, const Ply& want, std::size_t ply) {
    EXPECT_EQ(got.state, want.state) << "ply " << ply;
    EXPECT_EQ(got.key, want.key) << "ply " << ply;
    EXPECT_EQ(got.status, want.status) << "ply " << ply;
}

struct Random {
    std::uint64_t state;
    std::uint32_t below(std::uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state % bound);
    }
};

// Seeded random games, played on past their natural end by the rules that still allow moves,
// until `plies` have been played; a game without a legal move starts again from the start.
TEST(TakeBack, ReturnsThroughEveryPlyOfLongGamesToTheStart) {
    bool seen[3] = {false, false, false};
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random random{seed * 0x9E3779B97F4A7C15ULL};
        Game game;
        const Ply start = plyOf(game);
        std::vector<Ply> before;
        std::vector<Game::Move> made;
        bool special[3] = {false, false, false};  // en passant, castling, promotion seen
        while (made.size() < 500) {
            const Game::MoveList legal = game.legalMoves();
            ASSERT_FALSE(legal.empty()) << "seed gives a game that ends: pick another";
            // Castling, en passant and promotion are taken whenever the dice allow, so that
            // the games hold them all.
            Game::Move move = legal[static_cast<int>(random.below(legal.size()))];
            for (const Game::Move& other : legal)
                if ((other.castling.applied || other.enPassant.applied ||
                     other.promotion.applied) &&
                    random.below(2) == 0)
                    move = other;
            before.push_back(plyOf(game));
            made.push_back(move);
            special[0] = special[0] || move.enPassant.applied;
            special[1] = special[1] || move.castling.applied;
            special[2] = special[2] || move.promotion.applied;
            game.playMove(move.text);
        }
        for (int kind = 0; kind < 3; ++kind)
            seen[kind] = seen[kind] || special[kind];

        const Game::History history = game.history();
        ASSERT_EQ(history.size(), 500);
        for (int i = 0; i < history.size(); ++i)
            ASSERT_TRUE(chess_test::sameRecord(history[i], made[static_cast<std::size_t>(i)]))
                << "ply " << i;
        int walked = 0;
        for (const Game::Move& move : history)
            EXPECT_EQ(game.toUci(move), game.toUci(made[static_cast<std::size_t>(walked++)]));
        EXPECT_EQ(walked, 500);

        // The SAN read from the history is the SAN of the replay from the start: a log in
        // lower case is not the history's text, so that game's SAN comes from the replay.
        Game replayed;
        for (const Game::Move& move : made) {
            std::string text = move.text;
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            replayed.logMove(text);
            replayed.movePiece(move.from, move.to, &move.enPassant, &move.castling,
                               &move.promotion);
        }
        const std::vector<std::string> sans = replayed.sanMoves();
        ASSERT_EQ(sans.size(), made.size());
        EXPECT_EQ(game.sanMoves(), sans);

        for (std::size_t ply = made.size(); ply-- > 0;) {
            EXPECT_EQ(game.lastSan(), sans[ply]) << "ply " << ply;
            ASSERT_TRUE(game.takeBack());
            expectSame(plyOf(game), before[ply], ply);
            EXPECT_EQ(game.history().size(), static_cast<int>(ply));
        }
        expectSame(plyOf(game), start, 0);
        EXPECT_FALSE(game.takeBack());
        expectSame(plyOf(game), start, 0);
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "the games take en passant, castle and promote";
}

// Castling, en passant and promotion keep part of their record apart from the rest; taken back
// and played again in any order, every move of the history keeps its own, a Chess960 game's too.
TEST(TakeBack, KeepsEachMovesRecordsWhenPlayAndTakeBackAlternate) {
    // Starts where every kind is at hand, and many pieces may promote.
    for (const bool chess960 : {false, true}) {
        SCOPED_TRACE(chess960 ? "Chess960" : "standard");
        Random random{0x2545F4914F6CDD1DULL};
        Game game;
        if (chess960)
            chess960::setUp(game, "rk4r1/pP3pPp/8/8/8/8/PpP2p1P/RK4R1 w GAga - 0 1");
        else
            game.setFen("r3k2r/pP3pPp/8/3pP3/8/8/PpP2p1P/R3K2R w KQkq d6 0 1");
        std::vector<Ply> before;
        std::vector<Game::Move> made;
        int special = 0;
        for (int step = 0; step < 3000; ++step) {
            const Game::MoveList legal = game.legalMoves();
            // Near the start, where the special moves are.
            const bool back = made.size() > 16 || random.below(made.size() > 4 ? 2 : 4) == 0;
            if (!made.empty() && (legal.empty() || back)) {
                ASSERT_TRUE(game.takeBack());
                expectSame(plyOf(game), before.back(), made.size());
                before.pop_back();
                made.pop_back();
            } else if (!legal.empty()) {
                Game::Move move = legal[static_cast<int>(random.below(legal.size()))];
                for (const Game::Move& other : legal)
                    if (other.castling.applied || other.enPassant.applied ||
                        other.promotion.applied)
                        move = other;
                special +=
                    move.castling.applied || move.enPassant.applied || move.promotion.applied;
                before.push_back(plyOf(game));
                made.push_back(move);
                game.playLegalMove(move);
            }
            const Game::History history = game.history();
            ASSERT_EQ(history.size(), static_cast<int>(made.size()));
            for (int i = 0; i < history.size(); ++i)
                ASSERT_TRUE(chess_test::sameRecord(history[i], made[static_cast<std::size_t>(i)]))
                    << "step " << step << ", ply " << i;
        }
        EXPECT_GT(special, 100);
    }
}

// Repetition looks back over the positions since the last capture or pawn move; a deep
// take-back must find them all again, also those that lie far back in a long game.
TEST(TakeBack, KeepsRepetitionRightFarIntoALongGame) {
    Game game;
    std::vector<Ply> before;
    const char* const pawnSteps[] = {"a3", "a6", "b3", "b6", "c3", "c6", "d3", "d6",
                                     "e3", "e6", "h3", "h6", "a4", "a5", "b4", "b5"};
    for (const char* step : pawnSteps) {
        // Each pawn step ends a run of knight moves whose positions repeat many times over.
        for (int i = 0; i < 24; ++i) {
            before.push_back(plyOf(game));
            shuffleKnights(game, 1);
        }
        before.push_back(plyOf(game));
        game.playMove(step);
    }
    ASSERT_EQ(before.size(), 400u);
    for (std::size_t ply = before.size(); ply-- > 0;) {
        ASSERT_TRUE(game.takeBack());
        expectSame(plyOf(game), before[ply], ply);
    }
}

// The log: a logged move's text leaves with it; a move made without logMove leaves the log
// alone; a text logged for a move not yet made goes first; a log changed since (its row
// deleted) is left as it is, while the position still comes back.
TEST(TakeBack, TakesTheLogTextOfEachMoveAsUndoDoes) {
    Game game;
    game.playMove("e4");
    game.playMove("e5");
    const Chess::EnPassant noEnPassant{};
    const Chess::Castling noCastling{};
    const Chess::Promotion noPromotion{};
    game.movePiece({0, 6}, {2, 5}, &noEnPassant, &noCastling, &noPromotion);  // Nf3, not logged
    EXPECT_TRUE(game.takeBack());
    EXPECT_EQ(chess_test::rowsOf(game), (chess_test::Rows{{"E2-E4  ", "E7-E5  "}}));
    EXPECT_EQ(game.getFen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");

    std::string pending = "G1-F3";
    game.logMove(pending);
    EXPECT_TRUE(game.takeBack());  // the pending text, then e5 with its text
    EXPECT_EQ(chess_test::rowsOf(game), (chess_test::Rows{{"E2-E4  ", ""}}));

    game.changeTurns();
    game.deleteLastMove();  // white to move: the last row goes whole
    game.changeTurns();
    EXPECT_TRUE(game.takeBack());
    EXPECT_EQ(game.getFen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_TRUE(game.getMoves().empty());
    EXPECT_FALSE(game.takeBack());
}

// undoLastMove takes its move out of the history; takeBack ends what undoLastMove could take
// back, and each starts again with the next move. A new board or position starts a new history.
TEST(TakeBack, SharesTheHistoryWithTheSingleUndo) {
    Game game;
    for (const char* move : {"e4", "e5", "Nf3"})
        game.playMove(move);
    game.undoLastMove();
    EXPECT_EQ(game.history().size(), 2);
    EXPECT_TRUE(game.takeBack());
    EXPECT_FALSE(game.undoIsPossible());
    EXPECT_FALSE(game.getUndo().canUndo);
    EXPECT_EQ(game.getFen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    game.playMove("d5");
    EXPECT_TRUE(game.undoIsPossible());
    EXPECT_EQ(game.history().size(), 2);

    Game boarded = game;
    boarded.setBoard(boarded.getBoard());
    Game positioned = game;
    positioned.setFen("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    for (Game* fresh : {&boarded, &positioned}) {
        EXPECT_TRUE(fresh->history().empty());
        EXPECT_FALSE(fresh->takeBack());
    }
    EXPECT_EQ(game.history().size(), 2);  // the copies' histories were their own
    EXPECT_THROW(game.history().at(2), std::out_of_range);
    EXPECT_STREQ(game.history().at(1).text, "D7-D5");
}

}  // namespace
