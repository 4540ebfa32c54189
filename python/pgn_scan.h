// Reading whole files of PGN games for the Python module without the interpreter: the text is
// cut into pieces at game starts, and each piece is read and replayed in C++ into plain records
// of what the caller asked for, which the module turns into Python objects afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/game.h"
#include "engine/pgn.h"
#include "engine/position_state.h"

namespace chess_python {

// Whether a game starts at `at`: a line beginning with "[" after a blank line, where the last
// line before the blank ones is not a tag (a tag section goes on past blank lines) and lies in
// `text`. Lines starting with "%" are passed over as the reader passes them.
bool startsGame(std::string_view text, std::size_t at);
// The first game start at or after `from`, or npos.
std::size_t nextGameStart(std::string_view text, std::size_t from);
// The last game start after offset 0 and not before `notBefore`, or npos.
std::size_t lastGameStart(std::string_view text, std::size_t notBefore = 1);

// How many line breaks `text` holds.
std::uint64_t lineBreaks(std::string_view text);

// What a scan gives of each game.
struct ScanFields {
    bool tags = false;
    bool moves = false;     // the main line in UCI
    bool sans = false;      // the main line in the engine's SAN
    bool fen = false;       // the position at the end of the main line (or before its fault)
    bool keys = false;      // the Polyglot key of the start and of every position after it
    bool material = false;  // the material balances of the main line, each once (materialText)
    bool status = false;
    bool error = false;
    bool plies = false;
    bool text = false;       // the game's bytes as read
    bool pgn = false;        // the game in the export format, moves in the engine's SAN
    bool game = false;       // the game as read, for a Python Game
    bool gameLines = false;  // faults' lines counted from the game's first line, not the text's

    bool replays() const {
        return moves || sans || fen || keys || material || status || error || plies;
    }
};

// A material balance in 60 bits: how many of each kind but the king (PAWN .. QUEEN) each colour
// has, white's first, six bits each (a count past 63 stands as 63).
std::uint64_t materialOf(const chess_movegen::Board& board);
std::uint64_t materialOf(const char (&letters)[8][8]);
// As the filter's balances are written, kings aside: white's pieces, ":", black's, each side
// queens, rooks, bishops, knights then pawns, a letter followed by its count when above one
// ("QR2P3:QR", ":" for bare kings).
std::string materialText(std::uint64_t material);

// A move of the main line in 16 bits: from (6), to (6), promotion piece type (3).
std::uint16_t packUci(std::string_view uci);
std::string unpackUci(std::uint16_t move);

struct ScannedGame {
    int number = 0;
    std::uint64_t line = 0;    // of its first token
    std::uint64_t offset = 0;  // of its first token, in bytes from the start of the input
    PgnGame read;              // kept for tags, pgn and game
    std::vector<std::uint16_t> moves;
    std::vector<std::string> sans;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> materials;  // in the order first reached, the start's first
    std::string fen;
    std::string text;
    std::string pgn;
    std::optional<std::string> error;
    std::uint64_t plies = 0;
    Game::Status status = Game::Status::IN_PLAY;
};

// "line L, column C: move "X": why".
std::string describe(const PgnError& error);

// Reads the games of `text`, which holds whole games, its first line being line `firstLine` and
// its first byte at `offset` of the input; games are numbered from `firstNumber`. Appends one
// record a game to `out` and returns how many line breaks `text` holds.
std::uint64_t scanGames(std::string_view text, std::uint64_t firstLine, int firstNumber,
                        std::uint64_t offset, const ScanFields& fields,
                        std::vector<ScannedGame>* out);

}  // namespace chess_python
