// The pgn program's chunks: whatever the chunk size and the number of threads, a run writes what
// one reader over the whole input gives, on files cut at every kind of place.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>  // mkstemp, unlink

#include "programs/pgn_input.h"
#include "programs/pgn_jobs.h"
#include "tests/pgn_program/capture.h"

namespace {

struct Outcome {
    std::string out;
    std::string err;
    std::uint64_t games = 0;
    std::uint64_t plies = 0;
    std::uint64_t errors = 0;
    int passedBy = 0;  // by a job, without reading

    bool operator==(const Outcome& other) const {
        return out == other.out && err == other.err && games == other.games &&
               plies == other.plies && errors == other.errors;
    }
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
    return stream << outcome.games << " games, " << outcome.plies << " plies, " << outcome.errors
                  << " errors\n--- out\n"
                  << outcome.out << "--- err\n"
                  << outcome.err;
}

// The games the tests' job gives nothing for: those of an odd number of moves, or those whose
// Event tag is an odd number.
enum class Rule { ODD_MOVES, ODD_EVENT };

bool oddEvent(const PgnGame& game) {
    const std::string event = game.tagValue("Event");
    return !event.empty() && event.find_first_not_of("0123456789") == std::string::npos &&
           (event.back() - '0') % 2 == 1;
}

// The JOB command as the tests run it: each game's text in brackets, to show where it was cut,
// but for the games of its rule, which it passes by where it can (with `passes`).
class TextJob : public PgnGameJob {
  public:
    TextJob(std::FILE* to, Rule which, bool passing) : out(to), rule(which), passes(passing) {}
    std::optional<PgnError> game(const PgnGame& game, std::string_view text, std::uint64_t* plies,
                                 std::string* data) const override {
        if (rule == Rule::ODD_EVENT ? oddEvent(game) : game.moves.size() % 2 == 1)
            return std::nullopt;
        ++*plies;
        *data += '<';
        *data += text;
        *data += ">\n";
        return std::nullopt;
    }
    bool passesBy() const override { return passes; }
    bool passesByMoves() const override { return rule == Rule::ODD_MOVES; }
    bool passBy(const PgnGame& tags, const std::vector<std::string_view>& moves) const override {
        const bool pass = rule == Rule::ODD_EVENT ? oddEvent(tags) : moves.size() % 2 == 1;
        passed += pass ? 1 : 0;
        return pass;
    }
    int write(std::string_view bytes) override {
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() ? 0 : EIO;
    }
    mutable std::atomic<int> passed{0};

  private:
    std::FILE* out;
    Rule rule;
    bool passes;
};

// Where a run reads its text from: a stream, the text where it lies, or a regular file that the
// run's threads may read at offsets.
enum class Source { STREAM, MEMORY, FILE };

// A regular file as the program opens one: its bytes may be read at any offset.
class FileInput : public PgnInput {
  public:
    explicit FileInput(std::FILE* in) : file(in) {}
    std::size_t read(char* to, std::size_t size) override { return std::fread(to, 1, size, file); }
    const std::string& failure() const override { return none; }
    int fileAt(std::uint64_t* offset) const override {
        *offset = 0;
        return ::fileno(file);
    }

