#include "pgn.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "game.h"
#include "movegen.h"
#include "pgn_bytes.h"
#include "quoting.h"
#include "san.h"

namespace mg = chess_movegen;

// ---- PgnGame ----

namespace {

const PgnTag* findTagIn(const std::vector<PgnTag>& tags, std::string_view name) {
    for (const PgnTag& tag : tags)
        if (tag.name == name) return &tag;
    return nullptr;
}

// Whether the Variant tag names Chess960 (PgnGame::isChess960).
bool namesChess960(const std::vector<PgnTag>& tags) {
    const PgnTag* variant = findTagIn(tags, "Variant");
    if (!variant) return false;
    std::string name;
    for (const char c : variant->value)
        if (c != ' ' && c != '-' && c != '_')
            name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return name == "chess960" || name == "fischerandom" || name == "fischerrandom" ||
           name == "freestyle" || name == "960";
}

}  // namespace

bool PgnGame::isChess960() const {
    return namesChess960(tags);
}

const PgnTag* PgnGame::findTag(std::string_view name) const {
    return findTagIn(tags, name);
}

std::string PgnGame::tagValue(std::string_view name, const std::string& otherwise) const {
    const PgnTag* tag = findTag(name);
    return tag ? tag->value : otherwise;
}

// ---- PgnVariation: copied and freed a level at a time ----

namespace {

// Whether a move of `v` has variations of its own.
bool branches(const PgnVariation& v) {
    return std::any_of(v.moves.begin(), v.moves.end(),
                       [](const PgnMove& move) { return !move.variations.empty(); });
}

// Moves the variations of `v`'s moves that branch again to `pending`; the others go at once,
// as freeing them goes no deeper.
void takeBranches(PgnVariation& v, std::vector<PgnVariation>* pending) {
    for (PgnMove& move : v.moves) {
        for (PgnVariation& variation : move.variations)
            if (branches(variation)) pending->push_back(std::move(variation));
        move.variations.clear();
    }
}

}  // namespace

PgnVariation::~PgnVariation() {
    if (!branches(*this)) return;
    std::vector<PgnVariation> pending;
    takeBranches(*this, &pending);
    while (!pending.empty()) {
        PgnVariation next = std::move(pending.back());
        pending.pop_back();
        takeBranches(next, &pending);
    }
}

PgnVariation::PgnVariation(const PgnVariation& other) {
    // Each variation gets its moves with as many empty variations as the original's; those
    // are filled later from `pending`, which holds each copy and what it copies.
    std::vector<std::pair<PgnVariation*, const PgnVariation*>> pending{{this, &other}};
    while (!pending.empty()) {
        const auto [to, from] = pending.back();
        pending.pop_back();
        to->comments = from->comments;
        to->commentsBefore = from->commentsBefore;
        to->moves.resize(from->moves.size());
        for (std::size_t i = 0; i < from->moves.size(); ++i) {
            const PgnMove& original = from->moves[i];
            PgnMove& copy = to->moves[i];
            copy.san = original.san;
            copy.place = original.place;
            copy.nags = original.nags;
            copy.comments = original.comments;
            copy.variations.resize(original.variations.size());
            for (std::size_t j = 0; j < original.variations.size(); ++j)
                pending.emplace_back(&copy.variations[j], &original.variations[j]);
        }
    }
}

PgnVariation& PgnVariation::operator=(const PgnVariation& other) {
    if (this != &other) *this = PgnVariation(other);
    return *this;
}

void PgnGame::clear() {
    number = 0;
    place = PgnPlace{};
    tags.clear();
    comments.clear();
    moves.clear();
    result.clear();
    resultPlace = PgnPlace{};
    error.reset();
    warnings.clear();
}

// ---- Reading: the bytes and their places ----

namespace {

// Small steps taken for every token: kept inline whatever the compiler makes of the loops
// around them.
#if defined(__GNUC__)
#define CHESS_PGN_INLINE [[gnu::always_inline]] inline
#else
#define CHESS_PGN_INLINE inline
#endif

// Character classes, looked up once per byte.
using chess_pgn_bytes::kClasses;
using chess_pgn_bytes::SPACE;
using chess_pgn_bytes::SYMBOL;
using chess_pgn_bytes::SYMBOL_START;

inline unsigned char classOf(int c) {
    return c < 0 ? 0 : kClasses.of[c];
}
bool isSpace(int c) {
    return classOf(c) & SPACE;
}
bool isSymbolStart(int c) {
    return classOf(c) & SYMBOL_START;
}
bool isSymbolPart(int c) {
    return classOf(c) & SYMBOL;
}

// The input, byte by byte, with the line and column of the next byte. A stream is read in
// blocks into a buffer of its own; a text in memory is read where it lies.
class Source {
  public:
    static constexpr int END = -1;

    Source(std::istream* in, std::string_view text, std::uint64_t firstLine)
        : stream(in), line(firstLine) {
        if (stream) {
            buffer.resize(kBlock);
            refill();
        } else {
            begin = pos = text.data();
            end = text.data() + text.size();
        }
        // A byte-order mark is not part of the text.
        if (end - pos >= 3 && std::memcmp(pos, "\xEF\xBB\xBF", 3) == 0) pos += 3;
        startLine();
    }

    int peek() {
        if (pos == end && !refill()) return END;
        return static_cast<unsigned char>(*pos);
    }
    int get() {
        if (pos == end && !refill()) return END;
        const char c = *pos++;
        if (c == '\n') {
            ++line;
            startLine();
        }
        return static_cast<unsigned char>(c);
    }
    PgnPlace place() const { return PgnPlace{line, column()}; }
    bool atLineStart() const { return column() == 1; }

    // Skips white space; the byte after it (not taken), or END.
    int skipSpace() {
        // Nearly always one space between tokens.
        if (end - pos >= 2 && pos[0] == ' ' &&
            !(classOf(static_cast<unsigned char>(pos[1])) & SPACE))
            return static_cast<unsigned char>(*++pos);
        for (;;) {
            if (pos == end && !refill()) return END;
            const char c = *pos;
            if (!(classOf(static_cast<unsigned char>(c)) & SPACE))
                return static_cast<unsigned char>(c);
            ++pos;
            if (c == '\n') {
                ++line;
                startLine();
            }
        }
    }

    // Appends to `out` the run of bytes that starts here and that `take` accepts; `take` accepts
    // no line break.
    template <typename Take>
    void appendWhile(std::string* out, Take take) {
        for (;;) {
            const char* p = pos;
            while (p < end && take(*p))
                ++p;
            out->append(pos, static_cast<std::size_t>(p - pos));
            pos = p;
            if (p < end || !refill()) return;
        }
    }

    // Takes the run of symbol bytes that starts here. It is read where it lies when it lies in
    // one block, else copied to `scratch` (at most `room` bytes of it); `length` is its whole
    // length either way.
    CHESS_PGN_INLINE std::string_view symbol(char* scratch, std::size_t room, std::size_t* length) {
        std::size_t copied = 0;
        for (;;) {
            const char* p = pos;
            while (p < end && (classOf(static_cast<unsigned char>(*p)) & SYMBOL))
                ++p;
            const std::size_t n = static_cast<std::size_t>(p - pos);
            if (copied == 0 && (p < end || !stream)) {
                const std::string_view run(pos, n);
                pos = p;
                *length = n;
                return run;
            }
            if (copied < room) std::memcpy(scratch + copied, pos, std::min(n, room - copied));
            copied += n;
            pos = p;
            if (p < end || !refill()) break;
        }
        *length = copied;
        return std::string_view(scratch, std::min(copied, room));
    }

  private:
    static constexpr std::size_t kBlock = 1 << 16;

