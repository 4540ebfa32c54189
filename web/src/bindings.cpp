// The engine's face to JavaScript. GameCore owns one Game and everything the JavaScript wrapper
// (index.js) reads back from it: the last error, the legal moves as packed bytes, and the FEN the
// game started from, which a take-back of more than the last move replays from.
//
// No C++ exception crosses into JavaScript: every call that can fail catches the engine's error,
// keeps its message, and answers with an ErrorKind, so the wrapper can throw its own typed error
// while the game stays as the engine left it (the engine's calls change nothing when they throw).

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/pgn.h"

namespace {

// What a failed call reports; the wrapper maps each to an error class.
enum ErrorKind {
    OK = 0,
    MALFORMED_MOVE = 1,
    ILLEGAL_MOVE = 2,
    AMBIGUOUS_MOVE = 3,
    INVALID_ARGUMENT = 4,
    INTERNAL = 5,
};

// Bytes per move in the packed list: from, to, kind, promotion letter, piece, captured piece.
constexpr int kMoveBytes = 6;

int squareIndex(Chess::Position p) {
    return p.row * 8 + p.column;
}

int liveCores = 0;

}  // namespace

class GameCore {
  public:
    GameCore() { ++liveCores; }
    ~GameCore() { --liveCores; }
    GameCore(const GameCore&) = delete;
    GameCore& operator=(const GameCore&) = delete;

    // ---- Errors ----

    // The message of the last call that failed.
    std::string error() const { return lastError; }

    // ---- Position ----

    // A new game from a FEN as people write it (runs of spaces, missing counters).
    int setFen(const std::string& fen) {
        return guarded([&] { game.setFenLenient(fen); });
    }
    std::string fen() const { return game.getFen(); }
    std::string startFen() const { return game.getStartFen(); }
    int turn() const { return game.getCurrentTurn(); }
    bool inCheck() const { return game.playerKingInCheck(nullptr); }

    // The 64 letters, A1 first (row-major from rank 1), the space for an empty square.
    std::string board() const {
        std::string squares(64, ' ');
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                squares[row * 8 + column] = game.getPieceAtPosition(row, column);
        return squares;
    }

    // ---- Moves ----

    // Lists the legal moves and returns how many; listedMoves() views them packed, listedSans()
    // gives their SAN separated by spaces.
    int listMoves() {
        listed = game.legalMoves();
        packed.resize(static_cast<std::size_t>(listed.size()) * kMoveBytes);
        for (int i = 0; i < listed.size(); ++i)
            pack(game, listed[i], &packed[i * kMoveBytes]);
        return listed.size();
    }
    emscripten::val listedMoves() const {
        return emscripten::val(emscripten::typed_memory_view(packed.size(), packed.data()));
    }
    std::string listedSans() const {
        std::string sans;
        for (int i = 0; i < listed.size(); ++i) {
            if (i > 0) sans += ' ';
            sans += game.toSan(listed[i]);
        }
        return sans;
    }

    // Plays a move given as SAN, UCI or the engine's text; on success playedMove() views it
    // packed as listedMoves does, and playedSan() gives its SAN.
    int play(const std::string& text) {
        return guarded([&] {
            Game::Move move = game.readMove(text);
            describe(move);
            // The legal move is known: play it without reading the text again.
            game.playLegalMove(move);
        });
    }
    emscripten::val playedMove() const {
        return emscripten::val(emscripten::typed_memory_view(last.size(), last.data()));
    }
    std::string playedSan() const { return lastSan; }

    // Takes back the last move, which playedMove() then describes; false when no move was played
    // since the start position.
    bool undo() {
        const std::vector<std::string> texts = loggedMoves();
        if (texts.empty()) return false;
        if (game.undoIsPossible()) {
            game.undoLastMove();
        } else if (guarded([&] { game = replayed(texts.size() - 1); }) != OK) {
            return false;
        }
        for (const Game::Move& move : game.legalMoves())
            if (texts.back() == move.text) describe(move);
        return true;
    }

    // The SAN of every move played since the start position, separated by spaces.
    std::string sanMoves() const {
        std::string sans;
        for (const std::string& san : game.sanMoves()) {
            if (!sans.empty()) sans += ' ';
            sans += san;
        }
        return sans;
    }

    // ---- PGN ----