  private:
    std::FILE* file;
    std::string none;
};

// Runs `command` over `pgn`, read from `source`.
Outcome run(PgnCommand command, const std::string& pgn, int jobs, const PgnLimits& limits,
            Source source = Source::STREAM, bool strict = false, Rule rule = Rule::ODD_MOVES,
            bool passing = true) {
    Capture out;
    Capture err;
    Outcome outcome;
    {
        TextJob job(out.file(), rule, passing);
        std::unique_ptr<PgnRun> run =
            command == PgnCommand::JOB
                ? std::make_unique<PgnRun>(&job, jobs, err.file(), false, limits)
                : std::make_unique<PgnRun>(command, jobs, out.file(), err.file(), false, limits,
                                           strict);
        if (source == Source::MEMORY) {
            run->text(pgn, "game.pgn");
        } else if (source == Source::FILE) {
            char path[] = "/tmp/pgn_chunks_test.XXXXXX";
            const int descriptor = mkstemp(path);
            std::FILE* in = descriptor >= 0 ? fdopen(descriptor, "w+b") : nullptr;
            if (in == nullptr) throw std::runtime_error("cannot make a scratch file");
            unlink(path);
            EXPECT_EQ(std::fwrite(pgn.data(), 1, pgn.size(), in), pgn.size());
            std::rewind(in);
            FileInput input(in);
            EXPECT_TRUE(run->file(input, "game.pgn"));
            std::fclose(in);
        } else {
            std::FILE* in = fmemopen(const_cast<char*>(pgn.data()), pgn.size(), "rb");
            EXPECT_TRUE(run->file(in, "game.pgn"));
            std::fclose(in);
        }
        run->finish();
        outcome.games = run->totals().games;
        outcome.plies = run->totals().plies;
        outcome.errors = run->totals().errors;
        run.reset();
        outcome.passedBy = job.passed;
    }
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

PgnLimits wholeFile(std::size_t gameBytes = PgnLimits().gameBytes) {
    PgnLimits limits;
    limits.chunkBytes = std::size_t(1) << 30;
    limits.gameBytes = gameBytes;
    return limits;
}

std::string fixture(const char* name) {
    std::ifstream file(std::string(CHESS_PGN_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
    std::string changed;
    for (const char c : text)
        if (c == '\n')
            changed += lineEnd;
        else
            changed += c;
    return changed;
}

const PgnCommand kCommands[] = {PgnCommand::CHECK, PgnCommand::FEN, PgnCommand::UCI,
                                PgnCommand::EXPORT, PgnCommand::JOB};

// Every chunk size from 1 byte to past the whole text, on one thread and on three (on three
// for every fifth size only, to keep the test short), with each command (a job whose games
// are passed by where they can be too).
void expectTheSameAtEveryCut(const std::string& pgn, const PgnLimits& whole) {
    for (const PgnCommand command : kCommands) {
        const Outcome expected = run(command, pgn, 1, whole);
        for (std::size_t chunk = 1; chunk <= pgn.size() + 1; ++chunk) {
            // A job's games are cut as the reader's are: every third size will do for it.
            if (command == PgnCommand::JOB && chunk % 3 != 0) continue;
            PgnLimits limits = whole;
            limits.chunkBytes = chunk;
            for (const int jobs : {1, 3}) {
                if (jobs == 3 && chunk % 5 != 0) continue;
                ASSERT_EQ(run(command, pgn, jobs, limits), expected)
                    << "command " << static_cast<int>(command) << ", chunks of " << chunk
                    << " bytes, " << jobs << " threads";
            }
            // The threads read a regular file's chunks where they lie.
            if (chunk % 5 == 1) {
                ASSERT_EQ(run(command, pgn, 3, limits, Source::FILE), expected)
                    << "command " << static_cast<int>(command) << ", chunks of " << chunk
                    << " bytes, from a file";
            }
        }
    }
}

// The fixture holds "%" lines (in a tag section too), tags split by blank lines, comments over
// lines (one holding a line that starts with "["), ";" comments, games without tags, several
// games on one line, a result inside a variation, a comment never closed.
TEST(PgnChunks, EveryCutGivesWhatOneReaderGives) {
    const std::string pgn = fixture("chunks.pgn");
    const Outcome whole = run(PgnCommand::CHECK, pgn, 1, wholeFile());
    ASSERT_EQ(whole.games, 15u);
    ASSERT_EQ(whole.errors, 4u);
    EXPECT_EQ(whole.err, "");

    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(std::string("line ends ") + (lineEnd[1]         ? "CR LF"
                                                  : *lineEnd == '\r' ? "CR"
                                                                     : "LF"));
        expectTheSameAtEveryCut(withLineEnds(pgn, lineEnd), wholeFile());
    }
}

// A byte-order mark before a "%" line: the line is skipped however the file is cut.
TEST(PgnChunks, AByteOrderMarkIsReadOnlyAtTheStart) {
    const std::string pgn = "\xEF\xBB\xBF%1. Ke2 *\n1. e4 e5 *\n\xEF\xBB\xBF 1. d4 *\n";
    const Outcome whole = run(PgnCommand::UCI, pgn, 1, wholeFile());
    EXPECT_EQ(whole.out, "e2e4 e7e5\n");
    EXPECT_EQ(whole.err, "game.pgn:3:1: game 2 (? - ?): unexpected '\\xef'\n");
    expectTheSameAtEveryCut(pgn, wholeFile());
}

// A check reports each warning on its own line; a strict one counts each game with warnings,
// and no game twice, as a bad game. Warnings cost no data: export writes every game.
TEST(PgnChunks, WarningsAreReportedAndAStrictCheckCountsThem) {
    const std::string pgn =
        "[White \"\"Socrates Expert\"\"]\n[Result \"1-0\"]\n\n1. f3 e5 2. g4 Qh4# 1-0\n\n"
        "1. e4 e5 2. Ke3 *\n\n1. d4 d5\n";
    const Outcome lenient = run(PgnCommand::CHECK, pgn, 1, wholeFile());
    EXPECT_EQ(lenient.out,
              "game.pgn:1:1: game 1 (\\\"Socrates Expert\\\" - ?): warning: the value of tag pair "
              "\"White\" holds unescaped quotes; read up to its \"]\"\n"
              "game.pgn:2:1: game 1 (\\\"Socrates Expert\\\" - ?): warning: the Result tag \"1-0\" "
              "contradicts the end: black mates (0-1)\n"
              "game.pgn:4:21: game 1 (\\\"Socrates Expert\\\" - ?): warning: the result \"1-0\" "
              "contradicts the end: black mates (0-1)\n"
              "game.pgn:6:13: game 2 (? - ?): move \"Ke3\": no white king can move to e3\n"
              "game.pgn:8:1: game 3 (? - ?): warning: the game has no result; read as \"*\"\n");
    EXPECT_EQ(lenient.errors, 1u);
    const Outcome strict = run(PgnCommand::CHECK, pgn, 1, wholeFile(), Source::STREAM, true);
    EXPECT_EQ(strict.out, lenient.out);
    EXPECT_EQ(strict.errors, 3u);
    EXPECT_EQ(run(PgnCommand::EXPORT, pgn, 1, wholeFile()).err,
              "game.pgn:6:13: game 2 (? - ?): move \"Ke3\": no white king can move to e3\n");
    for (const std::size_t chunk : {1, 9, 40})
        for (const int jobs : {1, 3}) {
            PgnLimits limits;
            limits.chunkBytes = chunk;
            EXPECT_EQ(run(PgnCommand::CHECK, pgn, jobs, limits, Source::STREAM, true), strict)
                << "chunks of " << chunk << " bytes, " << jobs << " threads";
        }
}

// A job gets each game's bytes as they stand: from its first token (a tag, a move, or a comment
// before its moves) to its result, or, without a result, up to the next game but for the white
// space before it; CR LF kept.
TEST(PgnChunks, AJobGetsEachGameAsWritten) {
    const std::string pgn =
        "; before\n[Event \"a\"]\n\n1. e4 {1-0} (1. d4 d5) e5 1-0 ; after\n\n"
        "1. d4 d5\n  \n[Event \"odd\"]\n[White \"x\"]\n\n1. e4 e5 2. Nf3 {c} 1-0\n\n"
        "[Event \"b\"]\r\n\r\n1. c4 c5 *\r\n1. Nf3 2. Ke3 *";
    const Outcome whole = run(PgnCommand::JOB, pgn, 1, wholeFile());
    EXPECT_EQ(whole.out,
              "<[Event \"a\"]\n\n1. e4 {1-0} (1. d4 d5) e5 1-0>\n<; after\n\n1. d4 d5>\n"
              "<[Event \"b\"]\r\n\r\n1. c4 c5 *>\n<1. Nf3 2. Ke3 *>\n");
    EXPECT_EQ(whole.games, 5u);
    EXPECT_EQ(whole.plies, 4u);
    EXPECT_EQ(whole.passedBy, 1);
    expectTheSameAtEveryCut(pgn, wholeFile());
}

// Passing plain games by changes no game: games of an odd number of moves, each between two
// places where any game ends, that the reader reads as other games than they seem (a result
// before their end, a comment meeting a tag line, a "%" line, a token read as a result)
// among games it may pass by.
TEST(PgnChunks, PassingGamesByReadsTheSameGames) {
    std::string pgn;
    const char* const movetexts[] = {
        "1. e4 e5 2. Nf3 1-0",                   // passed by
        "1. e4 1-0 e5 d4 *",                     // a result, then a game of two moves
        "1. e4 {a\n[Event \"x\"]} e5 d4 *",      // the comment ends at the tag line
        "1. e4 (1. d4 1-0) e5 d4 *",             // a result inside a variation
        "1. e4\n%1-0\n e5 d4 *",                 // a line the reader skips
        "1. e4 e5 2. 0-0 *",                     // castling with zeros
        "1.e4 e5 2.Nf3!? $1 Nc6 3.Bb5 {x} 1/2",  // passed by, as 1/2-1/2
        "1. e4 ; 1-0\n e5 2. d4 0-1",            // passed by: the comment holds the result
        "1. e4 e5*\n2. d4 d5 *",                 // "*" glued: a game of two, one of two
        "1. e4 e5 2. e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5e4e5 *",
        "1. e4 e5 2. Nf3 1-0 *",  // a result, then a game of none
    };
    int round = 0;
    for (const char* movetext : movetexts)
        pgn += "[Event \"" + std::to_string(++round) + "\"]\n[White \"a \\\"b\\\"\"]\n\n" +
               movetext + "\n\n";
    pgn += "[Event \"last\"]\r\n\r\n1. c4 e5 2. g3 *\r\n";
    for (const Rule rule : {Rule::ODD_MOVES, Rule::ODD_EVENT}) {
        const Outcome reading =
            run(PgnCommand::JOB, pgn, 1, wholeFile(), Source::STREAM, false, rule, false);
        for (const std::size_t chunk : {std::size_t(1) << 30, std::size_t(100), std::size_t(7)}) {
            PgnLimits limits;
            limits.chunkBytes = chunk;
            const Outcome passing =
                run(PgnCommand::JOB, pgn, 3, limits, Source::STREAM, false, rule);
            EXPECT_EQ(passing.out, reading.out) << "chunks of " << chunk;
            EXPECT_EQ(passing.games, reading.games) << "chunks of " << chunk;
            const Outcome fromFile =
                run(PgnCommand::JOB, pgn, 3, limits, Source::FILE, false, rule);
            EXPECT_EQ(fromFile.out, reading.out) << "chunks of " << chunk << ", from a file";
            if (chunk > pgn.size()) {
                // Whole, the first and the last part are passed by too.
                EXPECT_EQ(passing.passedBy, rule == Rule::ODD_MOVES ? 5 : 2);
            }
        }
    }
}

// Chunks read where the text lies, in memory or in a file, give what chunks read from a stream
// give.
TEST(PgnChunks, TextInMemoryOrInAFileIsCutAsAStreamIs) {
    const std::string pgn = withLineEnds(fixture("chunks.pgn"), "\r");
    for (const std::size_t chunk : {1, 7, 50, 300}) {
        PgnLimits limits;
        limits.chunkBytes = chunk;
        const Outcome stream = run(PgnCommand::EXPORT, pgn, 3, limits);
        EXPECT_EQ(run(PgnCommand::EXPORT, pgn, 3, limits, Source::MEMORY), stream)
            << "chunks of " << chunk << " bytes";
        EXPECT_EQ(run(PgnCommand::EXPORT, pgn, 3, limits, Source::FILE), stream)
            << "chunks of " << chunk << " bytes, from a file";
    }
}

// A file whose bytes cannot be read where they lie is reported, and the run says so.
TEST(PgnChunks, AFileThatCannotBeReadAtOffsetsIsReported) {
    char path[] = "/tmp/pgn_chunks_test.XXXXXX";
    const int made = mkstemp(path);
    ASSERT_GE(made, 0);
    ASSERT_EQ(write(made, "1. e4 *\n", 8), 8);
    close(made);
    // Open for writing only: every read of it fails.
    std::FILE* in = std::fopen(path, "ab");
    unlink(path);
    ASSERT_NE(in, nullptr);
    FileInput input(in);
    Capture out;
    Capture err;
    {
        PgnRun run(PgnCommand::CHECK, 3, out.file(), err.file(), false);
        EXPECT_FALSE(run.file(input, "game.pgn"));
        run.finish();
        EXPECT_EQ(run.totals().games, 0u);
    }
    std::fclose(in);
    EXPECT_EQ(err.text(), "pgn: cannot read game.pgn: Bad file descriptor\n");
}

// A game longer than the limit is reported at its start and skipped, with what follows up to a
// line that starts with "[" the limit past its start; the same wherever the cuts fall.
TEST(PgnChunks, AGameLongerThanTheLimitIsSkippedTheSameAtEveryCut) {
    const std::string pgn =
        "[Event \"short\"]\n\n1. e4 e5 *\n\n"
        "[Event \"long\"]\n[White \"Ann\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O "
        "6. Nf3 h6 7. Bh4 b6 8. cxd5 Nxd5 9. Bxe7 Qxe7 10. Nxd5 exd5 *\n"
        "1. e4 c5 *\n\n"
        "[Event \"after\"]\n\n1. c4 *\n"
        "1. e4 { a comment that goes on, and on, and on, and on, and on, and on, and on, and on,\n"
        "and on, and on, and on, and on\n"
        "[Event \"in the comment\"] and on } e5 *\n\n"
        "[Event \"last\"]\n\n1. f4 *\n";
    const std::size_t limit = 130;
    const Outcome whole = run(PgnCommand::UCI, pgn, 1, wholeFile(limit));
    EXPECT_EQ(whole.out, "e2e4 e7e5\nc2c4\nf2f4\n");
    EXPECT_EQ(whole.err,
              "game.pgn:5:1: game 2 (Ann - ?): the game is longer than 130 bytes; skipped up to a "
              "line that starts with \"[\"\n"
              "game.pgn:14:1: game 4 (? - ?): the game is longer than 130 bytes; skipped up to a "
              "line that starts with \"[\"\n");
    EXPECT_EQ(whole.games, 5u);
    expectTheSameAtEveryCut(pgn, wholeFile(limit));
}

}  // namespace