    // The column of the next byte, counted from the current line's first byte. Asked for
    // every token, it is kept as one number to add to the byte's address: the line's start as
    // an offset into the input, less the offset of the buffer's first byte (`consumed`, less
    // its address), wrapping as unsigned numbers do.
    static std::uint64_t address(const char* at) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(at));
    }
    std::uint64_t column() const { return address(pos) + columnShift; }
    void startLine() { columnShift = 1 - address(pos); }
    bool refill() {
        if (!stream || !*stream) return false;
        // The line's start as an offset into the input, to measure from the next buffer.
        const std::uint64_t lineStart = consumed - address(begin) + 1 - columnShift;
        consumed += static_cast<std::uint64_t>(end - begin);
        stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        begin = pos = buffer.data();
        end = begin + stream->gcount();
        columnShift = consumed - address(begin) + 1 - lineStart;
        return pos != end;
    }

    std::istream* stream;
    std::vector<char> buffer;
    const char* begin = nullptr;
    const char* pos = nullptr;
    const char* end = nullptr;
    std::uint64_t consumed = 0;  // bytes before `begin`
    std::uint64_t line;
    std::uint64_t columnShift = 0;  // what column() adds to the next byte's address
};

// The NAG of an annotation written after a move, or 0.
int annotationNag(std::string_view text) {
    static constexpr std::string_view kAnnotations[] = {"!", "?", "!!", "??", "!?", "?!"};
    for (int i = 0; i < 6; ++i)
        if (text == kAnnotations[i]) return i + 1;
    return 0;
}

// The NAG of an evaluation written as a glyph ("+-", "=", "\u221e"), or 0.
int glyphNag(std::string_view text) {
    static constexpr struct {
        std::string_view glyph;
        int nag;
    } kGlyphs[] = {{"=", 10},   {"\u221e", 13}, {"+=", 14},     {"+/=", 14}, {"\u2a72", 14},
                   {"=+", 15},  {"=/+", 15},    {"\u2a71", 15}, {"+/-", 16}, {"\u00b1", 16},
                   {"-/+", 17}, {"\u2213", 17}, {"+-", 18},     {"-+", 19}};
    for (const auto& g : kGlyphs)
        if (text == g.glyph) return g.nag;
    return 0;
}

// Whether a token may end in an annotation or glyph: most moves do not, and are passed over by
// this test alone. A check's "+" after a letter or digit ends no glyph ("-+", "=+", "-/+" and
// "=/+" are the ones that end in "+").
CHESS_PGN_INLINE bool mayEndInNag(std::string_view symbol) {
    const char last = symbol.back();
    if (last == '+') return symbol.size() < 2 || !isSymbolStart(symbol[symbol.size() - 2]);
    return last == '!' || last == '?' || last == '-' || last == '=';
}

// The length of the ASCII evaluation glyph that ends a move glued to it ("e4+-", "O-O=+"), the
// longest first, or 0. Something must be left before it.
std::size_t glyphSuffix(std::string_view symbol) {
    const char last = symbol.back();
    if (last != '+' && last != '-' && last != '=') return 0;
    for (const std::size_t length : {3, 2, 1}) {
        if (symbol.size() <= length) continue;
        const std::string_view tail = symbol.substr(symbol.size() - length);
        if (glyphNag(tail) != 0) return length;
    }
    return 0;
}

// The first byte is tested before the whole, as nearly every token is a move.
CHESS_PGN_INLINE bool isResult(std::string_view symbol) {
    return (symbol[0] == '0' || symbol[0] == '1') &&
           (symbol == "1-0" || symbol == "0-1" || symbol == "1/2-1/2" || symbol == "1/2");
}
CHESS_PGN_INLINE bool isEnPassantMark(std::string_view symbol) {
    return symbol.size() == 4 && symbol[1] == '.' && symbol == "e.p.";
}

// Whether a FEN text has the form the engine writes as far as a glance tells: six fields, one
// space between each, and a fullmove number other than 0.
bool plainFen(const std::string& fen) {
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        const std::size_t space = fen.find(' ', at);
        if (space == std::string::npos || space == at) return false;
        at = space + 1;
    }
    return at < fen.size() && fen.find(' ', at) == std::string::npos &&
           fen.find('\t') == std::string::npos && !(fen.size() - at == 1 && fen[at] == '0');
}

mg::FenRules rulesOf(const std::vector<PgnTag>& tags) {
    return namesChess960(tags) ? mg::FenRules::CHESS960 : mg::FenRules::STANDARD;
}
mg::FenRules rulesOf(const PgnGame& game) {
    return rulesOf(game.tags);
}

