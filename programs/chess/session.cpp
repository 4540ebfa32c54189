#include "session.h"

#include <fcntl.h>      // open, and the rest of POSIX files: a save replaces the old file whole
#include <sys/ioctl.h>  // the terminal's width
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <chess_rules/chess960.h>
#include <chess_rules/pgn.h>
#include "engine/quoting.h"
#include "text.h"

using chess_text::quote;

namespace {

const char kMoveForms[] =
    "write a move in SAN (e4, Nf3, exd5, e8=Q, O-O), as origin and destination (e2e4, e7e8q, "
    "e1g1) or in the engine's text (E2-E4, E7-E8=Q, E1-G1)";

const char kHelp[] =
    "Moves, in any of three notations and in either case:\n"
    "  SAN          e4, Nf3, exd5, Nbd2, e8=Q, O-O, O-O-O\n"
    "  UCI          origin and destination: e2e4, e7e8q (promotion), e1g1 (castling)\n"
    "  engine text  origin, one separator, destination: E2-E4, E7-E8=Q, E1-G1\n"
    "Commands:\n"
    "  moves      the legal moves of the side to move\n"
    "  moves E2   the legal moves of the piece on E2\n"
    "  undo       take back the last move (again to go further back)\n"
    "  history    the moves of the game, numbered, in SAN\n"
    "  save FILE  write the game to FILE as PGN (a file that is there: replace it? yes/no);\n"
    "             a game that open read keeps its tags, comments and variations\n"
    "  open FILE  play out the first game of the PGN file FILE (open FILE N: game N)\n"
    "  flip       turn the board round\n"
    "  resign     the side to move gives up the game\n"
    "  draw       offer a draw, then move: the other side accepts with draw, or declines\n"
    "             by moving; when a draw is offered to you, draw accepts it\n"
    "  claim      take the draw that threefold repetition or the fifty-move rule allows\n"
    "  claim MOVE play MOVE and take the draw it brings (refused, and not played, if none)\n"
    "  book       the opening book's moves for the position (with --book FILE)\n"
    "  fen        print the position as FEN\n"
    "  load FEN   start from the position FEN\n"
    "  new        start from the standard position\n"
    "  new 960 N  start a Chess960 game at starting position N (0 to 959; without N, at\n"
    "             random); castle with O-O and O-O-O, or move the king onto its rook (g1h1)\n"
    "  help       print this text\n"
    "  quit       leave the program (so does the end of the input, and Ctrl-C, which asks\n"
    "             first while a game is in progress: Ctrl-C again leaves)\n"
    "When the game ends it takes no more moves; undo, new, load and open play on.\n";

// How a square is drawn: the piece letter itself, or its chess symbol in UTF-8.
std::string glyph(char piece, bool unicode) {
    if (!unicode) return std::string(1, piece == ' ' ? '.' : piece);
    static const char kLetters[] = "KQRBNPkqrbnp";
    for (int i = 0; i < 12; ++i)
        if (kLetters[i] == piece)  // U+2654 WHITE CHESS KING onwards, in this order
            return std::string{'\xE2', '\x99', static_cast<char>(0x94 + i)};
    return "\xC2\xB7";  // middle dot
}

// A piece's worth in pawns, the king none.
int value(char piece) {
    switch (piece) {
        case 'P':
        case 'p':
            return 1;
        case 'N':
        case 'n':
        case 'B':
        case 'b':
            return 3;
        case 'R':
        case 'r':
            return 5;
        case 'Q':
        case 'q':
            return 9;
        default:
            return 0;
    }
}

const char* colourName(int colour) {
    return colour == Chess::WHITE ? "white" : "black";
}

int otherColour(int colour) {
    return colour == Chess::WHITE ? Chess::BLACK : Chess::WHITE;
}

std::string squareName(Chess::Position square) {
    return std::string{static_cast<char>('a' + square.column), static_cast<char>('1' + square.row)};
}

// "white knight on G1", for the middle of a sentence.
std::string pieceOn(char piece, Chess::Position square) {
    return chess_program::lowered(Chess::describePiece(piece)) + " on " + squareName(square);
}

// A square written as file and rank, in either case.
bool readSquare(const std::string& text, Chess::Position* square) {
    if (text.size() != 2) return false;
    const char file = static_cast<char>(text[0] >= 'a' ? text[0] - 'a' + 'A' : text[0]);
    if (file < 'A' || file > 'H' || text[1] < '1' || text[1] > '8') return false;
    *square = Chess::Position{text[1] - '1', file - 'A'};
    return true;
}

// A line that opens with a letter and holds a digit, or a castling, is taken for a move in
// some notation, so that the engine can say what is wrong with it; anything else that is not
// a command is an unknown command.
bool looksLikeMove(const std::string& line) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const std::string start = chess_program::lowered(line.substr(0, 3));
    return (!line.empty() && letter(line[0]) &&
            line.find_first_of("0123456789") != std::string::npos) ||
           start == "o-o" || start == "0-0";
}

