#include "pgn_book.h"
#include "pgn_input.h"
#include "pgn_jobs.h"

#include <sys/stat.h>  // the book is written to a file of its own, then renamed over the old one
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <unordered_map>

#include <chess_rules/pgn.h>
#include <chess_rules/polyglot_book.h>
#include "engine/quoting.h"

using chess_text::escape;
using chess_text::quote;

namespace {

// A player's name in a report: escaped, and cut where quote() cuts.
std::string shownName(const PgnGame& game, const char* tag) {
    const std::string name = game.tagValue(tag, "?");
    if (name.size() <= chess_text::kQuotedLength) return escape(name);
    return escape(name.substr(0, chess_text::kQuotedLength)) + "...";
}

// The game's start: its FEN tag, read leniently, or the standard position.
void startGame(const PgnGame& pgn, Game* game) {
    if (const PgnTag* fen = pgn.findTag("FEN")) game->setFenLenient(fen->value);
}

// Whether a word is a move number ("1.", "12...", "3"), which a list of moves may carry.
bool isMoveNumber(const std::string& word) {
    const std::size_t digits = word.find_first_not_of("0123456789");
    if (digits == 0) return false;
    return digits == std::string::npos || word.find_first_not_of('.', digits) == std::string::npos;
}

// The position that `words` give: a FEN (its first word holds a "/"), or moves from the
// standard start in any notation readMove takes, with or without move numbers. "" or why not.
std::string readPosition(const std::vector<std::string>& words, Game* game) {
    std::vector<std::string> split;
    for (const std::string& word : words) {
        std::size_t at = 0;
        while ((at = word.find_first_not_of(" \t", at)) != std::string::npos) {
            const std::size_t end = word.find_first_of(" \t", at);
            split.push_back(word.substr(at, end - at));
            at = end;
        }
    }
    if (!split.empty() && split[0].find('/') != std::string::npos) {
        std::string fen;
        for (const std::string& word : split)
            fen += (fen.empty() ? "" : " ") + word;
        try {
            game->setFenLenient(fen);
        } catch (const std::invalid_argument& refused) {
            return refused.what();
        }
        return "";
    }
    int ply = 0;
    for (const std::string& word : split) {
        if (isMoveNumber(word)) continue;
        try {
            game->playLegalMove(game->readMove(word));
        } catch (const std::invalid_argument& refused) {
            return "move " + std::to_string(ply / 2 + 1) + (ply % 2 == 0 ? ".: " : "...: ") +
                   refused.what();
        }
        ++ply;
    }
    return "";
}

// ---- book-build ----

// What the games gave one move of a position: Polyglot's score (2 for each game the mover
// won, 1 for a draw or an unknown result, 0 for a loss) and the times it was played.
struct Tally {
    std::uint16_t move;
    std::uint32_t score;
    std::uint32_t games;
};

// The scores stay below 2^15, as Polyglot's own tool keeps them: once a move reaches that,
// every move of its position is halved, rounding up, counts included.
constexpr std::uint32_t kScoreLimit = 32768;

class BookTallies {
  public:
    void add(std::uint64_t key, std::uint16_t move, std::uint32_t score) {
        std::vector<Tally>& moves = byKey_[key];
        auto found = std::find_if(moves.begin(), moves.end(),
                                  [move](const Tally& tally) { return tally.move == move; });
        if (found == moves.end()) found = moves.insert(moves.end(), Tally{move, 0, 0});
        found->score += score;
        ++found->games;
        if (found->score < kScoreLimit) return;
        for (Tally& tally : moves) {
            tally.score = (tally.score + 1) / 2;
            tally.games = (tally.games + 1) / 2;
        }
    }

    // The entries of the moves played at least `minGames` times with a score above 0, by key,
    // each position's heaviest first and moves of equal weight in the order first played.
    std::vector<PolyglotEntry> entries(std::uint64_t minGames) const {
        std::vector<std::pair<std::uint64_t, const std::vector<Tally>*>> positions;
        positions.reserve(byKey_.size());
        for (const auto& position : byKey_)
            positions.emplace_back(position.first, &position.second);
        std::sort(positions.begin(), positions.end());
        std::vector<PolyglotEntry> out;
        for (const auto& [key, moves] : positions) {
            const std::size_t first = out.size();
            for (const Tally& tally : *moves)
                if (tally.games >= minGames && tally.score > 0)
                    out.push_back(
                        PolyglotEntry{key, tally.move, static_cast<std::uint16_t>(tally.score), 0});
            std::stable_sort(
                out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                [](const PolyglotEntry& a, const PolyglotEntry& b) { return a.weight > b.weight; });
        }
        return out;
    }

  private:
    std::unordered_map<std::uint64_t, std::vector<Tally>> byKey_;
};

// The score of a game's moves for each side, [white, black], from its Result tag as Polyglot
// reads it (else from the result after its moves, which Polyglot does not read).
void scores(const PgnGame& game, std::uint32_t (&out)[2]) {
    const std::string result = game.tagValue("Result", game.result);
    if (result == "1-0") {
        out[0] = 2;
        out[1] = 0;
    } else if (result == "0-1") {
        out[0] = 0;
        out[1] = 2;
    } else {
        out[0] = out[1] = 1;
    }
}

// Writes `bytes` to `path` whole or not at all: into a new file beside it, then renamed over
// it, so that a reader never sees half a book and a failed write leaves the old one. "" or why.
std::string writeAtomically(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) return std::string("cannot create a file beside it: ") + std::strerror(errno);
    // mkstemp makes the file private; a book is as readable as any file the user makes.
    const mode_t mask = umask(0);
    umask(mask);
    int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0)
            error = wrote < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(wrote);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return std::string("cannot write: ") + std::strerror(error);
    }
    return "";
}

}  // namespace