// The FEN of a tag as the position it reads as, leniently and without the castling rights
// whose king or rook is not on its square (their letters into `dropped`), or nothing when it
// reads as no position.
std::optional<mg::PositionValue> tagPosition(const std::string& value, std::string* dropped,
                                             mg::FenRules rules) {
    mg::PositionValue position;
    try {
        mg::readFen(value, mg::FenForm::LENIENT, &position, nullptr, dropped, rules);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return position;
}

// A syntax fault, carried to the point where the game's reading stops.
struct SyntaxError {
    PgnPlace place;
    std::string why;
    bool resumesHere;  // the reader already stands where the next game starts
};

[[noreturn]] void fault(PgnPlace place, std::string why, bool resumesHere = false) {
    throw SyntaxError{place, std::move(why), resumesHere};
}

// One line of play being read: the main line or a variation.
struct Line {
    std::vector<std::string>* comments;
    std::vector<PgnMove>* moves;
    PgnPlace opened;  // where its "(" stands
};

// Where the parser puts what it reads: a PgnGame (GameSink) or a PgnVisitor's calls
// (VisitorSink). The parser checks the syntax and asks a sink only about the line being read:
// how deep it is, whether it has a move yet, and where it opened.
class GameSink {
  public:
    GameSink(PgnGame& out, std::vector<Line>& open) : game(out), lines(open) {}

    std::vector<PgnTag>& tags() { return game.tags; }
    std::vector<PgnError>& warnings() { return game.warnings; }
    const std::string& result() const { return game.result; }
    PgnPlace resultPlace() const { return game.resultPlace; }
    bool failed() const { return game.error.has_value(); }
    // Whether what was read is a game: text with no tags, no moves and no result is not.
    bool holdsAGame() const {
        return !game.tags.empty() || !game.moves.empty() || game.resultPlace.line != 0 ||
               game.error;
    }

    void begin(PgnPlace place) { game.place = place; }
    void startMovetext() {
        lines.clear();
        lines.push_back(Line{&game.comments, &game.moves, PgnPlace{}});
    }
    std::size_t depth() const { return lines.size(); }
    bool lineHasMove() const { return !lines.back().moves->empty(); }
    PgnPlace lineOpened() const { return lines.back().opened; }

    void comment(std::string&& text) {
        std::vector<PgnMove>& moves = *lines.back().moves;
        (moves.empty() ? *lines.back().comments : moves.back().comments).push_back(std::move(text));
    }
    void move(std::string_view san, PgnPlace at, const int* nags, std::size_t count) {
        std::vector<PgnMove>& moves = *lines.back().moves;
        moves.emplace_back();
        PgnMove& move = moves.back();
        move.place = at;
        if (count != 0) move.nags.assign(nags, nags + count);
        // A byte at a time: a move's text fits the string's own room, which push_back fills
        // inline, where assign calls out of line.
        for (const char c : san)
            move.san.push_back(c);
    }
    // Precondition: the line has a move.
    void nag(int nag) { lines.back().moves->back().nags.push_back(nag); }
    // Precondition: the line has a move.
    void openVariation(PgnPlace at) {
        PgnMove& last = lines.back().moves->back();
        last.variations.emplace_back();
        PgnVariation& variation = last.variations.back();
        variation.commentsBefore = last.comments.size();
        lines.push_back(Line{&variation.comments, &variation.moves, at});
    }
    void closeVariation() { lines.pop_back(); }
    void setResult(std::string_view text, PgnPlace at) {
        game.result.assign(text.data(), text.size());
        game.resultPlace = at;
    }
    void fail(PgnError&& error) { game.error = std::move(error); }
    void clear() { game.clear(); }
    void end() {}

  private:
    PgnGame& game;
    std::vector<Line>& lines;
};

// What a VisitorSink keeps between games, so that reading allocates nothing once it has grown.
struct VisitorRoom {
    std::vector<PgnTag> tags;
    std::vector<PgnError> warnings;
    std::vector<std::string> commentsBefore;  // the game's own, until it is known to be one
    struct Line {
        bool hasMove;
        PgnPlace opened;
    };
    std::vector<Line> lines;
    std::string result;
};

// Hands what is read to a visitor. The tags go once they are all read (the FEN tag as the
// game holds it), and nothing goes before the text is known to be a game: comments before any
// tag or move wait for the game's first move, result or fault.
class VisitorSink {
  public:
    VisitorSink(PgnVisitor& to, VisitorRoom& kept, int gameNumber)
        : visitor(to), room(kept), number(gameNumber) {
        reset();
    }

    std::vector<PgnTag>& tags() { return room.tags; }
    std::vector<PgnError>& warnings() { return room.warnings; }
    const std::string& result() const { return room.result; }
    PgnPlace resultPlace() const { return resultAt; }
    bool failed() const { return error.has_value(); }
    bool holdsAGame() const {
        return !room.tags.empty() || mainLineMoves || resultAt.line != 0 || error;
    }

    void begin(PgnPlace at) { place = at; }
    void startMovetext() {
        room.lines.clear();
        room.lines.push_back(VisitorRoom::Line{false, PgnPlace{}});
        if (!room.tags.empty()) start();
    }
    std::size_t depth() const { return room.lines.size(); }
    bool lineHasMove() const { return room.lines.back().hasMove; }
    PgnPlace lineOpened() const { return room.lines.back().opened; }

    void comment(std::string&& text) {
        if (started)
            visitor.comment(text);
        else
            room.commentsBefore.push_back(std::move(text));
    }
    void move(std::string_view san, PgnPlace at, const int* nags, std::size_t count) {
        if (room.lines.size() == 1) {
            mainLineMoves = true;
            start();
        }
        room.lines.back().hasMove = true;
        visitor.move(san, at);
        for (std::size_t i = 0; i < count; ++i)
            visitor.nag(nags[i]);
    }
    void nag(int nag) { visitor.nag(nag); }
    void openVariation(PgnPlace at) {
        room.lines.push_back(VisitorRoom::Line{false, at});
        visitor.beginVariation(at);
    }
    void closeVariation() {
        room.lines.pop_back();
        visitor.endVariation();
    }
    void setResult(std::string_view text, PgnPlace at) {
        room.result.assign(text.data(), text.size());
        resultAt = at;
        if (at.line != 0) start();
    }
    void fail(PgnError&& fault) {
        error = std::move(fault);
        start();
    }
    void clear() { reset(); }
    void end() {
        start();
        visitor.endGame(room.result, resultAt, error ? &*error : nullptr, room.warnings);
    }

  private:
    void reset() {
        room.tags.clear();
        room.warnings.clear();
        room.commentsBefore.clear();
        room.lines.clear();
        room.result.clear();
        resultAt = PgnPlace{};
        error.reset();
        mainLineMoves = false;
        started = false;
    }
    // The game is known to be one: what waited goes to the visitor.
    void start() {
        if (started) return;
        started = true;
        visitor.beginGame(number, place);
        for (const PgnTag& tag : room.tags)
            visitor.tag(tag);
        for (const std::string& text : room.commentsBefore)
            visitor.comment(text);
    }

    PgnVisitor& visitor;
    VisitorRoom& room;
    int number;
    PgnPlace place;
    PgnPlace resultAt;
    std::optional<PgnError> error;
    bool mainLineMoves = false;
    bool started = false;
};

template <typename Sink>
class Parser {
  public:
    Parser(Source& in, Sink out) : source(in), sink(out) {}

    // Reads one game; false when only white space and skipped lines were left.
    // Text with no tags, no moves and no result (a file's opening comment) is not a game: the
    // reading goes on after it.
    bool read() {
        for (;;) {
            if (skipSpace() == Source::END) return false;
            place = source.place();
            sink.begin(place);
            try {
                while (source.peek() == '[')
                    readTag();
                // The FEN tag is read once every tag is known: the Variant tag says how.
                if (PgnTag* fen = findFenTag()) readFen(fen);
                readMovetext();
            } catch (const SyntaxError& error) {
                sink.fail(PgnError{error.place, "", error.why});
                if (!error.resumesHere) skipToNextGame();
            }
            if (sink.holdsAGame()) break;
            sink.clear();
        }
        if (sink.resultPlace().line == 0 && !sink.failed())
            sink.warnings().push_back(PgnError{place, "", "the game has no result; read as \"*\""});
        if (sink.resultPlace().line != 0 && !sink.failed()) checkResultTag();
        sink.end();
        return true;
    }

  private:
    // The Result tag says what the result after the moves says ("1/2" being the draw).
    void checkResultTag() {
        const PgnTag* tag = findTagIn(sink.tags(), "Result");
        const std::string& result = sink.result();
        if (!tag || tag->value == result || (tag->value == "1/2" && result == "1/2-1/2")) return;
        sink.warnings().push_back(PgnError{tag->place, "",
                                           "the Result tag " + chess_text::quote(tag->value) +
                                               " contradicts the result " +
                                               chess_text::quote(result) + " after the moves"});
    }

    // Skips white space and "%" lines; the byte after them (not taken), or END.
    int skipSpace() {
        for (;;) {
            const int c = source.skipSpace();
            if (c != '%' || !source.atLineStart()) return c;
            skipLine();
        }
    }

    void skipLine() {
        for (int c = source.get(); c != '\n' && c != Source::END; c = source.get()) {
        }
    }

    // After a fault: on to the next line that starts with "[".
    void skipToNextGame() {
        for (;;) {
            const int c = source.peek();
            if (c == Source::END || (c == '[' && source.atLineStart())) return;
            source.get();
        }
    }

    void skipBlanks() {
        while (source.peek() == ' ' || source.peek() == '\t')
            source.get();
    }

    void readTag() {
        const PgnPlace opened = source.place();
        source.get();  // '['
        skipBlanks();
        PgnTag tag;
        tag.place = opened;
        source.appendWhile(&tag.name,
                           [](char c) { return isSymbolPart(static_cast<unsigned char>(c)); });
        if (tag.name.empty()) fault(opened, "a tag pair needs a name");
        skipBlanks();
        if (source.peek() != '"')
            fault(opened, "tag pair " + chess_text::quote(tag.name) + " has no value");
        source.get();
        // The value ends at the first '"' followed by "]"; a '"' followed by anything else was
        // meant as part of the value ([White ""Socrates Expert""]) and is kept.
        bool unescaped = false;
        for (;;) {
            // The plain bytes at once; the loop below takes each one that may end the value.
            source.appendWhile(
                &tag.value, [](char b) { return b != '"' && b != '\\' && b != '\n' && b != '\r'; });
            int c = source.get();
            // Without a '"' followed by "]" on the line, the first '"' closed the value.
            if ((c == Source::END || c == '\n' || c == '\r') && unescaped)
                fault(opened,
                      "tag pair " + chess_text::quote(tag.name) + " is not closed with \"]\"");
            if (c == Source::END || c == '\n' || c == '\r')
                fault(opened, "the value of tag pair " + chess_text::quote(tag.name) +
                                  " is not closed on its line");
            if (c == '"' && source.peek() == ']') break;
            if (c == '"') {
                const std::size_t length = tag.value.size();
                tag.value.push_back('"');
                while (source.peek() == ' ' || source.peek() == '\t')
                    tag.value.push_back(static_cast<char>(source.get()));
                if (source.peek() == ']') {
                    tag.value.resize(length);
                    break;
                }
                unescaped = true;
                continue;
            }
            if (c == '\\' && (source.peek() == '"' || source.peek() == '\\')) c = source.get();
            tag.value.push_back(static_cast<char>(c));
        }
        source.get();  // ']'
        if (unescaped)
            sink.warnings().push_back(
                PgnError{opened, "",
                         "the value of tag pair " + chess_text::quote(tag.name) +
                             " holds unescaped quotes; read up to its \"]\""});
        sink.tags().push_back(std::move(tag));
        skipSpace();
    }

    // A FEN tag is kept as the position it reads as, so that the game is written with a FEN
    // that strict readers take, and reads back to the same tags.
    PgnTag* findFenTag() {
        for (PgnTag& tag : sink.tags())
            if (tag.name == "FEN") return &tag;
        return nullptr;
    }

    void readFen(PgnTag* fen) {
        std::string dropped;
        const std::optional<mg::PositionValue> position =
            tagPosition(fen->value, &dropped, rulesOf(sink.tags()));
        if (!position) return;  // for the replay to refuse
        if (!dropped.empty())
            sink.warnings().push_back(
                PgnError{fen->place, "",
                         "FEN tag: castling rights " + chess_text::quote(dropped) +
                             " dropped, as their king or rook is not on its square"});
        if (!dropped.empty() || !plainFen(fen->value)) fen->value = mg::fenOf(*position);
    }

    void readMovetext() {
        sink.startMovetext();
        for (;;) {
            const int c = skipSpace();
            if (c == Source::END || c == '[') {
                if (sink.depth() > 1) fault(sink.lineOpened(), "the variation is not closed");
                sink.setResult("*", PgnPlace{});
                return;
            }
            const PgnPlace at = source.place();
            switch (c) {
                case '{':
                    addComment(readBraceComment());
                    break;
                case ';':
                    source.get();
                    addComment(readRestOfLine());
                    break;
                case '(':
                    source.get();
                    if (!sink.lineHasMove()) fault(at, "a variation before any move");
                    sink.openVariation(at);
                    break;
                case ')':
                    source.get();
                    if (sink.depth() == 1) fault(at, "\")\" without \"(\"");
                    sink.closeVariation();
                    break;
                case '$': {
                    source.get();
                    int nag = 0;
                    int digits = 0;
                    while (source.peek() >= '0' && source.peek() <= '9' && digits < 4) {
                        nag = nag * 10 + (source.get() - '0');
                        ++digits;
                    }
                    if (digits == 0 || (source.peek() >= '0' && source.peek() <= '9'))
                        fault(at, "a NAG is \"$\" and a number from 0 to 9999");
                    addNag(at, nag);
                    break;
                }
                case '*':
                    source.get();
                    if (finish(at, "*")) return;
                    break;
                default:
                    if (isSymbolStart(c) || c == '!' || c == '?' || c == '+' || c == '-' ||
                        c == '=') {
                        if (readSymbol(at)) return;
                        break;
                    }
                    if (c >= 0x80) {
                        readGlyph(at);
                        break;
                    }
                    fault(at, "unexpected " + chess_text::quoteChar(static_cast<char>(c)));
            }
        }
    }

    void addComment(std::string text) { sink.comment(std::move(text)); }

    void addNag(PgnPlace at, int nag) {
        if (!sink.lineHasMove()) fault(at, "a NAG before any move");
        sink.nag(nag);
    }

    // The result ends the game; inside a variation it is a fault.
    bool finish(PgnPlace at, std::string_view result) {
        if (sink.depth() > 1) fault(at, "a result inside a variation");
        sink.setResult(result, at);
        return true;
    }

    // A move, a move number, a result or an annotation; true when it was the result.
    bool readSymbol(PgnPlace at) {
        char scratch[64];
        std::size_t n = 0;
        std::string_view symbol = source.symbol(scratch, sizeof scratch, &n);
        if (n > sizeof scratch) fault(at, "a token of " + std::to_string(n) + " characters");
        // A letter starts a move (or "e.p."), as nearly every token is: the rest is not asked.
        if (symbol[0] >= 'A') return isEnPassantMark(symbol) ? false : readMove(symbol, at);
        // Move numbers, perhaps with the move glued to them: "12.", "12...", "12", "12.e4".
        while (symbol[0] >= '0' && symbol[0] <= '9') {
            std::size_t digits = 1;
            while (digits < symbol.size() && symbol[digits] >= '0' && symbol[digits] <= '9')
                ++digits;
            if (digits == symbol.size()) return false;
            if (symbol[digits] != '.') break;  // "0-0", "1-0"
            std::size_t dots = digits;
            while (dots < symbol.size() && symbol[dots] == '.')
                ++dots;
            if (dots == symbol.size()) return false;
            at.column += dots;
            symbol.remove_prefix(dots);
        }
        if (isResult(symbol)) return finish(at, symbol == "1/2" ? "1/2-1/2" : symbol);
        if (isEnPassantMark(symbol)) return false;  // said of the en-passant capture before it
        if (symbol[0] == '+' || symbol[0] == '-' || symbol[0] == '=') {
            if (symbol == "--") {
                sink.move(symbol, at, nullptr, 0);
                return false;
            }
            const int nag = glyphNag(symbol);
            if (nag == 0) fault(at, "unexpected " + chess_text::quote(symbol));
            addNag(at, nag);
            return false;
        }
        if (!isSymbolStart(symbol[0]) && symbol[0] != '!' && symbol[0] != '?')
            fault(at, "unexpected " + chess_text::quote(symbol));
        if (symbol[0] == '!' || symbol[0] == '?') {
            const int nag = annotationNag(symbol);
            if (nag == 0) fault(at, "unexpected " + chess_text::quote(symbol));
            addNag(at, nag);
            return false;
        }
        return readMove(symbol, at);
    }

    // A move with what is glued to its end; false, as a move never ends the game.
    CHESS_PGN_INLINE bool readMove(std::string_view symbol, PgnPlace at) {
        // Annotations and evaluation glyphs written after the move become its NAGs, the
        // annotations first. Of the glyphs the longest is taken, so "Nc3+=" is $14 and not a
        // check and "=": a glyph never ends in a lone "+", so "Qh4+-+" keeps its check.
        int nags[8];
        std::size_t count = 0;
        const std::string_view written = symbol;
        if (mayEndInNag(symbol)) count = takeNags(&symbol, nags, at);
        if (count > 0) {
            // "e.p." belongs to the capture before it, and so do annotations after it.
            if (isEnPassantMark(symbol)) {
                for (std::size_t i = 0; i < count; ++i)
                    addNag(at, nags[i]);
                return false;
            }
            // What is left would read as a move number or a result, which take no annotation.
            if (symbol.find_first_not_of("0123456789") == std::string_view::npos ||
                isResult(symbol))
                fault(at, "unexpected " + chess_text::quote(written));
        }

        sink.move(symbol, at, nags, count);
        return false;
    }

    // Takes the annotations and glyphs off the end of `symbol` into `nags`, the annotations
    // first (two-character ones before one) and then the glyphs in the order written; how many.
    std::size_t takeNags(std::string_view* symbol, int (&nags)[8], PgnPlace at) {
        const std::string_view written = *symbol;
        const auto tooMany = [&] {
            fault(at, "too many annotations after " + chess_text::quote(written));
        };
        int glyphs[8];
        std::size_t count = 0;
        std::size_t glyphCount = 0;
        for (;;) {
            const std::string_view s = *symbol;
            std::size_t length = 0;
            if (s.size() > 1 && (s.back() == '!' || s.back() == '?')) {
                length = s.size() > 2 && annotationNag(s.substr(s.size() - 2)) ? 2 : 1;
                if (count == 8) tooMany();
                nags[count++] = annotationNag(s.substr(s.size() - length));
            } else {
                length = glyphSuffix(s);
                if (length == 0) break;
                if (glyphCount == 8) tooMany();
                glyphs[glyphCount++] = glyphNag(s.substr(s.size() - length));
            }
            symbol->remove_suffix(length);
        }
        for (std::size_t i = glyphCount; i > 0; --i) {
            if (count == 8) tooMany();
            nags[count++] = glyphs[i - 1];
        }
        return count;
    }

    // An evaluation glyph outside ASCII ("\u221e"), read as its NAG.
    void readGlyph(PgnPlace at) {
        // One UTF-8 character: its first byte says how many follow.
        const int first = source.peek();
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        std::string glyph;
        while (glyph.size() < length && source.peek() >= 0x80)
            glyph.push_back(static_cast<char>(source.get()));
        const int nag = glyphNag(glyph);
        if (nag == 0) fault(at, "unexpected " + chess_text::quoteChar(glyph[0]));
        addNag(at, nag);
    }

    // From "{" to "}", its white space folded. A line that starts with "[" after a blank line
    // is the next game's: the comment was never closed.
    std::string readBraceComment() {
        const PgnPlace opened = source.place();
        source.get();
        std::string text;
        bool space = false;
        bool blankLine = false;  // the line before the current one held only white space
        bool lineEmpty = false;  // the current line so far holds only white space
        for (;;) {
            const int c = source.get();
            if (c == Source::END) fault(opened, "the comment is not closed with \"}\"", true);
            if (c == '}') break;
            if (c == '\n') {
                blankLine = lineEmpty;
                lineEmpty = true;
                if (blankLine && source.peek() == '[')
                    fault(opened, "the comment is not closed with \"}\"", true);
            }
            if (isSpace(c)) {
                space = !text.empty();
                continue;
            }
            lineEmpty = false;
            if (space) text.push_back(' ');
            space = false;
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    std::string readRestOfLine() {
        std::string text;
        bool space = false;
        for (int c = source.get(); c != '\n' && c != Source::END; c = source.get()) {
            if (isSpace(c)) {
                space = !text.empty();
                continue;
            }
            if (space) text.push_back(' ');
            space = false;
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    Source& source;
    Sink sink;       // by value: its references are read for every token
    PgnPlace place;  // where the game's first token stands
};

}  // namespace

struct PgnReader::Input {
    Source source;
    std::vector<Line> lines;
    VisitorRoom room;
};

PgnReader::PgnReader(std::istream& in)
    : input(new Input{Source(&in, std::string_view(), 1), {}, {}}), nextNumber(1) {}

PgnReader::PgnReader(std::string_view text, std::uint64_t firstLine, int firstNumber)
    : input(new Input{Source(nullptr, text, firstLine), {}, {}}), nextNumber(firstNumber) {}

PgnReader::~PgnReader() = default;

bool PgnReader::next(PgnGame& game) {
    game.clear();
    Parser<GameSink> parser(input->source, GameSink(game, input->lines));
    if (!parser.read()) return false;
    game.number = nextNumber;
    if (nextNumber < INT_MAX) ++nextNumber;
    return true;
}

bool PgnReader::next(PgnVisitor& visitor) {
    Parser<VisitorSink> parser(input->source, VisitorSink(visitor, input->room, nextNumber));
    if (!parser.read()) return false;
    if (nextNumber < INT_MAX) ++nextNumber;
    return true;
}

// ---- Replaying ----

namespace {

// The start of the game: its FEN tag, else the standard start.
std::optional<PgnError> startOf(const PgnGame& game, mg::PositionValue* start) {
    const PgnTag* fen = game.findTag("FEN");
    if (!fen) {
        const PgnTag* setUp = game.findTag("SetUp");
        if (setUp && setUp->value == "1")
            return PgnError{setUp->place, "", "the SetUp tag is \"1\" but there is no FEN tag"};
        *start = mg::PositionValue::standard();
        return std::nullopt;
    }
    try {
        std::string dropped;
        mg::readFen(fen->value, mg::FenForm::LENIENT, start, nullptr, &dropped, rulesOf(game));
    } catch (const std::invalid_argument& error) {
        return PgnError{fen->place, "", std::string("FEN tag: ") + error.what()};
    }
    return std::nullopt;
}

// What a move of a game's record is on its board.
enum class Found { MOVE, NULL_MOVE, NONE };

// A move in long algebraic, as some files write it: "e2-e4", "Ng1-f3", "e7xd8=Q", "e2e4".
bool readLongAlgebraic(const mg::Board& board, std::string_view text, mg::Move* made) {
    static constexpr std::string_view kKinds = "PNBRQK";
    int kind = mg::KINDS;
    if (!text.empty() && kKinds.find(text[0]) != std::string_view::npos) {
        kind = static_cast<int>(kKinds.find(text[0]));
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '+' || text.back() == '#'))
        text.remove_suffix(1);
    const auto square = [](std::string_view at) {
        return at[0] >= 'a' && at[0] <= 'h' && at[1] >= '1' && at[1] <= '8'
                   ? mg::squareOf(at[1] - '1', at[0] - 'a')
                   : -1;
    };
    if (text.size() < 4) return false;
    const int from = square(text.substr(0, 2));
    text.remove_prefix(2);
    if (text[0] == '-' || text[0] == 'x' || text[0] == ':') text.remove_prefix(1);
    if (text.size() < 2) return false;
    const int to = square(text.substr(0, 2));
    text.remove_prefix(2);
    if (!text.empty() && text[0] == '=') text.remove_prefix(1);
    int promotion = mg::KINDS;
    if (text.size() == 1) {
        const char letter = static_cast<char>(text[0] >= 'a' ? text[0] - 'a' + 'A' : text[0]);
        const std::size_t at = kKinds.find(letter);
        if (at == std::string_view::npos || at == 0 || at == 5) return false;
        promotion = static_cast<int>(at);
    } else if (!text.empty()) {
        return false;
    }
    if (from < 0 || to < 0) return false;
    if (kind != mg::KINDS && board.kindAt(from, board.side) != kind) return false;
    return mg::findLegal(board, from, to, promotion, made);
}

// The move `san` names on `board` in the forms files hold besides SAN, and the position it
// leaves (unless `after` is null): long algebraic and the null move "--" (a pass: only in a
// variation, where it shows a threat, and not while in check; a main line must replay and load as a
// game). Asked only once SAN has failed, so that the replay of SAN pays nothing for them.
Found otherMove(const mg::Board& board, const std::string& san, mg::Move* made, mg::Board* after) {
    if (san == "--") {
        if (board.inCheck()) return Found::NONE;
        if (after) {
            *after = board;
            after->side ^= 1;
            after->enPassant = -1;
        }
        return Found::NULL_MOVE;
    }
    if (!readLongAlgebraic(board, san, made)) return Found::NONE;
    if (after) {
        *after = board;
        after->play(*made);
    }
    return Found::MOVE;
}

// A main-line move of a game: SAN, else another form; `after` (unless null) gets the position
// it leaves. A null move is none, which the callers refuse as a move they cannot play.
Found findMove(const mg::Board& board, const std::string& san, mg::Move* made, mg::Board* after) {
    if (chess_san::resolve(board, san, made, after) == chess_san::Outcome::NONE) return Found::MOVE;
    return otherMove(board, san, made, after);
}

PgnError moveError(const mg::Board& board, const PgnMove& move) {
    if (move.san == "--")
        return PgnError{move.place, move.san,
                        board.inCheck() ? "a null move while in check"
                                        : "a null move cannot be played in the main line"};
    return PgnError{move.place, move.san, chess_san::explain(board, move.san)};
}

// Replays `main` from `start`, each move before its variations and the variations in order,
// calling `onMove(before, made, move)` after each; stops at the first fault. The lines still
// to be played wait on a list, so that the depth of the variations costs no stack.
template <typename Moves, typename OnMove>
void walkLines(Moves& main, const mg::Board& start, PgnCheck* check, mg::Board* end,
               OnMove onMove) {
    struct Stretch {
        Moves* moves;
        std::size_t next;  // the first move still to be played
        mg::Board board;   // the position before it
    };
    std::vector<Stretch> waiting;
    Stretch line{&main, 0, start};
    for (;;) {
        // Two positions in turn: the one before the move and the one it leaves, swapped by
        // pointer after each move.
        mg::Board boards[2] = {line.board, line.board};
        mg::Board* before = &boards[0];
        mg::Board* after = &boards[1];
        Moves& moves = *line.moves;
        const std::size_t count = moves.size();
        std::size_t i = line.next;
        for (; i < count; ++i) {
            auto& move = moves[i];
            mg::Move made;
            Found found = Found::MOVE;
            if (chess_san::resolve(*before, move.san, &made, after) != chess_san::Outcome::NONE)
                found = otherMove(*before, move.san, &made, after);
            if (found == Found::NULL_MOVE && line.moves == &main) found = Found::NONE;
            if (found == Found::NONE) {
                check->error = moveError(*before, move);
                return;
            }
            if (found == Found::MOVE) onMove(*before, made, move);
            ++check->plies;
            std::swap(before, after);
            if (move.variations.empty()) continue;
            // The rest of this line waits under the variations, the first of them on top.
            if (i + 1 < count) waiting.push_back(Stretch{line.moves, i + 1, *before});
            for (auto v = move.variations.rbegin(); v != move.variations.rend(); ++v)
                if (!v->moves.empty()) waiting.push_back(Stretch{&v->moves, 0, *after});
            break;
        }
        if (line.moves == &main && i == count) *end = *before;
        if (waiting.empty()) return;
        line = waiting.back();
        waiting.pop_back();
    }
}

// A result, of the Result tag or the movetext, that the rules have already decided otherwise:
// a mate or a stalemate at the end of the main line.
void checkResult(const PgnGame& game, const mg::Board& end, std::vector<PgnError>* warnings) {
    if (mg::anyLegalMove(end)) return;
    const bool mate = end.inCheck();
    const char* due = !mate ? "1/2-1/2" : end.side == Chess::WHITE ? "0-1" : "1-0";
    const std::string ending = !mate                      ? "stalemate"
                               : end.side == Chess::WHITE ? "black mates"
                                                          : "white mates";
    const auto claim = [&](const std::string& result, PgnPlace place, const char* of) {
        if (result != "*" && result != due)
            warnings->push_back(PgnError{place, "",
                                         std::string("the ") + of + " " +
                                             chess_text::quote(result) +
                                             " contradicts the end: " + ending + " (" + due + ")"});
    };
    if (const PgnTag* tag = game.findTag("Result")) claim(tag->value, tag->place, "Result tag");
    if (game.resultPlace.line != 0) claim(game.result, game.resultPlace, "result");
}

// The game's own error, or its start position's, or what walkLines finds along its moves.
template <typename Record, typename OnMove>
PgnCheck walkFromStart(Record& game, OnMove onMove) {
    PgnCheck check;
    if (game.error) {
        check.error = game.error;
        return check;
    }
    check.warnings = game.warnings;
    mg::PositionValue start;
    check.error = startOf(game, &start);
    if (check.error) return check;
    mg::Board end = start.board;
    walkLines(game.moves, start.board, &check, &end, onMove);
    if (!check.error) checkResult(game, end, &check.warnings);
    return check;
}

}  // namespace

PgnCheck checkPgnGame(const PgnGame& game) {
    return walkFromStart(game, [](const mg::Board&, mg::Move, const PgnMove&) {});
}

PgnCheck normalizePgnGame(PgnGame& game) {
    return walkFromStart(game, [](const mg::Board& before, mg::Move made, PgnMove& move) {
        char san[chess_san::kSanRoom];
        move.san.assign(san, chess_san::write(before, made, san));
    });
}

// ---- Checking as the game is read ----

// Each line being replayed holds two positions in turn: the one now, and the one before its
// last move, from which a variation of that move starts.
struct PgnChecker::Lines {
    struct Line {
        mg::Board boards[2];
        int now = 0;
    };
    std::vector<Line> open;
};

namespace {

// The game a visitor is given, as read but for its movetext: its start, then its end.
void beginRead(PgnGame* read, int number, PgnPlace place) {
    read->clear();
    read->number = number;
    read->place = place;
}
void endRead(PgnGame* read, std::string_view result, PgnPlace resultPlace, const PgnError* error,
             const std::vector<PgnError>& warnings) {
    read->result = std::string(result);
    read->resultPlace = resultPlace;
    read->warnings = warnings;
    if (error) read->error = *error;
}

}  // namespace

PgnChecker::PgnChecker() : lines(new Lines) {}
PgnChecker::~PgnChecker() = default;

void PgnChecker::beginGame(int number, PgnPlace place) {
    beginRead(&read, number, place);
    found = PgnCheck{};
    lines->open.clear();
    started = false;
    stopped = false;
}

void PgnChecker::tag(const PgnTag& tag) {
    read.tags.push_back(tag);
}

// The start position, once every tag is known; false (and stopped) when it has a fault.
bool PgnChecker::start() {
    started = true;
    mg::PositionValue position;
    found.error = startOf(read, &position);
    if (found.error) {
        stopped = true;
        return false;
    }
    lines->open.emplace_back();
    lines->open.back().boards[0] = position.board;
    return true;
}

void PgnChecker::move(std::string_view san, PgnPlace place) {
    if (stopped || (!started && !start())) return;
    Lines::Line& line = lines->open.back();
    const mg::Board& now = line.boards[line.now];
    mg::Board* after = &line.boards[line.now ^ 1];
    mg::Move made;
    Found kind = Found::MOVE;
    if (chess_san::resolve(now, san, &made, after) != chess_san::Outcome::NONE)
        kind = otherMove(now, std::string(san), &made, after);
    if (kind == Found::NULL_MOVE && lines->open.size() == 1) kind = Found::NONE;
    if (kind == Found::NONE) {
        PgnMove move;
        move.san = std::string(san);
        move.place = place;
        found.error = moveError(now, move);
        stopped = true;
        return;
    }
    ++found.plies;
    line.now ^= 1;
}

void PgnChecker::beginVariation(PgnPlace) {
    if (stopped) return;
    // From the position before the move it is an alternative to.
    const Lines::Line& line = lines->open.back();
    const mg::Board before = line.boards[line.now ^ 1];
    lines->open.emplace_back();
    lines->open.back().boards[0] = before;
}

void PgnChecker::endVariation() {
    if (!stopped) lines->open.pop_back();
}

void PgnChecker::endGame(std::string_view result, PgnPlace resultPlace, const PgnError* error,
                         const std::vector<PgnError>& warnings) {
    endRead(&read, result, resultPlace, error, warnings);
    // As checkPgnGame: a fault of syntax alone; else the warnings, and the first fault of the
    // start or a move, or what the end of the main line says of the result.
    if (error) {
        found = PgnCheck{};
        found.error = *error;
        return;
    }
    found.warnings = warnings;
    if (!started) start();
    if (stopped) return;
    const Lines::Line& main = lines->open.front();
    checkResult(read, main.boards[main.now], &found.warnings);
}

std::string PgnPly::san() const {
    char text[chess_san::kSanRoom];
    return std::string(text, chess_san::write(*before, *made, text));
}

std::string PgnPly::uci() const {
    std::string text;
    appendUci(text);
    return text;
}

std::string PgnPly::fen() const {
    return mg::fenOf(*after);
}

void PgnPly::appendUci(std::string& out) const {
    char text[chess_san::kUciRoom];
    out.append(text, writeUci(text));
}

static_assert(PgnPly::kUciRoom >= chess_san::kUciRoom, "a ply's UCI has the writer's room");

std::size_t PgnPly::writeUci(char* out) const {
    const mg::CastlingRules* rules = before->rules;
    return chess_san::writeUci(*made, out, rules == &mg::kStandardCastling ? rules : nullptr);
}

void PgnPly::appendFen(std::string& out) const {
    char text[mg::kMaxFen];
    out.append(text, fens->write(*after, text));
}

static_assert(PgnPly::kFenRoom >= mg::kMaxFen, "a ply's FEN has the writer's room");

std::size_t PgnPly::writeFen(char* out) const {
    return fens->write(*after, out);
}

std::optional<PgnError> replayPgnGame(const PgnGame& game,
                                      const std::function<void(const PgnPly&)>& onPly) {
    if (game.error) return game.error;
    mg::PositionValue now;
    if (std::optional<PgnError> error = startOf(game, &now)) return error;
    PgnPly ply;
    mg::FenWriter fens;
    ply.fens = &fens;
    for (const PgnMove& move : game.moves) {
        mg::Move made;
        // The position after the move is the one `now` plays into: the move is read without it.
        if (findMove(now.board, move.san, &made, nullptr) != Found::MOVE)
            return moveError(now.board, move);
        const mg::Board before = now.board;
        now.play(made);
        ply.read = &move;
        ++ply.number;
        ply.before = &before;
        ply.after = &now;
        ply.made = &made;
        if (onPly) onPly(ply);
    }
    return std::nullopt;
}

struct PgnReplayer::Line {
    mg::PositionValue now;
    mg::Board before;
    mg::Move made;
    mg::FenWriter fens;
    PgnMove move;  // the ply's: its place only
    PgnPly ply;
};

PgnReplayer::PgnReplayer(std::function<void(const PgnPly&)> onEachPly)
    : onPly(std::move(onEachPly)), line(new Line) {}
PgnReplayer::~PgnReplayer() = default;

void PgnReplayer::beginGame(int number, PgnPlace place) {
    beginRead(&read, number, place);
    found.reset();
    depth = 0;
    started = false;
    stopped = false;
}

void PgnReplayer::tag(const PgnTag& tag) {
    read.tags.push_back(tag);
}

// The start position, once every tag is known; false (and stopped) when it has a fault.
bool PgnReplayer::start() {
    started = true;
    found = startOf(read, &line->now);
    if (found) {
        stopped = true;
        return false;
    }
    line->fens = mg::FenWriter();
    line->ply = PgnPly();
    line->ply.read = &line->move;
    line->ply.before = &line->before;
    line->ply.after = &line->now;
    line->ply.made = &line->made;
    line->ply.fens = &line->fens;
    return true;
}

void PgnReplayer::move(std::string_view san, PgnPlace place) {
    if (depth > 0 || stopped || (!started && !start())) return;
    Line& l = *line;
    // As findMove, without a copy of the text for SAN.
    Found kind = Found::MOVE;
    if (chess_san::resolve(l.now.board, san, &l.made, nullptr) != chess_san::Outcome::NONE)
        kind = otherMove(l.now.board, std::string(san), &l.made, nullptr);
    l.move.place = place;
    if (kind != Found::MOVE) {
        l.move.san.assign(san.data(), san.size());
        found = moveError(l.now.board, l.move);
        l.move.san.clear();
        stopped = true;
        return;
    }
    l.before = l.now.board;
    l.now.play(l.made);
    ++l.ply.number;
    if (onPly) onPly(l.ply);
}

void PgnReplayer::beginVariation(PgnPlace) {
    ++depth;
}

void PgnReplayer::endVariation() {
    --depth;
}

void PgnReplayer::endGame(std::string_view result, PgnPlace resultPlace, const PgnError* error,
                          const std::vector<PgnError>& warnings) {
    endRead(&read, result, resultPlace, error, warnings);
    // As replayPgnGame: a fault of syntax first; else the start's, or the first move's.
    if (error) {
        found = *error;
        return;
    }
    if (!started) start();
}

// ---- Writing ----

namespace {

constexpr std::size_t kWidth = 80;

// Movetext as words, each line as full as 80 columns allow. A "(" is glued to the word after
// it and a ")" to the word before while that fits on a line (the closes of deep variations
// run on over lines of their own), but a ";" comment, which runs to the end of its line,
// takes nothing after it.
class Wrapper {
  public:
    explicit Wrapper(std::string* text) : out(text) {}

    void word(std::string w) {
        if (opening) {
            w.insert(0, "(");
            opening = false;
        }
        flush();
        last = std::move(w);
    }
    void lineComment(const std::string& text) {
        if (opening) {
            opening = false;
            word("(");
        }
        word(";" + text);
        flush();
        endLine();
    }
    void open() { opening = true; }
    void close() {
        if (opening) {
            opening = false;
            word("()");
        } else if (last.empty() || last.size() >= kWidth)
            word(")");
        else
            last.push_back(')');
    }
    void finish() {
        flush();
        endLine();
    }

  private:
    void flush() {
        if (last.empty()) return;
        if (length > 0 && length + 1 + last.size() > kWidth) endLine();
        // A line that starts with "%" would be skipped when read: a space keeps it (a comment's
        // white space folds away).
        if (length > 0 || last[0] == '%') {
            out->push_back(' ');
            ++length;
        }
        out->append(last);
        length += last.size();
        last.clear();
    }
    void endLine() {
        if (length == 0) return;
        out->push_back('\n');
        length = 0;
    }

    std::string* out;
    std::size_t length = 0;  // of the line being written
    std::string last;        // the word not yet written, which a ")" may still join
    bool opening = false;
};

void writeComment(Wrapper* w, const std::string& text) {
    if (text.find('}') != std::string::npos) {
        w->lineComment(text);
        return;
    }
    if (text.empty()) {
        w->word("{}");
        return;
    }
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        if (at == 0) word.insert(0, "{");
        if (end == text.size()) word.push_back('}');
        w->word(std::move(word));
        at = end + 1;
    }
}

void writeComments(Wrapper* w, const std::vector<std::string>& comments) {
    for (const std::string& comment : comments)
        writeComment(w, comment);
}

// A move's comments from the `*written` already written up to the first `to`.
void writeMoveComments(Wrapper* w, const PgnMove& move, std::size_t to, std::size_t* written) {
    for (; *written < std::min(to, move.comments.size()); ++*written)
        writeComment(w, move.comments[*written]);
}

// A move with its number where it needs one, NAGs and the comments before its first variation.
// `ply` counts from 0 for white's first move of move 1; `interrupted` says that a black move
// carries its number too.
void writeMove(Wrapper* w, const PgnMove& move, long long ply, bool interrupted,
               std::size_t* written) {
    const long long number = ply / 2 + 1;
    if (ply % 2 == 0)
        w->word(std::to_string(number) + ".");
    else if (interrupted)
        w->word(std::to_string(number) + "...");
    w->word(move.san);
    for (const int nag : move.nags)
        w->word("$" + std::to_string(nag));
    *written = 0;
    writeMoveComments(
        w, move, move.variations.empty() ? SIZE_MAX : move.variations[0].commentsBefore, written);
}

// The main line and its variations, each right after the move it branches from. The lines
// open at the moment stand on a list, so that the depth of the variations costs no stack.
void writeMovetext(Wrapper* w, const PgnGame& game, long long firstPly) {
    struct OpenLine {
        const std::vector<PgnMove>* moves;
        std::size_t at;            // the move being written
        std::size_t branch;        // its variations written so far
        long long ply;             // of the move at `at`
        bool interrupted;          // a black move opening a line carries its number
        std::size_t comments = 0;  // of the move at `at`, written so far
    };
    writeComments(w, game.comments);
    std::vector<OpenLine> open{OpenLine{&game.moves, 0, 0, firstPly, true, 0}};
    while (!open.empty()) {
        OpenLine& line = open.back();
        if (line.at == line.moves->size()) {
            open.pop_back();
            if (!open.empty()) w->close();
            continue;
        }
        const PgnMove& move = (*line.moves)[line.at];
        if (line.branch == 0) {
            writeMove(w, move, line.ply, line.interrupted, &line.comments);
            line.interrupted = !move.comments.empty();
        } else {
            // The comments read after the variation just written, before the next.
            writeMoveComments(w, move,
                              line.branch < move.variations.size()
                                  ? move.variations[line.branch].commentsBefore
                                  : SIZE_MAX,
                              &line.comments);
        }
        if (line.branch < move.variations.size()) {
            const PgnVariation& variation = move.variations[line.branch++];
            line.interrupted = true;
            const long long ply = line.ply;
            w->open();
            writeComments(w, variation.comments);
            open.push_back(OpenLine{&variation.moves, 0, 0, ply, true, 0});  // `line` is stale now
            continue;
        }
        ++line.at;
        ++line.ply;
        line.branch = 0;
    }
}

// The ply of the game's first move, from its FEN tag read leniently; 0 without one. The
// fullmove number is read as a counter: none or 0 as 1, one above the largest as the largest,
// so that every move number written is a plain positive number.
long long firstPly(const PgnGame& game) {
    const PgnTag* fen = game.findTag("FEN");
    if (!fen) return 0;
    std::istringstream fields(fen->value);
    std::string board, side, castling, enPassant, halfmove, fullmoveField;
    fields >> board >> side >> castling >> enPassant >> halfmove >> fullmoveField;
    long long fullmove = 0;
    for (const char c : fullmoveField) {
        if (c < '0' || c > '9') break;
        fullmove = std::min<long long>(fullmove * 10 + (c - '0'), Game::MAX_COUNTER);
    }
    fullmove = std::max(fullmove, 1LL);
    return 2 * (fullmove - 1) + (side == "b" ? 1 : 0);
}

void writeTag(std::string* out, const std::string& name, const std::string& value) {
    out->append("[").append(name).append(" \"");
    for (const char c : value) {
        if (c == '"' || c == '\\') out->push_back('\\');
        // A value stays on its line.
        out->push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    out->append("\"]\n");
}

}  // namespace

std::string toPgn(const PgnGame& game) {
    static constexpr const char* kRoster[7][2] = {
        {"Event", "?"}, {"Site", "?"},  {"Date", "????.??.??"}, {"Round", "?"},
        {"White", "?"}, {"Black", "?"}, {"Result", nullptr}};
    const std::string result = game.result.empty() ? "*" : game.result;
    // The first tag of each roster name, found in one pass over the tags.
    const PgnTag* roster[7] = {};
    for (const PgnTag& tag : game.tags)
        for (int i = 0; i < 7; ++i)
            if (!roster[i] && tag.name == kRoster[i][0]) roster[i] = &tag;
    std::string out;
    for (int i = 0; i < 7; ++i) {
        const std::string otherwise = kRoster[i][1] ? kRoster[i][1] : result;
        writeTag(&out, kRoster[i][0], roster[i] ? roster[i]->value : otherwise);
    }
    // Then every other tag, a second one of a roster name too, in the order read.
    for (const PgnTag& tag : game.tags)
        if (std::find(std::begin(roster), std::end(roster), &tag) == std::end(roster))
            writeTag(&out, tag.name, tag.value);
    out.push_back('\n');
    Wrapper w(&out);
    writeMovetext(&w, game, firstPly(game));
    w.word(result);
    w.finish();
    out.push_back('\n');
    return out;
}

void writePgn(std::ostream& out, const PgnGame& game) {
    out << toPgn(game);
}

// ---- Game: PGN ----

std::string Game::getPgn(const std::vector<std::pair<std::string, std::string>>& tags) const {
    PgnGame game;
    for (const auto& [name, value] : tags) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return c == '_' || isSymbolStart(static_cast<unsigned char>(c));
            }))
            throw std::invalid_argument("PGN tag name " + chess_text::quote(name) +
                                        ": expected letters, digits and \"_\" only");
        game.tags.push_back(PgnTag{name, value, PgnPlace{}});
    }
    const bool chess960 = fenRules() == mg::FenRules::CHESS960;
    if (chess960 && !game.findTag("Variant"))
        game.tags.push_back(PgnTag{"Variant", "Chess960", PgnPlace{}});
    if ((chess960 || startText() != kStandardStartFen) && !game.findTag("FEN")) {
        if (!game.findTag("SetUp")) game.tags.push_back(PgnTag{"SetUp", "1", PgnPlace{}});
        game.tags.push_back(PgnTag{"FEN", std::string(startText()), PgnPlace{}});
    }
    for (std::string& san : sanMoves()) {
        game.moves.emplace_back();
        game.moves.back().san = std::move(san);
    }
    if (const PgnTag* result = game.findTag("Result")) {
        game.result = result->value;
    } else {
        switch (status()) {
            case Status::CHECKMATE:
                game.result = currentTurn == WHITE ? "0-1" : "1-0";
                break;
            case Status::STALEMATE:
            case Status::INSUFFICIENT_MATERIAL:
            case Status::FIVEFOLD_REPETITION:
            case Status::SEVENTY_FIVE_MOVE_RULE:
                game.result = "1/2-1/2";
                break;
            default:
                game.result = "*";
                break;
        }
    }
    return toPgn(game);
}

