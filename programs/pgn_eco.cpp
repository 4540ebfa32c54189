/*
 * Replays each line of the built-in table once to map its final position's key to its code and
 * name, then streams the input games past that map. Each game is checked and normalized first,
 * replayed to find its best match, retagged if there is one, and written to standard output at
 * once, so games are not gathered in memory. The map is complete before the first game is read and
 * does not change afterwards, which keeps the pointers handed out by lookups valid.
 */
#include "pgn_eco.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <chess_rules/game.h>
#include <chess_rules/pgn.h>
#include "engine/quoting.h"

namespace {

// The views point into the strings of kOpeningLines; nameOpening copies them when it makes tags.
struct Opening {
    std::string_view eco;
    std::string_view name;
    int plies;
};

// The table's lines by the key of the position each ends in.
class OpeningTable {
  public:
    OpeningTable() {
        for (int i = 0; i < kOpeningLineCount; ++i)
            add(kOpeningLines[i]);
    }

    const Opening* find(std::uint64_t key) const {
        const auto found = byKey_.find(key);
        return found == byKey_.end() ? nullptr : &found->second;
    }

  private:
    // One line of the table; the header and any line the rules do not read are passed over.
    void add(std::string_view line) {
        const std::size_t tab = line.find('\t');
        // With no first tab, tab + 1 wraps to 0, which is harmless because the next line rejects
        // that case.
        const std::size_t tab2 = line.find('\t', tab + 1);
        if (tab == std::string_view::npos || tab2 == std::string_view::npos) return;
        Opening opening{line.substr(0, tab), line.substr(tab + 1, tab2 - tab - 1), 0};
        const std::string_view moves = line.substr(tab2 + 1);
        Game game;
        try {
            std::size_t at = 0;
            while ((at = moves.find_first_not_of(' ', at)) != std::string_view::npos) {
                const std::size_t end = std::min(moves.find(' ', at), moves.size());
                const std::string word(moves.substr(at, end - at));
                at = end;
                if (word.back() == '.') continue;  // a move number
                game.playLegalMove(game.readMove(word));
                ++opening.plies;
            }
        } catch (const std::invalid_argument&) {
            // Nothing has been stored yet, so one unreadable move drops the whole line, not just
            // its tail.
            return;
        }
        if (opening.plies == 0) return;
        // A new key gets an entry with plies 0, which any line that gets here beats. The strict
        // comparison lets the earlier of two equally long lines stay.
        Opening& kept = byKey_[game.getKey()];
        if (opening.plies > kept.plies) kept = opening;
    }

    std::unordered_map<std::uint64_t, Opening> byKey_;
};

void dropTag(PgnGame& game, const char* name) {
    for (auto tag = game.tags.begin(); tag != game.tags.end();)
        tag = tag->name == name ? game.tags.erase(tag) : tag + 1;
}

// The opening's tags in place of any the game had, together and in this order.
void nameOpening(PgnGame& game, const Opening& opening) {
    for (const char* name : {"ECO", "Opening", "Variation"})
        dropTag(game, name);
    // "Sicilian Defense: Najdorf Variation" has its colon at 16, giving Opening "Sicilian Defense"
    // and, from 18, Variation "Najdorf Variation". Without a colon, substr(0, npos) takes the
    // whole name.
    const std::size_t colon = opening.name.find(": ");
    game.tags.push_back(PgnTag{"ECO", std::string(opening.eco), PgnPlace{}});
    game.tags.push_back(PgnTag{"Opening", std::string(opening.name.substr(0, colon)), PgnPlace{}});
    if (colon != std::string_view::npos)
        game.tags.push_back(
            PgnTag{"Variation", std::string(opening.name.substr(colon + 2)), PgnPlace{}});
}

// The longest named line the game's main line passes through (see pgn_eco.h), or null.
// Precondition: the main line is legal.
const Opening* openingOf(const OpeningTable& table, const PgnGame& pgn) {
    Game game;
    if (const PgnTag* fen = pgn.findTag("FEN")) game.setFenLenient(fen->value);
    const Opening* best = nullptr;
    for (const PgnMove& move : pgn.moves) {
        game.playLegalMove(game.readMove(move.san));
        const Opening* found = table.find(game.getKey());
        // Here >= lets a later position win a tie.
        if (found != nullptr && (best == nullptr || found->plies >= best->plies)) best = found;
    }
    return best;
}

}  // namespace

int runEco(const std::vector<std::string>& args, PgnUsage usage) {
    // A lone "-" has size 1 and passes as standard input.
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-')
            return usage("unknown option " + chess_text::quote(arg) + " of eco");
    if (args.empty()) return usage("eco needs a file (\"-\" for standard input)");
    const OpeningTable table;
    int outError = 0;
    const GameFiles totals = readGames(args, [&](PgnGame& game) -> std::optional<PgnError> {
        // Must precede openingOf, which replays the moves without catching an illegal one.
        PgnCheck check = normalizePgnGame(game);
        if (check.error) return check.error;
        if (const Opening* opening = openingOf(table, game)) nameOpening(game, *opening);
        const std::string text = toPgn(game);
        // After a failed write the remaining games are still read and their faults reported, but
        // nothing more is written.
        if (outError == 0 && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
            outError = errno != 0 ? errno : EIO;
        return std::nullopt;
    });
    // Buffered text may fail only at this point; an earlier error is kept.
    if (std::fflush(stdout) != 0 && outError == 0) outError = errno;
    if (outError != 0) {
        std::fprintf(stderr, "pgn: cannot write the output: %s\n", std::strerror(outError));
        return 2;
    }
    if (totals.fileError) return 2;
    return totals.bad == 0 ? 0 : 1;
}