    // Writes the game as PGN, `tags` (a JavaScript object of names and values) overriding the
    // defaults; on success text() gives it.
    int writePgn(emscripten::val tags) {
        std::vector<std::pair<std::string, std::string>> pairs;
        const emscripten::val entries =
            emscripten::val::global("Object").call<emscripten::val>("entries", tags);
        const int count = entries["length"].as<int>();
        for (int i = 0; i < count; ++i)
            pairs.emplace_back(entries[i][0].as<std::string>(), entries[i][1].as<std::string>());
        return guarded([&] { lastText = game.getPgn(pairs); });
    }
    std::string text() const { return lastText; }

    // Replaces the game with the first game of a PGN text, all its main-line moves played.
    int loadPgn(const std::string& pgn) {
        return guarded([&] {
            PgnReader reader(pgn);
            PgnGame read;
            if (!reader.next(read)) throw std::invalid_argument("the PGN text holds no game");
            game.loadPgn(read);
        });
    }

    // ---- State ----

    // The status by name, as the wrapper gives it; a new Status value fails the build here.
    std::string status() const {
        switch (game.status()) {
            case Game::Status::IN_PLAY:
                return "in-play";
            case Game::Status::CHECKMATE:
                return "checkmate";
            case Game::Status::STALEMATE:
                return "stalemate";
            case Game::Status::INSUFFICIENT_MATERIAL:
                return "insufficient-material";
            case Game::Status::FIFTY_MOVE_RULE:
                return "fifty-move-rule";
            case Game::Status::THREEFOLD_REPETITION:
                return "threefold-repetition";
            case Game::Status::FIVEFOLD_REPETITION:
                return "fivefold-repetition";
            case Game::Status::SEVENTY_FIVE_MOVE_RULE:
                return "seventy-five-move-rule";
        }
        return "in-play";
    }

    // perft as a double: exact below 2^53, far beyond any depth a page asks for. -1 on a bad depth.
    double perft(int depth) {
        double nodes = -1;
        guarded([&] { nodes = static_cast<double>(game.perft(depth)); });
        return nodes;
    }

    // ---- Explanations ----

    // explainMate() as a plain JavaScript object (squares named "e1", pieces by their letter):
    // { inCheck, checkmate, color, king, checkers, kingSquares, capturers, blocks, text }.
    emscripten::val explainMate() const {
        using emscripten::val;
        const Game::MateExplanation e = game.explainMate();
        val out = val::object();
        out.set("inCheck", e.inCheck);
        out.set("checkmate", e.checkmate);
        out.set("color", std::string(e.color == Chess::WHITE ? "w" : "b"));
        out.set("king", piece(e.king));
        out.set("checkers", pieces(e.checkers));
        val kingSquares = val::array();
        for (const auto& square : e.kingSquares) {
            val entry = val::object();
            entry.set("square", squareName(square.square));
            entry.set("kind", std::string(kindName(square.kind)));
            if (square.occupant != ' ') entry.set("occupant", std::string(1, square.occupant));
            entry.set("coveredBy", pieces(square.coveredBy));
            kingSquares.call<void>("push", entry);
        }
        out.set("kingSquares", kingSquares);
        out.set("capturers", defenders(e.capturers));
        val blocks = val::array();
        for (const auto& block : e.blocks) {
            val entry = val::object();
            entry.set("square", squareName(block.square));
            entry.set("defenders", defenders(block.defenders));
            blocks.call<void>("push", entry);
        }
        out.set("blocks", blocks);
        out.set("text", e.toText());
        return out;
    }

    static int live() { return liveCores; }
    static int maxPerftDepth() { return Game::MAX_PERFT_DEPTH; }

  private:
    // ---- Explanations as JavaScript values ----

    static std::string squareName(Chess::Position p) {
        return std::string{static_cast<char>('a' + p.column), static_cast<char>('1' + p.row)};
    }
    static emscripten::val piece(const Game::MateExplanation::Piece& p) {
        emscripten::val out = emscripten::val::object();
        out.set("square", squareName(p.square));
        out.set("piece", std::string(1, p.letter));
        return out;
    }
    static emscripten::val pieces(const std::vector<Game::MateExplanation::Piece>& list) {
        emscripten::val out = emscripten::val::array();
        for (const auto& p : list)
            out.call<void>("push", piece(p));
        return out;
    }
    static emscripten::val defenders(const std::vector<Game::MateExplanation::Defender>& list) {
        emscripten::val out = emscripten::val::array();
        for (const auto& d : list) {
            emscripten::val entry = piece(d.piece);
            entry.set("enPassant", d.enPassant);
            entry.set("pinnedBy", pieces(d.pinnedBy));
            out.call<void>("push", entry);
        }
        return out;
    }
    static const char* kindName(Game::MateExplanation::KingSquare::Kind kind) {
        switch (kind) {
            case Game::MateExplanation::KingSquare::Kind::FREE:
                return "free";
            case Game::MateExplanation::KingSquare::Kind::COVERED:
                return "covered";
            case Game::MateExplanation::KingSquare::Kind::OWN_PIECE:
                break;
        }
        return "own-piece";
    }