// Whether the line holds only printable ASCII (and tabs): anything else is refused before it
// reaches a command, so that no message carries a control byte or stops at a NUL.
bool printable(const std::string& line) {
    for (const char c : line)
        if ((c < ' ' || c > '~') && c != '\t') return false;
    return true;
}

// The engine's refusal of `read` (a reading of what was typed, its case mended) as it quotes
// `typed`; the hint to promote in the form of a UCI move ("g7h8q") where one was typed.
std::string quotingTyped(std::string why, const std::string& read, const std::string& typed) {
    const std::string quoted = quote(read);
    const std::size_t at = why.find(quoted);
    if (at != std::string::npos) why.replace(at, quoted.size(), quote(typed));
    const std::string hint = "add \"=Q\", \"=R\", \"=B\" or \"=N\"";
    const std::size_t hinted = why.find(hint);
    const bool uci = typed.size() == 4 && typed.find_first_of("0123456789") == 1;
    if (hinted != std::string::npos && uci)
        why.replace(hinted, hint.size(),
                    "add q, r, b or n, as in " + chess_program::lowered(typed) + "q");
    return why;
}

// The width lines are wrapped to: COLUMNS when it holds a width, else the terminal's, else 80.
std::size_t terminalWidth() {
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long width = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && width >= 20 && width <= 1000)
            return static_cast<std::size_t>(width);
    }
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

bool claimable(Game::Status status) {
    return status == Game::Status::FIFTY_MOVE_RULE || status == Game::Status::THREEFOLD_REPETITION;
}

}  // namespace

using chess_program::capitalised;
using chess_program::lowered;
using chess_program::trim;

Session::Session(std::ostream& out, bool unicode, bool fromBlack)
    : out_(out), unicode_(unicode), fromBlack_(fromBlack) {
    restart(Game());
}

void Session::restart(const Game& game) {
    game_ = game;
    ending_ = Ending::NONE;
    offer_ = Offer::NONE;
    opened_.reset();
}

void Session::start960(int number) {
    if (number < 0) number = static_cast<int>(std::random_device{}() % chess960::kStarts);
    Game game;
    chess960::setUpStart(game, number);
    restart(game);
    out_ << "Chess960 starting position " << number << '\n';
}

void Session::load(const std::string& fen) {
    Game game;
    game.setFenLenient(fen);
    restart(game);
}

std::string Session::prompt() const {
    return std::string(colourName(game_.getCurrentTurn())) + "> ";
}

bool Session::over() const {
    if (ending_ != Ending::NONE) return true;
    const Game::Status status = game_.status();
    return status != Game::Status::IN_PLAY && !claimable(status);
}

