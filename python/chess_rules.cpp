// The engine as the compiled part of the Python package chess_rules (chess_rules._core, whose
// names the package gives as its own): Board, Move and Piece under the names Python chess code
// already uses, and the submodule chess_rules.pgn for game files. Squares are
// numbered 0..63 from a1, colours are True for white and False for black; every refusal is the
// engine's own message, raised as a ValueError subclass with the board left as it was.
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/game.h"
#include "engine/pgn.h"
#include "engine/quoting.h"
#include "python/pgn_scan.h"

namespace py = pybind11;
using chess_python::describe;
using chess_python::ScannedGame;

namespace {

// Wraps the C++ chess engine for Python in three layers: small value types, a board that turns
// each request into engine calls, and PGN reading and writing. A move from Python is turned into
// UCI text, read by the engine against the present position, and played as the engine's own move.
// PGN text goes through the engine's reader and a replay into game objects, or through a scanner
// that works ahead on a second thread. Long engine work runs without the GIL, so the code around
// it must touch no Python object until the lock is back. The module block at the end binds it all.
constexpr const char* kStartingFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// The space at index 0 stands for "no piece", so that a piece type can be used as an index
// directly.
constexpr const char* kPieceSymbols = " pnbrqk";  // by piece type, PAWN = 1 .. KING = 6

// Raised for a FEN the engine refuses.
class InvalidFen : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Gives the type from 1 to 6 for a letter of either case, so 'n' and 'N' both give 2, and 0 for
// anything else. The search starts at 1, which keeps a space from matching index 0. The cast to
// unsigned char is needed because std::tolower is undefined for negative values.
int pieceType(char letter) {
    for (int type = 1; type <= 6; ++type)
        if (kPieceSymbols[type] == std::tolower(static_cast<unsigned char>(letter))) return type;
    return 0;
}

// Splits the number into file (remainder by 8) and rank (quotient): 28 gives 'a' + 4 and '1' + 3,
// so "e4". It throws for numbers outside 0..63, and several callers use it purely as that range
// check.
std::string squareName(int square) {
    if (square < 0 || square > 63)
        throw std::out_of_range("square out of range: " + std::to_string(square));
    return {static_cast<char>('a' + square % 8), static_cast<char>('1' + square / 8)};
}

// The square of a name such as "e4", or -1.
int readSquare(const std::string& text, std::size_t at) {
    // Guards the two reads below, so a text that is too short gives -1. Characters after the two
    // are not looked at; callers check the length themselves.
    if (at + 2 > text.size()) return -1;
    const char file = text[at];
    const char rank = text[at + 1];
    if (file < 'a' || file > 'h' || rank < '1' || rank > '8') return -1;
    // The inverse of squareName: "e4" gives 3 * 8 + 4 = 28.
    return (rank - '1') * 8 + (file - 'a');
}

int parseSquare(const std::string& name) {
    // The length is tested first because readSquare ignores what follows the two characters;
    // without it "e45" would pass as e4.
    const int square = name.size() == 2 ? readSquare(name, 0) : -1;
    if (square < 0) throw std::invalid_argument("invalid square name " + chess_text::quote(name));
    return square;
}

// A move as Python sees it: two squares and a promotion type, with no link to a position. Whether
// it is legal is decided by Board, which looks up the engine's own move for it.
struct Move {
    int from = 0;
    int to = 0;
    int promotion = 0;  // the piece type, 0 for none

    std::string uci() const {
        // Moves from 12 to 28 give "e2e4"; a promotion adds its lower-case letter, as in "e7e8q"
        // for type 5. A square out of range throws in squareName.
        std::string text = squareName(from) + squareName(to);
        if (promotion != 0) text += kPieceSymbols[promotion];
        return text;
    }

    // Reads the squares first and judges everything in one test at the end, so that every bad form
    // gives the same message. Only the shape is checked here, not the rules of chess.
    static Move fromUci(const std::string& text) {
        Move move;
        move.from = readSquare(text, 0);
        move.to = readSquare(text, 2);
        if (text.size() == 5) move.promotion = pieceType(text[4]);
        // Types 2..5 are knight to queen, so a pawn or king letter is refused. pieceType accepts
        // both cases, hence the separate lower-case test, which refuses "e7e8Q". The type test
        // comes first and fails when no fifth character was read, so text[4] is not touched on
        // shorter texts.
        const bool promotes = move.promotion >= 2 && move.promotion <= 5 &&
                              std::islower(static_cast<unsigned char>(text[4]));
        if (move.from < 0 || move.to < 0 || (text.size() != 4 && !(text.size() == 5 && promotes)))
            throw Game::MalformedMove("invalid uci: " + chess_text::quote(text));
        return move;
    }

    // Flattens the engine's row and column into a 0..63 square, row 0 being rank 1: row 3, column
    // 4 gives 28. The promoted piece comes as a letter whose case is dropped, since the mover's
    // colour is not part of a Move.
    static Move of(const Game::Move& move) {
        Move made;
        made.from = move.from.row * 8 + move.from.column;
        made.to = move.to.row * 8 + move.to.column;
        if (move.promotion.applied) made.promotion = pieceType(move.promotion.after);
        return made;
    }

    // Promotion counts too: "e7e8q" and "e7e8n" differ. Board relies on this when it checks that
    // the engine found exactly the move asked for.
    bool operator==(const Move& other) const {
        return from == other.from && to == other.to && promotion == other.promotion;
    }
};

struct Piece {
    int type;
    bool color;

    char symbol() const {
        const char letter = kPieceSymbols[type];
        return color ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) : letter;
    }
    // Upper case means white, as in FEN. Longer texts, the empty string and a space all give type
    // 0 and are refused before symbol[0] is used for the colour.
    static Piece fromSymbol(const std::string& symbol) {
        const int type = symbol.size() == 1 ? pieceType(symbol[0]) : 0;
        if (type == 0)
            throw std::invalid_argument("invalid piece symbol " + chess_text::quote(symbol));
        return {type, std::isupper(static_cast<unsigned char>(symbol[0])) != 0};
    }
    bool operator==(const Piece& other) const { return type == other.type && color == other.color; }
};

