// One game at the terminal: the Game, where it began (so that any move can be taken back), the
// way the board is drawn, and how the game ended when the players ended it themselves
// (resignation, agreed or claimed draw). handle() carries out one line of input and drawTurn()
// draws the position; everything is written to the stream given at construction.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <chess_rules/game.h>
#include <chess_rules/pgn.h>
#include <chess_rules/polyglot_book.h>

class Session {
  public:
    Session(std::ostream& out, bool unicode, bool fromBlack);

    // Starts from the position; throws std::invalid_argument for a FEN the engine refuses.
    void load(const std::string& fen);
    // Starts a Chess960 game at starting position `number` (0 to 959), or at a random one
    // when it is -1; the number played is shown above the board.
    void start960(int number);

    // Whether the board is drawn in colour (white's pieces yellow, black's blue, empty squares
    // dim): off unless set.
    void setColour(bool colour);

    // Whether a move has been played and the game has not ended: leaving it then is asked about.
    bool inProgress() const;

    // The players' names for a saved game.
    void setNames(const std::string& white, const std::string& black);

    // Plays out game `number` (from 1) of the PGN file and goes on from its end; returns what
    // went wrong ("" on success), leaving the session as it was.
    std::string open(const std::string& path, int number);

    // The opening book that the book command reads; without one it says so.
    void setBook(PolyglotBook book);

    // "white> ": who is to move.
    std::string prompt() const;

    // Carries out one line; false once the user has asked to quit.
    bool handle(const std::string& line);

    // The board, the pieces taken, and who is to move or how the game ended.
    void drawTurn();

    // For a player beside the two at the keyboard (an engine): the game as it stands, whether
    // it has ended, a legal move played as a typed one is (draw offers included) and undo
    // taking back up to `plies` moves at once.
    const Game& game() const { return game_; }
    bool over() const;
    void playMove(const Game::Move& move);
    void takeBack(int plies);

  private:
    // How the players ended the game, beside the endings the rules decide.
    enum class Ending { NONE, RESIGNED, AGREED, CLAIMED };

    void restart(const Game& game);
    void drawBoard();
    void drawState();
    void listTaken(const char* side, const std::vector<char>& pieces, int lead);
    void play(const std::string& text);
    bool readMove(const std::string& text, Game::Move* move);
    void showHistory();
    void listMoves(const std::string& where);
    void loadCommand(const std::string& fen);
    void new960(const std::string& rest);
    void resign();
    void offerDraw();
    void acceptDraw();
    void claim(const std::string& moveText);
    const char* result() const;
    void save(const std::string& path);
    void write(const std::string& path);
    void openCommand(const std::string& argument);
    void showBook();

    std::ostream& out_;
    bool unicode_;
    bool fromBlack_;  // black's side at the bottom
    bool colour_ = false;
    Game game_;
    Ending ending_ = Ending::NONE;
    int endedBy_ = Chess::WHITE;                    // the side that resigned or claimed
    Game::Status claimed_ = Game::Status::IN_PLAY;  // the draw claimed
    // A draw is offered with a move: the side to move says draw, then moves (MADE), and the
    // offer stands until the other side accepts with draw or declines by moving (STANDING).
    enum class Offer { NONE, MADE, STANDING };
    Offer offer_ = Offer::NONE;
    // The game `open` read, saved again with its tags, comments and variations, and its moves
    // in the engine's SAN, to tell how far the game still follows them.
    std::optional<PgnGame> opened_;
    std::vector<std::string> openedSan_;
    std::string replacing_;            // a file that save asked to replace, until the answer
    std::string whiteName_ = "White";  // the players, for a saved game
    std::string blackName_ = "Black";
    std::optional<PolyglotBook> book_;
};