bool Session::handle(const std::string& input) {
    const std::string line = trim(input);
    if (!printable(line)) {
        out_ << quote(line)
             << " is not a move or a command: only letters, digits and signs are read\n";
        return true;
    }
    const std::size_t end = line.find_first_of(" \t");
    const std::string word = lowered(line.substr(0, end));
    const std::string rest = end == std::string::npos ? "" : trim(line.substr(end));

    if (line.empty()) return true;
    if (!replacing_.empty()) {
        // The answer to "replace FILE?": yes writes; anything else keeps the file, and a line
        // that is not "no" is carried out as well.
        const std::string path = replacing_;
        replacing_.clear();
        if (word == "yes" && rest.empty()) {
            write(path);
            return true;
        }
        out_ << "The game is not saved; " << quote(path) << " stays as it was.\n";
        if (word == "no" && rest.empty()) return true;
    }
    if (word == "moves") {
        listMoves(rest);
        return true;
    }
    if (word == "load") {
        loadCommand(rest);
        return true;
    }
    if (word == "save") {
        if (rest.empty())
            out_ << "save needs a file name, as in save game.pgn\n";
        else
            save(rest);
        return true;
    }
    if (word == "open") {
        openCommand(rest);
        return true;
    }
    if (word == "claim") {
        claim(rest);
        return true;
    }
    const bool known = word == "quit" || word == "undo" || word == "fen" || word == "help" ||
                       word == "flip" || word == "resign" || word == "draw" || word == "history" ||
                       word == "book";
    if (known && !rest.empty()) {
        out_ << word << " takes no argument\n";
        return true;
    }
    if (word == "quit") return false;
    if (word == "undo") {
        takeBack(1);
    } else if (word == "history") {
        showHistory();
    } else if (word == "fen") {
        out_ << game_.getFen() << '\n';
    } else if (word == "book") {
        showBook();
    } else if (word == "new" && rest.empty()) {
        restart(Game());
        drawTurn();
    } else if (word == "new") {
        new960(rest);
    } else if (word == "help") {
        out_ << kHelp;
    } else if (word == "flip") {
        fromBlack_ = !fromBlack_;
        drawTurn();
    } else if (word == "resign") {
        resign();
    } else if (word == "draw") {
        offerDraw();
    } else if (looksLikeMove(line)) {
        play(line);
    } else {
        out_ << "unknown command " << quote(line) << ": type help for the commands\n";
    }
    return true;
}

void Session::drawTurn() {
    drawBoard();
    drawState();
}

void Session::drawBoard() {
    const char* letters = fromBlack_ ? "  H G F E D C B A\n" : "  A B C D E F G H\n";
    out_ << '\n';
    const std::string last = game_.lastSan();
    if (!last.empty()) {
        // The number of the move just played: black's reply has already moved the count on.
        const bool blackMoved = game_.getCurrentTurn() == Chess::WHITE;
        out_ << "Last move: " << game_.getFullmoveNumber() - (blackMoved ? 1 : 0)
             << (blackMoved ? "... " : ". ") << last << '\n';
    }
    out_ << letters;
    for (int line = 0; line < 8; ++line) {
        const int row = fromBlack_ ? line : 7 - line;
        out_ << row + 1;
        for (int file = 0; file < 8; ++file) {
            const int column = fromBlack_ ? 7 - file : file;
            const char piece = game_.getPieceAtPosition(row, column);
            out_ << ' ';
            if (colour_)
                out_ << (piece == ' '                                  ? "\033[2m"
                         : Chess::getPieceColor(piece) == Chess::WHITE ? "\033[1;33m"
                                                                       : "\033[1;34m");
            out_ << glyph(piece, unicode_);
            if (colour_) out_ << "\033[0m";
        }
        out_ << ' ' << row + 1 << '\n';
    }
    out_ << letters;
    // Each captured list holds the pieces of its own colour, taken by the other side. The side
    // ahead in material (pawn 1, knight and bishop 3, rook 5, queen 9, as on the board, so that
    // a promotion counts) has its lead beside its list.
    int lead = 0;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const char piece = game_.getPieceAtPosition(row, column);
            if (piece != ' ')
                lead += Chess::getPieceColor(piece) == Chess::WHITE ? value(piece) : -value(piece);
        }
    listTaken("White", game_.getBlackCaptured(), lead);
    listTaken("Black", game_.getWhiteCaptured(), -lead);
}