// How a game ended, by the names Python chess code uses.
enum class Termination {
    CHECKMATE,
    STALEMATE,
    INSUFFICIENT_MATERIAL,
    SEVENTYFIVE_MOVES,
    FIVEFOLD_REPETITION,
    // This ending and the next are draws a player has to claim, so Board's outcome reports them
    // only when asked to; the five above end the game by themselves.
    FIFTY_MOVES,
    THREEFOLD_REPETITION,
};

struct Outcome {
    Termination termination;
    // Empty for a draw, otherwise true for white and false for black. Test that it holds a value
    // before reading it, because a black win is also a false value.
    std::optional<bool> winner;

    std::string result() const {
        if (!winner) return "1/2-1/2";
        return *winner ? "1-0" : "0-1";
    }
};

// No pawn, rook or queen, and at most one minor piece, or bishops only, all on squares of one
// colour: neither side can mate, whoever is to move.
bool insufficientMaterial(const Game& game) {
    int minors = 0;
    int knights = 0;
    int bishopColours = 0;  // bit 0: a bishop on a dark square, bit 1: on a light one
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const char letter = static_cast<char>(
                std::toupper(static_cast<unsigned char>(game.getPieceAtPosition(row, column))));
            // One such piece settles the answer, so the scan stops here. Kings and empty squares
            // match none of the tests and are not counted.
            if (letter == 'P' || letter == 'R' || letter == 'Q') return false;
            if (letter == 'N') ++knights, ++minors;
            // Row plus column is even on dark squares, a1 being 0 + 0. Bishops on c1 (0 + 2) and
            // f8 (7 + 5) both set bit 0, while c1 and f1 (0 + 5) set both bits and give 3.
            if (letter == 'B') ++minors, bishopColours |= 1 << ((row + column) % 2);
        }
    // A lone minor piece or none is enough for true. With more, a single knight rules it out, and
    // so do bishops on both colours: two knights give false, bishops on c1 and f8 give true.
    return minors <= 1 || (knights == 0 && bishopColours != 3);
}

// Whether the position stands for the third time. The game's state says so, unless the
// fifty-move rule comes first there: then the positions are counted back through the history,
// as far as the halfmove clock lets a position repeat.
bool standsThrice(const Game& game) {
    const Game::Status status = game.status();
    if (status == Game::Status::THREEFOLD_REPETITION || status == Game::Status::FIVEFOLD_REPETITION)
        return true;
    // Below 100 halfmoves the fifty-move rule cannot have hidden a repetition, so the status
    // already gave the full answer.
    if (game.getHalfmoveClock() < 100) return false;
    // The walk back undoes moves, so it runs on a copy and leaves the caller's game alone.
    Game back = game;
    const std::uint64_t key = game.getKey();
    // Starts at 1 for the position on the board, so two earlier occurrences are enough.
    int count = 1;
    // A capture or pawn move resets the clock and cannot be undone by later moves, so no position
    // before it can equal the present one. The loop also ends when takeBack has nothing left to
    // undo.
    for (int ply = 1; ply <= game.getHalfmoveClock() && back.takeBack(); ++ply)
        if (ply % 2 == 0 && back.getKey() == key) ++count;
    return count >= 3;
}

// The board Python holds: a thin layer over one engine Game, which owns the position and the
// history. Moves enter through legal or readMove and leave through Move::of, so play is handed
// engine moves that were read in the present position.
class Board {
  public:
    explicit Board(const std::string& fen) { setFen(fen); }

    void setFen(const std::string& fen) {
        try {
            game.setFenLenient(fen);
        } catch (const std::invalid_argument& refused) {
            // Rethrown under its own type so that Python gets InvalidFenError, with the engine's
            // message kept. The constructor goes through setFen too and fails the same way.
            throw InvalidFen(refused.what());
        }
    }
    std::string fen() const { return game.getFen(); }
    bool turn() const { return game.getCurrentTurn() == Chess::WHITE; }

    // The legal move `move` names here; throws IllegalMove when there is none.
    Game::Move legal(const Move& move) const {
        // The engine reads the move from its UCI text and throws by itself when nothing fits. The
        // result carries details a plain Move lacks, which is why it is returned for playing in
        // place of the argument.
        const Game::Move found = game.readMove(move.uci());
        if (!(Move::of(found) == move))  // a king onto its rook reads as its castling
            throw Game::IllegalMove("illegal move: " + chess_text::quote(move.uci()));
        return found;
    }
    // Compares against the whole list and answers false where legal would throw, so a membership
    // test from Python raises nothing for a move that does not fit.
    bool isLegal(const Move& move) const {
        for (const Game::Move& listed : game.legalMoves())
            if (Move::of(listed) == move) return true;
        return false;
    }

    // Expects a move that readMove gave for the present position; push, pushText and pushUci all
    // get theirs that way. Returning it as a Move tells the Python caller what a SAN text meant.
    Move play(const Game::Move& move) {
        game.playLegalMove(move);
        return Move::of(move);
    }
    void push(const Move& move) { play(legal(move)); }
    Move pushText(const std::string& text) { return play(game.readMove(text)); }
    // The text passes fromUci first, so SAN such as "Nf3" is refused as malformed here, while
    // pushText hands its text straight to the engine.
    Move pushUci(const std::string& text) { return play(legal(Move::fromUci(text))); }

    Move pop() {
        const Game::History history = game.history();
        if (history.empty()) throw std::out_of_range("pop from empty move stack");
        // Read before takeBack, which removes this move from the history.
        const Move last = Move::of(history[history.size() - 1]);
        game.takeBack();
        return last;
    }
    Move peek() const {
        const Game::History history = game.history();
        if (history.empty()) throw std::out_of_range("peek on empty move stack");
        return Move::of(history[history.size() - 1]);
    }
    std::vector<Move> moveStack() const {
        std::vector<Move> moves;
        for (const Game::Move& move : game.history())
            moves.push_back(Move::of(move));
        return moves;
    }

