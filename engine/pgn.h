// PGN, the text form of chess games: reading files one game at a time, replaying their moves
// by the rules, and writing games in the export format.
//
// The calls that matter:
//  - PgnReader reads games from any std::istream (or a text in memory), one at a time, with
//    the place of every part; a game it cannot read carries a PgnError, and reading goes on
//    with the next game. A PgnVisitor takes the same parts as calls, for a caller that keeps
//    only some of them.
//  - checkPgnGame replays a game's moves by the rules, fast, and reports the first move that
//    is not legal; replayPgnGame does the same and shows each main-line move to the caller;
//    normalizePgnGame rewrites every move in the engine's own SAN.
//  - writePgn writes a game in the export format; what it writes reads back to the same game.
//  - Game::getPgn and Game::loadPgn (engine/game.h) join games and PGN.
//
// The text it reads:
//  - Tag pairs, any names, in order: [Name "value"], with \" and \\ inside the value. A tag
//    without a value, or a value not closed on its line, is an error. A '"' inside the value
//    that no "]" follows is kept when a later '"' and "]" close the value on its line
//    ([White ""Socrates Expert""]), with a warning.
//  - A FEN tag's castling rights of "KQkq" whose king or rook is not on its square are dropped,
//    with a warning. A FEN tag that reads as a position is kept as the engine's FEN of it
//    (impossible rights dropped, a fullmove number 0 as 1, missing counters added), so that
//    what is written is a FEN that strict readers take.
//  - Movetext: move numbers ("12.", "12...", "12" and glued to the move, "12.e4"), SAN moves
//    with the lenient forms Game::readMove reads (an "e.p." after a move is part of it), moves
//    in long algebraic ("e2-e4", "Ng1-f3", "e7xd8=Q", "e2e4"), the null move "--" (played in
//    variations only),
//    annotations after a move ("!", "?", "!!", "??", "!?", "?!") read as the NAGs $1 to $6,
//    evaluation glyphs as their NAGs ("=" $10, "\u221e" $13, "+=" "+/=" "\u2a72" $14, "=+" "=/+"
//    "\u2a71" $15, "+/-" "\u00b1" $16, "-/+" "\u2213" $17, "+-" $18, "-+" $19), also glued to
//    the move ("e4+-", "Nf3!?+=", the longest glyph taken, so "Qh4+-+" is a check and $19), NAGs
//    ("$14"), comments in braces and from ";" to the end of the line, variations in parentheses,
//    nested, and the result: "1-0", "0-1", "1/2-1/2" ("1/2" read as that) or "*". Move numbers
//    are not checked against the moves, so "1. e4 1... e5" reads. A move is kept as written, but
//    for its annotations; its legality is for the replay to judge. A token is at most 64 characters
//    long.
//  - A line starting with "%" is skipped; CRLF line ends and a UTF-8 byte-order mark at the
//    start are read as if absent. Lines and columns count from 1; a column counts bytes.
//  - A comment's text is kept with its runs of white space (line breaks too) as one space
//    each and none at either end, so that it can be wrapped and read back the same.
//  - A game ends at its result. One whose movetext is cut short by the end of the input or by
//    a line starting with "[" (the next game's tags) is read as it stands, with the result
//    "*", resultPlace line 0 and a warning. Text with no tags, no moves and no result (a
//    file's opening comment) is no game. A brace comment that meets a line starting with "[" after
//    a blank line is taken as not closed: an error at its "{", and that line starts the next game.
//  - Variations nest to any depth. Reading, replaying, writing, copying and freeing a game
//    keep what they still have to visit on the heap, not the call stack, so the depth is bound
//    by memory alone (a few hundred bytes a level): a thread with a small stack takes what a
//    file holds.
//  - Errors of syntax (a tag without a value, an unclosed comment or variation, a ")" with
//    no "(", a token that is not PGN, an annotation on a number or result, a variation or NAG
//    before any move, a result inside a variation) are each reported at their place; the rest
//    of the game up to the next line starting with "[" is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Game;
namespace chess_movegen {
struct Board;
struct PositionValue;
struct Move;
class FenWriter;
}  // namespace chess_movegen