void Session::drawState() {
    const std::string mover = capitalised(colourName(game_.getCurrentTurn()));
    const std::string other = capitalised(colourName(game_.getOpponentColor()));
    switch (ending_) {
        case Ending::NONE:
            break;
        case Ending::RESIGNED:
            out_ << capitalised(colourName(endedBy_))
                 << " resigns: " << capitalised(colourName(otherColour(endedBy_))) << " wins.\n";
            return;
        case Ending::AGREED:
            out_ << "Draw agreed.\n";
            return;
        case Ending::CLAIMED:
            out_ << capitalised(colourName(endedBy_)) << " claims a draw by "
                 << (claimed_ == Game::Status::FIFTY_MOVE_RULE ? "the fifty-move rule"
                                                               : "threefold repetition")
                 << ": the game is drawn.\n";
            return;
    }
    const Game::Status status = game_.status();
    switch (status) {
        case Game::Status::IN_PLAY:
        case Game::Status::FIFTY_MOVE_RULE:
        case Game::Status::THREEFOLD_REPETITION:
            out_ << mover << " to move.";
            if (game_.playerKingInCheck(nullptr)) out_ << ' ' << mover << " is in check.";
            out_ << '\n';
            if (status == Game::Status::FIFTY_MOVE_RULE)
                out_ << mover
                     << " may claim a draw by the fifty-move rule (50 moves without a capture "
                        "or a pawn move): type claim.\n";
            if (status == Game::Status::THREEFOLD_REPETITION)
                out_ << mover
                     << " may claim a draw by threefold repetition (the position stands for "
                        "the third time): type claim.\n";
            break;
        case Game::Status::CHECKMATE:
            out_ << "Checkmate: " << other << " wins.\n"
                 << chess_program::wrapped(game_.explainMate().toText(), 78) << '\n';
            break;
        case Game::Status::STALEMATE:
            out_ << "Stalemate: " << mover
                 << " has no legal move and is not in check. The game is drawn.\n";
            break;
        case Game::Status::INSUFFICIENT_MATERIAL:
            out_ << "Draw by insufficient material: neither side can mate.\n";
            break;
        case Game::Status::FIVEFOLD_REPETITION:
            out_ << "Draw by fivefold repetition: the position stands for the fifth time.\n";
            break;
        case Game::Status::SEVENTY_FIVE_MOVE_RULE:
            out_ << "Draw by the seventy-five-move rule: 75 moves without a capture or a pawn "
                    "move.\n";
            break;
    }
}

void Session::listTaken(const char* side, const std::vector<char>& pieces, int lead) {
    out_ << side << " has taken: ";
    if (pieces.empty()) out_ << "nothing";
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out_ << (i == 0 ? "" : ", ") << Chess::describePiece(pieces[i]);
    if (lead > 0) out_ << " (+" << lead << ')';
    out_ << '\n';
}

void Session::play(const std::string& text) {
    if (over()) {
        out_ << "the game is over: undo, new, load or open to play on\n";
        return;
    }
    Game::Move move{};
    if (!readMove(text, &move)) return;
    playMove(move);
}

void Session::playMove(const Game::Move& move) {
    const Offer offer = offer_;
    offer_ = Offer::NONE;
    if (offer == Offer::STANDING)
        out_ << capitalised(colourName(game_.getCurrentTurn())) << " declines the draw.\n";
    game_.playLegalMove(move);
    drawTurn();
    if (offer == Offer::MADE && !over()) {
        offer_ = Offer::STANDING;
        out_ << capitalised(colourName(game_.getOpponentColor()))
             << " offers a draw: " << colourName(game_.getCurrentTurn())
             << " accepts with draw, or declines by moving.\n";
    }
}

// The move a text names, in any notation and either case: as typed first, then with its case
// mended ("E4", "NF3", "o-o", "E2E4"). A text that reads as typed is never second-guessed, so
// "bxc3" is the pawn's capture when that is legal; of the mended readings, one must be the only
// legal move. On failure the reason is printed: the text's ambiguity, why the rules forbid the
// move, or the forms a move is written in.
bool Session::readMove(const std::string& text, Game::Move* move) {
    const std::string lower = lowered(text);
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A promotion letter after the last rank, as in "gxh8n", is a piece letter in SAN.
    std::string promotion = lower;
    const std::size_t n = promotion.size();
    if (n >= 3 && (promotion[n - 2] == '1' || promotion[n - 2] == '8') &&
        std::string("qrbn").find(promotion[n - 1]) != std::string::npos)
        promotion[n - 1] = static_cast<char>(promotion[n - 1] - 'a' + 'A');
    std::vector<Game::Move> found;
    std::string ambiguous;
    std::string illegal;
    const std::string readings[] = {text, lower, capitalised(lower), upper, promotion};
    for (const std::string& mended : readings) {
        try {
            const Game::Move reading = game_.readMove(mended);
            if (&mended == &readings[0]) {
                *move = reading;
                return true;
            }
            bool known = false;
            for (const Game::Move& earlier : found)
                known = known || std::string(earlier.text) == reading.text;
            if (!known) found.push_back(reading);
        } catch (const Game::AmbiguousMove& refused) {
            if (ambiguous.empty()) ambiguous = quotingTyped(refused.what(), mended, text);
        } catch (const Game::IllegalMove& refused) {
            if (illegal.empty()) illegal = quotingTyped(refused.what(), mended, text);
        } catch (const std::invalid_argument&) {
        }
    }
    if (found.size() == 1) {
        *move = found.front();
        return true;
    }
    if (found.size() > 1) {
        out_ << "ambiguous move " << quote(text) << ": it reads as " << game_.toSan(found[0])
             << " and as " << game_.toSan(found[1])
             << "; write piece letters in upper case and files in lower case\n";
    } else if (!ambiguous.empty()) {
        out_ << ambiguous << '\n';
    } else if (!illegal.empty()) {
        out_ << illegal << '\n';
    } else {
        out_ << "malformed move " << quote(text) << ": " << kMoveForms << '\n';
    }
    return false;
}