    std::string san(const Move& move) const { return game.toSan(legal(move)); }
    std::optional<Piece> pieceAt(int square) const {
        // Called for its exception alone; the name it returns is dropped. It must come before the
        // engine is asked, since the row and column below are worked out from the number.
        squareName(square);  // range check
        const char letter = game.getPieceAtPosition(square / 8, square % 8);
        const int type = pieceType(letter);
        if (type == 0 || letter == ' ') return std::nullopt;
        return Piece{type, Chess::isWhitePiece(letter)};
    }

    bool isCheck() const { return game.isKingInCheck(game.getCurrentTurn(), nullptr); }
    Game::Status status() const { return game.status(); }

    // A player may claim when the position already stands for the third time, or when one of the
    // legal moves would bring that about, so both cases are tried.
    bool canClaimThreefold() const {
        if (standsThrice(game)) return true;
        // One copy serves every trial move. Taking each move back before the result is looked at
        // returns it to the present position for the next one.
        Game next = game;
        for (const Game::Move& move : game.legalMoves()) {
            next.playLegalMove(move);
            const bool repeats = standsThrice(next);
            next.takeBack();
            if (repeats) return true;
        }
        return false;
    }
    // Turns the engine's status into an ending. The cases in the switch end the game whether or
    // not anyone claims; the claimable draws come after it, and an empty result means play goes
    // on.
    std::optional<Outcome> outcome(bool claimDraw) const {
        using S = Game::Status;
        const S now = game.status();
        switch (now) {
            case S::CHECKMATE:
                // The side to move is the one mated, so the winner is the other: with white to
                // move, turn() is true and the winner is false, black.
                return Outcome{Termination::CHECKMATE, !turn()};
            case S::STALEMATE:
                return Outcome{Termination::STALEMATE, std::nullopt};
            case S::INSUFFICIENT_MATERIAL:
                return Outcome{Termination::INSUFFICIENT_MATERIAL, std::nullopt};
            case S::SEVENTY_FIVE_MOVE_RULE:
                return Outcome{Termination::SEVENTYFIVE_MOVES, std::nullopt};
            case S::FIVEFOLD_REPETITION:
                return Outcome{Termination::FIVEFOLD_REPETITION, std::nullopt};
            default:
                break;
        }
        if (!claimDraw) return std::nullopt;
        // Tested before the repetition claim, so a game where both hold is reported as fifty
        // moves. It also needs no trial moves, unlike canClaimThreefold.
        if (now == S::FIFTY_MOVE_RULE) return Outcome{Termination::FIFTY_MOVES, std::nullopt};
        if (canClaimThreefold()) return Outcome{Termination::THREEFOLD_REPETITION, std::nullopt};
        return std::nullopt;
    }

    std::string text() const {
        std::string out;
        // Counts down so that rank 8 is printed at the top and white's side at the bottom.
        for (int row = 7; row >= 0; --row)
            for (int column = 0; column < 8; ++column) {
                const std::optional<Piece> piece = pieceAt(row * 8 + column);
                out += piece ? piece->symbol() : '.';
                // A space between squares and a line break after each rank but the last, so the
                // text has eight lines of 15 characters and no break at its end.
                out += column == 7 ? (row == 0 ? "" : "\n") : " ";
            }
        return out;
    }

    Game game;
};

// The legal moves of a board as it stands now, however it changes after.
class LegalMoves {
  public:
    explicit LegalMoves(const Board& of) : board(&of) {}
    // Worked out by the engine on every call, so the length follows the board. Code that needs one
    // fixed set should take list() once.
    int size() const { return board->game.legalMoves().size(); }
    bool contains(const Move& move) const { return board->isLegal(move); }
    // Returns a copy, so a Python loop over it is not disturbed when its body pushes moves on the
    // board.
    std::vector<Move> list() const {
        std::vector<Move> moves;
        for (const Game::Move& move : board->game.legalMoves())
            moves.push_back(Move::of(move));
        return moves;
    }

  private:
    // Borrowed, not owned: the board must outlive this object. The legal_moves binding sees to
    // that with keep_alive.
    const Board* board;
};

// ---- PGN ----

// A game of a file, or one made from a board: its tags as a dict the caller may change, the
// game as read, and its main line as moves.
struct PgnGameObject {
    // Export writes its tags from this dict. The start position for board, end and _tree comes
    // from the tags in `read`, so a change here does not move it.
    py::dict headers;
    PgnGame read;
    std::vector<Move> moves;
    // Filled when the replay reports a fault; an empty list means the replay reported none.
    std::vector<std::string> errors;
};

std::string startFen(const PgnGame& game) {
    return game.tagValue("FEN", kStartingFen);
}

// Replays a parsed game to get its main line as moves, then copies its tags into the dict. A fault
// in the replay is noted in `errors` instead of being thrown, so the caller still gets the game.
PgnGameObject fromRead(PgnGame read) {
    PgnGameObject game;
    {
        // The replay touches C++ data only. The braces end the release before the loop below,
        // which works on a Python dict and needs the GIL.
        py::gil_scoped_release released;
        const std::optional<PgnError> fault = replayPgnGame(
            read, [&](const PgnPly& ply) { game.moves.push_back(Move::fromUci(ply.uci())); });
        if (fault) game.errors.push_back(describe(*fault));
    }
    // The first of a repeated tag is kept. This must come before `read` is moved into the game,
    // which would leave no tags to go through.
    for (const PgnTag& tag : read.tags)
        if (!game.headers.contains(tag.name)) game.headers[py::str(tag.name)] = tag.value;
    game.read = std::move(read);
    return game;
}

// Parses the first game of the text and ignores what follows. The text is a C++ string, so the GIL
// can be released for the whole call.
PgnGame parseOne(const std::string& text) {
    py::gil_scoped_release released;
    PgnGame game;
    PgnReader reader(text);
    reader.next(game);
    return game;
}