// Where something was read: line and column from 1; line 0 for what was not read at all.
// Both count in 64 bits, so that neither wraps in any input.
struct PgnPlace {
    std::uint64_t line = 0;
    std::uint64_t column = 0;  // in bytes
};

struct PgnTag {
    std::string name;
    std::string value;  // unescaped
    PgnPlace place;
};

struct PgnVariation;

// One move as read, with what follows it in the movetext. (PgnVariation's copy lists these
// fields: a field added here is added there.)
struct PgnMove {
    std::string san;  // as written, without annotations: "Nf3", "exd8=Q+", "0-0"
    PgnPlace place;
    std::vector<int> nags;                 // the NAGs after the move, annotations as $1..$6
    std::vector<std::string> comments;     // the comments after the move
    std::vector<PgnVariation> variations;  // alternatives to this move, from the position
                                           // before it
};

// A line of play that branches off a move. Copying and destroying one walk the variations
// nested in it from a list on the heap, at any depth.
struct PgnVariation {
    std::vector<std::string> comments;  // before its first move
    std::vector<PgnMove> moves;
    // How many of its move's comments stood before it, so that a comment read after a
    // variation is written after it; the default keeps them all before.
    std::size_t commentsBefore = SIZE_MAX;

    PgnVariation() = default;
    PgnVariation(const PgnVariation& other);
    PgnVariation(PgnVariation&&) noexcept = default;
    PgnVariation& operator=(const PgnVariation& other);
    PgnVariation& operator=(PgnVariation&&) noexcept = default;
    ~PgnVariation();
};

// A fault in a game: where, the move's text (empty for a fault of syntax) and why.
struct PgnError {
    PgnPlace place;
    std::string move;
    std::string why;
};

struct PgnGame {
    int number = 0;  // 1 for the first game of the input
    PgnPlace place;  // where the game's first token stands
    std::vector<PgnTag> tags;
    std::vector<std::string> comments;  // before the first move
    std::vector<PgnMove> moves;         // the main line
    std::string result;                 // "1-0", "0-1", "1/2-1/2" or "*"
    PgnPlace resultPlace;
    std::optional<PgnError> error;  // a fault of syntax; the game holds what came before it
    // What was read leniently: a tag value with unescaped quotes, castling rights of the FEN
    // tag that the position cannot have (dropped), a missing result, a Result tag other than
    // the result after the moves.
    std::vector<PgnError> warnings;

    // The tag of that name (the first, if several), or null.
    const PgnTag* findTag(std::string_view name) const;
    // The value of the tag of that name, or `otherwise`.
    std::string tagValue(std::string_view name, const std::string& otherwise = "") const;
    // Whether the Variant tag names Chess960, under any of the names files give it (Chess960,
    // Fischerandom, Chess 960, Freestyle; any case, spaces and hyphens aside): the FEN tag then
    // reads as Chess960's.
    bool isChess960() const;
    // Empties the game for reuse; its vectors keep their room.
    void clear();
};

// Receives a game's parts in the order they stand, for a caller that checks, converts or
// filters games without building a PgnGame (PgnReader::next(PgnVisitor&)): no move, comment or
// variation is kept. The texts passed are valid during the call only. Every call does nothing
// unless overridden. What one game's calls give is what PgnReader::next(PgnGame&) would hold.
class PgnVisitor {
  public:
    virtual ~PgnVisitor() = default;
    // A game starts: its number and where its first token stands. Its tags follow, in order,
    // as PgnGame holds them (a FEN tag as the engine's FEN of its position).
    virtual void beginGame(int /*number*/, PgnPlace /*place*/) {}
    virtual void tag(const PgnTag& /*tag*/) {}
    // A comment: before the first move of the game or of a variation, or after the last move
    // given.
    virtual void comment(std::string_view /*text*/) {}
    // A move as written, without its annotations, which follow as its NAGs ($1..$6 for "!" and
    // the like); "--" for a null move.
    virtual void move(std::string_view /*san*/, PgnPlace /*place*/) {}
    virtual void nag(int /*nag*/) {}
    // A variation: alternatives to the last move given, from the position before it. The moves
    // up to its endVariation are its own.
    virtual void beginVariation(PgnPlace /*place*/) {}
    virtual void endVariation() {}
    // The game ends: its result ("*", resultPlace line 0, when the movetext was cut short), its
    // fault of syntax if it has one (its reading stopped there, and the variations then open
    // get no endVariation), and the warnings PgnGame would hold.
    virtual void endGame(std::string_view /*result*/, PgnPlace /*resultPlace*/,
                         const PgnError* /*error*/, const std::vector<PgnError>& /*warnings*/) {}
};