// The moves in lines as wide as the terminal, a move number kept with its move, and the
// result once there is one.
void Session::showHistory() {
    std::vector<std::string> moves;
    for (const std::string& word : chess_program::words(game_.sanHistory())) {
        if (!moves.empty() && moves.back().back() == '.')
            moves.back() += " " + word;
        else
            moves.push_back(word);
    }
    if (moves.empty()) {
        out_ << "no move has been played since the game began\n";
        return;
    }
    if (result() != nullptr) moves.emplace_back(result());
    out_ << chess_program::wrapped(moves, terminalWidth()) << '\n';
}

// A resignation, agreement or claim is taken back first, then up to `plies` moves. The engine
// takes back the last move only; a move before it is taken back by playing the game again
// from its start without it.
void Session::takeBack(int plies) {
    offer_ = Offer::NONE;
    if (ending_ != Ending::NONE) {
        ending_ = Ending::NONE;
        out_ << "The game goes on.\n";
        drawTurn();
        return;
    }
    if (!game_.takeBack()) {
        out_ << "nothing to undo: no move has been played since the game began\n";
        return;
    }
    for (int more = plies - 1; more > 0 && game_.takeBack(); --more) {
    }
    drawTurn();
}

void Session::setBook(PolyglotBook book) {
    book_ = std::move(book);
}

void Session::showBook() {
    if (!book_) {
        out_ << "no opening book: start the program with --book FILE\n";
        return;
    }
    const PolyglotBook::Lookup found = book_->lookup(game_);
    if (found.moves.empty()) {
        out_ << "the position is not in the book\n";
        return;
    }
    std::uint64_t total = 0;
    for (const PolyglotBook::BookMove& move : found.moves)
        total += move.weight;
    out_ << "Book moves, with their weights:\n";
    for (const PolyglotBook::BookMove& move : found.moves) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-8s %6u %5.1f%%\n", game_.toSan(move.move).c_str(),
                      move.weight, total == 0 ? 0.0 : 100.0 * move.weight / total);
        out_ << line;
    }
    if (found.skipped > 0)
        out_ << "(" << found.skipped << " more that " << (found.skipped == 1 ? "is" : "are")
             << " not legal here)\n";
}

void Session::listMoves(const std::string& where) {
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
            out_ << (inLine == 0 ? "\n " : "") << ' ' << game_.toSan(move);
            inLine = (inLine + 1) % 12;
        }
        out_ << '\n';
        return;
    }
    Chess::Position square{};
    if (!readSquare(where, &square)) {
        out_ << quote(where) << " is not a square (files A to H, ranks 1 to 8)\n";
        return;
    }
    const char piece = game_.getPieceAtPosition(square);
    if (piece == ' ') {
        out_ << "there is no piece on " << squareName(square) << '\n';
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
        if (move.from == square) found += " " + game_.toSan(move);
    if (found.empty())
        out_ << "the " << pieceOn(piece, square) << " has no legal move\n";
    else
        out_ << capitalised(pieceOn(piece, square)) << ':' << found << '\n';
}

void Session::new960(const std::string& rest) {
    std::istringstream words(rest);
    std::string variant, number, extra;
    words >> variant >> number >> extra;
    int n = -1;
    if (variant != "960" || !extra.empty() ||
        (!number.empty() &&
         (number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
          (n = std::stoi(number)) >= chess960::kStarts))) {
        out_ << "new takes nothing, or 960 and a starting position from 0 to 959, not "
             << quote(rest) << '\n';
        return;
    }
    start960(n);
    drawTurn();
}

