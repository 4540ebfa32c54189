/*
 * Turns a book of 16-byte big-endian entries into a vector sorted by key, finds the entries of a
 * game's position in it, and packs entries back into bytes. Input from a file or from memory goes
 * through the same append step, which decodes the entries and refuses a key lower than the one
 * before. Lookup depends on that order: it finds the run of entries with the position's key by
 * binary search, then matches each against the legal moves. Matching encodes the legal moves
 * rather than decoding the entry, so a move the position does not allow is never returned, only
 * counted as skipped.
 */
#include "polyglot_book.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quoting.h"

namespace {

// The first byte is the most significant: bytes 1 and 2 give 1 << 8 | 2 = 258. A count above 8
// would push the leading bytes out of the value.
std::uint64_t readBigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

void writeBigEndian(std::string& out, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// With row and column from 0 to 7 the result is 0 to 63, which fits the six bits encodeMove gives
// it.
int square(Chess::Position at) {
    return at.row * 8 + at.column;
}

}  // namespace

PolyglotBook::Error::Error(const std::string& file, const std::string& why)
    : std::runtime_error("\"" + chess_text::escape(file) + "\": " + why), file_(file) {}

PolyglotBook PolyglotBook::open(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) throw MissingFile(path, std::string("cannot open: ") + std::strerror(errno));
    // The size, where the file tells it, so that a file that is no book is refused for its size
    // before its bytes are read as entries.
    long known = -1;
    // If the seek or ftell fails, known stays negative and the size is judged only by the bytes
    // left over after the last read.
    if (std::fseek(in, 0, SEEK_END) == 0) known = std::ftell(in);
    std::rewind(in);
    PolyglotBook book;
    // Read in blocks of whole entries, so that a large book is held once, as entries.
    std::vector<unsigned char> buffer(ENTRY_BYTES * 4096);  // not on the stack: small in wasm
    unsigned char* const block = buffer.data();
    std::size_t size = 0;
    std::size_t held = 0;  // bytes of the block not yet read as entries
    int error = 0;
    try {
        for (bool first = true;; first = false) {
            const std::size_t got = std::fread(block + held, 1, buffer.size() - held, in);
            // A directory opens, and only the read tells.
            if (std::ferror(in)) {
                error = errno;
                break;
            }
            // Comes after the read error check, so a path that opens but cannot be read is
            // reported as such and not as a bad size.
            if (first && known >= 0) {
                if (static_cast<std::size_t>(known) % ENTRY_BYTES != 0)
                    throw badSize(path, static_cast<std::size_t>(known));
                book.entries_.reserve(static_cast<std::size_t>(known) / ENTRY_BYTES);
            }
            if (got == 0) break;
            size += got;
            held += got;
            const std::size_t whole = held - held % ENTRY_BYTES;
            book.append(block, whole, path);
            // A read may end inside an entry: of 20 bytes, 16 are decoded and the other 4 move to
            // the front, where the next read continues them.
            std::memmove(block, block + whole, held - whole);
            held -= whole;
        }
    } catch (...) {
        std::fclose(in);
        throw;
    }
    std::fclose(in);
    // Uses the errno saved at the failed read, since fclose may change it.
    if (error != 0) throw MissingFile(path, std::string("cannot read: ") + std::strerror(error));
    if (held != 0) throw badSize(path, size);
    return book;
}

PolyglotBook PolyglotBook::fromBytes(std::string_view bytes, const std::string& name) {
    // Checked first because append divides by the entry size and would silently drop a partial
    // entry.
    if (bytes.size() % ENTRY_BYTES != 0) throw badSize(name, bytes.size());
    PolyglotBook book;
    book.append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), name);
    return book;
}

PolyglotBook::BadSize PolyglotBook::badSize(const std::string& name, std::size_t size) {
    return BadSize(name, std::to_string(size) + " bytes is not a whole number of 16-byte entries");
}

