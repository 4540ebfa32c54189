// Games on threads of their own: a game handed to a worker by moving it, while the thread that
// moved it sets the variable up again and plays on, shares nothing with the worker's; and one
// game read by several threads at once. Built and run under ThreadSanitizer by CI as well.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::shuffleKnights;

TEST(GamesOnThreads, AGameMovedToAWorkerSharesNothingWithTheOneLeft) {
    constexpr int kWorkers = 6;
    constexpr int kPlies = 600;  // rows in many blocks of the log
    std::vector<std::thread> workers;
    std::vector<std::size_t> rows(kWorkers);
    std::vector<std::string> sans(kWorkers);
    Game handed;
    for (int w = 0; w < kWorkers; ++w) {
        handed.setFen("r1bqkbnr/pppppppp/2n5/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2");
        shuffleKnights(handed, 3 + w);
        workers.emplace_back([game = std::move(handed), &rows, &sans, w]() mutable {
            shuffleKnights(game, kPlies);
            rows[static_cast<std::size_t>(w)] = game.getMoves().size();
            sans[static_cast<std::size_t>(w)] = game.sanMoves().back();
        });
        // The variable moved from is a new game, used at once beside the worker.
        EXPECT_EQ(handed.getFen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        shuffleKnights(handed, 40);
    }
    for (std::thread& worker : workers)
        worker.join();
    for (int w = 0; w < kWorkers; ++w) {
        const int plies = 3 + w + kPlies;
        EXPECT_EQ(rows[static_cast<std::size_t>(w)], static_cast<std::size_t>(plies + 1) / 2) << w;
        EXPECT_FALSE(sans[static_cast<std::size_t>(w)].empty());
    }
}

// Readers of a game that no thread changes may read its log at the same time, also when its
// rows are yet to be written.
TEST(LogWrittenWhenRead, IsReadByThreadsAtOnce) {
    Game game;
    for (const char* san : {"e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "Ba4"})
        game.playMove(san);
    const Game& shared = game;
    std::vector<std::thread> readers;
    std::vector<std::size_t> sizes(4);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        readers.emplace_back([&shared, &sizes, i] { sizes[i] = shared.getMoves().size(); });
    for (std::thread& reader : readers)
        reader.join();
    for (const std::size_t size : sizes)
        EXPECT_EQ(size, 4u);
    EXPECT_EQ(game.getMoves().back().whiteMove, "B5-A4  ");
}

}  // namespace
