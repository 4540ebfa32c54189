#include <chess_rules/pgn.h>
#include <chess_rules/uci_engine.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace {

const char kPgn[] = CHESS_PGN_PROGRAM;
const char kFake[] = CHESS_FAKE_ENGINE;
const std::string kGames = std::string(CHESS_UCI_TEST_DATA) + "/analyse.pgn";

struct Ran {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the pgn program with `arguments` (already quoted for the shell), the fake engine in
// `mode`.
Ran pgn(const std::string& arguments, const char* mode = "good") {
    const std::string out = testing::TempDir() + "analyse.out";
    const std::string err = testing::TempDir() + "analyse.err";
    const int status = std::system(("FAKE_ENGINE_MODE=" + std::string(mode) + " " + kPgn + " " +
                                    arguments + " >" + out + " 2>" + err + " </dev/null")
                                       .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace

TEST(PgnAnalyse, ScoresEveryMoveInInputOrderWhateverTheJobs) {
    const std::string stockfish = chess_uci::findProgram({"stockfish"});
    if (stockfish.empty()) GTEST_SKIP() << "stockfish is not installed (Debian: stockfish)";
    const Ran one = pgn("--jobs 1 analyse " + kGames + " --engine " + stockfish + " --depth 4");
    const Ran three = pgn("--jobs 3 analyse " + kGames + " --engine=" + stockfish + " --depth=4");
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(one.out, three.out);
    // The game that cannot be replayed is reported and left out.
    EXPECT_NE(one.err.find("analyse.pgn:19:7: game 3 (C - D): move \"e4\""), std::string::npos)
        << one.err;

    // Read back by the project's own reader: a score, and one only, after every move.
    PgnReader reader(one.out);
    PgnGame game;
    std::vector<std::string> events;
    const std::regex eval(R"(\[%eval (-?\d+\.\d\d|#-?\d+)\])");
    while (reader.next(game)) {
        EXPECT_FALSE(game.error);
        events.push_back(game.tagValue("Event"));
        ASSERT_FALSE(game.moves.empty());
        for (const PgnMove& move : game.moves) {
            int scores = 0;
            for (const std::string& comment : move.comments) {
                scores += std::regex_search(comment, eval);
                EXPECT_EQ(comment.find("1.00"), std::string::npos) << "an earlier score is kept";
            }
            EXPECT_EQ(scores, 1) << game.tagValue("Event") << " " << move.san;
        }
        if (game.tagValue("Event") == "Fool's mate") {
            // Black mates in one after g4, from White's view; the mate itself is #0.
            EXPECT_EQ(game.moves[3].comments.back(), "[%eval #0]");
            EXPECT_EQ(game.moves[2].comments,
                      (std::vector<std::string>{"an earlier score", "[%eval #-1]"}));
        }
        if (game.tagValue("Event") == "From a position") {
            // White, a rook up, leads whichever side is to move.
            for (const PgnMove& move : game.moves)
                EXPECT_GT(std::stod(move.comments.back().substr(7)), 3.0) << move.san;
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"Fool's mate", "From a position", "Sicilian"}));
}

// An engine that cannot start or fails mid-game ends the run with status 2 and says why; the
// games before it are written, none after.
TEST(PgnAnalyse, EngineFaultsEndTheRun) {
    struct Case {
        std::string run;
        const char* says;
    };
    const std::string fake = std::string(" --engine ") + kFake + " --depth 2";
    const Case cases[] = {
        {"analyse " + kGames + " --engine /nonexistent/engine --depth 2",
         "pgn: cannot start the engine \"/nonexistent/engine\": No such file"},
        {"analyse " + kGames + fake, "exited with status 3 while waiting for bestmove"},
        {"analyse " + kGames + fake, "killed by signal 6"},
        {"analyse " + kGames + fake, "\"e2e5\" is not legal"},
    };
    const char* const modes[] = {"good", "dies", "crashes", "illegal"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(modes[i]);
        const Ran run = pgn(cases[i].run, modes[i]);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(cases[i].says), std::string::npos) << run.err;
    }
}
