/*
 * Starts real child processes through Engine and checks the client's side of the UCI conversation:
 * handshake, options, position command, searches, errors and shutdown. The first tests run a fake
 * engine whose one argument picks how it behaves, with timeouts short enough that a fault shows
 * within a second or so. The fixture tests at the end play against Stockfish and are skipped where
 * it is not found. The tests share no objects, but they do share the process: noChildren looks at
 * every child of it, so an engine left behind by one test would fail the check in a later one.
 */
#include <chess_rules/chess960.h>
#include <chess_rules/uci_engine.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

using chess_uci::Engine;
using chess_uci::EngineError;
using chess_uci::Limits;
using chess_uci::Score;
using chess_uci::SearchResult;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

const char kFake[] = CHESS_FAKE_ENGINE;

// What the fake engines are given: short enough for a quick suite, long enough for a loaded
// machine's process start.
chess_uci::Timeouts shortTimeouts() {
    chess_uci::Timeouts t;
    // The three values reappear in the texts the fault cases expect: 500 in "uciok within 500 ms",
    // 200 in "within 200 ms of stop" and "wrote nothing for 200 ms". Change them together.
    t.handshake = milliseconds(500);
    t.reply = milliseconds(200);
    t.silence = milliseconds(200);
    return t;
}

// No child is left: none running, none waiting to be reaped.
bool noChildren() {
    // With WNOHANG, waitpid returns 0 while a child still runs and the child's id when it reaps
    // one; only -1 with ECHILD means there was none. The call itself reaps a child that has ended,
    // so a second call could pass where the first failed.
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// An empty result means no such program was found, and the fixture skips on it.
std::string stockfish() {
    return chess_uci::findProgram({"stockfish"});
}

// Sets the depth alone; the other limits keep their defaults.
Limits depth(int d) {
    Limits limits;
    limits.depth = d;
    return limits;
}

}  // namespace

TEST(UciEngine, HandshakeReadsNameAuthorAndOptions) {
    Engine engine(kFake, {"good"}, shortTimeouts());
    EXPECT_EQ(engine.name(), "Fake Engine");
    EXPECT_EQ(engine.author(), "The Tests");
    ASSERT_EQ(engine.options().size(), 5u);
    // Asked for in lower case and found as "Skill Level": the lookup ignores case, while the
    // option keeps the spelling the engine sent.
    const chess_uci::Option* skill = engine.findOption("skill level");
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->name, "Skill Level");
    EXPECT_EQ(skill->type, "spin");
    EXPECT_EQ(skill->defaultValue, "20");
    EXPECT_EQ(skill->min, "0");
    EXPECT_EQ(skill->max, "20");
    const chess_uci::Option* button = engine.findOption("Clear Hash");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->type, "button");
    const chess_uci::Option* style = engine.findOption("Style");
    ASSERT_NE(style, nullptr);
    // The fake sends "default Normal var Solid var Normal var Risky": the values keep the order of
    // the var words, and the default is not added a second time.
    EXPECT_EQ(style->values, (std::vector<std::string>{"Solid", "Normal", "Risky"}));
    EXPECT_EQ(engine.findOption("Ponder"), nullptr);
    engine.setOption("Hash", "32");
    engine.setOption("Clear Hash");
    engine.newGame();
    // UCI is one command a line, so this value would reach the engine as two commands, the second
    // being quit. It has to be refused before it is sent.
    EXPECT_THROW(engine.setOption("Hash", "1\nquit"), std::invalid_argument);
}

