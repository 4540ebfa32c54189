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
    GameCore() : startFen(game.getFen()) { ++liveCores; }
    ~GameCore() { --liveCores; }
    GameCore(const GameCore&) = delete;
    GameCore& operator=(const GameCore&) = delete;

    // ---- Errors ----

    std::string error() const { return lastError; }

    // ---- Position ----

    int setFen(const std::string& fen) {
        return guarded([&] {
            game.setFen(fen);
            startFen = game.getFen();
        });
    }
    std::string fen() const { return game.getFen(); }
    std::string startPosition() const { return startFen; }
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

    // Lists the legal moves and returns how many; listedMoves() views them packed.
    int listMoves() {
        listed = game.legalMoves();
        packed.resize(static_cast<std::size_t>(listed.size()) * kMoveBytes);
        for (int i = 0; i < listed.size(); ++i)
            pack(listed[i], &packed[i * kMoveBytes]);
        return listed.size();
    }
    emscripten::val listedMoves() const {
        return emscripten::val(emscripten::typed_memory_view(packed.size(), packed.data()));
    }
    // The engine's text of listed move `index` (0 <= index < listMoves()).
    std::string listedText(int index) const { return listed[index].text; }

    // Plays a move given as text; on success playedMove() views it packed as listedMoves does.
    int play(const std::string& text) {
        return guarded([&] {
            const Game::MoveList legal = game.legalMoves();
            game.playMove(text);
            // The log holds the move's text as the list gives it: that names the move played.
            const std::string logged = trimmed(game.getLastMove());
            for (const Game::Move& move : legal)
                if (logged == move.text) packPlayed(move);
        });
    }
    emscripten::val playedMove() const {
        return emscripten::val(emscripten::typed_memory_view(last.size(), last.data()));
    }

    // Takes back the last move; false when no move was played since the start position.
    bool undo() {
        if (game.undoIsPossible()) {
            game.undoLastMove();
            return true;
        }
        // The engine keeps one take-back: replay the log from the start without its last move.
        std::vector<std::string> texts = loggedMoves();
        if (texts.empty()) return false;
        texts.pop_back();
        return guarded([&] {
                   Game replay;
                   replay.setFen(startFen);
                   for (const std::string& text : texts)
                       replay.playMove(text);
                   game = replay;
               }) == OK;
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

    // ---- State ----

    int status() const { return static_cast<int>(game.status()); }

    // perft as a double: exact below 2^53, far beyond any depth a page asks for. -1 on a bad depth.
    double perft(int depth) {
        double nodes = -1;
        guarded([&] { nodes = static_cast<double>(game.perft(depth)); });
        return nodes;
    }

    // ---- Explanations ----

    std::string explainCheckMateText() const { return game.explainCheckMate().toText(); }

    static int live() { return liveCores; }

  private:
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

    void pack(const Game::Move& move, unsigned char* out) const {
        out[0] = static_cast<unsigned char>(squareIndex(move.from));
        out[1] = static_cast<unsigned char>(squareIndex(move.to));
        out[2] = kindOf(move);
        out[3] = static_cast<unsigned char>(move.promotion.applied ? move.promotion.after : ' ');
        out[4] = static_cast<unsigned char>(game.getPieceAtPosition(move.from));
        out[5] = static_cast<unsigned char>(
            move.enPassant.applied ? game.getPieceAtPosition(move.enPassant.pawnCaptured)
                                   : game.getPieceAtPosition(move.to));
    }
    // The move just played, read from the board after it and the undo record.
    void packPlayed(const Game::Move& move) {
        const Game::Undo& record = game.getUndo();
        last.resize(kMoveBytes);
        last[0] = static_cast<unsigned char>(squareIndex(move.from));
        last[1] = static_cast<unsigned char>(squareIndex(move.to));
        last[2] = kindOf(move);
        last[3] = static_cast<unsigned char>(move.promotion.applied ? move.promotion.after : ' ');
        last[4] = static_cast<unsigned char>(
            move.promotion.applied ? move.promotion.before : game.getPieceAtPosition(move.to));
        last[5] = static_cast<unsigned char>(record.capturedLastMove ? record.capturedPiece : ' ');
    }

    static unsigned char kindOf(const Game::Move& move) {
        if (move.enPassant.applied) return 1;
        if (move.castling.applied) return 2;
        if (move.promotion.applied) return 3;
        return 0;
    }

    Game game;
    std::string startFen;
    std::string lastError;
    Game::MoveList listed;
    std::vector<unsigned char> packed;
    std::vector<unsigned char> last;
};

EMSCRIPTEN_BINDINGS(chess_engine) {
    using emscripten::class_;
    emscripten::register_vector<std::string>("StringList");
    class_<GameCore>("GameCore")
        .constructor<>()
        .function("error", &GameCore::error)
        .function("setFen", &GameCore::setFen)
        .function("fen", &GameCore::fen)
        .function("startPosition", &GameCore::startPosition)
        .function("turn", &GameCore::turn)
        .function("inCheck", &GameCore::inCheck)
        .function("board", &GameCore::board)
        .function("listMoves", &GameCore::listMoves)
        .function("listedMoves", &GameCore::listedMoves)
        .function("listedText", &GameCore::listedText)
        .function("play", &GameCore::play)
        .function("playedMove", &GameCore::playedMove)
        .function("undo", &GameCore::undo)
        .function("loggedMoves", &GameCore::loggedMoves)
        .function("status", &GameCore::status)
        .function("perft", &GameCore::perft)
        .function("explainCheckMateText", &GameCore::explainCheckMateText)
        .class_function("live", &GameCore::live);
}
