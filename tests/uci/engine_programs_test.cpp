#include <chess_rules/pgn.h>
#include <chess_rules/uci_engine.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

const char kPgn[] = CHESS_PGN_PROGRAM;
const char kFake[] = CHESS_FAKE_ENGINE;
const char kTerminal[] = CHESS_TERMINAL_PROGRAM;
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

// Runs `program` with `arguments` (already quoted for the shell) and `input` on its standard
// input, the fake engine in `mode`.
Ran run(const std::string& program, const std::string& arguments, const char* mode,
        const std::string& input = "") {
    // Files of this process's own: CTest runs the tests side by side.
    const std::string base = testing::TempDir() + "engine_programs." + std::to_string(getpid());
    const std::string in = base + ".in";
    const std::string out = base + ".out";
    const std::string err = base + ".err";
    std::ofstream(in, std::ios::binary) << input;
    const int status =
        std::system(("FAKE_ENGINE_MODE=" + std::string(mode) + " LC_ALL=C " + program + " " +
                     arguments + " >" + out + " 2>" + err + " <" + in)
                        .c_str());
    Ran ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    for (const std::string& file : {in, out, err})
        std::remove(file.c_str());
    return ran;
}

Ran pgn(const std::string& arguments, const char* mode = "good") {
    return run(kPgn, arguments, mode);
}

std::string stockfish() {
    return chess_uci::findProgram({"stockfish"});
}

// Whether `text` matches `pattern`, in which "*" stands for any run of characters and "?" for
// one digit.
bool matches(const char* text, const char* pattern) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') return matches(text, pattern + 1) || (*text && matches(text + 1, pattern));
    if (*text == '\0') return false;
    const bool one = *pattern == '?' ? *text >= '0' && *text <= '9' : *text == *pattern;
    return one && matches(text + 1, pattern + 1);
}

// Whether a whole line of `text` matches `pattern`.
bool hasLine(const std::string& text, const char* pattern) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (matches(text.substr(at, end - at).c_str(), pattern)) return true;
        at = end + 1;
    }
    return false;
}

// A score as [%eval] holds it: "0.23", "-1.50", "#3", "#-2".
bool isEval(const std::string& comment) {
    for (const char* form :
         {"[%eval ?.??]", "[%eval -?.??]", "[%eval ??.??]", "[%eval -??.??]", "[%eval ???.??]",
          "[%eval -???.??]", "[%eval #?]", "[%eval #-?]", "[%eval #??]", "[%eval #-??]"})
        if (matches(comment.c_str(), form)) return true;
    return false;
}

}  // namespace

TEST(PgnAnalyse, ScoresEveryMoveInInputOrderWhateverTheJobs) {
    const std::string engine = stockfish();
    if (engine.empty()) GTEST_SKIP() << "stockfish is not installed (Debian: stockfish)";
    const Ran one = pgn("--jobs 1 analyse " + kGames + " --engine " + engine + " --depth 4");
    const Ran three = pgn("--jobs 3 analyse " + kGames + " --engine=" + engine + " --depth=4");
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(one.out, three.out);
    // The game that cannot be replayed is reported and left out.
    EXPECT_NE(one.err.find("analyse.pgn:19:7: game 3 (C - D): move \"e4\""), std::string::npos)
        << one.err;

    // Read back by the project's own reader: a score, and one only, after every move.
    PgnReader reader(one.out);
    PgnGame game;
    std::vector<std::string> events;
    while (reader.next(game)) {
        EXPECT_FALSE(game.error);
        events.push_back(game.tagValue("Event"));
        ASSERT_FALSE(game.moves.empty());
        for (const PgnMove& move : game.moves) {
            int scores = 0;
            for (const std::string& comment : move.comments) {
                scores += isEval(comment);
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

// ---- The terminal against Stockfish ----

// Watching the engine play itself, the game goes to an ending the rules decide.
TEST(TerminalEngine, PlaysItselfToTheEnd) {
    const std::string engine = stockfish();
    if (engine.empty()) GTEST_SKIP() << "stockfish is not installed (Debian: stockfish)";
    const Ran ran = run(kTerminal, "--engine " + engine + " --engine-side both --depth 2", "good");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(hasLine(ran.out, "Checkmate: * wins.") || hasLine(ran.out, "Stalemate: *") ||
                hasLine(ran.out, "Draw by *"))
        << ran.out.substr(ran.out.size() - 600);
    EXPECT_NE(ran.out.find("Stockfish"), std::string::npos);
}

TEST(TerminalEngine, HintAnalyseAndUndo) {
    const std::string engine = stockfish();
    if (engine.empty()) GTEST_SKIP() << "stockfish is not installed (Debian: stockfish)";
    const Ran ran = run(kTerminal, "--engine " + engine + " --depth 5 --level 10", "good",
                        "e4\nhint\nanalyse\nundo\nhistory\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(hasLine(ran.out, "Stockfish* plays *.")) << ran.out;
    EXPECT_TRUE(hasLine(ran.out, "Hint: *, score *?.?? at depth 5.")) << ran.out;
    // The analysis shows its line in SAN, numbered from the move to play, at every depth.
    for (int d = 1; d <= 5; ++d)
        EXPECT_TRUE(hasLine(ran.out, ("depth " + std::to_string(d) + "  *?.??  2. *").c_str()))
            << d;
    EXPECT_NE(ran.out.find("\nBest: "), std::string::npos);
    // undo took back the engine's reply and the move before it: the history is empty again.
    EXPECT_NE(ran.out.find("white> history\nno move has been played"), std::string::npos)
        << ran.out.substr(ran.out.size() - 300);
}

// Games of all lengths, analysed on several jobs longest first, come out in the input's order.
TEST(PgnAnalyse, OrderIsTheInputsWhateverTheJobs) {
    std::string many;
    const std::string games = slurp(kGames);
    for (int i = 0; i < 6; ++i)
        many += games + "\n";
    many += slurp(std::string(CHESS_UCI_TEST_DATA) + "/../data/lenient.pgn");
    const std::string file = testing::TempDir() + "many." + std::to_string(getpid()) + ".pgn";
    std::ofstream(file, std::ios::binary) << many;
    const std::string fake = std::string(" --engine ") + kFake + " --depth 1";
    const Ran one = pgn("--jobs 1 analyse " + file + fake, "first");
    const Ran four = pgn("--jobs 4 analyse " + file + fake, "first");
    // export leaves out the same bad games and keeps the order.
    const Ran exported = pgn("export " + file);
    std::remove(file.c_str());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, four.err);
    EXPECT_EQ(one.out, four.out);
    const auto gamesOf = [](const std::string& text) {
        std::vector<std::string> seen;
        PgnReader reader(text);
        for (PgnGame game; reader.next(game);)
            seen.push_back(game.tagValue("Event") + " " + std::to_string(game.moves.size()));
        return seen;
    };
    EXPECT_EQ(gamesOf(four.out), gamesOf(exported.out));
    EXPECT_GE(gamesOf(four.out).size(), 18u);
}