TEST(UciEngine, SearchGivesMovesScoreLineAndEveryInfo) {
    Engine engine(kFake, {"good"}, shortTimeouts());
    Game game;
    std::vector<chess_uci::Info> seen;
    const SearchResult result =
        engine.search(game, depth(2), [&](const chess_uci::Info& info) { seen.push_back(info); });
    ASSERT_TRUE(result.best);
    EXPECT_EQ(game.toUci(*result.best), "e2e4");
    ASSERT_TRUE(result.ponder);
    EXPECT_EQ(game.toUci(*result.ponder), "e7e5");
    // The fake answers go with three info lines: depth 1, a string, and depth 2. The callback sees
    // the string line too, though it carries no score.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].text, "thinking aloud");

    // The depth 2 line, the last one with a score, is what the result keeps: "score mate -3
    // lowerbound nodes 60 nps 6000".
    const chess_uci::Info& last = result.info;
    EXPECT_EQ(last.depth, 2);
    EXPECT_EQ(last.seldepth, 3);
    EXPECT_EQ(last.nodes, 60u);
    EXPECT_EQ(last.nps, 6000u);
    EXPECT_EQ(last.timeMs, 10u);
    ASSERT_TRUE(last.score);
    EXPECT_EQ(last.score->kind, Score::Kind::MATE);
    EXPECT_EQ(last.score->value, -3);
    EXPECT_TRUE(last.score->lowerbound);
    // The line stops at the first word that is not a legal move.
    std::vector<std::string> pv;
    // A second game is played forward along the line, because a move can be written and checked
    // only in the position it is played from. The fake sends e2e4 e7e5 g1f3 e5e4 zz9 a2a3; after
    // g1f3 the pawn on e5 is blocked by the one on e4, so three moves remain.
    Game walk;
    for (const Game::Move& move : last.pv) {
        pv.push_back(walk.toUci(move));
        walk.playLegalMove(move);
    }
    EXPECT_EQ(pv, (std::vector<std::string>{"e2e4", "e7e5", "g1f3"}));
    EXPECT_EQ(result.lines.size(), 1u);
    // The search was given the game but has not played anything in it.
    EXPECT_EQ(game.getFen(), Game().getFen());
}