// Reads PGN games one at a time from a stream, or from a text in memory, keeping only the game
// being read. The place of each part is counted from `firstLine` (1 unless said), and games are
// numbered from `firstNumber`, so that a part of a file read on its own reports the places of
// the whole file. Game numbers stop growing at the largest int.
class PgnReader {
  public:
    explicit PgnReader(std::istream& in);
    explicit PgnReader(std::string_view text, std::uint64_t firstLine = 1, int firstNumber = 1);
    ~PgnReader();
    PgnReader(const PgnReader&) = delete;
    PgnReader& operator=(const PgnReader&) = delete;

    // Reads the next game into `game` (cleared first); false, with `game` empty, when the input
    // holds no more. A game with a fault of syntax is returned with `error` set.
    bool next(PgnGame& game);
    // Reads the next game into the visitor's calls; false, with no call made, when the input
    // holds no more. Both forms may be mixed on one reader.
    bool next(PgnVisitor& visitor);

  private:
    struct Input;  // the bytes and their places
    std::unique_ptr<Input> input;
    int nextNumber;
};

// What replaying a game found: the moves made (variations included) and the first fault.
struct PgnCheck {
    std::uint64_t plies = 0;
    std::optional<PgnError> error;  // the game's own, else the first move that is not legal
    // The game's own warnings, then a result that the final position contradicts.
    std::vector<PgnError> warnings;
};

// Replays every move of the game, variations included, by the rules, from the position of its
// FEN tag (read as Game::setFenLenient reads it, impossible castling rights dropped) or the
// standard start. A game with a syntax error is reported with that error. The fault of a move
// says what Game::readMove would. A null move in a variation passes the turn, but not while in
// check; in the main line it is a fault, as no game can play it. The
// warnings are the game's, then a Result tag or result that contradicts a mate or stalemate at
// the end of the main line.
PgnCheck checkPgnGame(const PgnGame& game);

// checkPgnGame as the game is read, for a file checked game by game: given to
// PgnReader::next, it replays each move as it comes and keeps none of the movetext. After
// each game, check() is what checkPgnGame gives for that game, and game() the game as read
// but for its movetext (its number, places, tags, result, fault and warnings; no comments,
// moves or variations).
class PgnChecker : public PgnVisitor {
  public:
    PgnChecker();
    ~PgnChecker() override;
    const PgnGame& game() const { return read; }
    const PgnCheck& check() const { return found; }

    void beginGame(int number, PgnPlace place) override;
    void tag(const PgnTag& tag) override;
    void move(std::string_view san, PgnPlace place) override;
    void beginVariation(PgnPlace place) override;
    void endVariation() override;
    void endGame(std::string_view result, PgnPlace resultPlace, const PgnError* error,
                 const std::vector<PgnError>& warnings) override;

  private:
    struct Lines;  // the positions of the lines being replayed
    bool start();
    PgnGame read;
    PgnCheck found;
    std::unique_ptr<Lines> lines;
    bool started = false;
    bool stopped = false;  // at a fault: the rest of the game is read, not replayed
};

// One main-line move as replayPgnGame made it.
class PgnPly {
  public:
    const PgnMove& move() const { return *read; }
    int ply() const { return number; }  // 1 for the game's first move
    std::string san() const;            // the engine's SAN of the move
    std::string uci() const;
    std::string fen() const;  // the position after the move
    // The same texts appended to `out`, whose room is reused: no allocation once it has grown.
    void appendUci(std::string& out) const;
    void appendFen(std::string& out) const;
    // The same texts written at `out`, which has room for kUciRoom or kFenRoom characters (any
    // of which may be written); they return the length.
    static constexpr std::size_t kUciRoom = 6;
    static constexpr std::size_t kFenRoom = 95;
    std::size_t writeUci(char* out) const;
    std::size_t writeFen(char* out) const;

