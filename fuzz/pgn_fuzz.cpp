// The PGN reader on any bytes, read from memory and as a stream (which must agree), then for
// each game: the replay, the export of what was read and of the engine's SAN, each read back to
// the same moves, NAGs, comments and variations and written again to the same bytes, and
// Game::loadPgn, which must agree with the replay and give back the game's moves as SAN.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pgn.h"

namespace {

std::string line(const std::vector<std::string>& comments, const std::vector<PgnMove>& moves) {
    std::string text;
    for (const std::string& comment : comments)
        text += "{" + comment + "}";
    for (const PgnMove& move : moves) {
        text += " " + move.san;
        for (const int nag : move.nags)
            text += " $" + std::to_string(nag);
        for (const std::string& comment : move.comments)
            text += "{" + comment + "}";
        for (const PgnVariation& variation : move.variations)
            text += " (" + line(variation.comments, variation.moves) + ")";
    }
    return text;
}

std::string where(const PgnPlace& place) {
    return std::to_string(place.line) + ":" + std::to_string(place.column);
}

// Everything a game holds but for the places of its parts.
std::string content(const PgnGame& game) {
    std::string text;
    for (const PgnTag& tag : game.tags)
        text += "[" + tag.name + "=" + tag.value + "]";
    return text + line(game.comments, game.moves) + " " + game.result;
}

// What was written reads back as one sound game with the same movetext, every tag of the
// game with its value, and writes again to the same bytes.
void expectRoundTrip(const PgnGame& game, const std::string& written) {
    PgnReader reader(written);
    PgnGame back;
    FUZZ_CHECK(reader.next(back), "the export reads back");
    FUZZ_CHECK(!back.error, "the export reads back without a fault");
    FUZZ_CHECK(line(back.comments, back.moves) == line(game.comments, game.moves),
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(text);
    PgnReader fromMemory(text);
    PgnReader fromStream(stream);
    PgnGame game;
    PgnGame streamed;
    int games = 0;
    while (fromMemory.next(game)) {
        FUZZ_CHECK(fromStream.next(streamed), "the stream reads as many games");
        FUZZ_CHECK(content(streamed) == content(game), "the stream reads the same game");
        FUZZ_CHECK(++games == game.number, "games are numbered from 1");
        if (game.error) {
            FUZZ_CHECK(game.error->place.line >= 1 && game.error->place.column >= 1,
                       "a fault has its place");
            FUZZ_CHECK(where(streamed.error->place) == where(game.error->place),
                       "the stream places the fault alike");
            continue;
        }
        expectRoundTrip(game, toPgn(game));

        const PgnCheck check = checkPgnGame(game);
        Game loaded;
        bool loads = true;
        try {
            loaded.loadPgn(game);
        } catch (const std::invalid_argument&) {
            loads = false;
        }
        if (check.error) {
            FUZZ_CHECK(check.error->place.line >= 0, "a fault has its place");
            continue;
        }
        FUZZ_CHECK(loads, "loadPgn takes a game that replays");
        PgnGame rewritten = game;
        FUZZ_CHECK(!normalizePgnGame(rewritten).error, "a game that replays is rewritten");
        expectRoundTrip(rewritten, toPgn(rewritten));
        const std::vector<std::string> sans = loaded.sanMoves();
        FUZZ_CHECK(sans.size() == rewritten.moves.size(), "loadPgn plays every main-line move");
        for (std::size_t i = 0; i < sans.size(); ++i)
            FUZZ_CHECK(sans[i] == rewritten.moves[i].san, "the game's SAN is the rewritten SAN");
    }
    FUZZ_CHECK(!fromStream.next(streamed), "the stream reads no more games");
    return 0;
}
