// pgn: checks, converts and rewrites files of chess games in PGN.
//
//   pgn [--jobs N] check [--strict] FILE...
//                                  replay every move by the rules; a line per bad game and per
//                                  warning, then a summary of games, plies, errors and seconds;
//                                  with --strict a game with warnings counts as an error
//   pgn [--jobs N] fen FILE        the FEN after every main-line move, a blank line after each
//                                  game that has moves
//   pgn [--jobs N] uci FILE        each game's main line in UCI on one line
//   pgn [--jobs N] export FILE     every game in the export format, its moves in the engine's SAN
//   pgn [--jobs N] filter FILE... [conditions] [-o OUT]
//                                  the games that meet every condition, as read (pgn_filter.h)
//   pgn book BOOK [FEN | MOVES]    the moves a Polyglot book gives for a position (pgn_book.h)
//   pgn book-build FILE... -o BOOK [--min-games N] [--max-ply N]
//                                  a Polyglot book from the games of the files
//   pgn eco FILE...                every game in the export format, named by the opening it
//                                  follows (pgn_eco.h)
//
// FILE "-" is standard input. Games are replayed on N threads (the machine's core count unless
// given) and written in the order of the input, the same whatever N. A bad game is reported as
// "FILE:LINE:COLUMN: game N (White - Black): move "Nd2": why", on standard output for check and
// on standard error for the others, which then leave it out; a game longer than 8 MB is one,
// skipped with what follows it up to a line that starts with "[". With standard error a terminal, a
// run that takes more than a second shows its progress there. Exit status 0 when every game is
// sound, 1 when any is not, 2 for bad arguments, a file that cannot be read, output that cannot
// be written or more threads than the system can start (with a line on standard error).
#include <unistd.h>  // isatty: progress only for a person watching

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/quoting.h"
#include "pgn_book.h"
#include "pgn_eco.h"
#include "pgn_filter.h"
#include "pgn_jobs.h"

namespace {

const char kUsage[] =
    "usage: pgn [--jobs N] check FILE...\n"
    "       pgn [--jobs N] check --strict FILE...   (a game with warnings is an error)\n"
    "       pgn [--jobs N] fen|uci|export FILE\n"
    "       pgn [--jobs N] filter FILE... [conditions] [-o OUT]\n"
    "         conditions, all to be met: --player|--white|--black|--event|--site NAME\n"
    "         (~TEXT: holding TEXT), --result R, --eco A00-B99, --date-from|--date-to\n"
    "         YYYY[.MM[.DD]], --min-elo N (either player), --tag NAME=VALUE|NAME~TEXT,\n"
    "         --position FEN, --material WHITE:BLACK (QR2P3:QR), --plies|-p MIN-MAX,\n"
    "         --mate|-M, --stalemate; --dedupe|-D, --export, --split N, --output-by TAG\n"
    "       pgn book BOOK [FEN | MOVES]\n"
    "       pgn book-build FILE... -o BOOK [--min-games N] [--max-ply N]\n"
    "       pgn eco FILE...\n"
    "FILE may be \"-\" for standard input.\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "pgn: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

bool readJobs(const std::string& text, int* jobs) {
    if (text.empty() || text.size() > 4) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1) return false;
    *jobs = value;
    return true;
}

int run(int argc, char** argv) {
    // The book and opening commands read their own arguments.
    if (argc > 1) {
        const std::string command = argv[1];
        const std::vector<std::string> rest(argv + 2, argv + argc);
        if (command == "book") return runBook(rest, usage);
        if (command == "book-build") return runBookBuild(rest, usage);
        if (command == "eco") return runEco(rest, usage);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    int jobs = cores == 0 ? 1 : static_cast<int>(cores);
    bool strict = false;
    std::vector<std::string> words;
    bool filtering = false;  // the rest but --jobs is the filter's
    std::vector<std::string> filterArgs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
            std::string value;
            if (arg == "--jobs") {
                if (i + 1 == argc) return usage("--jobs needs a number of threads");
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            if (!readJobs(value, &jobs))
                return usage("--jobs takes a number of threads from 1 to 9999, not " +
                             chess_text::quote(value));
            continue;
        }
        if (filtering) {
            filterArgs.push_back(arg);
            continue;
        }
        if (words.empty() && arg == "filter") {
            filtering = true;
            continue;
        }
        if (arg == "--strict") {
            strict = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return usage("unknown option " + chess_text::quote(arg));
        words.push_back(arg);
    }
    if (filtering) return runFilter(filterArgs, jobs, isatty(STDERR_FILENO) == 1);
    if (words.empty()) return usage("no command given");

    const std::string& name = words[0];
    PgnCommand command;
    if (name == "check")
        command = PgnCommand::CHECK;
    else if (name == "fen")
        command = PgnCommand::FEN;
    else if (name == "uci")
        command = PgnCommand::UCI;
    else if (name == "export")
        command = PgnCommand::EXPORT;
    else
        return usage("unknown command " + chess_text::quote(name));
    const std::vector<std::string> files(words.begin() + 1, words.end());
    if (files.empty()) return usage(name + " needs a file (\"-\" for standard input)");
    if (command != PgnCommand::CHECK && files.size() > 1) return usage(name + " takes one file");
    if (command != PgnCommand::CHECK && strict) return usage("--strict is an option of check");

    const auto start = std::chrono::steady_clock::now();
    bool fileError = false;
    PgnTotals totals;
    int outError = 0;
    int errError = 0;
    {
        PgnRun run(command, jobs, stdout, stderr, isatty(STDERR_FILENO) == 1, PgnLimits(), strict);
        for (const std::string& file : files) {
            if (file == "-") {
                fileError |= !run.file(stdin, "-");
                continue;
            }
            std::FILE* in = std::fopen(file.c_str(), "rb");
            if (in == nullptr) {
                std::fprintf(stderr, "pgn: cannot open %s: %s\n", chess_text::quote(file).c_str(),
                             std::strerror(errno));
                fileError = true;
                continue;
            }
            fileError |= !run.file(in, file);
            std::fclose(in);
        }
        run.finish();
        totals = run.totals();
        outError = run.outError();
        errError = run.errError();
    }
    if (command == PgnCommand::CHECK && outError == 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (std::printf("%llu games, %llu plies, %llu errors, %.3f seconds\n",
                        static_cast<unsigned long long>(totals.games),
                        static_cast<unsigned long long>(totals.plies),
                        static_cast<unsigned long long>(totals.errors), seconds) < 0)
            outError = errno;
    }
    if (std::fflush(stdout) != 0 && outError == 0) outError = errno;
    if (outError != 0) {
        std::fprintf(stderr, "pgn: cannot write the output: %s\n", std::strerror(outError));
        return 2;
    }
    if (errError != 0) {
        // Likely lost as well, but the status says it.
        std::fprintf(stderr, "pgn: cannot write to standard error: %s\n", std::strerror(errError));
        return 2;
    }
    if (fileError) return 2;
    return totals.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("pgn: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pgn: %s\n", failure.what());
    }
    return 2;
}
