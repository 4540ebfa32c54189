// pgn: checks, converts and rewrites files of chess games in PGN.
//
//   pgn [--jobs N] check [--strict] FILE...
//                                  replay every move by the rules; a line per bad game and per
//                                  warning, then a summary of games, plies, errors and seconds;
//                                  with --strict a game with warnings counts as an error
//   pgn [--jobs N] fen FILE        each game's start position and the FEN after every main-line
//                                  move, a blank line after each game
//   pgn [--jobs N] uci FILE        each game's main line in UCI on one line
//   pgn [--jobs N] export FILE     every game in the export format, its moves in the engine's SAN
//   pgn [--jobs N] filter FILE... [conditions] [-o OUT]
//                                  the games that meet every condition, as read (pgn_filter.h)
//   pgn book BOOK [FEN | MOVES]    the moves a Polyglot book gives for a position (pgn_book.h)
//   pgn book-build FILE... -o BOOK [--min-games N] [--max-ply N]
//                                  a Polyglot book from the games of the files
//   pgn eco FILE...                every game in the export format, named by the opening it
//                                  follows (pgn_eco.h)
//   pgn [--jobs N] analyse FILE... [--engine PROGRAM] --depth N | --movetime MS
//                                  every game in the export format with the engine's score after
//                                  each move as a [%eval] comment; one engine per job (stockfish
//                                  unless --engine names another); status 2 when the engine fails
//
//   -o FILE, --output FILE         writes the output to FILE instead of standard output, whole
//                                  or not at all, compressed when its name ends in .gz, .zst or
//                                  .bz2
//   --label                        (fen, uci) starts each line with its game's number and a tab
//   --label-tags TAG,...           (fen, uci) the same, then the value of each tag and a tab;
//                                  fen then writes no blank lines
//
// A file compressed with gzip, zstd or bzip2 is read as its games, whatever its name.
// FILE "-" is standard input. Games are replayed on N threads (the machine's core count unless
// given) and written in the order of the input, the same whatever N. A bad game is reported as
// "FILE:LINE:COLUMN: game N (White - Black): move "Nd2": why", on standard output for check and
// on standard error for the others, which then leave it out; a game longer than 8 MB is one,
// skipped with what follows it up to a line that starts with "[". With standard error a terminal, a
// run that takes more than a second shows its progress there. Exit status 0 when every game is
// sound, 1 when any is not, 2 for bad arguments, a file that cannot be read, output that cannot
// be written or more threads than the system can start (with a line on standard error).
#include <unistd.h>  // isatty: progress only for a person watching

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/quoting.h"
#include "pgn_analyse.h"
#include "pgn_book.h"
#include "pgn_eco.h"
#include "pgn_filter.h"
#include "pgn_input.h"
#include "pgn_jobs.h"
#include "pgn_output.h"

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
    "       pgn [--jobs N] fen|uci --label|--label-tags White,Black,... FILE\n"
    "       pgn book BOOK [FEN | MOVES]\n"
    "       pgn book-build FILE... -o BOOK [--min-games N] [--max-ply N]\n"
    "       pgn eco FILE...\n"
    "       pgn [--jobs N] analyse FILE... [--engine PROGRAM] --depth N | --movetime MS\n"
    "Options: -o FILE (--output FILE) writes to FILE, replaced once all is written and\n"
    "compressed when it ends in .gz, .zst or .bz2; --label starts each line of fen and uci\n"
    "with the game's number and a tab, --label-tags TAGS with the number and those tags.\n"
    "FILE may be \"-\" for standard input; gzip, zstd and bzip2 files are read as games.\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "pgn: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// An option's value, given as "--name VALUE" or "--name=VALUE": false when `arg` is not the
// option; an empty `value` when it is missing.
bool optionValue(const std::string& arg, const char* name, int argc, char** argv, int* i,
                 std::string* value) {
    const std::string option = name;
    if (arg == option) {
        *value = *i + 1 < argc ? argv[++*i] : "";
        return true;
    }
    if (arg.rfind(option + "=", 0) != 0) return false;
    *value = arg.substr(option.size() + 1);
    return true;
}

