// Opening books in the Polyglot format: the `.bin` files that chess programs pick their
// opening moves from, read and written.
//
// PolyglotBook holds a book read from a file (or from bytes in memory) and answers, for a
// position, the book's moves in it: found by the position's key, which Game::getKey computes
// with Polyglot's own numbers, and each move decoded as the Game::Move that legalMoves gives,
// ready for playLegalMove.
//
// The format: a run of 16-byte entries, each a key (8 bytes), a move (2), a weight (2) and a
// learn field (4), every number big-endian, the entries sorted by key so that a position's
// entries stand together and are found by binary search. The move packs the destination's file
// (bits 0-2) and rank (3-5), the origin's file (6-8) and rank (9-11) and a promotion (12-14: 0
// none, 1 knight, 2 bishop, 3 rook, 4 queen). Castling is written as the king taking its own
// rook ("e1h1", "e8a8"), as the format has no other way to tell it from a king's step.
//
// Contract:
//  - open and fromBytes read the whole book into memory (16 bytes an entry) and check it once:
//    a file that cannot be read throws MissingFile, a size that is not a multiple of 16 throws
//    BadSize, keys out of order throw Unsorted; each message names the file. A book that
//    opened is never refused again, and is not changed after: many threads may look up in one.
//  - lookup is const and changes neither book nor game; it allocates only the list of moves
//    it fills (nothing when given one with room). An entry whose move is not legal in the
//    position (another book's fault, or a key shared by two positions) is left out and
//    counted, never guessed at.
//  - encodeMove and toBytes write what open reads: a book written from entries reads back
//    to the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game.h"

// One entry of a book, as the file holds it.
struct PolyglotEntry {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    std::uint16_t weight = 0;
    std::uint32_t learn = 0;
};

class PolyglotBook {
  public:
    static constexpr std::size_t ENTRY_BYTES = 16;

    // Why a book was refused; file() is the name it was opened by.
    class Error : public std::runtime_error {
      public:
        Error(const std::string& file, const std::string& why);
        const std::string& file() const { return file_; }

      private:
        std::string file_;
    };
    // The file is missing or cannot be read (the message gives the system's reason).
    class MissingFile : public Error {
      public:
        using Error::Error;
    };
    // The size is not a whole number of entries: not a book, or one cut short.
    class BadSize : public Error {
      public:
        using Error::Error;
    };
    // The keys are not in ascending order, so binary search would miss entries.
    class Unsorted : public Error {
      public:
        using Error::Error;
    };

    // One book move of a position, legal there.
    struct BookMove {
        Game::Move move;
        std::uint16_t weight;
        std::uint32_t learn;
    };
    // The book's moves of a position, heaviest first (moves of equal weight in the file's
    // order), and how many of its entries there were left out as not legal.
    struct Lookup {
        std::vector<BookMove> moves;
        std::size_t skipped = 0;
    };

    // An empty book: every lookup finds nothing.
    PolyglotBook() = default;

    // Reads the book in the file `path`; throws MissingFile, BadSize or Unsorted.
    static PolyglotBook open(const std::string& path);
    // Reads a book from its bytes; `name` stands for the file in messages.
    static PolyglotBook fromBytes(std::string_view bytes, const std::string& name);

    // Every entry, in the file's order.
    const std::vector<PolyglotEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

    // The entries whose key is `key`, as [first, last) into entries(); empty when none.
    std::pair<std::size_t, std::size_t> range(std::uint64_t key) const;

    // The book's moves for the game's position, found by game.getKey().
    Lookup lookup(const Game& game) const;
    // The same into `found`, whose room is kept: a caller that looks up position after
    // position with one Lookup allocates only when a position has more moves than any before.
    void lookup(const Game& game, Lookup* found) const;

    // The move field of a legal move of the game's position: castling as the king taking
    // its rook. `move` must be one of game.legalMoves().
    static std::uint16_t encodeMove(const Game::Move& move);

    // The file form of the entries, in their order.
    static std::string toBytes(const std::vector<PolyglotEntry>& entries);

  private:
    static BadSize badSize(const std::string& name, std::size_t size);
    // Reads `bytes` (whole entries) onto the end of the entries, checking their order.
    void append(const unsigned char* at, std::size_t bytes, const std::string& name);

    std::vector<PolyglotEntry> entries_;
};