  private:
    friend std::optional<PgnError> replayPgnGame(const PgnGame&,
                                                 const std::function<void(const PgnPly&)>&);
    friend class PgnReplayer;
    PgnPly() = default;
    const PgnMove* read = nullptr;
    int number = 0;
    const chess_movegen::Board* before = nullptr;
    const chess_movegen::PositionValue* after = nullptr;
    const chess_movegen::Move* made = nullptr;
    chess_movegen::FenWriter* fens = nullptr;  // the replay's, which keeps the last FEN's ranks
};

// Replays the main line by the rules, calling `onPly` after each move; returns the game's
// syntax error, or the first move that is not legal (a null move too), with what came before
// it shown.
std::optional<PgnError> replayPgnGame(const PgnGame& game,
                                      const std::function<void(const PgnPly&)>& onPly);

// replayPgnGame as the game is read, for a file replayed game by game: given to
// PgnReader::next, it replays the main line's moves as they come, calling `onPly` after each
// (variations are read, not played), and keeps none of the movetext. After each game, error()
// is what replayPgnGame gives for that game, and game() the game as read but for its movetext,
// as PgnChecker's. A game's plies are given before its end is read: one whose error() is a
// fault of syntax had none in replayPgnGame, whatever was given. A ply's move() holds the
// move's place only (its SAN stays empty, as no move's text is kept: san() writes the
// engine's); game() holds the tags from the first ply on.
class PgnReplayer : public PgnVisitor {
  public:
    explicit PgnReplayer(std::function<void(const PgnPly&)> onPly);
    ~PgnReplayer() override;
    const PgnGame& game() const { return read; }
    const std::optional<PgnError>& error() const { return found; }

    void beginGame(int number, PgnPlace place) override;
    void tag(const PgnTag& tag) override;
    void move(std::string_view san, PgnPlace place) override;
    void beginVariation(PgnPlace place) override;
    void endVariation() override;
    void endGame(std::string_view result, PgnPlace resultPlace, const PgnError* error,
                 const std::vector<PgnError>& warnings) override;

  private:
    struct Line;  // the main line's position and what its plies point to
    bool start();
    std::function<void(const PgnPly&)> onPly;
    PgnGame read;
    std::optional<PgnError> found;
    std::unique_ptr<Line> line;
    int depth = 0;  // of the variations open
    bool started = false;
    bool stopped = false;  // at a fault: the rest of the game is read, not replayed
};

// Rewrites the SAN of every move, variations included, as the engine writes it (null moves stay
// "--"); returns what checkPgnGame would, and leaves the moves after a fault as they were.
PgnCheck normalizePgnGame(PgnGame& game);

// Writes the game in the export format: the seven tags Event, Site, Date, Round, White, Black
// and Result first, in that order ("?", "????.??.??" and the result for any missing), the
// other tags after in their order; a blank line; the movetext with a number before each white
// move and before a black move that opens a line or follows a comment, NAG or variation,
// comments in braces (a comment holding "}" from ";" to the end of its line), NAGs as $n,
// variations in parentheses, a move's comments and variations in the order read; the result; a
// blank line. The numbers
// count from the FEN tag's fullmove number (none or 0 read as 1, one above Game::MAX_COUNTER as
// that). Movetext lines hold at most 80 characters, but for a comment word too long for any line
// and a ";" comment; none starts with "%" (a space goes first). A line break in a tag value is
// written as a space, as a value must stay on its line. The moves are written as they are held:
// normalizePgnGame first for the engine's SAN. Whatever the reader gave reads back to the same
// tags (the roster's defaults added), movetext and result, and writes again to the same bytes.
void writePgn(std::ostream& out, const PgnGame& game);
std::string toPgn(const PgnGame& game);