GameFiles readGames(const std::vector<std::string>& files,
                    const std::function<std::optional<PgnError>(PgnGame&)>& take) {
    GameFiles totals;
    PgnGame game;
    for (const std::string& file : files) {
        // Compressed files read as games too, as every other job reads them.
        std::FILE* opened = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
        if (opened == nullptr) {
            std::fprintf(stderr, "pgn: cannot open \"%s\": %s\n", escape(file).c_str(),
                         std::strerror(errno));
            totals.fileError = true;
            continue;
        }
        PgnInputStream in(openPgnInput(opened));
        PgnReader reader(in);
        while (reader.next(game)) {
            ++totals.games;
            const std::optional<PgnError> fault = game.error ? game.error : take(game);
            if (!fault) continue;
            ++totals.bad;
            std::string text = escape(file) + ":" + std::to_string(fault->place.line) + ":" +
                               std::to_string(fault->place.column) + ": game " +
                               std::to_string(game.number) + " (" + shownName(game, "White") +
                               " - " + shownName(game, "Black") + "): ";
            if (!fault->move.empty()) text += "move " + quote(fault->move) + ": ";
            std::fprintf(stderr, "%s%s\n", text.c_str(), fault->why.c_str());
        }
        if (in.bad()) {
            std::fprintf(stderr, "pgn: cannot read \"%s\": %s\n", escape(file).c_str(),
                         in.failure().c_str());
            totals.fileError = true;
        }
        if (opened != stdin) std::fclose(opened);
    }
    return totals;
}

int runBook(const std::vector<std::string>& args, PgnUsage usage) {
    if (args.empty()) return usage("book needs a book file, then a FEN or moves");
    PolyglotBook book;
    try {
        book = PolyglotBook::open(args[0]);
    } catch (const PolyglotBook::Error& refused) {
        std::fprintf(stderr, "pgn: %s\n", refused.what());
        return 2;
    }
    Game game;
    const std::string problem =
        readPosition(std::vector<std::string>(args.begin() + 1, args.end()), &game);
    if (!problem.empty()) {
        std::fprintf(stderr, "pgn: %s\n", problem.c_str());
        return 2;
    }

    const PolyglotBook::Lookup found = book.lookup(game);
    if (found.skipped > 0)
        std::fprintf(stderr,
                     "pgn: \"%s\": %zu entr%s of this position %s not legal here, left out\n",
                     escape(args[0]).c_str(), found.skipped, found.skipped == 1 ? "y" : "ies",
                     found.skipped == 1 ? "is" : "are");
    if (found.moves.empty()) {
        std::printf("the position is not in the book\n");
        return 1;
    }
    std::uint64_t total = 0;
    for (const PolyglotBook::BookMove& move : found.moves)
        total += move.weight;
    for (const PolyglotBook::BookMove& move : found.moves)
        std::printf("%-8s %6u %5.1f%%\n", game.toSan(move.move).c_str(), move.weight,
                    total == 0 ? 0.0 : 100.0 * move.weight / static_cast<double>(total));
    return std::fflush(stdout) == 0 ? 0 : 2;
}

int runBookBuild(const std::vector<std::string>& args, PgnUsage usage) {
    std::vector<std::string> files;
    std::string out;
    std::uint64_t minGames = 3;  // Polyglot's own defaults
    std::uint64_t maxPly = 1024;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--min-games" || arg == "--max-ply") {
            if (i + 1 == args.size()) return usage(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "-o") {
                out = value;
            } else if (!readWholeNumber(value, 99999999,
                                        arg == "--max-ply" ? &maxPly : &minGames)) {
                return usage(arg + " takes a whole number, not " + quote(value));
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + quote(arg) + " of book-build");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return usage("book-build needs a PGN file (\"-\" for standard input)");
    if (out.empty()) return usage("book-build needs -o and the book to write");

    BookTallies tallies;
    struct Ply {
        std::uint64_t key;
        std::uint16_t move;
        int side;
    };
    std::vector<Ply> plies;
    const GameFiles totals = readGames(files, [&](PgnGame& pgn) -> std::optional<PgnError> {
        // The game's moves count only once all of them up to the last ply taken are legal.
        plies.clear();
        try {
            Game game;
            startGame(pgn, &game);
            for (const PgnMove& read : pgn.moves) {
                if (plies.size() >= maxPly) break;
                const Game::Move move = game.readMove(read.san);
                plies.push_back(
                    Ply{game.getKey(), PolyglotBook::encodeMove(move), game.getCurrentTurn()});
                game.playLegalMove(move);
            }
        } catch (const std::invalid_argument& refused) {
            // The replay of the whole game says where and why in the words of pgn check.
            PgnCheck check = checkPgnGame(pgn);
            if (check.error) return check.error;
            return PgnError{pgn.place, "", refused.what()};
        }
        std::uint32_t score[2];
        scores(pgn, score);
        for (const Ply& ply : plies)
            tallies.add(ply.key, ply.move, score[ply.side == Chess::WHITE ? 0 : 1]);
        return std::nullopt;
    });
    const std::vector<PolyglotEntry> entries = tallies.entries(minGames);
    const std::string failure = writeAtomically(out, PolyglotBook::toBytes(entries));
    if (!failure.empty()) {
        std::fprintf(stderr, "pgn: \"%s\": %s\n", escape(out).c_str(), failure.c_str());
        return 2;
    }
    std::printf("%llu games, %llu left out, %zu entries written to %s\n",
                static_cast<unsigned long long>(totals.games),
                static_cast<unsigned long long>(totals.bad), entries.size(), escape(out).c_str());
    if (std::fflush(stdout) != 0 || totals.fileError) return 2;
    return totals.bad == 0 ? 0 : 1;
}
