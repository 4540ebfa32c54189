// Opening books from arbitrary bytes: a book is read or refused with one of its errors, and the
// moves a lookup gives are legal in the position, heaviest first, with every entry of the
// position either given or counted as left out.
//
// Input: a byte of plies (its low four bits: how many moves of a fixed game are played before
// the lookup), then entries of 16 bytes. An entry whose first byte is even is given the key of
// the position looked up, so that lookups find something; the entries are then sorted by key
// (odd last byte of the first one: kept in the order given, for the refusal of an unsorted book).

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "polyglot_book.h"

namespace {

const char* const kGame[] = {"e4", "e5",  "Nf3", "Nc6", "Bc4", "Bc5", "O-O", "Nf6",
                             "d3", "O-O", "c3",  "d6",  "h3",  "h6",  "Re1", "a6"};

void put64(unsigned char* at, std::uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        at[i] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Game game;
    const int plies = data[0] & 15;
    for (int i = 0; i < plies; ++i)
        game.playMove(kGame[i]);
    const std::uint64_t key = game.getKey();

    std::vector<std::string> entries;
    for (size_t at = 1; at + PolyglotBook::ENTRY_BYTES <= size; at += PolyglotBook::ENTRY_BYTES) {
        std::string entry(reinterpret_cast<const char*>(data + at), PolyglotBook::ENTRY_BYTES);
        if ((static_cast<unsigned char>(entry[0]) & 1) == 0)
            put64(reinterpret_cast<unsigned char*>(&entry[0]), key);
        entries.push_back(entry);
    }
    const bool keepOrder = size > 1 && (data[size - 1] & 1) != 0;
    if (!keepOrder) std::stable_sort(entries.begin(), entries.end());
    std::string bytes;
    for (const std::string& entry : entries)
        bytes += entry;
    // A ragged end, now and then.
    if ((data[0] & 16) != 0 && size > 1) bytes.append(reinterpret_cast<const char*>(data + 1), 1);

    PolyglotBook book;
    try {
        book = PolyglotBook::fromBytes(bytes, "fuzz.bin");
    } catch (const PolyglotBook::BadSize&) {
        FUZZ_CHECK(bytes.size() % PolyglotBook::ENTRY_BYTES != 0, "a whole book refused for size");
        return 0;
    } catch (const PolyglotBook::Unsorted&) {
        FUZZ_CHECK(keepOrder, "a sorted book refused as unsorted");
        return 0;
    }
    FUZZ_CHECK(book.size() * PolyglotBook::ENTRY_BYTES == bytes.size(), "every entry read");

    const PolyglotBook::Lookup found = book.lookup(game);
    const auto [first, last] = book.range(key);
    FUZZ_CHECK(found.moves.size() + found.skipped == last - first, "each entry given or left out");
    const Game::MoveList legal = game.legalMoves();
    for (std::size_t i = 0; i < found.moves.size(); ++i) {
        const PolyglotBook::BookMove& move = found.moves[i];
        bool listed = false;
        for (const Game::Move& candidate : legal)
            listed = listed || game.toUci(candidate) == game.toUci(move.move);
        FUZZ_CHECK(listed, "a book move is one of the legal moves");
        FUZZ_CHECK(i == 0 || found.moves[i - 1].weight >= move.weight, "heaviest first");
        FUZZ_CHECK(PolyglotBook::encodeMove(move.move) != 0, "a legal move encodes");
    }
    return 0;
}
