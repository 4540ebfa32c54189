// A chess engine program driven over UCI, the text protocol that every strong engine speaks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <chess_rules/game.h>

namespace chess_uci {

// How long each wait lasts before the engine is taken as hung. Tests make them short.
struct Timeouts {
    // From starting the program to its "uciok".
    std::chrono::milliseconds handshake{10000};
    // For "readyok", for "bestmove" once stop was sent or a timed search's time is up, and for
    // the program to exit after "quit" (then it is killed).
    std::chrono::milliseconds reply{5000};
    // The longest a search without a time of its own (depth, nodes, mate) may go without a
    // line from the engine.
    std::chrono::milliseconds silence{60000};
};

// Bounds on what the engine may write, past which it floods: an error, not a wait.
struct OutputLimits {
    // The longest line, without its line end.
    std::size_t lineBytes = 16 * 1024;
    // Lines in a row that do not bring the awaited answer closer: during the handshake
    // anything but id and option, during a search anything but info, and anything while
    // waiting for readyok.
    std::size_t idleLines = 10000;
};

// What a search may use. Zero means not given; with none given but `infinite`, the search runs
// until stop(). Clock times are the players' remaining time and increment, in milliseconds.
struct Limits {
    int depth = 0;
    std::uint64_t nodes = 0;
    int mate = 0;      // search for a mate in this many moves
    int movetime = 0;  // milliseconds
    int wtime = 0;
    int btime = 0;
    int winc = 0;
    int binc = 0;
    int movestogo = 0;
    bool infinite = false;
    // The lines the engine reports (the MultiPV option); 0 leaves the engine's setting.
    int multipv = 0;
};

// A score from the side to move's point of view: centipawns, or mate in `value` moves
// (negative: the side to move is mated). A bound says the search saw only that much.
struct Score {
    enum class Kind { CENTIPAWNS, MATE };
    Kind kind = Kind::CENTIPAWNS;
    int value = 0;
    bool lowerbound = false;
    bool upperbound = false;
};

// One "info" line, as far as it was read. Fields the engine left out stay empty or zero.
struct Info {
    std::optional<Score> score;
    int depth = 0;
    int seldepth = 0;
    int multipv = 0;  // 0 when the engine did not number the line
    std::uint64_t nodes = 0;
    std::uint64_t nps = 0;
    std::uint64_t timeMs = 0;
    // The principal variation from the searched position, as far as its moves are legal.
    std::vector<Game::Move> pv;
    std::string text;  // "info string ..." without the "info string "
};

struct SearchResult {
    // Empty when the position has no legal move ("bestmove (none)").
    std::optional<Game::Move> best;
    std::optional<Game::Move> ponder;  // the reply the engine expects to best, when it gave one
    // The last info that carried a score or a line, of the best line (multipv 1).
    Info info;
    // With multipv: the last such info of each line, the best first.
    std::vector<Info> lines;
};

// An option the engine declared in its handshake ("option name Hash type spin default 16 ...").
struct Option {
    std::string name;
    std::string type;  // check, spin, combo, button, string
    std::string defaultValue;
    std::string min;
    std::string max;
    std::vector<std::string> values;  // a combo's choices
};

// What went wrong with the engine. The message says which fault it was and quotes (short and
// escaped) what the engine wrote, when that is the fault.
class EngineError : public std::runtime_error {
  public:
    enum class Kind {
        START_FAILED,  // the program is missing or cannot be run
        TIMEOUT,       // no answer within the wait: never sent uciok, readyok or bestmove
        EXITED,        // the program ended (or closed its output) while it was needed
        ILLEGAL_MOVE,  // a best move that is not a legal move of the position
        FLOOD,         // a line or a run of lines past OutputLimits
        PROTOCOL,      // an answer that is not UCI ("bestmove" without a move)
    };
    EngineError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Engine runs one engine program and speaks UCI to it over its standard input and output.
//
// The contract:
//  - Construction starts the program (a path, or a name looked up on PATH, and its arguments),
//    in a process group of its own so that the terminal's Ctrl-C does not reach it, and
//    waits for the handshake: name, author and options. The engine's standard error is the
//    host's.
//  - Every call that waits has a timeout (Timeouts), and every line the engine writes is
//    bounded (OutputLimits). A fault throws EngineError, saying which fault; the engine is then
//    killed and reaped, and every later call throws the same error. Nothing here changes a
//    Game: each call reads the one it is given.
//  - search() blocks until the best move; go() starts a search and wait() reads it for a while,
//    so that a front end can read its own input between; stop() ends a search early (and an
//    infinite one). Info lines are handed to the callback, in the caller's thread, as they
//    arrive.
//  - The client writes to the engine with SIGPIPE blocked in the writing thread, and takes back
//    a SIGPIPE that the write raised: a dead engine's pipe ends in EngineError, never in the
//    host's death. The host's own SIGPIPE disposition is left as it is.
//  - Destruction (also mid-search) sends stop and quit, waits Timeouts::reply for the program
//    to exit, kills it otherwise, and always reaps it.
//  - Calls out of turn throw std::logic_error: setOption, isReady, newGame or go while a search
//    runs, wait or stop without one, anything but the accessors after quit.
//  - One Engine is used from one thread at a time; separate Engines are independent.
class Engine {
  public:
    using InfoCallback = std::function<void(const Info&)>;

