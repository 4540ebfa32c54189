// chess: two people play a game of chess at one terminal.
//
//   chess [--unicode] [--black] [--fen FEN | --pgn FILE | --960[=N]] [--white-name NAME]
//         [--black-name NAME] [--book FILE]
//         [--engine [PATH] [--engine-side white|black|both] [--depth N | --movetime MS]
//          [--level 0-20]]
//
// Each turn the program draws the board, lists the pieces each side has taken and says who is
// to move and whether that side is in check; moves and commands are read one per line (type
// help for them). --fen starts from the given position instead of the standard one, --pgn
// from the end of the first game of a PGN file; --black draws the board from black's side
// (the players' names, for a saved game, are --white-name and --black-name, since --black
// alone is the view); --unicode draws the pieces as chess symbols when the locale's character
// set is UTF-8; --book names a Polyglot opening book, whose moves the book command shows. An
// option's value may also follow it after "=". On a
// terminal the line can be edited and earlier lines recalled (when built with libedit). When
// standard input is not a terminal, each line read is echoed after the prompt, so that the
// output of a scripted session reads as the screen of a played one. The board is in colour on a
// terminal unless NO_COLOR is set. Ctrl-C leaves, but during a game only when pressed twice.
//
// Exit status: 0 at quit or at the end of the input; 1 with one line on standard error when
// reading the input or writing the output fails; 2 with a message and the usage line on
// standard error for bad arguments.
//
// With --engine a UCI engine plays one side, black unless --engine-side says otherwise (white
// when --black puts black at the bottom); PATH defaults to stockfish, on the PATH or in the
// system's games folders. It thinks to --depth N, for --movetime MS, or a second a move;
// --level sets its skill option. hint and analyse ask it about the position.
#include <unistd.h>  // isatty: scripted input is told from a terminal

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/quoting.h"
#include "engine_player.h"
#include "line_input.h"
#include "session.h"
#include "text.h"

