/*
 * Lines typed by a player come through handle(), which runs the engine's own commands and returns
 * false for the rest, so that the caller can give them to the session; respond() must follow,
 * since a move, an undo or a new game can leave the engine to move. Both work on the session's
 * game, which they share with the caller. An engine error ends in failed(), which empties engine_,
 * and that empty pointer is how later calls know to do without it.
 */
#include "engine_player.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/quoting.h"
#include "line_input.h"
#include "text.h"

namespace {

using chess_uci::Score;

// The moves from `game`'s position as numbered SAN: "12. Nf3 Nc6 13. e4", "12... Nc6 13. e4".
std::string sanLine(const Game& game, const std::vector<Game::Move>& moves) {
    // Moves are played on a copy, so the session's game is untouched.
    Game line = game;
    std::string text;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const bool white = line.getCurrentTurn() == Chess::WHITE;
        if (!text.empty()) text += ' ';
        if (white || i == 0)
            text += std::to_string(line.getFullmoveNumber()) + (white ? ". " : "... ");
        // SAN depends on the position before the move, so the text is made before the move is
        // played.
        text += line.toSan(moves[i]);
        line.playLegalMove(moves[i]);
    }
    return text;
}

// Whether a line waits on standard input; the line is read and dropped.
bool enterPressed() {
    // The zero timeout makes poll() return at once. The end of the input counts as readable too:
    // read() then gives 0 and the result is true.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) != 1) return false;
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
    }
    return true;
}

}  // namespace

std::string scoreText(const Score& score, int mover) {
    // The score is from the side to move, so it is negated when Black moves: -120 with Black to
    // move becomes "+1.20".
    const int sign = mover == Chess::WHITE ? 1 : -1;
    const int value = sign * score.value;
    if (score.kind == Score::Kind::MATE) {
        if (score.value == 0) return "mated";
        const bool whiteMates = value > 0;
        return "mate in " + std::to_string(std::abs(score.value)) + " for " +
               (whiteMates ? "White" : "Black");
    }
    char text[32];
    // The sign is written apart from the number because -5 / 100 is 0, which would lose the minus
    // of "-0.05".
    std::snprintf(text, sizeof text, "%c%d.%02d", value < 0 ? '-' : '+', std::abs(value) / 100,
                  std::abs(value) % 100);
    return text;
}

EnginePlayer::EnginePlayer(Session& session, std::ostream& out, const EngineOptions& options,
                           bool interactive)
    : session_(session), out_(out), options_(options), interactive_(interactive) {
    engine_ = std::make_unique<chess_uci::Engine>(options.program);
    // The name is the engine's own text: shown escaped, as any outside input.
    name_ = engine_->name().empty() ? "The engine" : chess_text::escape(engine_->name());
    if (options.level >= 0) setLevel(options.level);
    engine_->newGame();
}

void EnginePlayer::setLevel(int level) {
    // Stockfish and many others have a skill level; the UCI standard has a strength in Elo.
    if (const chess_uci::Option* skill = engine_->findOption("Skill Level")) {
        const int low = std::atoi(skill->min.c_str());
        const int high = std::max(low, std::atoi(skill->max.c_str()));
        // Level 0 gives the low end and 20 the high end, with division rounding down: a range of 0
        // to 10 at level 5 gives 0 + 10 * 5 / 20 = 2.
        engine_->setOption(skill->name, std::to_string(low + (high - low) * level / 20));
        return;
    }
    const chess_uci::Option* limit = engine_->findOption("UCI_LimitStrength");
    const chess_uci::Option* elo = engine_->findOption("UCI_Elo");
    // The strength counts only with the limit switched on, so both options must exist.
    if (limit != nullptr && elo != nullptr) {
        const int low = std::atoi(elo->min.c_str());
        const int high = std::max(low, std::atoi(elo->max.c_str()));
        engine_->setOption(limit->name, "true");
        engine_->setOption(elo->name, std::to_string(low + (high - low) * level / 20));
        return;
    }
    out_ << name_ << " has no skill option: --level changes nothing.\n";
}

bool EnginePlayer::plays(int colour) const {
    return colour == Chess::WHITE ? options_.playsWhite : options_.playsBlack;
}

chess_uci::Limits EnginePlayer::limits() const {
    chess_uci::Limits limits;
    limits.depth = options_.depth;
    limits.movetime = options_.movetime;
    if (limits.depth == 0 && limits.movetime == 0) limits.movetime = 1000;
    return limits;
}

void EnginePlayer::failed(const chess_uci::EngineError& error) {
    engine_.reset();
    out_ << "The engine failed: " << error.what() << "\nThe game stays as it is; "
         << "the two of you play on.\n";
}