// A cheap test that spares a full parse after every line. It may be wrong in one direction: "1-0"
// inside a comment matches as well, so readGame confirms a hit by parsing.
bool mayEndGame(const std::string& line) {
    for (const char* result : {"1-0", "0-1", "1/2-1/2", "*"})
        if (line.find(result) != std::string::npos) return true;
    return false;
}

// One game from a text file object, the file left after it; None at the end. A game ends at
// its result; one cut short ends before the line that starts the next game's tags. A seekable
// file is taken back to that line; for any other, the line is held for the next call, in a
// table that does not keep the file alive.
std::optional<PgnGameObject> readGame(py::object file) {
    const bool seekable = py::hasattr(file, "seekable") && file.attr("seekable")().cast<bool>();
    py::object held = py::module_::import("chess_rules.pgn").attr("_held_lines");
    // A line held by the last call is removed from the table as it is fetched, so it is used once.
    py::object pending = seekable ? py::none() : held.attr("pop")(file, py::none());
    std::string text;
    bool movetext = false;
    for (;;) {
        // The place is noted before the line is read, so that seeking to it later gives the same
        // line again.
        py::object at = seekable ? file.attr("tell")() : py::none();
        py::object read = pending.is_none() ? file.attr("readline")() : pending;
        pending = py::none();
        if (py::isinstance<py::bytes>(read)) read = read.attr("decode")("utf-8");
        const std::string line = read.cast<std::string>();
        // readline gives an empty text only at the end of the file; a blank line still holds its
        // line break.
        if (line.empty()) break;
        // A tag line after moves belongs to the next game. It is put back or held before the
        // break, and is not added to this game's text.
        if (movetext && line[0] == '[') {
            if (seekable)
                file.attr("seek")(at);
            else
                held[file] = line;  // a file that takes no weak reference raises TypeError
            break;
        }
        text += line;
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        // Blank lines, tags and escape lines starting with '%' do not count as movetext, so
        // several tag lines in a row stay in one game.
        if (first == std::string::npos || line[first] == '[' || line[0] == '%') continue;
        movetext = true;
        if (mayEndGame(line)) {
            // Parses all the text so far, since one line cannot show whether a result stands
            // inside a comment. If the reader met no result or found an error, reading goes on.
            const PgnGame sofar = parseOne(text);
            if (sofar.resultPlace.line != 0 && !sofar.error) break;
        }
    }
    // Text made up of nothing but white space and the UTF-8 byte order mark, such as blank lines
    // after the last game, means there is no further game.
    if (text.find_first_not_of(" \t\r\n\xEF\xBB\xBF") == std::string::npos) return std::nullopt;
    PgnGame game = parseOne(text);
    if (game.tags.empty() && game.moves.empty() && !game.error) return std::nullopt;
    return fromRead(std::move(game));
}

// Goes through PGN text, so the new game is built just like one read from a file and shares
// nothing with the board.
PgnGameObject gameFromBoard(const Board& board) {
    return fromRead(parseOne(board.game.getPgn()));
}

PgnGameObject emptyGame() {
    // A lone "*" is the shortest text that gives a finished record: no tags, no moves, result
    // unknown.
    return fromRead(parseOne("*\n"));
}

// The game in the export format: its tags as the dict holds them now, its moves in the
// engine's SAN.
std::string exportGame(const PgnGameObject& game) {
    // Works on a copy, so that exporting changes neither the game nor its tags as read.
    PgnGame out = game.read;
    out.tags.clear();
    for (const auto& item : game.headers) {
        PgnTag tag;
        // Names and values go through Python's str(), so a caller may store a number, such as a
        // round, in the dict.
        tag.name = py::str(item.first).cast<std::string>();
        tag.value = py::str(item.second).cast<std::string>();
        // A name needs at least one character, and all must be letters, digits or underscores; a
        // space or quote in it would break the tag line.
        bool named = !tag.name.empty();
        for (const char c : tag.name)
            named = named && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (!named) throw std::invalid_argument("invalid tag name " + chess_text::quote(tag.name));
        out.tags.push_back(std::move(tag));
    }
    const std::string result = out.tagValue("Result", "*");
    // The result after the moves follows the Result tag, so the two agree. Any text but the three
    // decided results becomes "*".
    out.result = result == "1-0" || result == "0-1" || result == "1/2-1/2" ? result : "*";
    // From here on only the C++ copy is used; the dict was read above while the GIL was still
    // held.
    py::gil_scoped_release released;
    normalizePgnGame(out);
    return toPgn(out);
}

// Raised by a scan asked to stop at a bad game; its message holds the line and column.
class PgnFault : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The game's comments and its tree of moves, for the Python nodes: a line is a list of
// (move, SAN, comments, NAGs, variations), a variation (comments before it, line). A line stops
// at a move the rules refuse. The lines still to be walked wait on a list, not the call stack.
py::tuple gameTree(const PgnGameObject& game) {
    struct Pending {
        Game before;
        // Points into the game passed in, which must stay unchanged during the walk.
        const std::vector<PgnMove>* moves;
        // A handle to a list that already sits in the tree, so filling it later also fills the
        // variation its parent holds. This is why the lines can be walked in any order.
        py::list out;
    };
    py::list main;
    std::deque<Pending> todo;
    Game start;
    bool legalStart = true;
    try {
        start.setFenLenient(startFen(game.read));
    } catch (const std::invalid_argument&) {
        legalStart = false;
    }
    // An unusable start position or a game with a read error gives an empty main line; the
    // comments are still returned.
    if (legalStart && !game.read.error) todo.push_back({start, &game.read.moves, main});
    while (!todo.empty()) {
        // Moved out before pop_front destroys the entry, and before new lines are added to the
        // queue.
        Pending line = std::move(todo.front());
        todo.pop_front();
        for (const PgnMove& read : *line.moves) {
            Game::Move move;
            try {
                move = line.before.readMove(read.san);
            } catch (const std::invalid_argument&) {
                // Ends this line alone: the moves before it stay in the tree, and other waiting
                // lines are still walked.
                break;
            }
            py::list variations;
            for (const PgnVariation& variation : read.variations) {
                py::list nodes;
                variations.append(py::make_tuple(variation.comments, nodes));
                // A variation replaces the move it follows, so it starts from the position before
                // that move. In "1. e4 (1. d4)" both moves start from the same position, which is
                // why this comes before the move is played.
                todo.push_back({line.before, &variation.moves, nodes});
            }
            // SAN depends on the position before the move, so it is written before playLegalMove
            // changes it.
            const std::string san = line.before.toSan(move);
            line.before.playLegalMove(move);
            line.out.append(
                py::make_tuple(Move::of(move), san, read.comments, read.nags, variations));
        }
    }
    return py::make_tuple(game.read.comments, main);
}