void Game::loadPgn(const PgnGame& game, int ply) {
    if (ply < -1)
        throw std::invalid_argument("PGN game " + std::to_string(game.number) + ": ply " +
                                    std::to_string(ply) + " is below -1");
    const auto refuse = [&](const PgnError& error) {
        std::string message = "PGN game " + std::to_string(game.number) + ", line " +
                              std::to_string(error.place.line) + " column " +
                              std::to_string(error.place.column) + ": ";
        if (!error.move.empty()) message += "move " + chess_text::quote(error.move) + ": ";
        throw std::invalid_argument(message + error.why);
    };
    if (game.error) refuse(*game.error);
    Game loaded;
    const PgnTag* fen = game.findTag("FEN");
    if (rulesOf(game) == mg::FenRules::CHESS960) {
        try {
            mg::PositionValue position = mg::PositionValue::standard();
            std::string dropped;
            if (fen)
                mg::readFen(fen->value, mg::FenForm::LENIENT, &position, nullptr, &dropped,
                            mg::FenRules::CHESS960);
            chess960::setUp(loaded, mg::fenOf(position));
        } catch (const std::invalid_argument& error) {
            refuse(PgnError{fen->place, "", std::string("FEN tag: ") + error.what()});
        }
    } else if (fen) {
        try {
            // A right the position cannot have is dropped, as the reader drops it.
            std::string dropped;
            const std::optional<mg::PositionValue> position =
                tagPosition(fen->value, &dropped, mg::FenRules::STANDARD);
            loaded.setFenLenient(position && !dropped.empty() ? mg::fenOf(*position) : fen->value);
        } catch (const std::invalid_argument& error) {
            refuse(PgnError{fen->place, "", std::string("FEN tag: ") + error.what()});
        }
    } else if (const PgnTag* setUp = game.findTag("SetUp"); setUp && setUp->value == "1") {
        refuse(PgnError{setUp->place, "", "the SetUp tag is \"1\" but there is no FEN tag"});
    }
    const std::size_t plies =
        ply < 0 ? game.moves.size() : std::min<std::size_t>(game.moves.size(), ply);
    for (std::size_t i = 0; i < plies; ++i) {
        const PgnMove& read = game.moves[i];
        mg::Board b;
        loaded.loadBoard(&b);
        mg::Move made;
        mg::Board after;
        if (findMove(b, read.san, &made, &after) != Found::MOVE) refuse(moveError(b, read));
        loaded.playLegalMove(gameMove(b, made));
    }
    *this = std::move(loaded);
}
