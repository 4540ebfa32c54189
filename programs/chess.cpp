// chess: two people play a game of chess at one terminal.
//
//   chess [--unicode] [--fen FEN]
//
// Each turn the program draws the board, lists the pieces each side has taken and says who is
// to move and whether that side is in check; moves and commands are read one per line (type
// help for them). --fen starts from the given position instead of the standard one; --unicode
// draws the pieces as chess symbols when the locale's character set is UTF-8. When standard
// input is not a terminal, each line read is echoed after the prompt, so that the output of a
// scripted session reads as the screen of a played one. Exit status 0 at quit or at the end of
// the input, 2 with a message on standard error for bad arguments.
#include <unistd.h>  // isatty: scripted input is told from a terminal

#include <clocale>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

const char kUsage[] = "usage: chess [--unicode] [--fen FEN]";

const char kHelp[] =
    "Moves: origin, one separator, destination, as in E2-E4 or e2-e4; a promotion adds \"=\"\n"
    "and Q, R, B or N, as in E7-E8=Q; castling is the king's move, as in E1-G1.\n"
    "Commands:\n"
    "  moves      the legal moves of the side to move\n"
    "  moves E2   the legal moves of the piece on E2\n"
    "  undo       take back the last move (again to go further back)\n"
    "  fen        print the position as FEN\n"
    "  load FEN   start from the position FEN\n"
    "  new        start from the standard position\n"
    "  help       print this text\n"
    "  quit       leave the program (so does the end of the input)\n"
    "When the game ends (checkmate, stalemate or a draw) it takes no more moves;\n"
    "undo, new and load play on.\n";