void PolyglotBook::append(const unsigned char* at, std::size_t bytes, const std::string& name) {
    const std::size_t first = entries_.size();
    entries_.resize(first + bytes / ENTRY_BYTES);
    for (std::size_t i = first; i < entries_.size(); ++i, at += ENTRY_BYTES) {
        PolyglotEntry& entry = entries_[i];
        entry.key = readBigEndian(at, 8);
        entry.move = static_cast<std::uint16_t>(readBigEndian(at + 8, 2));
        entry.weight = static_cast<std::uint16_t>(readBigEndian(at + 10, 2));
        entry.learn = static_cast<std::uint32_t>(readBigEndian(at + 12, 4));
        // The previous entry may come from an earlier block, so order is checked across reads too.
        // Equal keys pass, as one position can have several moves.
        if (i > 0 && entry.key < entries_[i - 1].key)
            throw Unsorted(name, "entry " + std::to_string(i + 1) +
                                     " has a key below the one before it; a book is sorted "
                                     "by key");
    }
}

// Gives a half-open range of indexes. For keys 3, 5, 5, 9, key 5 gives {1, 3}, and the absent key
// 4 gives {1, 1}, which is empty.
std::pair<std::size_t, std::size_t> PolyglotBook::range(std::uint64_t key) const {
    const auto byKey = [](const PolyglotEntry& entry, std::uint64_t k) { return entry.key < k; };
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), key, byKey);
    auto last = first;
    while (last != entries_.end() && last->key == key)
        ++last;
    return {static_cast<std::size_t>(first - entries_.begin()),
            static_cast<std::size_t>(last - entries_.begin())};
}

// Packs promotion, from and to as promotion << 12 | from << 6 | to; castling takes the rook's
// starting square as its target. A knight promotion from 52 to 60 gives 4096 + 3328 + 60 = 7484.
std::uint16_t PolyglotBook::encodeMove(const Game::Move& move) {
    const int to = move.castling.applied ? square(move.castling.rookBefore) : square(move.to);
    int promotion = 0;
    if (move.promotion.applied) {
        switch (move.promotion.after) {
            case 'N':
            case 'n':
                promotion = 1;
                break;
            case 'B':
            case 'b':
                promotion = 2;
                break;
            case 'R':
            case 'r':
                promotion = 3;
                break;
            default:
                promotion = 4;
                break;
        }
    }
    return static_cast<std::uint16_t>(promotion << 12 | square(move.from) << 6 | to);
}

PolyglotBook::Lookup PolyglotBook::lookup(const Game& game) const {
    Lookup found;
    lookup(game, &found);
    return found;
}

void PolyglotBook::lookup(const Game& game, Lookup* found) const {
    found->moves.clear();
    found->skipped = 0;
    const auto [first, last] = range(game.getKey());
    // Spares generating the legal moves when the book does not hold the position.
    if (first == last) return;
    const Game::MoveList legal = game.legalMoves();
    for (std::size_t i = first; i < last; ++i) {
        const PolyglotEntry& entry = entries_[i];
        bool matched = false;
        for (const Game::Move& move : legal) {
            if (encodeMove(move) != entry.move) continue;
            found->moves.push_back(BookMove{move, entry.weight, entry.learn});
            matched = true;
            break;
        }
        if (!matched) ++found->skipped;
    }
    // Heaviest first; the stable sort keeps moves of equal weight in book order.
    std::stable_sort(found->moves.begin(), found->moves.end(),
                     [](const BookMove& a, const BookMove& b) { return a.weight > b.weight; });
}

// Writes the entries in the order given, without sorting: fromBytes takes the result back only if
// the keys never decrease.
std::string PolyglotBook::toBytes(const std::vector<PolyglotEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * ENTRY_BYTES);
    for (const PolyglotEntry& entry : entries) {
        writeBigEndian(out, entry.key, 8);
        writeBigEndian(out, entry.move, 2);
        writeBigEndian(out, entry.weight, 2);
        writeBigEndian(out, entry.learn, 4);
    }
    return out;
}