void Session::loadCommand(const std::string& fen) {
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

void Session::resign() {
    if (over()) {
        out_ << "the game is over: there is nothing to resign\n";
        return;
    }
    ending_ = Ending::RESIGNED;
    endedBy_ = game_.getCurrentTurn();
    drawState();
}

// The side to move offers a draw and then makes its move; the offer stands for the other
// side's turn. Commands in between are carried out as usual.
void Session::offerDraw() {
    if (over()) {
        out_ << "the game is over: there is no draw to offer\n";
        return;
    }
    if (offer_ == Offer::STANDING) {
        acceptDraw();
        return;
    }
    if (offer_ == Offer::MADE) {
        out_ << capitalised(colourName(game_.getCurrentTurn()))
             << " has offered a draw already: make a move to go with it\n";
        return;
    }
    offer_ = Offer::MADE;
    out_ << capitalised(colourName(game_.getCurrentTurn()))
         << " offers a draw, to go with the next move.\n";
}

void Session::acceptDraw() {
    offer_ = Offer::NONE;
    ending_ = Ending::AGREED;
    drawState();
}

// "claim" takes the draw the position allows; "claim MOVE" the draw that MOVE would bring, as
// the rules let a player claim before making the move: the move is played only with the claim.
void Session::claim(const std::string& moveText) {
    if (over()) {
        out_ << "the game is over: there is no draw to claim\n";
        return;
    }
    if (!moveText.empty()) {
        Game::Move move{};
        if (!readMove(moveText, &move)) return;
        Game after = game_;
        after.playLegalMove(move);
        if (!claimable(after.status())) {
            out_ << "there is no draw to claim with " << quote(moveText)
                 << ": it neither makes the position stand for the third time nor ends 50 "
                    "moves without a capture or a pawn move; it is not played\n";
            return;
        }
        endedBy_ = game_.getCurrentTurn();
        game_ = after;
        offer_ = Offer::NONE;
        ending_ = Ending::CLAIMED;
        claimed_ = game_.status();
        drawTurn();
        return;
    }
    if (!claimable(game_.status())) {
        out_ << "there is no draw to claim: a draw can be claimed when the position stands for "
                "the third time, or after 50 moves without a capture or a pawn move\n";
        return;
    }
    ending_ = Ending::CLAIMED;
    endedBy_ = game_.getCurrentTurn();
    claimed_ = game_.status();
    drawState();
}

void Session::setColour(bool colour) {
    colour_ = colour;
}

bool Session::inProgress() const {
    return !game_.history().empty() && !over();
}

void Session::setNames(const std::string& white, const std::string& black) {
    whiteName_ = white;
    blackName_ = black;
}

namespace {

// Today as PGN writes a date, "2024.05.17", on the local calendar. SOURCE_DATE_EPOCH, where
// set, stands for the clock (read as UTC, as that convention has it), so that a saved game can
// be made the same twice.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    bool known = localtime_r(&now, &parts) != nullptr;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
        known = gmtime_r(&now, &parts) != nullptr;
    }
    if (!known) return "????.??.??";
    char text[16];
    std::strftime(text, sizeof text, "%Y.%m.%d", &parts);
    return text;
}

// Writes `text` to `path` whole or not at all: into a new file beside it, which then takes the
// old one's place, so that a full disk leaves the old file as it was. A link is written through,
// and a file that was there keeps its permissions and, if it is read-only, is refused. The
// error's number, or 0.
int replaceFile(const std::string& path, const std::string& text) {
    std::string target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && access(target.c_str(), W_OK) != 0) return errno;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // Short enough that the name stays within a folder entry's limit.
    const std::string name = target.substr(folder.size(), 200);
    std::string temporary;
    int file = -1;
    for (int attempt = 0; file < 0; ++attempt) {
        temporary = folder + "." + name + "." + std::to_string(getpid()) + "-" +
                    std::to_string(attempt) + ".tmp";
        file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file < 0 && (errno != EEXIST || attempt == 99)) return errno;
    }
    int error = 0;
    if (exists && fchmod(file, old.st_mode & 07777) != 0) error = errno;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t wrote = write(file, text.data() + done, text.size() - done);
        if (wrote >= 0)
            done += static_cast<std::size_t>(wrote);
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0 && fsync(file) != 0) error = errno;
    if (close(file) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temporary.c_str());
    return error;
}

}  // namespace

