// The work of the `pgn` program, apart from its arguments, so that the benchmark runs exactly
// what the program runs. PGN text is cut into chunks where games may end, each chunk is read
// and replayed on one of `jobs` threads, and what the chunks give is written in the order of
// the input; a chunk whose last game runs on past it is read again with what follows. The
// output is what one reader over the whole input gives, whatever the number of threads or the
// chunk size, and memory stays bounded whatever the input holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chess_rules/pgn.h>

class PgnInput;

// A whole number of at most nine digits, from 0 to `most`, into `value`; false for any other
// text (a sign, a space, an empty text), leaving `value` as it was. For the programs' options.
template <typename Number>
bool readWholeNumber(const std::string& text, std::uint64_t most, Number* value) {
    if (text.empty() || text.size() > 9) return false;
    std::uint64_t read = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        read = read * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (read > most) return false;
    *value = static_cast<Number>(read);
    return true;
}

enum class PgnCommand {
    CHECK,  // replay every move, variations too; one line per bad game
    FEN,  // the start position and the FEN after every main-line move, a blank line after each game
    UCI,  // each game's main line in UCI on one line
    EXPORT,  // every game in the export format, its moves in the engine's SAN
    JOB,     // what a PgnGameJob makes of each game
};

// A command of the caller's own. game() runs on the worker threads, on every game read without
// a fault of syntax: it appends what it makes of the game to `out` and returns the game's fault,
// if any (a bad game's output is dropped). write() gets, on one thread and in the order of the
// input, what the games made, cut between games; it returns 0, or the errno of a write that
// failed, which ends the run as a failed write to `out` does.
class PgnGameJob {
  public:
    virtual ~PgnGameJob() = default;
    // `text`: the game's bytes in the input, from its first token to the end of its result (or,
    // without one, to the last byte before the next game that is not white space).
    virtual std::optional<PgnError> game(const PgnGame& game, std::string_view text,
                                         std::uint64_t* plies, std::string* out) const = 0;
    virtual int write(std::string_view out) = 0;

    // Whether the run may ask passBy() of plain games: games that stand alone between two
    // places where any game ends, of tag pairs one to a line and movetext of moves, numbers,
    // comments, NAGs and variations only, whose one result at the top level is their last
    // token. A game passed by is counted and gives nothing, and its movetext is read no further.
    virtual bool passesBy() const { return false; }
    // Whether passBy() looks at the moves; without them the run looks for the end of a game
    // only, which costs a fraction of reading its moves.
    virtual bool passesByMoves() const { return true; }
    // `tags`: the game's tags and result only; `moves`: its main line as written, numbers and
    // annotations aside (empty unless passesByMoves()). True when game() would give nothing for
    // it. On the worker threads.
    virtual bool passBy(const PgnGame& /*tags*/,
                        const std::vector<std::string_view>& /*moves*/) const {
        return false;
    }

    // What the run does with a plain game (see passesBy) without the reader.
    enum class Plain {
        READ,       // reads it and hands it to game()
        PASSED_BY,  // counts it; it gives nothing
        TAKEN,      // counts it; `out` holds what game() would give, with no plies replayed
    };
    // `text` as game() would get it. By default, passBy() decides.
    virtual Plain plainGame(const PgnGame& tags, const std::vector<std::string_view>& moves,
                            std::string_view /*text*/, std::string* /*out*/) const {
        return passBy(tags, moves) ? Plain::PASSED_BY : Plain::READ;
    }
};

struct PgnTotals {
    std::uint64_t games = 0;
    std::uint64_t plies = 0;
    std::uint64_t errors = 0;  // bad games
};

// Where the run cuts its inputs. The defaults are for use; tests set smaller ones, to cut files
// at every kind of place and to reach the limit on a game with small ones.
struct PgnLimits {
    // The size a chunk grows to before it is cut at the next place where a game may end.
    std::size_t chunkBytes = 128 * 1024;
    // A game is read whole, so one longer than this (from its first tag or move to its result,
    // or to where the next game starts when it has none) is reported as a fault and skipped,
    // with what follows it up to a line that starts with "[".
    std::size_t gameBytes = 8 * 1024 * 1024;
};

// Labelled lines for FEN and UCI: each starts with its game's number in the input, then the
// value of each of `tags` (empty when the game has none, but for a missing Result tag: the result
// its movetext ends with), each followed by a tab. FEN then leaves
// out the blank line after each game, so that every line is one position of one game.
struct PgnLabels {
    std::vector<std::string> tags;
};

// One run of a command over any number of inputs. The report of a bad game is one line,
// "NAME:LINE:COLUMN: game N (White - Black): move "Nd2": why", on `out` for CHECK and on `err`
// for the others, whose `out` carries their data; either may be null to discard it. CHECK also
// reports each warning of a game (PgnCheck::warnings) as "...: warning: why"; with `strict`, a
// game with warnings counts as a bad game.
class PgnRun {
  public:
    // `jobs` threads (at least 1); with `progress`, a line of counts on `err` every quarter
    // of a second once the run has taken a second, cleared at the end. Throws
    // std::runtime_error when the system cannot start that many threads. What a thread throws
    // while it works (std::bad_alloc) is thrown again by the call that writes its games.
    PgnRun(PgnCommand command, int jobs, std::FILE* out, std::FILE* err, bool progress,
           const PgnLimits& limits = PgnLimits(), bool strict = false);
    // A run of `job` (command JOB): what it makes goes to job->write, reports to `err`.
    PgnRun(PgnGameJob* job, int jobs, std::FILE* err, bool progress,
           const PgnLimits& limits = PgnLimits());
    ~PgnRun();
    PgnRun(const PgnRun&) = delete;
    PgnRun& operator=(const PgnRun&) = delete;

    // Reads all of `in`, named `name` in reports (escaped). False, with a line on `err`, on a
    // read error (or, from a decompressing input, truncated or corrupt data). A regular file
    // that `in` offers (PgnInput::fileAt) is read by the threads, each chunk where it lies (the
    // run keeps a descriptor of its own), and a chunk they cannot read is reported, with the
    // rest of its file left out, when its turn to be written comes: see readFailed().
    bool file(std::FILE* in, const std::string& name);
    bool file(PgnInput& in, const std::string& name);
    // The same for a text in memory, read where it lies.
    void text(std::string_view text, const std::string& name);
    // Labels the lines of FEN and UCI from here on; called before any input.
    void label(const PgnLabels& labels);
    // Waits for every chunk and writes what is left; totals() is then complete.
    void finish();

    const PgnTotals& totals() const;
    // The threads it was given, for inputs that may use as many to decompress.
    int jobs() const;
    // Whether a thread could not read a chunk of a file that file() had taken (the file cut
    // short, or a read error): certain once finish() has returned.
    bool readFailed() const;
    // The errno of the first write to `out` (or to `err`) that failed, else 0. Once `out` has
    // failed, the run reads no more.
    int outError() const;
    int errError() const;

  private:
    struct State;
    std::unique_ptr<State> state;
};