namespace {

const char kUsage[] =
    "usage: chess [--unicode] [--black] [--fen FEN | --pgn FILE | --960[=N]] [--white-name NAME] "
    "[--black-name NAME] [--book FILE]";

const char kOptions[] =
    "Two people play a game of chess at one terminal, or one plays an engine (--engine); type\n"
    "help at the prompt for the moves and commands.\n"
    "  --unicode           draw the pieces as chess symbols (in a UTF-8 locale)\n"
    "  --black             draw the board from black's side\n"
    "  --fen FEN           start from the position FEN\n"
    "  --pgn FILE          play out the first game of a PGN file and go on from its end\n"
    "  --960[=N]           a Chess960 game from starting position N (0 to 959; else random)\n"
    "  --white-name NAME   the white player's name in a saved game (else White)\n"
    "  --black-name NAME   the black player's name in a saved game (else Black)\n"
    "  --book FILE         a Polyglot opening book, for the book command\n"
    "  --engine [PATH]     play against a UCI engine (else stockfish, on the PATH or in\n"
    "                      /usr/games); hint and analyse then ask it about the position\n"
    "  --engine-side SIDE  white, black (else; white with --black) or both (watch it play)\n"
    "  --depth N           the engine thinks to depth N (1 to 99)\n"
    "  --movetime MS       the engine thinks MS milliseconds a move (else 1000)\n"
    "  --level N           the engine's skill, 0 (weakest) to 20 (full strength)\n"
    "  --help              print this text\n"
    "An option's value may also follow it after \"=\", as in --fen=FEN.\n";

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set, read
// from the locale's name ("en_US.UTF-8", "C.utf8"). The engine's rules do not depend on the
// locale, but the C locale is put back so that the program's own text handling does not either.
bool localeIsUtf8() {
    bool utf8 = false;
    if (const char* name = std::setlocale(LC_CTYPE, "")) {
        std::string codeset = name;
        const std::size_t dot = codeset.find('.');
        codeset = dot == std::string::npos ? "" : codeset.substr(dot + 1);
        codeset = chess_program::lowered(codeset.substr(0, codeset.find('@')));
        utf8 = codeset == "utf-8" || codeset == "utf8";
    }
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

int usage(const std::string& problem) {
    std::cerr << "chess: " << problem << '\n' << kUsage << '\n';
    return 2;
}

int failed(const char* what, int error) {
    std::cerr << "chess: cannot " << what << ": " << std::strerror(error) << '\n';
    return 1;
}

// Output that can no longer be written ends the program: nobody would see the game.
bool outputFailed() {
    std::cout.flush();
    return !std::cout;
}

// A line as the transcript of a scripted session shows it: as typed when it is printable and
// no longer than any move or command (a FEN included), else quoted.
std::string echoed(const std::string& line) {
    constexpr std::size_t kLongestEchoed = 120;
    for (const char c : line)
        if ((c < ' ' || c > '~') && c != '\t') return chess_text::quote(line);
    return line.size() <= kLongestEchoed ? line : chess_text::quote(line);
}

// An option that takes a value, as "--fen FEN" or "--fen=FEN".
struct ValueOption {
    const char* name;
    const char* needs;
    bool given;
    std::string value;
};

// A number from `low` to `high`, written in digits alone.
bool readNumber(const std::string& text, int low, int high, int* value) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::atoi(text.c_str());
    return *value >= low && *value <= high;
}

// The engine's side and strength from the options; what is wrong with them, or "".
std::string readEngineOptions(const std::string& program, const ValueOption& side,
                              const ValueOption& depth, const ValueOption& movetime,
                              const ValueOption& level, bool fromBlack, EngineOptions* options) {
    const std::string sideName = side.given ? side.value : fromBlack ? "white" : "black";
    if (sideName != "white" && sideName != "black" && sideName != "both")
        return "--engine-side takes white, black or both, not " + chess_text::quote(side.value);
    options->playsWhite = sideName != "black";
    options->playsBlack = sideName != "white";
    if (depth.given && movetime.given) return "--depth and --movetime both give the time";
    if (depth.given && !readNumber(depth.value, 1, 99, &options->depth))
        return "--depth takes a depth from 1 to 99, not " + chess_text::quote(depth.value);
    if (movetime.given && !readNumber(movetime.value, 1, 3600000, &options->movetime))
        return "--movetime takes milliseconds from 1 to 3600000, not " +
               chess_text::quote(movetime.value);
    if (level.given && !readNumber(level.value, 0, 20, &options->level))
        return "--level takes a level from 0 to 20, not " + chess_text::quote(level.value);
    // A name is looked for in the games folders too, where Debian puts its engines.
    options->program = chess_uci::findProgram({program.empty() ? "stockfish" : program});
    if (options->program.empty() && !program.empty()) options->program = program;
    if (options->program.empty())
        return "no engine: stockfish is not on the PATH nor in /usr/games (Debian: apt install "
               "stockfish); --engine PATH names another";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    bool wantUnicode = false;
    bool fromBlack = false;
    ValueOption fen{"--fen", "a position in FEN", false, ""};
    ValueOption pgn{"--pgn", "a PGN file", false, ""};
    ValueOption whiteName{"--white-name", "the white player's name", false, ""};
    ValueOption blackName{"--black-name", "the black player's name", false, ""};
    ValueOption book{"--book", "an opening book file", false, ""};
    ValueOption engineSide{"--engine-side", "white, black or both", false, ""};
    ValueOption depth{"--depth", "a depth", false, ""};
    ValueOption movetime{"--movetime", "milliseconds", false, ""};
    ValueOption level{"--level", "a level from 0 to 20", false, ""};
    ValueOption* const valueOptions[] = {&fen,        &pgn,   &whiteName, &blackName, &book,
                                         &engineSide, &depth, &movetime,  &level};
    std::optional<std::string> engine;  // the program, empty for the default
    std::optional<int> chess960;        // the starting position, -1 for a random one
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (name == "--960") {
            if (chess960) return usage("--960 given twice");
            const std::string number = equals == std::string::npos ? "" : arg.substr(equals + 1);
            if (equals != std::string::npos &&
                (number.empty() || number.size() > 3 ||
                 number.find_first_not_of("0123456789") != std::string::npos ||
                 std::stoi(number) > 959))
                return usage("--960 takes a starting position from 0 to 959, not " +
                             chess_text::quote(number));
            chess960 = number.empty() ? -1 : std::stoi(number);
            continue;
        }
        if (name == "--engine") {
            // Its program is optional: a next argument that is not an option names it.
            if (engine) return usage("--engine given twice");
            if (equals != std::string::npos)
                engine = arg.substr(equals + 1);
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                engine = argv[++i];
            else
                engine = "";
            continue;
        }
        ValueOption* option = nullptr;
        for (ValueOption* candidate : valueOptions)
            if (name == candidate->name) option = candidate;
        if (option != nullptr) {
            if (option->given) return usage(name + " given twice");
            if (equals != std::string::npos)
                option->value = arg.substr(equals + 1);
            else if (i + 1 < argc)
                option->value = argv[++i];
            else
                return usage(name + " needs " + option->needs);
            option->given = true;
        } else if (arg == "--unicode") {
            wantUnicode = true;
        } else if (arg == "--black") {
            fromBlack = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << '\n' << kOptions;
            if (outputFailed()) return failed("write to standard output", errno);
            return 0;
        } else {
            return usage("unknown argument " + chess_text::quote(arg));
        }
    }
    if (fen.given + pgn.given + chess960.has_value() > 1)
        return usage("--fen, --pgn and --960 each give the start: one of them at most");
    EngineOptions engineOptions;
    if (engine) {
        const std::string problem = readEngineOptions(*engine, engineSide, depth, movetime, level,
                                                      fromBlack, &engineOptions);
        if (!problem.empty()) return usage(problem);
    } else {
        for (const ValueOption* option : {&engineSide, &depth, &movetime, &level})
            if (option->given) return usage(std::string(option->name) + " needs --engine");
    }