// Reads games from a source in chunks cut at game starts, each chunk read and replayed on a
// thread without the GIL while the games of the chunk before are handed out, one at a time, as
// dicts of the fields asked for (or as Games).
class Scanner {
  public:
    // How much is asked of the source at a time, 1,048,576. A chunk can be longer, because it is
    // cut where a game starts and not in the middle of one.
    static constexpr std::size_t kChunk = 1 << 20;

    Scanner(py::object source, const std::vector<std::string>& what, const std::string& errors,
            std::uint64_t firstLine, std::uint64_t firstOffset, bool gameLines)
        : line(firstLine), offset(firstOffset), uciNames(1 << 15) {
        if (errors == "keep")
            onError = OnError::KEEP;
        else if (errors == "skip")
            onError = OnError::SKIP;
        else if (errors == "raise")
            onError = OnError::RAISE;
        else
            throw std::invalid_argument("errors must be \"keep\", \"skip\" or \"raise\", not " +
                                        chess_text::quote(errors));
        for (const std::string& name : what) {
            bool* field = fieldNamed(name);
            if (field == nullptr)
                throw std::invalid_argument(
                    "no field " + chess_text::quote(name) +
                    " (headers, moves, san, fen, keys, material, status, error, "
                    "plies, text, pgn, number, line, offset)");
            *field = true;
            names.push_back(name);
            keys.emplace_back(name);
        }
        // A request for "game" alone hands out game objects directly; together with other fields
        // it becomes one entry of the dict.
        asGames = what.size() == 1 && what[0] == "game";
        // Skipping or raising depends on the error of each game, so the scan must record it even
        // when the caller did not ask for that field.
        fields.error = fields.error || onError != OnError::KEEP;
        fields.gameLines = gameLines;
        if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source)) {
            // Held whole: the chunks are cut out of it as they are read.
            buffer = source.cast<std::string>();
            // Marks the input as complete, so launch cuts from the buffer and does not call
            // `read`, which stays unset here.
            atEnd = true;
        } else {
            read = source.attr("read");
        }
    }

    py::object next() {
        ScannedGame* found = nullptr;
        while (found == nullptr) {
            // A loop, because a chunk may turn out to hold no games; it goes on until some are
            // ready or the input is used up.
            while (at == ready.size()) {
                // Starts the first chunk; later ones are started by collect. At the end launch
                // keeps returning false, so further calls raise StopIteration again.
                if (!inFlight.valid() && !launch()) throw py::stop_iteration();
                collect();
            }
            // The index moves on before the error is looked at, so after a raised PgnFault the
            // next call continues with the following game.
            found = &ready[at++];
            if (found->error && onError == OnError::SKIP) found = nullptr;
        }
        ScannedGame& game = *found;
        if (game.error && onError == OnError::RAISE) throw PgnFault(*game.error);
        // The game can be moved out because nothing else will read it from `ready`.
        if (asGames) return py::cast(fromRead(std::move(game.read)));
        py::dict record;
        for (std::size_t i = 0; i < names.size(); ++i)
            record[keys[i]] = field(game, names[i]);
        return std::move(record);
    }

  private:
    enum class OnError { KEEP, SKIP, RAISE };

    // Finds the flag that switches on the work for a field, or null for an unknown name, which the
    // constructor turns into an error. "uci" is another name for "moves".
    bool* fieldNamed(const std::string& name) {
        if (name == "headers") return &fields.tags;
        if (name == "moves" || name == "uci") return &fields.moves;
        if (name == "san") return &fields.sans;
        if (name == "fen") return &fields.fen;
        if (name == "keys") return &fields.keys;
        if (name == "material") return &fields.material;
        if (name == "status") return &fields.status;
        if (name == "error") return &fields.error;
        if (name == "plies") return &fields.plies;
        if (name == "text") return &fields.text;
        if (name == "pgn") return &fields.pgn;
        if (name == "game") return &fields.game;
        // These need no switch in ScanFields, so they share a flag of their own; the pointer
        // merely shows that the name is known.
        if (name == "number" || name == "line" || name == "offset") return &placeFields;
        return nullptr;
    }

    // Cuts the next chunk, whole games, off the input and starts reading it on a thread of its
    // own, so that it is read while this thread hands out the chunk before; false at the end.
    // The thread frees `spent`, the games handed out, on the way.
    bool launch(std::vector<ScannedGame> spent = {}) {
        std::size_t cut = std::string::npos;
        while (cut == std::string::npos) {
            // The bytes already looked through in earlier rounds. A game longer than one read
            // makes the buffer grow, and the search then carries on from here instead of from the
            // beginning.
            const std::size_t searched = buffer.size() - begin;
            if (!atEnd) {
                py::object data = read(kChunk);
                // A text file gives str, which is turned into UTF-8, so offsets count bytes of
                // that encoding and not characters.
                if (py::isinstance<py::str>(data)) data = data.attr("encode")("utf-8");
                const std::string_view bytes = data.cast<std::string_view>();
                if (bytes.empty()) {
                    atEnd = true;
                } else {
                    // Drops what was handed to earlier chunks before adding more, so the buffer
                    // does not grow with the whole file.
                    buffer.erase(0, begin);
                    begin = 0;
                    buffer.append(bytes);
                }
            }
            const std::string_view rest = std::string_view(buffer).substr(begin);
            if (!atEnd) {
                // Cuts at the last game start, since the game after it may be incomplete. With
                // nothing searched yet it looks from 1: a start at 0 would give an empty chunk,
                // which below means the end.
                cut = chess_python::lastGameStart(rest, searched > 0 ? searched : 1);
            } else {
                // Text in memory is read in chunks too.
                cut = rest.size() > kChunk ? chess_python::nextGameStart(rest, kChunk)
                                           : std::string::npos;
                // No further start past the chunk size, so all that is left goes into the last
                // chunk.
                if (cut == std::string::npos) cut = rest.size();
            }
        }
        if (cut == 0) return false;
        std::string chunk = buffer.substr(begin, cut);
        begin += cut;
        if (begin == buffer.size()) buffer.clear(), begin = 0;
        // Taken before both counters move past the chunk, as the scan needs the place where the
        // chunk begins.
        const std::uint64_t firstLine = line;
        const std::uint64_t firstOffset = offset;
        line += chess_python::lineBreaks(chunk);
        offset += cut;
        // Everything the thread uses is moved or copied into the lambda and `this` is not
        // captured, so the scanner can be used freely meanwhile. The async policy makes sure it
        // does not wait to run until the result is asked for.
        inFlight =
            std::async(std::launch::async, [chunk = std::move(chunk), firstLine, firstOffset,
                                            scan = fields, spent = std::move(spent)]() mutable {
                // Swapping with an empty vector frees the old games here, off the thread that
                // serves Python.
                std::vector<ScannedGame>().swap(spent);
                std::vector<ScannedGame> games;
                chess_python::scanGames(chunk, firstLine, 1, firstOffset, scan, &games);
                return games;
            });
        return true;
    }

    // Takes the games of the chunk in flight, numbered on from those before, and starts the
    // next chunk.
    void collect() {
        // Moved aside first, so that the assignment below does not spend this thread's time
        // freeing the old games.
        std::vector<ScannedGame> spent = std::move(ready);
        {
            // The wait may be long and needs no Python object, so other Python threads may run. An
            // exception from the scan comes out of get().
            py::gil_scoped_release released;
            ready = inFlight.get();
        }
        at = 0;
        // Each chunk numbers its games from 1. If the first held three, `number` is 4 and the next
        // chunk's first game becomes 1 + 3 = 4.
        for (ScannedGame& game : ready)
            game.number += number - 1;
        if (!ready.empty()) number = ready.back().number + 1;
        // Comes last because reading the source may throw; by then the games, the index and the
        // numbering are settled, and the next call can still hand them out.
        launch(std::move(spent));
    }

    py::object uciName(std::uint16_t move) {
        // The low 15 bits pick one of the 32,768 slots. A slot is filled when its move first turns
        // up, and later games share that string instead of making a new one.
        py::object& name = uciNames[move & 0x7fff];
        if (!name) name = py::str(chess_python::unpackUci(move));
        return name;
    }

    py::object field(ScannedGame& game, const std::string& name) {
        auto orNone = [](const std::string& text) -> py::object {
            if (text.empty()) return py::none();
            return py::str(text);
        };
        if (name == "headers") {
            // The first of a repeated tag counts; each name is made into a string once.
            py::dict headers;
            for (const PgnTag& tag : game.read.tags) {
                const py::str tagName(tag.name);
                const py::str value(tag.value);
                // Leaves the value in place when the name is already there; a null result means a
                // Python error is set, which is passed on.
                if (PyDict_SetDefault(headers.ptr(), tagName.ptr(), value.ptr()) == nullptr)
                    throw py::error_already_set();
            }
            return std::move(headers);
        }
        if (name == "moves" || name == "uci") {
            // The list starts with empty slots, and PyList_SET_ITEM takes over the reference,
            // hence release(). All slots must be filled before the list is handed out.
            py::list moves(game.moves.size());
            for (std::size_t ply = 0; ply < game.moves.size(); ++ply)
                PyList_SET_ITEM(moves.ptr(), ply, uciName(game.moves[ply]).release().ptr());
            return std::move(moves);
        }
        if (name == "san") return py::cast(game.sans);
        if (name == "fen") return orNone(game.fen);
        if (name == "keys") return py::cast(game.keys);
        if (name == "material") {
            py::list balances(game.materials.size());
            for (std::size_t i = 0; i < game.materials.size(); ++i)
                PyList_SET_ITEM(
                    balances.ptr(), i,
                    py::str(chess_python::materialText(game.materials[i])).release().ptr());
            return std::move(balances);
        }
        if (name == "status") return statusName(game.status);
        if (name == "error") return game.error ? py::object(py::str(*game.error)) : py::none();
        if (name == "plies") return py::int_(game.plies);
        if (name == "text") return py::str(game.text);
        if (name == "pgn") return py::str(game.pgn);
        if (name == "number") return py::int_(game.number);
        if (name == "line") return py::int_(game.line);
        if (name == "offset") return py::int_(game.offset);
        // Copies the game, unlike the move in next(), because fields listed after this one, such
        // as "headers", still read from it.
        return py::cast(fromRead(game.read));  // "game"
    }

    static py::object statusName(Game::Status status) {
        using S = Game::Status;
        switch (status) {
            case S::CHECKMATE:
                return py::str("checkmate");
            case S::STALEMATE:
                return py::str("stalemate");
            case S::INSUFFICIENT_MATERIAL:
                return py::str("insufficient_material");
            case S::FIFTY_MOVE_RULE:
                return py::str("fifty_moves");
            case S::THREEFOLD_REPETITION:
                return py::str("threefold_repetition");
            case S::FIVEFOLD_REPETITION:
                return py::str("fivefold_repetition");
            case S::SEVENTY_FIVE_MOVE_RULE:
                return py::str("seventyfive_moves");
            default:
                return py::none();
        }
    }

    py::object read;
    std::string buffer;     // from `begin` on, the input not yet cut into chunks
    std::size_t begin = 0;  // where a game starts
    bool atEnd = false;
    // A future from std::async waits for its thread when destroyed, so dropping a scanner midway
    // waits for the chunk being read.
    std::future<std::vector<ScannedGame>> inFlight;
    std::uint64_t line;
    std::uint64_t offset;
    int number = 1;
    chess_python::ScanFields fields;
    bool placeFields = false;
    bool asGames = false;
    OnError onError = OnError::KEEP;
    std::vector<std::string> names;
    std::vector<py::str> keys;  // the names as the dicts' keys
    std::vector<chess_python::ScannedGame> ready;
    std::size_t at = 0;
    std::vector<py::object> uciNames;  // by packed move, made once each
};

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "A chess rules engine: legal moves, SAN and UCI, FEN, game states and PGN.";

    // pybind11 tries registered types before its general rule for std::invalid_argument, so each
    // refusal gets its own Python class. With ValueError as the base, code that catches ValueError
    // still works.
    py::register_exception<InvalidFen>(m, "InvalidFenError", PyExc_ValueError);
    py::register_exception<Game::MalformedMove>(m, "InvalidMoveError", PyExc_ValueError);
    py::register_exception<Game::AmbiguousMove>(m, "AmbiguousMoveError", PyExc_ValueError);
    py::register_exception<Game::IllegalMove>(m, "IllegalMoveError", PyExc_ValueError);

    m.attr("WHITE") = true;
    m.attr("BLACK") = false;
    m.attr("STARTING_FEN") = kStartingFen;
    const char* types[] = {"PAWN", "KNIGHT", "BISHOP", "ROOK", "QUEEN", "KING"};
    for (int type = 1; type <= 6; ++type)
        m.attr(types[type - 1]) = type;
    py::list names;
    for (int square = 0; square < 64; ++square) {
        std::string name = squareName(square);
        // The lower-case name goes into the list before its first letter is raised for the
        // constant: "e4" in SQUARE_NAMES, and E4 = 28 on the module.
        names.append(name);
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        m.attr(name.c_str()) = square;
    }
    m.attr("SQUARE_NAMES") = names;
    m.def("parse_square", &parseSquare, py::arg("name"));
    m.def("square_name", &squareName, py::arg("square"));

    py::class_<Piece>(m, "Piece")
        .def(py::init<int, bool>(), py::arg("piece_type"), py::arg("color"))
        .def_readonly("piece_type", &Piece::type)
        .def_readonly("color", &Piece::color)
        .def("symbol", [](const Piece& piece) { return std::string(1, piece.symbol()); })
        .def_static("from_symbol", &Piece::fromSymbol, py::arg("symbol"))
        .def(py::self == py::self)
        .def("__hash__", [](const Piece& piece) { return piece.type * 2 + piece.color; })
        .def("__str__", [](const Piece& piece) { return std::string(1, piece.symbol()); })
        .def("__repr__", [](const Piece& piece) {
            return "Piece.from_symbol('" + std::string(1, piece.symbol()) + "')";
        });

    py::class_<Move>(m, "Move")
        .def(py::init([](int from, int to, std::optional<int> promotion) {
                 // Both calls are range checks whose names are dropped; without them a bad square
                 // would be noticed only when the move is written out.
                 squareName(from), squareName(to);
                 if (promotion && (*promotion < 2 || *promotion > 5))
                     throw std::invalid_argument("invalid promotion piece type");
                 return Move{from, to, promotion.value_or(0)};
             }),
             py::arg("from_square"), py::arg("to_square"), py::arg("promotion") = py::none())
        .def_readonly("from_square", &Move::from)
        .def_readonly("to_square", &Move::to)
        .def_property_readonly("promotion",
                               [](const Move& move) -> std::optional<int> {
                                   if (move.promotion == 0) return std::nullopt;
                                   return move.promotion;
                               })
        .def("uci", &Move::uci)
        .def_static("from_uci", &Move::fromUci, py::arg("uci"))
        .def(py::self == py::self)
        .def("__hash__",
             [](const Move& move) { return (move.from * 64 + move.to) * 8 + move.promotion; })
        .def("__str__", &Move::uci)
        .def("__repr__", [](const Move& move) { return "Move.from_uci('" + move.uci() + "')"; });

    py::enum_<Termination>(m, "Termination")
        .value("CHECKMATE", Termination::CHECKMATE)
        .value("STALEMATE", Termination::STALEMATE)
        .value("INSUFFICIENT_MATERIAL", Termination::INSUFFICIENT_MATERIAL)
        .value("SEVENTYFIVE_MOVES", Termination::SEVENTYFIVE_MOVES)
        .value("FIVEFOLD_REPETITION", Termination::FIVEFOLD_REPETITION)
        .value("FIFTY_MOVES", Termination::FIFTY_MOVES)
        .value("THREEFOLD_REPETITION", Termination::THREEFOLD_REPETITION);

    py::class_<Outcome>(m, "Outcome")
        .def_readonly("termination", &Outcome::termination)
        .def_readonly("winner", &Outcome::winner)
        .def("result", &Outcome::result)
        .def("__repr__", [](const Outcome& outcome) {
            const std::string winner = !outcome.winner   ? "None"
                                       : *outcome.winner ? "True"
                                                         : "False";
            return "Outcome(termination=" +
                   py::repr(py::cast(outcome.termination)).cast<std::string>() +
                   ", winner=" + winner + ")";
        });

    py::class_<LegalMoves>(m, "LegalMoves")
        .def("__len__", &LegalMoves::size)
        .def("__contains__", &LegalMoves::contains)
        .def("__iter__", [](const LegalMoves& moves) { return py::iter(py::cast(moves.list())); })
        .def("__repr__", [](const LegalMoves& moves) {
            std::string text = "<LegalMoves (";
            // The opening bracket at the end of the text marks the first move, which gets no comma
            // before it.
            for (const Move& move : moves.list())
                text += (text.back() == '(' ? "" : ", ") + move.uci();
            return text + ")>";
        });

    py::class_<Board>(m, "Board")
        .def(py::init<const std::string&>(), py::arg("fen") = kStartingFen)
        .def("set_fen", &Board::setFen, py::arg("fen"))
        .def("fen", &Board::fen)
        .def_property_readonly("turn", &Board::turn)
        .def_property_readonly(
            "legal_moves",
            // The view keeps its board alive. Given to the property, keep_alive would not be
            // applied: it belongs to the getter's call.
            py::cpp_function([](const Board& board) { return LegalMoves(board); },
                             py::keep_alive<0, 1>()))
        .def("is_legal", &Board::isLegal, py::arg("move"))
        .def("push", &Board::push, py::arg("move"))
        .def("push_san", &Board::pushText, py::arg("san"))
        .def("push_uci", &Board::pushUci, py::arg("uci"))
        .def(
            "parse_san",
            [](const Board& board, const std::string& san) {
                return Move::of(board.game.readMove(san));
            },
            py::arg("san"))
        .def("pop", &Board::pop)
        .def("peek", &Board::peek)
        .def_property_readonly("move_stack", &Board::moveStack)
        .def("san", &Board::san, py::arg("move"))
        .def(
            "uci", [](const Board&, const Move& move) { return move.uci(); }, py::arg("move"))
        .def("piece_at", &Board::pieceAt, py::arg("square"))
        .def("is_check", &Board::isCheck)
        .def("is_checkmate",
             [](const Board& board) { return board.status() == Game::Status::CHECKMATE; })
        .def("is_stalemate",
             [](const Board& board) { return board.status() == Game::Status::STALEMATE; })
        .def("is_insufficient_material",
             [](const Board& board) { return insufficientMaterial(board.game); })
        .def("can_claim_threefold_repetition", &Board::canClaimThreefold)
        .def("can_claim_fifty_moves",
             [](const Board& board) { return board.game.getHalfmoveClock() >= 100; })
        .def("outcome", &Board::outcome, py::arg("claim_draw") = false)
        .def(
            "is_game_over",
            [](const Board& board, bool claimDraw) { return board.outcome(claimDraw).has_value(); },
            py::arg("claim_draw") = false)
        .def("explain_mate", [](const Board& board) { return board.game.explainMate().toText(); })
        .def_property_readonly("zobrist", [](const Board& board) { return board.game.getKey(); })
        .def("polyglot_key", [](const Board& board) { return board.game.getKey(); })
        .def(
            "perft",
            [](const Board& board, int depth) {
                // On a copy: another thread may change the board while this one counts.
                const Game counted = board.game;
                // Released after the copy is made, so the board is read while the GIL is still
                // held.
                py::gil_scoped_release released;
                return counted.perft(depth);
            },
            py::arg("depth"))
        .def_property_readonly("halfmove_clock",
                               [](const Board& board) { return board.game.getHalfmoveClock(); })
        .def_property_readonly("fullmove_number",
                               [](const Board& board) { return board.game.getFullmoveNumber(); })
        .def("copy", [](const Board& board) { return Board(board); })
        .def("__copy__", [](const Board& board) { return Board(board); })
        .def("__str__", &Board::text)
        .def("__repr__", [](const Board& board) { return "Board('" + board.fen() + "')"; });

    py::module_ pgn =
        m.def_submodule("pgn", "Games in PGN: reading them from files, writing them.");
    // Without this entry "import chess_rules.pgn" would look for a file of its own. readGame also
    // imports the submodule by this name to reach its table of held lines.
    py::module_::import("sys").attr("modules")["chess_rules.pgn"] = pgn;
    py::class_<PgnGameObject>(pgn, "Game", py::dynamic_attr())
        .def(py::init(&emptyGame))
        .def("_tree", &gameTree)
        .def_readwrite("headers", &PgnGameObject::headers)
        .def_readonly("errors", &PgnGameObject::errors)
        .def("board", [](const PgnGameObject& game) { return Board(startFen(game.read)); })
        .def("mainline_moves", [](const PgnGameObject& game) { return game.moves; })
        .def("end",
             [](const PgnGameObject& game) {
                 // Replays the stored moves through push, so the board returned has a full move
                 // stack and can be taken back move by move.
                 Board board(startFen(game.read));
                 for (const Move& move : game.moves)
                     board.push(move);
                 return board;
             })
        .def_static("from_board", &gameFromBoard, py::arg("board"))
        .def("__str__", &exportGame);
    // Keyed by file object with weak references, so an entry disappears with its file. It must
    // exist under this name for readGame.
    pgn.attr("_held_lines") = py::module_::import("weakref").attr("WeakKeyDictionary")();
    pgn.def("read_game", &readGame, py::arg("handle"));
    py::register_exception<PgnFault>(pgn, "PgnError", PyExc_ValueError);
    py::class_<Scanner>(pgn, "_Scanner")
        .def(py::init<py::object, const std::vector<std::string>&, const std::string&,
                      std::uint64_t, std::uint64_t, bool>(),
             py::arg("source"), py::arg("what"), py::arg("errors"), py::arg("first_line"),
             py::arg("offset"), py::arg("game_lines"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Scanner::next);
    pgn.def(
        "_next_game_start",
        [](py::bytes data, std::size_t from) -> std::optional<std::size_t> {
            const std::string_view text = data;
            const std::size_t at = chess_python::nextGameStart(text, from);
            // The C++ marker for "not found" becomes None, so that Python does not see a huge
            // number as an offset.
            if (at == std::string_view::npos) return std::nullopt;
            return at;
        },
        py::arg("data"), py::arg("start"));
}