bool EnginePlayer::handle(const std::string& input) {
    // The lowered copy serves only for comparing; the caller still holds the line as typed, for a
    // FEN or file name whose case matters.
    const std::string line = chess_program::lowered(chess_program::trim(input));
    if (!engine_) {
        if (line != "hint" && line != "analyse") return false;
        out_ << line << " needs the engine, which has failed\n";
        return true;
    }
    if (line == "hint") {
        hint();
    } else if (line == "analyse") {
        analyse();
    } else if (line == "help") {
        session_.handle(line);
        out_ << "Against the engine:\n"
                "  hint       the engine's move for the side to move, and its score\n"
                "  analyse    the engine's score and line as it thinks";
        out_ << (interactive_ ? ", until Enter\n" : "\n");
        out_ << "  undo       takes back the engine's reply and your move\n";
    } else if (line == "new" || line.rfind("load", 0) == 0 || line.rfind("open", 0) == 0) {
        // Another game: the engine is told before its next search (its tables start afresh).
        newGame_ = true;
        return false;
    } else if (line == "undo" && !(options_.playsWhite && options_.playsBlack)) {
        // Back to the last position where a person was to move.
        const Game& game = session_.game();
        // The side not to move made the last move.
        const bool engineMovedLast = plays(game.getOpponentColor());
        // With the engine as Black, after 1. e4 e5 both moves go and White is to move again. With
        // the engine as White and only its first move played, that one goes and respond() has it
        // move anew. One move also goes when the player's own move came last, as when it ended the
        // game.
        session_.takeBack(engineMovedLast && game.history().size() >= 2 ? 2 : 1);
    } else {
        return false;
    }
    return true;
}

void EnginePlayer::respond() {
    if (engine_ && newGame_) {
        newGame_ = false;
        try {
            engine_->newGame();
        } catch (const chess_uci::EngineError& error) {
            failed(error);
        }
    }
    while (engine_ && !session_.over() && plays(session_.game().getCurrentTurn()) &&
           !LineInput::interruptPending()) {
        const Game& game = session_.game();
        try {
            const chess_uci::SearchResult result = engine_->search(game, limits());
            // Without a move the position stays the same, so going round again would search it
            // without end.
            if (!result.best) return;
            // The move is named before it is played, as game refers to the session's live game.
            out_ << name_ << " plays " << game.toSan(*result.best) << ".\n";
            session_.playMove(*result.best);
        } catch (const chess_uci::EngineError& error) {
            failed(error);
        }
        out_.flush();
    }
}

void EnginePlayer::hint() {
    if (session_.over()) {
        out_ << "the game is over: there is nothing to hint\n";
        return;
    }
    try {
        tell("Hint: ", engine_->search(session_.game(), limits()));
    } catch (const chess_uci::EngineError& error) {
        failed(error);
    }
}

void EnginePlayer::tell(const char* what, const chess_uci::SearchResult& result) {
    if (!result.best) return;
    const Game& game = session_.game();
    out_ << what << game.toSan(*result.best);
    if (result.info.score)
        out_ << ", score " << scoreText(*result.info.score, game.getCurrentTurn());
    if (result.info.depth > 0) out_ << " at depth " << result.info.depth;
    out_ << ".\n";
}

void EnginePlayer::show(const chess_uci::Info& info) {
    // Only the main line is shown, once for each new depth: reports at depths 1, 2, 2, 3 print
    // three lines.
    if (!info.score || info.pv.empty() || info.multipv > 1 || info.depth <= shownDepth_) return;
    shownDepth_ = info.depth;
    const Game& game = session_.game();
    out_ << "depth " << info.depth << "  " << scoreText(*info.score, game.getCurrentTurn()) << "  "
         << sanLine(game, info.pv) << '\n';
    out_.flush();
}

void EnginePlayer::analyse() {
    const Game& game = session_.game();
    if (session_.over()) {
        out_ << "the game is over: there is nothing to analyse\n";
        return;
    }
    // Without this reset, an analysis after one that reached depth 20 would stay silent until
    // depth 21.
    shownDepth_ = 0;
    const auto onInfo = [this](const chess_uci::Info& info) { show(info); };
    try {
        chess_uci::SearchResult result;
        if (interactive_) {
            out_ << "Analysing; Enter stops.\n";
            out_.flush();
            chess_uci::Limits forever;
            forever.infinite = true;
            engine_->go(game, forever, onInfo);
            for (;;) {
                // Waiting in short steps lets Enter or Ctrl-C be noticed within about 50
                // milliseconds, while a search that ends by itself is taken here without a stop.
                if (auto done = engine_->wait(std::chrono::milliseconds(50))) {
                    result = *done;
                    break;
                }
                if (enterPressed() || LineInput::interruptPending()) {
                    // Stopping still yields a result, so the best move is told below.
                    result = engine_->stop();
                    break;
                }
            }
        } else {
            // Scripted input may already hold the next commands, which enterPressed() would
            // swallow, so this search ends by its limits instead.
            result = engine_->search(game, limits(), onInfo);
        }
        tell("Best: ", result);
    } catch (const chess_uci::EngineError& error) {
        failed(error);
    }
}