// How a square is drawn: the piece letter itself, or its chess symbol in UTF-8.
std::string glyph(char piece, bool unicode) {
    if (!unicode) return std::string(1, piece == ' ' ? '.' : piece);
    switch (piece) {
        case 'K':
            return "\xE2\x99\x94";
        case 'Q':
            return "\xE2\x99\x95";
        case 'R':
            return "\xE2\x99\x96";
        case 'B':
            return "\xE2\x99\x97";
        case 'N':
            return "\xE2\x99\x98";
        case 'P':
            return "\xE2\x99\x99";
        case 'k':
            return "\xE2\x99\x9A";
        case 'q':
            return "\xE2\x99\x9B";
        case 'r':
            return "\xE2\x99\x9C";
        case 'b':
            return "\xE2\x99\x9D";
        case 'n':
            return "\xE2\x99\x9E";
        case 'p':
            return "\xE2\x99\x9F";
        default:
            return "\xC2\xB7";  // middle dot
    }
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set, read
// from the locale's name ("en_US.UTF-8", "C.utf8"). The engine's rules do not depend on the
// locale, but the C locale is put back so that the program's own text handling does not either.
bool localeIsUtf8() {
    bool utf8 = false;
    if (const char* name = std::setlocale(LC_CTYPE, "")) {
        std::string codeset = name;
        const std::size_t dot = codeset.find('.');
        codeset = dot == std::string::npos ? "" : codeset.substr(dot + 1);
        codeset = lowered(codeset.substr(0, codeset.find('@')));
        utf8 = codeset == "utf-8" || codeset == "utf8";
    }
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// The words of `text` in lines of at most `width` characters (a longer word gets its own line).
std::string wrapped(const std::string& text, std::size_t width) {
    std::string result;
    std::size_t lineLength = 0;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::size_t length = end - at;
        if (lineLength > 0 && lineLength + 1 + length > width) {
            result += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            result += ' ';
            ++lineLength;
        }
        result.append(text, at, length);
        lineLength += length;
        at = end;
    }
    return result;
}

const char* colourName(int colour) {
    return colour == Chess::WHITE ? "white" : "black";
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// "white knight on G1", for the middle of a sentence.
std::string pieceOn(char piece, Chess::Position square) {
    return lowered(Chess::describePiece(piece)) + " on " +
           std::string{static_cast<char>('A' + square.column), static_cast<char>('1' + square.row)};
}

// A square written as file and rank, in either case.
bool readSquare(const std::string& text, Chess::Position* square) {
    if (text.size() != 2) return false;
    const char file = static_cast<char>(text[0] >= 'a' ? text[0] - 'a' + 'A' : text[0]);
    if (file < 'A' || file > 'H' || text[1] < '1' || text[1] > '8') return false;
    *square = Chess::Position{text[1] - '1', file - 'A'};
    return true;
}

// A line that opens with a letter and a digit is taken for a move, so that the engine can say
// what is wrong with it; anything else that is not a command is an unknown command.
bool looksLikeMove(const std::string& line) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return line.size() >= 2 && letter(line[0]) && line[1] >= '0' && line[1] <= '9';
}

class Session {
  public:
    Session(std::ostream& out, bool unicode) : out_(out), unicode_(unicode) {
        startFen_ = game_.getFen();
    }

    // Throws std::invalid_argument for a FEN the engine refuses.
    void load(const std::string& fen) {
        game_.setFen(fen);
        startFen_ = game_.getFen();
        played_.clear();
    }

    std::string prompt() const { return std::string(colourName(game_.getCurrentTurn())) + "> "; }

    // Carries out one line; false once the user has asked to quit.
    bool handle(const std::string& input) {
        const std::string line = trim(input);
        if (line.empty()) return true;
        const std::size_t end = line.find_first_of(" \t");
        const std::string word = lowered(line.substr(0, end));
        const std::string rest = end == std::string::npos ? "" : trim(line.substr(end));

        if (word == "moves") {
            listMoves(rest);
            return true;
        }
        if (word == "load") {
            loadCommand(rest);
            return true;
        }
        const bool known =
            word == "quit" || word == "undo" || word == "fen" || word == "new" || word == "help";
        if (known && !rest.empty()) {
            out_ << word << " takes no argument\n";
            return true;
        }
        if (word == "quit") return false;
        if (word == "undo") {
            takeBack();
        } else if (word == "fen") {
            out_ << game_.getFen() << '\n';
        } else if (word == "new") {
            game_ = Game();
            startFen_ = game_.getFen();
            played_.clear();
            drawTurn();
        } else if (word == "help") {
            out_ << kHelp;
        } else if (looksLikeMove(line)) {
            play(line);
        } else {
            out_ << "unknown command \"" << line << "\": type help for the commands\n";
        }
        return true;
    }

    // The board, the pieces taken, and who is to move or how the game ended.
    void drawTurn() {
        const char letters[] = "  A B C D E F G H\n";
        out_ << '\n' << letters;
        for (int row = 7; row >= 0; --row) {
            out_ << row + 1;
            for (int column = 0; column < 8; ++column)
                out_ << ' ' << glyph(game_.getPieceAtPosition(row, column), unicode_);
            out_ << ' ' << row + 1 << '\n';
        }
        out_ << letters;
        // Each captured list holds the pieces of its own colour, taken by the other side.
        listTaken("White", game_.getBlackCaptured());
        listTaken("Black", game_.getWhiteCaptured());

        const std::string mover = capitalised(colourName(game_.getCurrentTurn()));
        const std::string other = capitalised(colourName(game_.getOpponentColor()));
        switch (game_.status()) {
            case Game::Status::IN_PLAY:
                out_ << mover << " to move.";
                if (game_.playerKingInCheck(nullptr)) out_ << ' ' << mover << " is in check.";
                out_ << '\n';
                break;
            case Game::Status::CHECKMATE: {
                out_ << "Checkmate: " << other << " wins.\n";
                // The explanation follows the engine's quick verdict, which leaves out pins,
                // two-square pawn blocks and en passant; where that verdict misses the mate,
                // its reasons would argue against the result, so they are not shown.
                const Game::CheckMateExplanation why = game_.explainCheckMate();
                if (why.verdict)
                    out_ << wrapped(why.toText(), 78) << '\n';
                else
                    out_ << wrapped(
                                "The engine's quick verdict, which leaves out pins, "
                                "two-square pawn blocks and en passant, misses this mate.",
                                78)
                         << '\n';
                break;
            }
            case Game::Status::STALEMATE:
                out_ << "Stalemate: " << mover
                     << " has no legal move and is not in check. The game is drawn.\n";
                break;
            case Game::Status::INSUFFICIENT_MATERIAL:
                out_ << "Draw by insufficient material: neither side can mate.\n";
                break;
            case Game::Status::FIFTY_MOVE_RULE:
                out_ << "Draw by the fifty-move rule: 50 moves without a capture or a pawn "
                        "move.\n";
                break;
            case Game::Status::THREEFOLD_REPETITION:
                out_ << "Draw by threefold repetition: the position stands for the third "
                        "time.\n";
                break;
            case Game::Status::FIVEFOLD_REPETITION:
                out_ << "Draw by fivefold repetition: the position stands for the fifth "
                        "time.\n";
                break;
            case Game::Status::SEVENTY_FIVE_MOVE_RULE:
                out_ << "Draw by the seventy-five-move rule: 75 moves without a capture or a "
                        "pawn move.\n";
                break;
        }
    }

  private:
    bool over() const { return game_.status() != Game::Status::IN_PLAY; }

    void listTaken(const char* side, const std::vector<char>& pieces) {
        out_ << side << " has taken: ";
        if (pieces.empty()) out_ << "nothing";
        for (std::size_t i = 0; i < pieces.size(); ++i)
            out_ << (i == 0 ? "" : ", ") << Chess::describePiece(pieces[i]);
        out_ << '\n';
    }

    void play(const std::string& text) {
        if (over()) {
            out_ << "the game is over: undo, new or load to play on\n";
            return;
        }
        try {
            game_.playMove(text);
        } catch (const std::invalid_argument& refused) {
            out_ << refused.what() << '\n';
            return;
        }
        played_.push_back(game_.getLastMove());
        drawTurn();
    }

    // The engine takes back the last move only; a move before it is taken back by playing
    // the game again from its start without it.
    void takeBack() {
        if (played_.empty()) {
            out_ << "nothing to undo: no move has been played since the game began\n";
            return;
        }
        if (game_.undoIsPossible()) {
            game_.undoLastMove();
        } else {
            Game replay;
            replay.setFen(startFen_);
            for (std::size_t i = 0; i + 1 < played_.size(); ++i)
                replay.playMove(played_[i]);
            game_ = replay;
        }
        played_.pop_back();
        drawTurn();
    }

    void listMoves(const std::string& where) {
        if (over()) {
            out_ << "the game is over: there are no moves to play\n";
            return;
        }
        const Game::MoveList legal = game_.legalMoves();
        const int turn = game_.getCurrentTurn();
        if (where.empty()) {
            out_ << capitalised(colourName(turn)) << " has " << legal.size() << " legal move"
                 << (legal.size() == 1 ? "" : "s") << ':';
            int inLine = 0;
            for (const Game::Move& move : legal) {
                out_ << (inLine == 0 ? "\n " : "") << ' ' << move.text;
                inLine = (inLine + 1) % 10;
            }
            out_ << '\n';
            return;
        }
        Chess::Position square{};
        if (!readSquare(where, &square)) {
            out_ << '"' << where << "\" is not a square (files A to H, ranks 1 to 8)\n";
            return;
        }
        const char piece = game_.getPieceAtPosition(square);
        const std::string name = std::string{static_cast<char>('A' + square.column),
                                             static_cast<char>('1' + square.row)};
        if (piece == ' ') {
            out_ << "there is no piece on " << name << '\n';
            return;
        }
        if (Chess::getPieceColor(piece) != turn) {
            out_ << "the " << pieceOn(piece, square) << " is "
                 << colourName(Chess::getPieceColor(piece)) << "'s, and " << colourName(turn)
                 << " is to move\n";
            return;
        }
        std::string found;
        for (const Game::Move& move : legal)
            if (move.from == square) found += std::string(" ") + move.text;
        if (found.empty())
            out_ << "the " << pieceOn(piece, square) << " has no legal move\n";
        else
            out_ << capitalised(pieceOn(piece, square)) << ':' << found << '\n';
    }

    void loadCommand(const std::string& fen) {
        if (fen.empty()) {
            out_ << "load needs a position in FEN, such as fen prints\n";
            return;
        }
        try {
            load(fen);
        } catch (const std::invalid_argument& refused) {
            out_ << refused.what() << '\n';
            return;
        }
        drawTurn();
    }

    std::ostream& out_;
    bool unicode_;
    Game game_;
    std::string startFen_;             // where the game began, to play it again for undo
    std::vector<std::string> played_;  // the moves since then, as the log holds them
};

int usage(const std::string& problem) {
    std::cerr << "chess: " << problem << '\n' << kUsage << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool wantUnicode = false;
    bool haveFen = false;
    std::string fen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unicode") {
            wantUnicode = true;
        } else if (arg == "--fen") {
            if (haveFen) return usage("--fen given twice");
            if (i + 1 == argc) return usage("--fen needs a position in FEN");
            haveFen = true;
            fen = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << '\n' << kHelp;
            return 0;
        } else {
            return usage("unknown argument \"" + arg + "\"");
        }
    }

    bool unicode = false;
    if (wantUnicode) {
        unicode = localeIsUtf8();
        if (!unicode)
            std::cerr << "chess: the locale's character set is not UTF-8; pieces are drawn as "
                         "letters\n";
    }

    Session session(std::cout, unicode);
    if (haveFen) {
        try {
            session.load(fen);
        } catch (const std::invalid_argument& refused) {
            return usage(refused.what());
        }
    }

    // Without a terminal nothing shows what was typed, so the line is echoed after the prompt.
    const bool echo = !isatty(STDIN_FILENO);
    session.drawTurn();
    std::string line;
    for (;;) {
        std::cout << session.prompt() << std::flush;
        if (!std::getline(std::cin, line)) {
            std::cout << '\n';
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (echo) std::cout << line << '\n';
        if (!session.handle(line)) break;
    }
    return 0;
}
