// Polyglot opening books: the book that pgn book-build writes from tests/data/book_games.pgn,
// entry by entry as worked out by hand from its five games; look-ups by moves and by FEN,
// castling read as castling, entries that are not legal left out and counted; the move field
// of promotions; and the files a book is refused for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/polyglot_book.h"

namespace {

const std::string kBook = std::string(CHESS_TEST_DATA) + "/book_games.bin";

// The position after `moves` (SAN, separated by spaces) from the standard start.
Game after(const std::string& moves) {
    Game game;
    std::size_t at = 0;
    while (at < moves.size()) {
        const std::size_t end = std::min(moves.find(' ', at), moves.size());
        game.playMove(moves.substr(at, end - at));
        at = end + 1;
    }
    return game;
}

// The move field as the format packs it: origin, destination, promotion piece.
std::uint16_t packed(const char* uci) {
    const int from = (uci[1] - '1') * 8 + (uci[0] - 'a');
    const int to = (uci[3] - '1') * 8 + (uci[2] - 'a');
    const std::string pieces = " nbrq";
    const int promotion = uci[4] ? static_cast<int>(pieces.find(uci[4])) : 0;
    return static_cast<std::uint16_t>(promotion << 12 | from << 6 | to);
}

struct Expected {
    const char* moves;  // to the position, from the start
    const char* move;   // the entry's move, as the file writes it
    std::uint16_t weight;
};

// The fixture's games: 1-0 (e4 e5 Nf3 Nc6 Bc4 Bc5 O-O Nf6), 1/2 (e4 e5 Nf3 Nf6), 0-1 (d4 d5
// Nc3 Nc6 Bf4 Bf5 Qd2 Qd7 O-O-O O-O-O), 1-0 (Nf3 Nc6 e4 e5 Bc4: a transposition into the
// first game), * (e4 e5). A move scores 2 for a win of its side, 1 for a draw or no result,
// 0 for a loss (and is then left out).
const std::vector<Expected> kEntries = {
    {"", "e2e4", 2 + 1 + 1},
    {"", "g1f3", 2},
    {"e4", "e7e5", 0 + 1 + 1},
    {"e4 e5", "g1f3", 2 + 1},
    {"e4 e5 Nf3", "g8f6", 1},
    {"e4 e5 Nf3 Nc6", "f1c4", 2 + 2},
    {"e4 e5 Nf3 Nc6 Bc4 Bc5", "e1h1", 2},
    {"d4", "d7d5", 2},
    {"d4 d5 Nc3", "b8c6", 2},
    {"d4 d5 Nc3 Nc6 Bf4", "c8f5", 2},
    {"d4 d5 Nc3 Nc6 Bf4 Bf5 Qd2", "d8d7", 2},
    {"d4 d5 Nc3 Nc6 Bf4 Bf5 Qd2 Qd7 O-O-O", "e8a8", 2},
    {"Nf3 Nc6", "e2e4", 2},
};

TEST(PolyglotBook, HoldsTheEntriesTheGamesGive) {
    const PolyglotBook book = PolyglotBook::open(kBook);
    ASSERT_EQ(book.size(), kEntries.size());
    // Every expected entry once, and the file sorted by key with the heavier move first.
    for (const Expected& e : kEntries) {
        SCOPED_TRACE(std::string(e.moves) + " " + e.move);
        const auto [first, last] = book.range(after(e.moves).getKey());
        int found = 0;
        for (std::size_t i = first; i < last; ++i)
            if (book.entries()[i].move == packed(e.move)) {
                EXPECT_EQ(book.entries()[i].weight, e.weight);
                EXPECT_EQ(book.entries()[i].learn, 0u);
                ++found;
            }
        EXPECT_EQ(found, 1);
    }
    for (std::size_t i = 1; i < book.size(); ++i) {
        const PolyglotEntry& a = book.entries()[i - 1];
        const PolyglotEntry& b = book.entries()[i];
        EXPECT_TRUE(a.key < b.key || (a.key == b.key && a.weight >= b.weight)) << i;
    }
    // The published key of the start, to tie the book to other programs' books.
    EXPECT_EQ(book.range(0x463b96181691fc9cULL), std::make_pair(std::size_t{4}, std::size_t{6}));
}

TEST(PolyglotBook, LooksUpPositionsByMovesAndByFen) {
    const PolyglotBook book = PolyglotBook::open(kBook);
    Game start;
    PolyglotBook::Lookup found = book.lookup(start);
    ASSERT_EQ(found.moves.size(), 2u);
    EXPECT_EQ(start.toSan(found.moves[0].move), "e4");
    EXPECT_EQ(found.moves[0].weight, 4);
    EXPECT_EQ(start.toSan(found.moves[1].move), "Nf3");
    EXPECT_EQ(found.skipped, 0u);

    // Reached by the other move order, and set from its FEN: the same entry.
    Game fen;
    fen.setFen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    for (const Game& game : {after("Nf3 Nc6 e4 e5"), fen}) {
        found = book.lookup(game);
        ASSERT_EQ(found.moves.size(), 1u);
        EXPECT_EQ(game.toUci(found.moves[0].move), "f1c4");
        EXPECT_EQ(found.moves[0].weight, 4);
    }

    EXPECT_TRUE(book.lookup(after("a3")).moves.empty());
}

TEST(PolyglotBook, ReadsTheKingTakingItsRookAsCastling) {
    const PolyglotBook book = PolyglotBook::open(kBook);
    struct Case {
        const char* moves;
        const char* uci;
        Chess::Position rookAfter;
    };
    for (const Case& c : {Case{"e4 e5 Nf3 Nc6 Bc4 Bc5", "e1g1", {0, 5}},
                          Case{"d4 d5 Nc3 Nc6 Bf4 Bf5 Qd2 Qd7 O-O-O", "e8c8", {7, 3}}}) {
        SCOPED_TRACE(c.moves);
        Game game = after(c.moves);
        const PolyglotBook::Lookup found = book.lookup(game);
        ASSERT_EQ(found.moves.size(), 1u);
        const Game::Move& move = found.moves[0].move;
        EXPECT_EQ(game.toUci(move), c.uci);
        ASSERT_TRUE(move.castling.applied);
        EXPECT_EQ(move.castling.rookAfter.row, c.rookAfter.row);
        EXPECT_EQ(move.castling.rookAfter.column, c.rookAfter.column);
        game.playLegalMove(move);
        EXPECT_EQ(game.getPieceAtPosition(c.rookAfter), c.rookAfter.row == 0 ? 'R' : 'r');
    }
}

// Entries of another book that are not legal in the position are counted, not decoded: a
// king's step onto its rook where it cannot castle, a pawn's jump, a knight onto its own pawn.
TEST(PolyglotBook, LeavesOutEntriesThatAreNotLegal) {
    const std::uint64_t start = Game().getKey();
    const std::vector<PolyglotEntry> entries = {
        {start, packed("e1h1"), 9, 0}, {start, packed("e2e4"), 5, 0}, {start, packed("e2e5"), 4, 0},
        {start, packed("b1d2"), 3, 0}, {start, packed("d2d4"), 7, 0},
    };
    const PolyglotBook book = PolyglotBook::fromBytes(PolyglotBook::toBytes(entries), "made");
    const PolyglotBook::Lookup found = book.lookup(Game());
    EXPECT_EQ(found.skipped, 3u);
    ASSERT_EQ(found.moves.size(), 2u);
    EXPECT_EQ(Game().toUci(found.moves[0].move), "d2d4");  // heaviest first
    EXPECT_EQ(Game().toUci(found.moves[1].move), "e2e4");
}

// Every legal move of positions with promotions and both castlings packs to a field of its
// own, as the format writes it, and reads back as the same move.
TEST(PolyglotBook, PacksEveryLegalMoveAndReadsItBack) {
    const struct {
        const char* fen;
        const char* uci;
        const char* field;
    } cases[] = {
        {"r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1", "b7a8n", "a8"},
        {"r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "h1"},
        {"r3k2r/8/8/8/8/8/6p1/R3K2R b KQkq - 0 1", "g2h1q", "h1"},
        {"r3k2r/8/8/8/8/8/6p1/R3K2R b KQkq - 0 1", "e8c8", "a8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        Game game;
        game.setFen(c.fen);
        std::vector<PolyglotEntry> entries;
        std::vector<std::uint16_t> fields;
        bool met = false;
        for (const Game::Move& move : game.legalMoves()) {
            const std::uint16_t field = PolyglotBook::encodeMove(move);
            for (const std::uint16_t seen : fields)
                EXPECT_NE(seen, field);
            fields.push_back(field);
            entries.push_back({game.getKey(), field, 1, 0});
            if (game.toUci(move) == c.uci) {
                met = true;
                const std::string uci = c.uci;
                const std::string expected =
                    uci.substr(0, 2) + c.field + (uci.size() == 5 ? uci.substr(4) : "");
                EXPECT_EQ(field, packed(expected.c_str()));
            }
        }
        EXPECT_TRUE(met) << c.uci << " is not legal here";
        const PolyglotBook book = PolyglotBook::fromBytes(PolyglotBook::toBytes(entries), "all");
        const PolyglotBook::Lookup found = book.lookup(game);
        EXPECT_EQ(found.skipped, 0u);
        ASSERT_EQ(found.moves.size(), game.legalMoves().size());
        for (std::size_t i = 0; i < found.moves.size(); ++i)
            EXPECT_EQ(game.toUci(found.moves[i].move), game.toUci(game.legalMoves()[i]));
    }
}

TEST(PolyglotBook, WritesBigEndianEntries) {
    const std::string bytes =
        PolyglotBook::toBytes({{0x0102030405060708ULL, 0x090a, 0x0b0c, 0x0d0e0f10}});
    EXPECT_EQ(bytes,
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16));
    const PolyglotBook book = PolyglotBook::fromBytes(bytes, "one");
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book.entries()[0].key, 0x0102030405060708ULL);
    EXPECT_EQ(book.entries()[0].move, 0x090a);
    EXPECT_EQ(book.entries()[0].weight, 0x0b0c);
    EXPECT_EQ(book.entries()[0].learn, 0x0d0e0f10u);
}

TEST(PolyglotBook, RefusesFilesThatAreNotBooks) {
    const std::string entry = PolyglotBook::toBytes({{5, 0, 0, 0}});
    const std::string lower = PolyglotBook::toBytes({{4, 0, 0, 0}});
    // Empty, and equal keys side by side, are books.
    EXPECT_EQ(PolyglotBook::fromBytes("", "empty").size(), 0u);
    EXPECT_EQ(PolyglotBook::fromBytes(entry + entry, "equal").size(), 2u);
    try {
        PolyglotBook::fromBytes(entry + "x", "cut.bin");
        FAIL() << "a book of 17 bytes was read";
    } catch (const PolyglotBook::BadSize& refused) {
        EXPECT_EQ(refused.file(), "cut.bin");
        EXPECT_STREQ(refused.what(),
                     "\"cut.bin\": 17 bytes is not a whole number of 16-byte entries");
    }
    try {
        PolyglotBook::fromBytes(entry + entry + lower, "unsorted.bin");
        FAIL() << "an unsorted book was read";
    } catch (const PolyglotBook::Unsorted& refused) {
        EXPECT_NE(std::string(refused.what()).find("\"unsorted.bin\": entry 3 "), std::string::npos)
            << refused.what();
    }
    for (const std::string& path :
         {std::string(CHESS_TEST_DATA) + "/no-such-book.bin", std::string(CHESS_TEST_DATA)}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(PolyglotBook::open(path), PolyglotBook::MissingFile);
    }
    // A PGN file is not a book: its size gives it away.
    EXPECT_THROW(PolyglotBook::open(std::string(CHESS_TEST_DATA) + "/book_games.pgn"),
                 PolyglotBook::BadSize);
}

}  // namespace