    bool unicode = false;
    if (wantUnicode) {
        unicode = localeIsUtf8();
        if (!unicode)
            std::cerr << "chess: the locale's character set is not UTF-8; pieces are drawn as "
                         "letters\n";
    }

    Session session(std::cout, unicode, fromBlack);
    // Colour only for a terminal that shows it, and never when NO_COLOR is set.
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    session.setColour(isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0') &&
                      term != nullptr && std::strcmp(term, "dumb") != 0);
    session.setNames(whiteName.given ? whiteName.value : "White",
                     blackName.given ? blackName.value : "Black");
    if (fen.given) {
        try {
            session.load(fen.value);
        } catch (const std::invalid_argument& refused) {
            return usage(refused.what());
        }
    }
    if (chess960) session.start960(*chess960);
    if (pgn.given) {
        const std::string problem = session.open(pgn.value, 1);
        if (!problem.empty()) return usage(problem);
    }
    if (book.given) {
        try {
            session.setBook(PolyglotBook::open(book.value));
        } catch (const PolyglotBook::Error& refused) {
            return usage(refused.what());
        }
    }

    LineInput input;
    // Without a terminal nothing shows what was typed, so the line is echoed after the prompt.
    const bool echo = !isatty(STDIN_FILENO);
    std::unique_ptr<EnginePlayer> player;
    if (engine) {
        try {
            player = std::make_unique<EnginePlayer>(session, std::cout, engineOptions, !echo);
        } catch (const chess_uci::EngineError& error) {
            std::cerr << "chess: " << error.what() << '\n';
            return 2;
        }
        // The engine's side carries its name in a saved game.
        const auto named = [&](const ValueOption& given, bool engines, const char* person) {
            return given.given ? given.value : engines ? player->name() : person;
        };
        session.setNames(named(whiteName, engineOptions.playsWhite, "White"),
                         named(blackName, engineOptions.playsBlack, "Black"));
    }
    session.drawTurn();
    if (player) player->respond();
    std::string line;
    bool leaving = false;  // Ctrl-C was pressed once: a second one leaves the game
    for (;;) {
        int error = 0;
        const LineInput::Result read = input.read(session.prompt(), &line, &error);
        if (outputFailed()) return failed("write to standard output", errno);
        if (read == LineInput::Result::ERROR) return failed("read standard input", error);
        if (read == LineInput::Result::INTERRUPTED) {
            if (leaving || !session.inProgress()) {
                std::cout << '\n';
                break;
            }
            leaving = true;
            std::cout << "\nThe game is in progress: Ctrl-C again leaves it; a move or command "
                         "goes on.\n";
            continue;
        }
        leaving = false;
        if (read == LineInput::Result::END) {
            std::cout << '\n';
            break;
        }
        if (echo) std::cout << echoed(line) << '\n';
        if (player && player->handle(line)) {
            player->respond();
            continue;
        }
        if (!session.handle(line)) break;
        if (player) player->respond();
    }
    if (outputFailed()) return failed("write to standard output", errno);
    return 0;
}