// Each fault ends in its own error within its timeout, with the engine reaped and the game as
// it was; the engine then refuses further work with the same error.
TEST(UciEngine, EachFaultIsTypedTimelyAndReaped) {
    struct Case {
        const char* mode;
        bool atStart;  // the fault comes in the handshake, else in a search
        Limits limits;
        EngineError::Kind kind;
        // A part of the error's text, looked for anywhere in what().
        const char* says;
    };
    Limits movetime;
    movetime.movetime = 100;
    Limits infinite;
    infinite.infinite = true;
    const Case cases[] = {
        {"silent", true, {}, EngineError::Kind::TIMEOUT, "uciok within 500 ms"},
        {"no-uciok", true, {}, EngineError::Kind::TIMEOUT, "its last line: \"id name Fake"},
        {"dies", false, depth(3), EngineError::Kind::EXITED, "exited with status 3"},
        {"crashes", false, depth(3), EngineError::Kind::EXITED, "killed by signal 6"},
        {"illegal", false, depth(3), EngineError::Kind::ILLEGAL_MOVE, "\"e2e5\" is not legal"},
        {"long-line", false, depth(3), EngineError::Kind::FLOOD, "\"info string xxx"},
        {"many-lines", false, depth(3), EngineError::Kind::FLOOD, "lines without info"},
        {"hangs", false, depth(3), EngineError::Kind::TIMEOUT, "wrote nothing for 200 ms"},
        // Silence is not waited for where the time is up first.
        {"hangs", false, movetime, EngineError::Kind::TIMEOUT, "within its time and 200 ms more"},
        // An infinite search waits for stop, and then for bestmove no longer than a reply.
        {"hangs", false, infinite, EngineError::Kind::TIMEOUT, "within 200 ms of stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Game game;
        // One move away from the start, so that a game reset by the client would differ from
        // `before` just as an altered one would.
        game.playMove("d4");
        const std::string before = game.getFen();
        const auto start = Clock::now();
        // The outer try catches what the constructor throws, that is, faults in the handshake.
        // Errors from the search are caught by the inner one, so an EngineError arriving outside
        // must belong to an atStart case.
        try {
            chess_uci::Timeouts timeouts = shortTimeouts();
            // The fake writes one info and then hangs. With 200 ms of silence allowed, that limit
            // would run out before the 100 ms of movetime and the 200 ms reply, 300 in all; at
            // 1000 the time limit comes first.
            if (c.limits.movetime > 0) timeouts.silence = milliseconds(1000);
            Engine engine(kFake, {c.mode}, timeouts);
            ASSERT_FALSE(c.atStart);
            try {
                if (c.limits.infinite) {
                    engine.go(game, c.limits);
                    // Waits 300 ms, longer than the 200 ms of silence allowed, and still gets no
                    // error: silence does not end an infinite search. The timeout comes only from
                    // stop.
                    EXPECT_FALSE(engine.wait(milliseconds(300)));
                    engine.stop();
                } else {
                    engine.search(game, c.limits);
                }
                ADD_FAILURE() << "no error";
            } catch (const EngineError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                    << error.what();
                // The long-line engine never ends its line, so the message may quote only a short
                // piece of it.
                EXPECT_LT(std::string(error.what()).size(), 300u);
            }
            try {
                engine.isReady();
                ADD_FAILURE() << "a failed engine took more work";
            } catch (const EngineError& again) {
                EXPECT_EQ(again.kind(), c.kind);
            }
        } catch (const EngineError& error) {
            ASSERT_TRUE(c.atStart) << error.what();
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        EXPECT_LT(Clock::now() - start, milliseconds(1500));
        // By now the engine object is gone. Where the handshake failed, no Engine was ever
        // completed and its destructor did not run, so the failing constructor has to see to the
        // child itself.
        EXPECT_TRUE(noChildren());
        EXPECT_EQ(game.getFen(), before);
    }
}

TEST(UciEngine, MissingProgramCannotStart) {
    // A path, a bare name to be looked up, and an empty name must all fail alike, and the failed
    // start must leave no child.
    for (const char* program : {"/nonexistent/engine", "no-such-engine-on-the-path", ""}) {
        try {
            Engine engine(program);
            ADD_FAILURE() << program;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Kind::START_FAILED);
            EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos);
        }
    }
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(chess_uci::findProgram({"/nonexistent/engine", "no-such-engine-on-the-path"}), "");
    // A candidate that is not found is passed over, and the one found is returned as it was given.
    EXPECT_EQ(chess_uci::findProgram({"no-such-engine", kFake}), kFake);
}

// Writing to an engine that has gone raises SIGPIPE; the host lives on, with nothing pending.
TEST(UciEngine, DeadEnginesPipeDoesNotKillTheHost) {
    // Under the default action a SIGPIPE would end this test program, so merely reaching the
    // checks below shows that it was held off.
    signal(SIGPIPE, SIG_DFL);
    Engine engine(kFake, {"quits-early"}, shortTimeouts());
    // Gives the engine time to exit after its uciok, so that go writes to a pipe nobody reads.
    usleep(100 * 1000);
    Game game;
    // Either call may be the one to notice that the engine has gone, so both stand inside the
    // check.
    EXPECT_THROW(
        {
            engine.go(game, depth(1));
            engine.wait(milliseconds(500));
        },
        EngineError);
    sigset_t pending;
    // A signal that was blocked during the write and never taken would still be pending here, and
    // would strike once unblocked.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // The engine object is still alive at this point, so the child was reaped when the error was
    // found and not by the destructor.
    EXPECT_TRUE(noChildren());
}

// Destroyed mid-search, or with an engine that will not quit, the engine is killed and reaped.
TEST(UciEngine, DestructionReapsAnEngineThatWillNotQuit) {
    // "hangs" stops reading its input once it gets go; "stubborn" is idle but ignores both quit
    // and SIGTERM, so only SIGKILL ends it.
    for (const char* mode : {"hangs", "stubborn"}) {
        SCOPED_TRACE(mode);
        const auto start = Clock::now();
        {
            Engine engine(kFake, {mode}, shortTimeouts());
            if (std::string(mode) == "hangs") engine.go(Game(), depth(5));
        }
        EXPECT_LT(Clock::now() - start, milliseconds(2000));
        EXPECT_TRUE(noChildren());
    }
}