    Engine(const std::string& program, const std::vector<std::string>& arguments = {},
           const Timeouts& timeouts = Timeouts(), const OutputLimits& limits = OutputLimits());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::string& name() const { return name_; }
    const std::string& author() const { return author_; }
    const std::vector<Option>& options() const { return options_; }
    // The declared option of that name (UCI compares names without regard to case), or null.
    const Option* findOption(const std::string& name) const;
    pid_t pid() const { return pid_; }

    // "setoption name NAME value VALUE" ("setoption name NAME" for a button, `value` empty).
    // Names and values with a line break are refused (std::invalid_argument): they would end
    // the command and start another.
    void setOption(const std::string& name, const std::string& value = "");
    // Sends isready and waits for readyok.
    void isReady();
    // ucinewgame, then isready: the next search is of another game.
    void newGame();

    // Sends the game's position (its start FEN and its moves) and searches it.
    SearchResult search(const Game& game, const Limits& limits,
                        const InfoCallback& onInfo = nullptr);

    // Starts a search of the game's position and returns at once.
    void go(const Game& game, const Limits& limits, const InfoCallback& onInfo = nullptr);
    bool searching() const { return searching_; }
    // Reads what the engine writes for up to `upTo`: the result once bestmove has come, else
    // nothing (the search goes on). A finite search whose engine falls silent for longer than
    // its limits allow throws TIMEOUT.
    std::optional<SearchResult> wait(std::chrono::milliseconds upTo);
    // Sends stop and waits for the best move (Timeouts::reply).
    SearchResult stop();

    // Ends the engine: quit, then kill if it has not exited within Timeouts::reply; reaped.
    void quit();

  private:
    enum class Line { NONE, LINE, END };

    void fail(EngineError::Kind kind, const std::string& message);
    void send(const std::string& command);
    Line readLine(std::chrono::steady_clock::time_point deadline);
    void handshake();
    void waitFor(const char* answer, std::chrono::milliseconds timeout);
    void died(const char* waitingFor);
    void flood(const char* waitingFor);
    void readInfo(const std::string& line);
    SearchResult finish(const std::string& line);
    void shutDown(bool polite);
    std::chrono::steady_clock::time_point searchDeadline() const;

    Timeouts timeouts_;
    OutputLimits outputLimits_;
    pid_t pid_ = -1;
    int toEngine_ = -1;
    int fromEngine_ = -1;
    std::string buffer_;      // bytes read, not yet a whole line
    std::string line_;        // the line readLine gave
    std::string lastOutput_;  // the last line the engine wrote, for a message about its end
    std::optional<EngineError> failure_;

    std::string name_;
    std::string author_;
    std::vector<Option> options_;
    int multipv_ = 1;
    bool chess960_ = false;  // what UCI_Chess960 was last set to

    // The search under way.
    bool searching_ = false;
    bool stopSent_ = false;
    Game position_;
    Limits limits_;
    InfoCallback onInfo_;
    std::vector<Info> lines_;
    std::size_t idle_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastHeard_;
    std::chrono::steady_clock::time_point stopDeadline_;
};

// The engine command in a game's position: "position startpos moves e2e4 e7e5", or with
// "fen FEN" for another start. When the game's board was set apart from its moves, the
// position as it stands, without moves.
std::string positionCommand(const Game& game);

// The first of `names` that is an executable file: a name with a "/" as it is, any other in the
// folders of PATH and then /usr/games and /usr/local/games, where Debian puts its engines.
// Empty when there is none.
std::string findProgram(const std::vector<std::string>& names);

}  // namespace chess_uci
