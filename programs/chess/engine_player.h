// An engine at the terminal: it plays one side (or both) of the session's game, and gives the
// players a hint or its analysis of the position. Should the engine fail, the game stays as it
// is, a message says what happened, and the two at the keyboard play on.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <chess_rules/uci_engine.h>
#include "session.h"

struct EngineOptions {
    std::string program;  // a path, or a name looked up on PATH and in the games folders
    bool playsWhite = false;
    bool playsBlack = true;
    // How long it thinks: a depth, or milliseconds a move; neither gives a second a move.
    int depth = 0;
    int movetime = 0;
    int level = -1;  // 0 (weakest) to 20 (full strength), on the engine's skill options; -1 none
};

class EnginePlayer {
  public:
    // Starts the engine and sets its strength; throws chess_uci::EngineError when it cannot.
    // `interactive`: a person watches, so analysis runs until Enter rather than to the limits.
    EnginePlayer(Session& session, std::ostream& out, const EngineOptions& options,
                 bool interactive);

    const std::string& name() const { return name_; }
    // A line for the engine (hint, analyse, undo taking back its reply too, help): carried out,
    // true. False for any other line; once the engine has failed, hint and analyse say so.
    bool handle(const std::string& line);
    // Plays the engine's moves for as long as it is to move, unless Ctrl-C is pressed.
    void respond();

  private:
    bool plays(int colour) const;
    chess_uci::Limits limits() const;
    void setLevel(int level);
    void hint();
    void analyse();
    void show(const chess_uci::Info& info);
    // "Hint: Nf3, score +0.31 at depth 12."
    void tell(const char* what, const chess_uci::SearchResult& result);
    void failed(const chess_uci::EngineError& error);

    Session& session_;
    std::ostream& out_;
    EngineOptions options_;
    bool interactive_;
    std::unique_ptr<chess_uci::Engine> engine_;
    std::string name_;
    int shownDepth_ = 0;    // of the analysis under way
    bool newGame_ = false;  // new, load or open was typed: ucinewgame before the next search
};

// The score as the players read it, from White's side: "+0.31", "-1.20", "mate in 3 for White".
std::string scoreText(const chess_uci::Score& score, int mover);