TEST(UciEngine, PositionCommandGivesStartAndMoves) {
    Game game;
    EXPECT_EQ(chess_uci::positionCommand(game), "position startpos");
    game.playMove("e4");
    game.playMove("c5");
    game.playMove("Nf3");
    EXPECT_EQ(chess_uci::positionCommand(game), "position startpos moves e2e4 c7c5 g1f3");

    Game promoting;
    promoting.setFen("8/P6k/8/8/8/8/8/K7 w - - 0 1");
    promoting.playMove("a8=N");
    // With a start of its own, the command carries the starting FEN and then the moves, not the
    // current position. The promotion piece is in lower case for either side: a8=N becomes a7a8n.
    EXPECT_EQ(chess_uci::positionCommand(promoting),
              "position fen 8/P6k/8/8/8/8/8/K7 w - - 0 1 moves a7a8n");

    // A board set apart from the moves is sent as it stands.
    Game set;
    set.playMove("e4");
    char board[8][8];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            board[r][c] = set.getBoard()[r][c];
    board[0][1] = ' ';  // the knight on b1 is gone
    set.setBoard(board);
    // The moves played no longer lead to this board, so the current FEN is sent and no moves
    // follow it.
    EXPECT_EQ(chess_uci::positionCommand(set), "position fen " + set.getFen());
}

// ---- Against Stockfish, when it is installed ----

class Stockfish : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test's body from running, so the bodies can rely on `path` being
    // set.
    void SetUp() override {
        path = stockfish();
        if (path.empty()) GTEST_SKIP() << "stockfish is not installed (Debian: stockfish)";
    }
    std::string path;
};

TEST_F(Stockfish, PlaysAGameToItsEnd) {
    Engine engine(path);
    EXPECT_NE(engine.name().find("Stockfish"), std::string::npos);
    engine.setOption("Threads", "1");
    engine.newGame();
    Game game;
    int plies = 0;
    // The cap keeps a game that will not end from running on; reaching it fails the check after
    // the loop.
    while (game.status() == Game::Status::IN_PLAY && plies < 600) {
        // White, on even plies, searches to depth 1 and Black to depth 4.
        const SearchResult result = engine.search(game, depth(plies % 2 == 0 ? 1 : 4));
        ASSERT_TRUE(result.best);
        ASSERT_TRUE(result.info.score);
        game.playLegalMove(*result.best);
        ++plies;
    }
    EXPECT_NE(game.status(), Game::Status::IN_PLAY) << game.sanHistory();
}

// A Chess960 game: the client sets UCI_Chess960, and the engine's moves, castling as the king
// onto its rook among them, are legal in the game all the way.
TEST_F(Stockfish, PlaysChess960) {
    Engine engine(path);
    engine.setOption("Threads", "1");
    Game game;
    chess960::setUp(game, "rk5r/pppppppp/8/8/8/8/PPPPPPPP/RK5R w KQkq - 0 1");
    game.playMove("O-O");  // the king from b1 to g1, the rook from h1 to f1
    // Starts at 1 for the castling already played. Unlike the game above, this one need not finish
    // within its cap.
    int plies = 1;
    while (game.status() == Game::Status::IN_PLAY && plies < 40) {
        const SearchResult result = engine.search(game, depth(2));
        ASSERT_TRUE(result.best) << game.sanHistory();
        game.playLegalMove(*result.best);
        ++plies;
    }
    EXPECT_TRUE(chess960::isChess960(game));
}

