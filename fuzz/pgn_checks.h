#pragma once

// What the PGN targets check on any text: the reader from memory, as a stream and through a
// visitor (which must agree), the checker as it reads against checkPgnGame, then for each game: the
// replay, the export of what was read and of the engine's SAN, each read back to the same moves,
// NAGs, comments and variations and written again to the same bytes, and Game::loadPgn, which must
// agree with the replay and give back the game's moves as SAN. Games may nest variations deeply, so
// nothing here recurses on them.

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pgn.h"
#include "pgn_rebuilder.h"

namespace fuzz {

inline std::string commentsText(const std::vector<std::string>& comments) {
    std::string text;
    for (const std::string& comment : comments)
        text += "{" + comment + "}";
    return text;
}

// The movetext as one string: moves, NAGs, comments and variations in their order.
inline std::string movetext(const std::vector<std::string>& comments,
                            const std::vector<PgnMove>& moves) {
    struct Level {
        const std::vector<PgnMove>* moves;
        std::size_t next;      // the move to take next
        std::size_t branches;  // variations taken of the move before it
    };
    std::string text = commentsText(comments);
    std::vector<Level> levels{Level{&moves, 0, 0}};
    while (!levels.empty()) {
        Level& level = levels.back();
        const PgnMove* last = level.next > 0 ? &(*level.moves)[level.next - 1] : nullptr;
        if (last && level.branches < last->variations.size()) {
            const PgnVariation& variation = last->variations[level.branches++];
            text += " (" + commentsText(variation.comments);
            levels.push_back(Level{&variation.moves, 0, 0});
        } else if (level.next < level.moves->size()) {
            const PgnMove& move = (*level.moves)[level.next++];
            level.branches = 0;
            text += " " + move.san;
            for (const int nag : move.nags)
                text += " $" + std::to_string(nag);
            text += commentsText(move.comments);
        } else {
            levels.pop_back();
            if (!levels.empty()) text += ")";
        }
    }
    return text;
}

inline std::string where(const PgnPlace& place) {
    return std::to_string(place.line) + ":" + std::to_string(place.column);
}

// Everything a game holds but for the places of its parts.
inline std::string content(const PgnGame& game) {
    std::string text;
    for (const PgnTag& tag : game.tags)
        text += "[" + tag.name + "=" + tag.value + "]";
    return text + movetext(game.comments, game.moves) + " " + game.result;
}

// What was written reads back as one sound game with the same movetext, every tag of the
// game with its value, and writes again to the same bytes.
inline void expectRoundTrip(const PgnGame& game, const std::string& written) {
    PgnReader reader(written);
    PgnGame back;
    FUZZ_CHECK(reader.next(back), "the export reads back");
    FUZZ_CHECK(!back.error, "the export reads back without a fault");
    FUZZ_CHECK(movetext(back.comments, back.moves) == movetext(game.comments, game.moves),
               "the export reads back to the same movetext");
    FUZZ_CHECK(back.result == game.result, "the export keeps the result");
    for (const PgnTag& tag : game.tags) {
        const PgnTag* found = back.findTag(tag.name);
        FUZZ_CHECK(found != nullptr, "the export keeps every tag");
        FUZZ_CHECK(found->value == game.findTag(tag.name)->value, "the export keeps tag values");
    }
    FUZZ_CHECK(toPgn(back) == written, "writing again gives the same bytes");
    PgnGame none;
    FUZZ_CHECK(!reader.next(none), "the export is one game");
}

// What a visitor was given for a game, as the game the reader built: every part, place and
// warning.
inline void expectVisited(const PgnGame& visited, const PgnGame& game) {
    FUZZ_CHECK(content(visited) == content(game), "a visitor is given the same game");
    FUZZ_CHECK(visited.number == game.number && where(visited.place) == where(game.place) &&
                   where(visited.resultPlace) == where(game.resultPlace),
               "a visitor is given the game's number and places");
    FUZZ_CHECK(visited.error.has_value() == game.error.has_value() &&
                   (!game.error || (where(visited.error->place) == where(game.error->place) &&
                                    visited.error->why == game.error->why)),
               "a visitor is given the game's fault");
    FUZZ_CHECK(visited.warnings.size() == game.warnings.size(),
               "a visitor is given the game's warnings");
    for (std::size_t i = 0; i < game.warnings.size(); ++i)
        FUZZ_CHECK(visited.warnings[i].why == game.warnings[i].why,
                   "a visitor is given the game's warnings");
}

inline void checkPgnText(const std::string& text) {
    std::istringstream stream(text);
    PgnReader fromMemory(text);
    PgnReader fromStream(stream);
    PgnReader visiting(text);
    PgnReader checking(text);
    PgnChecker checker;
    PgnGame game;
    PgnGame streamed;
    int games = 0;
    while (fromMemory.next(game)) {
        FUZZ_CHECK(fromStream.next(streamed), "the stream reads as many games");
        FUZZ_CHECK(content(streamed) == content(game), "the stream reads the same game");
        PgnRebuilder visitor;
        FUZZ_CHECK(visiting.next(visitor) && visitor.paired && visitor.games.size() == 1,
                   "a visitor is given each game once, begun and ended");
        expectVisited(visitor.games[0], game);
        FUZZ_CHECK(checking.next(checker), "the checker is given each game");
        const PgnCheck whole = checkPgnGame(game);
        const PgnCheck& asRead = checker.check();
        FUZZ_CHECK(asRead.plies == whole.plies &&
                       asRead.error.has_value() == whole.error.has_value() &&
                       (!whole.error || (where(asRead.error->place) == where(whole.error->place) &&
                                         asRead.error->why == whole.error->why &&
                                         asRead.error->move == whole.error->move)) &&
                       asRead.warnings.size() == whole.warnings.size(),
                   "the checker finds what checkPgnGame finds");
        FUZZ_CHECK(++games == game.number, "games are numbered from 1");
        if (game.error) {
            FUZZ_CHECK(game.error->place.line >= 1 && game.error->place.column >= 1,
                       "a fault has its place");
            FUZZ_CHECK(where(streamed.error->place) == where(game.error->place),
                       "the stream places the fault alike");
            continue;
        }
        expectRoundTrip(game, toPgn(game));

        const PgnCheck& check = whole;
        Game loaded;
        bool loads = true;
        try {
            loaded.loadPgn(game);
        } catch (const std::invalid_argument&) {
            loads = false;
        }
        if (check.error) continue;
        FUZZ_CHECK(loads, "loadPgn takes a game that replays");
        PgnGame rewritten = game;
        FUZZ_CHECK(content(rewritten) == content(game), "a copy holds the same game");
        FUZZ_CHECK(!normalizePgnGame(rewritten).error, "a game that replays is rewritten");
        expectRoundTrip(rewritten, toPgn(rewritten));
        const std::vector<std::string> sans = loaded.sanMoves();
        FUZZ_CHECK(sans.size() == rewritten.moves.size(), "loadPgn plays every main-line move");
        for (std::size_t i = 0; i < sans.size(); ++i)
            FUZZ_CHECK(sans[i] == rewritten.moves[i].san, "the game's SAN is the rewritten SAN");
    }
    FUZZ_CHECK(!fromStream.next(streamed), "the stream reads no more games");
    PgnRebuilder none;
    FUZZ_CHECK(!visiting.next(none) && none.games.empty(), "a visitor is given no more games");
}

}  // namespace fuzz
