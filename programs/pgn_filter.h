// pgn filter: keeps the games of PGN files that meet every condition given, and writes them as
// they were read, byte for byte (or in the export format), to one file, to files of N games or
// to a file per value of a tag.
//
// Tag conditions are decided from the game as read, without replaying its moves; the
// conditions on play (a position reached, a material balance, the end) replay the main line,
// and only as far as the verdict needs: a game that can no longer reach a position (too few
// pieces or pawns, a pawn that left its starting square) is given up at that ply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chess_rules/pgn.h>

struct FilterConditions {
    // A tag of one of `names` (the first of that name in the game) whose value is `value`, or
    // holds it with `substring`.
    struct TagTest {
        std::vector<std::string> names;
        std::string value;
        bool substring = false;
    };
    // The pieces of each colour (0 white), counted by kind, pawn to queen; kings are not counted.
    struct Material {
        int count[2][5] = {};
    };

    std::vector<TagTest> tags;
    std::optional<std::string> result;  // the Result tag, else the movetext's result
    std::string ecoFrom, ecoTo;         // inclusive, "A00" to "E99"; empty for none
    // yyyymmdd; a game's date must lie within them whatever its "??" parts stand for.
    std::optional<int> dateFrom, dateTo;
    std::optional<int> minElo;           // either player's WhiteElo or BlackElo
    std::vector<std::string> positions;  // FENs, each reached at some ply (the start too)
    std::vector<Material> materials;     // each standing at some ply
    std::optional<std::size_t> minPlies, maxPlies;  // of the main line as written
    bool mate = false;
    bool stalemate = false;
    bool dedupe = false;  // one game of each start and moves: the first in input order
    bool exportFormat = false;
    std::size_t split = 0;  // games per file, 0 for one output
    std::string outputBy;   // a tag name: a file per value
    std::string output;     // a file, the base of split files, or the folder of output-by
    std::vector<std::string> files;
};

// Reads the arguments after "filter" (but for --jobs); returns "" or why they cannot be read.
std::string readFilterArguments(const std::vector<std::string>& args, FilterConditions* into);

// The verdict of the conditions on one game.
struct FilterVerdict {
    bool kept = false;
    std::optional<PgnError> error;  // a move that could not be played before the verdict
    std::uint64_t plies = 0;        // replayed
    std::uint64_t moves[2] = {};    // with dedupe: a hash of the start and the moves played
};

class GameFilter {
  public:
    // Throws std::invalid_argument for a position that is not a FEN, with the reason.
    explicit GameFilter(const FilterConditions& conditions);
    ~GameFilter();
    GameFilter(const GameFilter&) = delete;
    GameFilter& operator=(const GameFilter&) = delete;

    FilterVerdict judge(const PgnGame& game) const;
    // For the pipeline (PgnGameJob::passBy): whether a condition may turn a game down before
    // it is read, and whether one turns down the game of these tags and moves for certain.
    bool passesBy() const;
    bool passesByMoves() const;  // whether passBy looks at the moves
    bool passBy(const PgnGame& tags, const std::vector<std::string_view>& moves) const;
    // The verdict on the game of these tags and moves when they decide it: false as passBy()
    // says, true when judge() would keep the game with no plies replayed; else none.
    std::optional<bool> plainVerdict(const PgnGame& tags,
                                     const std::vector<std::string_view>& moves) const;

    struct Targets;  // the positions and balances looked for

  private:
    const FilterConditions& conditions;
    std::unique_ptr<Targets> targets;
};

// The whole subcommand: reads `args`, filters on `jobs` threads, writes a summary ("pgn: N games
// read, K kept, B bad") on standard error; with `progress`, the pipeline's progress line too.
// Returns the exit status: 0, 1 when a game was bad, 2 for bad arguments, input or output.
int runFilter(const std::vector<std::string>& args, int jobs, bool progress);