TEST_F(Stockfish, MultiPvGivesDifferentFirstMoves) {
    Engine engine(path);
    Limits limits = depth(6);
    limits.multipv = 3;
    Game game;
    const SearchResult result = engine.search(game, limits);
    ASSERT_EQ(result.lines.size(), 3u);
    std::set<std::string> first;
    for (const chess_uci::Info& line : result.lines) {
        ASSERT_FALSE(line.pv.empty());
        first.insert(game.toUci(line.pv.front()));
    }
    // The set drops repeats, so three entries mean three different first moves.
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(game.toUci(result.lines.front().pv.front()), game.toUci(*result.best));
    // Back to one line.
    limits.multipv = 1;
    // MultiPV is an engine option and stays set between searches, so the client has to put it back
    // to 1 for this search.
    EXPECT_EQ(engine.search(game, limits).lines.size(), 1u);
}

TEST_F(Stockfish, MatesAndTheEndOfTheGame) {
    Engine engine(path);
    Game game;
    // The black king is shut in by its own pawns on f7, g7 and h7, so the rook mates on a8: mate
    // in 1.
    game.setFen("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    SearchResult result = engine.search(game, depth(5));
    ASSERT_TRUE(result.best);
    EXPECT_EQ(game.toSan(*result.best), "Ra8#");
    ASSERT_TRUE(result.info.score);
    EXPECT_EQ(result.info.score->kind, Score::Kind::MATE);
    EXPECT_EQ(result.info.score->value, 1);

    game.playLegalMove(*result.best);
    result = engine.search(game, depth(5));
    // The side to move is already mated: there is no move to give, but there is still a score,
    // mate in 0.
    EXPECT_FALSE(result.best);
    ASSERT_TRUE(result.info.score);
    EXPECT_EQ(result.info.score->kind, Score::Kind::MATE);
    EXPECT_EQ(result.info.score->value, 0);
}

TEST_F(Stockfish, InfiniteSearchEndsAtStop) {
    // Declared first and so destroyed last: when the unfinished search below is broken off, the
    // game and the limits it was given are already gone.
    Engine engine(path);
    Game game;
    game.playMove("e4");
    int infos = 0;
    Limits limits;
    limits.infinite = true;
    engine.go(game, limits, [&](const chess_uci::Info&) { ++infos; });
    EXPECT_FALSE(engine.wait(milliseconds(100)));
    const SearchResult result = engine.stop();
    ASSERT_TRUE(result.best);
    // Still Black to move after e4: the best move is returned, not played.
    EXPECT_EQ(game.getCurrentTurn(), Chess::BLACK);
    EXPECT_GT(infos, 0);
    EXPECT_GT(result.info.depth, 1);
    // Destroyed while it thinks: reaped all the same.
    engine.go(game, limits);
}

// Each kind of limit ends the search with a legal move, within its time.
TEST_F(Stockfish, EachLimitEndsTheSearch) {
    Engine engine(path);
    Game game;
    game.playMove("e4");
    game.playMove("e5");
    Limits nodes;
    nodes.nodes = 5000;
    Limits movetime;
    movetime.movetime = 50;
    Limits clock;
    // Two seconds a side for 40 moves is about 50 ms a move, plus the 20 ms increment, far below
    // the bound checked in the loop.
    clock.wtime = clock.btime = 2000;
    clock.winc = clock.binc = 20;
    clock.movestogo = 40;
    Limits mate;
    mate.mate = 2;
    // There is no mate in two to be found from this position, so the depth is what brings the
    // search to an end.
    mate.depth = 6;
    for (const Limits& limits : {depth(3), nodes, movetime, clock, mate}) {
        const auto start = Clock::now();
        const SearchResult result = engine.search(game, limits);
        EXPECT_LT(Clock::now() - start, milliseconds(1500));
        ASSERT_TRUE(result.best);
        EXPECT_NO_THROW(game.readMove(game.toUci(*result.best)));
    }
    // The five searches shared one game, and it still stands where 1. e4 e5 left it.
    EXPECT_EQ(game.getFen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
}