// The result a saved game records, or null while the game goes on.
const char* Session::result() const {
    switch (ending_) {
        case Ending::NONE:
            if (over() && game_.status() != Game::Status::CHECKMATE) return "1/2-1/2";
            if (game_.status() == Game::Status::CHECKMATE)
                return game_.getCurrentTurn() == Chess::WHITE ? "0-1" : "1-0";
            return nullptr;
        case Ending::RESIGNED:
            return endedBy_ == Chess::WHITE ? "0-1" : "1-0";
        case Ending::AGREED:
        case Ending::CLAIMED:
            return "1/2-1/2";
    }
    return nullptr;
}

// A file that is there is replaced only when the player says so.
void Session::save(const std::string& path) {
    struct stat there {};
    if (stat(path.c_str(), &there) == 0) {
        replacing_ = path;
        out_ << "replace " << quote(path) << "? (yes/no)\n";
        return;
    }
    write(path);
}

void Session::write(const std::string& path) {
    std::string text;
    if (opened_) {
        // The file's moves stand as long as the game follows them; the rest are the session's.
        PgnGame game = *opened_;
        const std::vector<std::string> played = game_.sanMoves();
        std::size_t kept = 0;
        while (kept < played.size() && kept < openedSan_.size() && played[kept] == openedSan_[kept])
            ++kept;
        game.moves.resize(kept);
        for (std::size_t i = kept; i < played.size(); ++i) {
            game.moves.emplace_back();
            game.moves.back().san = played[i];
        }
        game.result = result() != nullptr ? result() : "*";
        bool tagged = false;
        for (PgnTag& tag : game.tags)
            if (tag.name == "Result") {
                tag.value = game.result;
                tagged = true;
            }
        if (!tagged) game.tags.push_back(PgnTag{"Result", game.result, PgnPlace{}});
        text = toPgn(game);
    } else {
        std::vector<std::pair<std::string, std::string>> tags = {
            {"Date", today()}, {"White", whiteName_}, {"Black", blackName_}};
        if (result() != nullptr) tags.emplace_back("Result", result());
        text = game_.getPgn(tags);
    }
    const int error = replaceFile(path, text);
    if (error != 0) {
        out_ << "cannot write " << quote(path) << ": " << std::strerror(error) << '\n';
        return;
    }
    out_ << "The game is saved in " << quote(path) << ".\n";
}

std::string Session::open(const std::string& path, int number) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot open " + quote(path) + ": " +
               (errno != 0 ? std::strerror(errno) : "open failed");
    }
    PgnReader reader(file);
    PgnGame read;
    int games = 0;
    while (games < number && reader.next(read))
        ++games;
    if (file.bad()) return "cannot read " + quote(path) + ": " + std::strerror(errno);
    if (games < number) {
        return quote(path) + " holds " + std::to_string(games) + " game" + (games == 1 ? "" : "s") +
               ", not " + std::to_string(number);
    }
    Game game;
    try {
        game.loadPgn(read);
    } catch (const std::invalid_argument& refused) {
        return "game " + std::to_string(number) + " of " + quote(path) + ": " + refused.what();
    }
    restart(game);
    openedSan_ = game_.sanMoves();
    opened_ = std::move(read);
    return "";
}

// "open FILE" or "open FILE N": a last word of digits is the game's number.
void Session::openCommand(const std::string& argument) {
    if (argument.empty()) {
        out_ << "open needs a PGN file, as in open game.pgn, or open games.pgn 3 for its third "
                "game\n";
        return;
    }
    std::string path = argument;
    int number = 1;
    const std::size_t space = argument.find_last_of(" \t");
    if (space != std::string::npos) {
        const std::string last = argument.substr(space + 1);
        if (last.find_first_not_of("0123456789") == std::string::npos) {
            if (last.size() > 6 || std::stoi(last) == 0) {
                out_ << "the game's number counts from 1, as in open games.pgn 3\n";
                return;
            }
            number = std::stoi(last);
            path = trim(argument.substr(0, space));
        }
    }
    const std::string problem = open(path, number);
    if (!problem.empty()) {
        out_ << problem << '\n';
        return;
    }
    drawTurn();
}