// A comma-separated list of tag names: letters, digits and "_", as PGN writes them.
bool readTags(const std::string& text, std::vector<std::string>* tags) {
    const auto named = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string tag = text.substr(from, comma - from);
        if (tag.empty() || !std::all_of(tag.begin(), tag.end(), named)) return false;
        tags->push_back(tag);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

bool readJobs(const std::string& text, int* jobs) {
    int value = 0;
    if (!readWholeNumber(text, 9999, &value) || value < 1) return false;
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
    std::string engine;
    std::string depth;
    std::string movetime;
    bool labelled = false;
    PgnLabels labels;
    std::string outputPath;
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
        // The options of analyse.
        bool analyseOption = false;
        for (std::string* option : {&engine, &depth, &movetime}) {
            const std::string name = option == &engine  ? "--engine"
                                     : option == &depth ? "--depth"
                                                        : "--movetime";
            if (arg != name && arg.rfind(name + "=", 0) != 0) continue;
            if (arg == name) {
                if (i + 1 == argc) return usage(name + " needs a value");
                *option = argv[++i];
            } else {
                *option = arg.substr(name.size() + 1);
            }
            analyseOption = true;
        }
        if (analyseOption) continue;
        if (arg == "--strict") {
            strict = true;
            continue;
        }
        std::string value;
        if (optionValue(arg, "-o", argc, argv, &i, &value) ||
            optionValue(arg, "--output", argc, argv, &i, &value)) {
            if (value.empty()) return usage(arg + " needs a file name");
            outputPath = value;
            continue;
        }
        if (arg == "--label") {
            labelled = true;
            continue;
        }
        if (optionValue(arg, "--label-tags", argc, argv, &i, &value)) {
            labels.tags.clear();
            if (!readTags(value, &labels.tags))
                return usage("--label-tags takes tag names separated by commas, not " +
                             chess_text::quote(value));
            labelled = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return usage("unknown option " + chess_text::quote(arg));
        words.push_back(arg);
    }
    if (filtering) {
        if (strict || labelled || !engine.empty() || !depth.empty() || !movetime.empty())
            return usage("filter takes its own options, after \"filter\"");
        if (!outputPath.empty()) filterArgs.insert(filterArgs.begin(), {"-o", outputPath});
        return runFilter(filterArgs, jobs, isatty(STDERR_FILENO) == 1);
    }
    if (words.empty()) return usage("no command given");

    const std::string& name = words[0];
    const bool analysing = name == "analyse";
    if (!analysing && !(engine.empty() && depth.empty() && movetime.empty()))
        return usage("--engine, --depth and --movetime are options of analyse");
    if (analysing) {
        const std::vector<std::string> files(words.begin() + 1, words.end());
        if (files.empty()) return usage("analyse needs a file (\"-\" for standard input)");
        if (strict) return usage("--strict is an option of check");
        if (labelled || !outputPath.empty())
            return usage("--label, --label-tags and -o are not options of analyse");
        if (depth.empty() == movetime.empty())
            return usage("analyse takes one of --depth N and --movetime MS");
        AnalyseSettings settings;
        int limit = 0;
        if (!readJobs(depth.empty() ? movetime : depth, &limit))
            return usage((depth.empty() ? "--movetime takes milliseconds from 1 to 9999, not "
                                        : "--depth takes a depth from 1 to 9999, not ") +
                         chess_text::quote(depth.empty() ? movetime : depth));
        (depth.empty() ? settings.movetime : settings.depth) = limit;
        // A name is looked for in the games folders too, where Debian puts its engines.
        settings.engine = chess_uci::findProgram({engine.empty() ? "stockfish" : engine});
        if (settings.engine.empty() && !engine.empty()) settings.engine = engine;
        if (settings.engine.empty())
            return usage(
                "no engine: stockfish is not on the PATH nor in /usr/games "
                "(Debian: apt install stockfish); --engine names another");
        settings.jobs = jobs;
        settings.progress = isatty(STDERR_FILENO) == 1;
        return analysePgn(files, settings, stdout, stderr);
    }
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
    if (labelled && command != PgnCommand::FEN && command != PgnCommand::UCI)
        return usage("--label and --label-tags are options of fen and uci");

    std::unique_ptr<PgnOutput> output;
    if (!outputPath.empty()) {
        std::string why;
        output = PgnOutput::open(outputPath, &why);
        if (output == nullptr) {
            std::fprintf(stderr, "pgn: cannot write %s: %s\n",
                         ("\"" + chess_text::escape(outputPath) + "\"").c_str(), why.c_str());
            return 2;
        }
    }
    std::FILE* const out = output != nullptr ? output->stream() : stdout;

    const auto start = std::chrono::steady_clock::now();
    bool fileError = false;
    PgnTotals totals;
    int outError = 0;
    int errError = 0;
    {
        PgnRun run(command, jobs, out, stderr, isatty(STDERR_FILENO) == 1, PgnLimits(), strict);
        if (labelled) run.label(labels);
        fileError = !readPgnFiles(run, files);
        run.finish();
        fileError = fileError || run.readFailed();
        totals = run.totals();
        outError = run.outError();
        errError = run.errError();
    }
    if (command == PgnCommand::CHECK && outError == 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (std::fprintf(out, "%llu games, %llu plies, %llu errors, %.3f seconds\n",
                         static_cast<unsigned long long>(totals.games),
                         static_cast<unsigned long long>(totals.plies),
                         static_cast<unsigned long long>(totals.errors), seconds) < 0)
            outError = errno;
    }
    if (std::fflush(out) != 0 && outError == 0) outError = errno;
    if (outError != 0) {
        std::fprintf(stderr, "pgn: cannot write the output: %s\n", std::strerror(outError));
        return 2;
    }
    // A file given for the output takes the place of the old one only once it is complete.
    std::string why;
    if (output != nullptr && (fileError || errError != 0)) {
        std::fprintf(stderr, "pgn: %s is left as it was, as the run failed\n",
                     ("\"" + chess_text::escape(outputPath) + "\"").c_str());
    } else if (output != nullptr && !output->commit(&why)) {
        std::fprintf(stderr, "pgn: cannot write %s: %s\n",
                     ("\"" + chess_text::escape(outputPath) + "\"").c_str(), why.c_str());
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
    // Filters write kept games one by one: to a file or a pipe a block at a time, not a page.
    static char outRoom[128 * 1024];
    if (isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, outRoom, _IOFBF, sizeof outRoom);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("pgn: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pgn: %s\n", failure.what());
    }
    return 2;
}