    template <typename Call>
    int guarded(Call call) {
        try {
            call();
            lastError.clear();
            return OK;
        } catch (const Game::MalformedMove& e) {
            return failed(MALFORMED_MOVE, e.what());
        } catch (const Game::IllegalMove& e) {
            return failed(ILLEGAL_MOVE, e.what());
        } catch (const Game::AmbiguousMove& e) {
            return failed(AMBIGUOUS_MOVE, e.what());
        } catch (const std::invalid_argument& e) {
            return failed(INVALID_ARGUMENT, e.what());
        } catch (const std::exception& e) {
            return failed(INTERNAL, e.what());
        } catch (...) {
            return failed(INTERNAL, "unexpected error");
        }
    }
    int failed(ErrorKind kind, const char* message) {
        lastError = message;
        return kind;
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // Every move played since the start position, in the engine's text.
    std::vector<std::string> loggedMoves() const {
        std::vector<std::string> texts;
        for (const Game::Round& round : game.getMoves()) {
            if (!round.whiteMove.empty()) texts.push_back(trimmed(round.whiteMove));
            if (!round.blackMove.empty()) texts.push_back(trimmed(round.blackMove));
        }
        return texts;
    }

    // The game from its start position with the first `plies` logged moves played: the engine
    // keeps one take-back, so an undo before that replays.
    Game replayed(std::size_t plies) const {
        const std::vector<std::string> texts = loggedMoves();
        Game replay;
        replay.setFen(game.getStartFen());
        for (std::size_t i = 0; i < plies && i < texts.size(); ++i)
            replay.playMove(texts[i]);
        return replay;
    }

    // Packs a move of `position` (the board before it): from, to, kind, promotion letter, piece,
    // captured piece.
    static void pack(const Game& position, const Game::Move& move, unsigned char* out) {
        out[0] = static_cast<unsigned char>(squareIndex(move.from));
        out[1] = static_cast<unsigned char>(squareIndex(move.to));
        out[2] = kindOf(move);
        out[3] = static_cast<unsigned char>(move.promotion.applied ? move.promotion.after : ' ');
        out[4] = static_cast<unsigned char>(position.getPieceAtPosition(move.from));
        out[5] = static_cast<unsigned char>(
            move.enPassant.applied ? position.getPieceAtPosition(move.enPassant.pawnCaptured)
                                   : position.getPieceAtPosition(move.to));
    }
    // Keeps a legal move of the current position for playedMove() and playedSan().
    void describe(const Game::Move& move) {
        last.resize(kMoveBytes);
        pack(game, move, last.data());
        lastSan = game.toSan(move);
    }

    static unsigned char kindOf(const Game::Move& move) {
        if (move.enPassant.applied) return 1;
        if (move.castling.applied) return 2;
        if (move.promotion.applied) return 3;
        return 0;
    }

    Game game;
    std::string lastError;
    Game::MoveList listed;
    std::vector<unsigned char> packed;
    std::vector<unsigned char> last;
    std::string lastSan;
    std::string lastText;
};

EMSCRIPTEN_BINDINGS(chess_engine) {
    using emscripten::class_;
    class_<GameCore>("GameCore")
        .constructor<>()
        .function("error", &GameCore::error)
        .function("setFen", &GameCore::setFen)
        .function("fen", &GameCore::fen)
        .function("startFen", &GameCore::startFen)
        .function("turn", &GameCore::turn)
        .function("inCheck", &GameCore::inCheck)
        .function("board", &GameCore::board)
        .function("listMoves", &GameCore::listMoves)
        .function("listedMoves", &GameCore::listedMoves)
        .function("play", &GameCore::play)
        .function("playedMove", &GameCore::playedMove)
        .function("undo", &GameCore::undo)
        .function("listedSans", &GameCore::listedSans)
        .function("playedSan", &GameCore::playedSan)
        .function("sanMoves", &GameCore::sanMoves)
        .function("writePgn", &GameCore::writePgn)
        .function("text", &GameCore::text)
        .function("loadPgn", &GameCore::loadPgn)
        .function("status", &GameCore::status)
        .function("perft", &GameCore::perft)
        .function("explainMate", &GameCore::explainMate)
        .class_function("live", &GameCore::live)
        .class_function("maxPerftDepth", &GameCore::maxPerftDepth);
}
