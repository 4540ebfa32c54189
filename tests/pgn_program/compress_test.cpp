// Compressed input and output of the pgn program, and its labelled lines: every way a compressed
// stream can stop short is an error, never a quiet end of the games; what it writes reads back;
// the lines of fen and uci carry the numbers of their games wherever the chunks are cut.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <chess_rules/pgn.h>

#include "programs/pgn_input.h"
#include "programs/pgn_jobs.h"
#include "programs/pgn_output.h"
#include "tests/pgn_program/capture.h"

namespace {

std::string fixture(const std::string& name) {
    std::ifstream file(std::string(CHESS_PGN_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Read {
    std::string bytes;
    std::string failure;
};

// All of `in` through openPgnInput on `threads` threads, read in pieces of `piece` bytes.
Read readFrom(std::FILE* in, int threads, std::size_t piece) {
    Read read;
    const std::unique_ptr<PgnInput> input = openPgnInput(in, threads);
    std::vector<char> buffer(piece);
    for (std::size_t got; (got = input->read(buffer.data(), piece)) > 0;)
        read.bytes.append(buffer.data(), got);
    read.failure = input->failure();
    return read;
}

// All of `data`, from memory.
Read readAll(const std::string& data, std::size_t piece = 4096) {
    std::FILE* in = fmemopen(const_cast<char*>(data.data()), data.size(), "rb");
    const Read read = readFrom(in, 1, piece);
    std::fclose(in);
    return read;
}

struct Format {
    PgnCompression compression;
    const char* extension;
    // The first bytes: those that tell the format (changed, the data reads as text) and those
    // that only describe the compressor (gzip's time, flags and system).
    std::size_t unchecked;
};

const Format kFormats[] = {
    {PgnCompression::GZIP, "gz", 10},
    {PgnCompression::ZSTD, "zst", 4},
    {PgnCompression::BZIP2, "bz2", 10},
};

class Compressed : public testing::TestWithParam<Format> {
  protected:
    void SetUp() override {
        if (!compressionBuiltIn(GetParam().compression))
            GTEST_SKIP() << compressionName(GetParam().compression) << " is not built in";
    }
};

// Made by the format's own command-line tool, from one file and from two halves one after
// another (gzip members, zstd frames, bzip2 streams).
TEST_P(Compressed, ReadsWhatTheToolWrote) {
    const std::string extension = GetParam().extension;
    for (const char* name : {"labels.pgn", "games.pgn"}) {
        const Read read = readAll(fixture(name + ("." + extension)));
        EXPECT_EQ(read.failure, "") << name;
        EXPECT_TRUE(read.bytes == fixture(name)) << name;
    }
    // Pieces of one byte: a decoder that stops with output still inside it loses the end.
    const Read bytewise = readAll(fixture("labels.pgn." + extension), 1);
    EXPECT_EQ(bytewise.failure, "");
    EXPECT_EQ(bytewise.bytes, fixture("labels.pgn"));
}

TEST_P(Compressed, EveryShortenedStreamIsAnError) {
    const std::string whole = fixture("labels.pgn." + std::string(GetParam().extension));
    // Shorter than the magic bytes, the data is not recognised and reads as text.
    for (std::size_t size = 10; size < whole.size(); ++size)
        EXPECT_NE(readAll(whole.substr(0, size)).failure, "") << "the first " << size << " bytes";
}

TEST_P(Compressed, EveryChangedByteIsAnErrorOrChangesNothing) {
    const std::string whole = fixture("labels.pgn." + std::string(GetParam().extension));
    const std::string text = fixture("labels.pgn");
    for (std::size_t at = GetParam().unchecked; at < whole.size(); ++at) {
        std::string changed = whole;
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        const Read read = readAll(changed);
        if (read.failure.empty()) {
            EXPECT_EQ(read.bytes, text) << "byte " << at << " changed";
        }
    }
}

// A scratch folder, removed with what it holds.
class Folder {
  public:
    Folder() {
        char name[] = "/tmp/pgn_compress_test.XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() {
        for (const std::string& name : names())
            unlink((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string path;

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR* folder = opendir(path.c_str());
        while (const dirent* entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                found.emplace_back(entry->d_name);
        closedir(folder);
        return found;
    }
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_P(Compressed, WrittenOutputReadsBackAndReplacesTheFileWhole) {
    Folder folder;
    const std::string target = folder.path + "/out.pgn." + GetParam().extension;
    writeFile(target, "old\n");
    const std::string text = fixture("games.pgn");
    std::string why;
    {
        // Not committed: the old file stays, and nothing is left beside it.
        const auto output = PgnOutput::open(target, &why);
        ASSERT_NE(output, nullptr) << why;
        std::fwrite(text.data(), 1, text.size(), output->stream());
    }
    EXPECT_EQ(readFile(target), "old\n");
    EXPECT_EQ(folder.names(),
              std::vector<std::string>{"out.pgn." + std::string(GetParam().extension)});
    const auto output = PgnOutput::open(target, &why);
    ASSERT_NE(output, nullptr) << why;
    // In pieces of every size, some longer than the compressor's blocks.
    for (std::size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece * 3 + 1)
        std::fwrite(text.data() + at, 1, std::min(piece, text.size() - at), output->stream());
    ASSERT_TRUE(output->commit(&why)) << why;
    const Read read = readAll(readFile(target));
    EXPECT_EQ(read.failure, "");
    EXPECT_TRUE(read.bytes == text);
    EXPECT_EQ(folder.names().size(), 1u);
}

// Readers of a stream (the book and opening commands) take a compressed file the same way; a
// truncated one fails the stream, as a file that cannot be read does.
TEST_P(Compressed, ReadsAsAStream) {
    const std::string extension = GetParam().extension;
    for (const char* name : {"games.pgn", "truncated.pgn"}) {
        const std::string data = fixture(name + ("." + extension));
        std::FILE* in = fmemopen(const_cast<char*>(data.data()), data.size(), "rb");
        {
            PgnInputStream stream(openPgnInput(in));
            PgnReader reader(stream);
            int games = 0;
            for (PgnGame game; reader.next(game);)
                ++games;
            if (std::string(name) == "games.pgn") {
                EXPECT_EQ(games, 123);
                EXPECT_FALSE(stream.bad());
            } else {
                EXPECT_TRUE(stream.bad());
                EXPECT_NE(stream.failure().find("truncated"), std::string::npos);
            }
        }
        std::fclose(in);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Compressed, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& format) {
                             return std::string(format.param.extension);
                         });

TEST(PlainOutput, NamesOfOtherKindsAreWrittenAsTheyAre) {
    EXPECT_EQ(compressionOfName("games.PGN.ZST"), PgnCompression::ZSTD);
    EXPECT_EQ(compressionOfName("games.gz.pgn"), PgnCompression::NONE);
    EXPECT_EQ(compressionOfName("bz2"), PgnCompression::NONE);
    // A file named like plain text is not mistaken for compressed data, nor data that starts
    // like a compressed stream and is not one.
    for (const std::string& text :
         {std::string("BZh91AY"), std::string("\x1f\x8b", 2), std::string()})
        EXPECT_EQ(readAll(text).bytes, text);
}

// A file: a regular one, which bzip2 may be decompressed from on threads.
Read readPath(const std::string& path, int threads, std::size_t piece = 64 * 1024) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return Read{"", "cannot open " + path};
    const Read read = readFrom(in, threads, piece);
    std::fclose(in);
    return read;
}

class Bzip2OnThreads : public testing::Test {
  protected:
    void SetUp() override {
        if (!compressionBuiltIn(PgnCompression::BZIP2)) GTEST_SKIP() << "bzip2 is not built in";
    }
};

// As bzip2 writes it (one stream of blocks), as pbzip2 does (a stream per block), streams of
// both and an empty one one after another, read on threads: the games, in pieces of any size.
TEST_F(Bzip2OnThreads, ReadsWhatTheToolsWrote) {
    Folder folder;
    const std::string text = fixture("games.pgn");
    const std::string blocks = fixture("games.blocks.pgn.bz2");
    const std::string streams = fixture("games.streams.pgn.bz2");
    // bzip2 of nothing: a header and an end.
    const std::string empty("BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0", 14);
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } files[] = {
        {"blocks", blocks, text},
        {"streams", streams, text},
        {"all", empty + blocks + empty + streams + empty, text + text},
        {"empty", empty, ""},
    };
    for (const auto& file : files) {
        const std::string path = folder.path + "/" + file.name + ".bz2";
        writeFile(path, file.bytes);
        for (const std::size_t piece : {std::size_t{1} << 16, std::size_t{977}}) {
            const Read read = readPath(path, 3, piece);
            EXPECT_EQ(read.failure, "") << file.name;
            EXPECT_TRUE(read.bytes == file.text) << file.name << " in pieces of " << piece;
        }
    }
}

// Damaged, the file reads on threads exactly as on one: the same bytes, then the same error.
// Cut anywhere, a byte changed (past the first ten, which tell the format), the magic of a
// block or of a stream's end written where there is none (inside a block, so that cutting
// there gives a block that does not read), bytes after the last stream.
TEST_F(Bzip2OnThreads, ADamagedFileReadsAsOnOneThread) {
    Folder folder;
    std::vector<std::string> damaged;
    for (const char* name : {"games.blocks.pgn.bz2", "games.streams.pgn.bz2"}) {
        const std::string whole = fixture(name);
        // Shorter than the magic bytes, the data is not recognised and reads as text.
        for (std::size_t size = 10; size < whole.size(); size += whole.size() / 7)
            damaged.push_back(whole.substr(0, size));
        damaged.push_back(whole.substr(0, whole.size() - 1));
        for (const std::size_t at :
             {std::size_t{10}, std::size_t{14}, whole.size() / 3, whole.size() - 3}) {
            std::string changed = whole;
            changed[at] = static_cast<char>(changed[at] ^ 0x08);
            damaged.push_back(changed);
        }
        for (const char* magic : {"\x31\x41\x59\x26\x53\x59", "\x17\x72\x45\x38\x50\x90"}) {
            std::string changed = whole;
            changed.replace(whole.size() / 2, 6, magic, 6);
            damaged.push_back(changed);
        }
        damaged.push_back(whole + "BZh9");
        damaged.push_back(whole + "\n");
    }
    const std::string path = folder.path + "/damaged.bz2";
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        writeFile(path, damaged[i]);
        const Read one = readPath(path, 1);
        const Read many = readPath(path, 3);
        EXPECT_NE(one.failure, "") << "file " << i;
        EXPECT_EQ(many.failure, one.failure) << "file " << i;
        EXPECT_TRUE(many.bytes == one.bytes)
            << "file " << i << ": " << many.bytes.size() << " bytes, not " << one.bytes.size();
    }
}

// `labels` null: lines without labels. With `plies`, the plies the run counts.
std::string labelled(PgnCommand command, const std::string& pgn, const PgnLabels* labels, int jobs,
                     std::size_t chunk, std::uint64_t* plies = nullptr) {
    Capture out;
    {
        PgnLimits limits;
        limits.chunkBytes = chunk;
        PgnRun run(command, jobs, out.file(), nullptr, false, limits);
        if (labels != nullptr) run.label(*labels);
        run.text(pgn, "labels.pgn");
        run.finish();
        if (plies != nullptr) *plies = run.totals().plies;
    }
    return out.text();
}
std::string labelled(PgnCommand command, const std::string& pgn, const PgnLabels& labels, int jobs,
                     std::size_t chunk) {
    return labelled(command, pgn, &labels, jobs, chunk);
}

// Cut at every size, with the carried, skipped and bad games that brings, each line keeps its
// game's number: the same lines as the whole file read at once gives, which the program's own
// test compares with what is expected.
TEST(LabelledLines, KeepTheirGamesNumbersAtEveryCut) {
    const std::string pgn = fixture("labels.pgn") + fixture("labels.pgn");
    const PgnLabels labels{{"White", "Result"}};
    for (const PgnCommand command : {PgnCommand::FEN, PgnCommand::UCI}) {
        const std::string whole = labelled(command, pgn, labels, 1, pgn.size() + 1);
        ASSERT_NE(whole.find("\n10\t\t1/2-1/2\t"), std::string::npos) << whole;
        for (std::size_t chunk = 1; chunk <= pgn.size(); ++chunk)
            for (const int jobs : {1, 3}) {
                if (jobs == 3 && chunk % 7 != 0) continue;
                ASSERT_EQ(labelled(command, pgn, labels, jobs, chunk), whole)
                    << "chunks of " << chunk << " bytes, " << jobs << " threads";
            }
    }
}

// Lines without labels are replayed as the games are read, labelled ones from the games read
// whole: the same lines but for the label (and the blank line after each game's FENs), on
// games with faults of every kind, on one thread and on three, whole and cut; and the same
// plies counted.
TEST(LabelledLines, AreTheLinesWithoutLabels) {
    const std::string pgn = fixture("labels.pgn") + fixture("python-games.pgn") +
                            fixture("chess960.pgn") + fixture("lenient.pgn") +
                            "[FEN \"xyz\"]\n\n1. e4 *\n\n[SetUp \"1\"]\n\n*\n\n1. e4 -- 2. d4 *\n\n"
                            "1. e4 (1. d4 -- 2. c4) e5 2. Ke3 *\n\n1. e4 e5 2. ) 0-1\n\n"
                            "[FEN \"8/2P5/8/8/8/8/5p2/K6k w - - 12 40\"]\n\n1. c8=Q f1=N *\n\n"
                            "1/2-1/2\n\n1. d4 d5\n";
    const PgnLabels numbers;  // the game's number alone
    for (const PgnCommand command : {PgnCommand::FEN, PgnCommand::UCI}) {
        std::uint64_t plies = 0;
        const std::string whole = labelled(command, pgn, &numbers, 1, pgn.size() + 1, &plies);
        std::vector<std::pair<std::string, std::string>> lines;  // each game's number, its line
        std::istringstream read(whole);
        for (std::string line; std::getline(read, line);)
            lines.emplace_back(line.substr(0, line.find('\t')), line.substr(line.find('\t') + 1));
        std::string unlabelled;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            unlabelled += lines[i].second + "\n";
            // The FENs of a game end with a blank line.
            if (command == PgnCommand::FEN &&
                (i + 1 == lines.size() || lines[i + 1].first != lines[i].first))
                unlabelled += "\n";
        }
        ASSERT_NE(unlabelled.find(command == PgnCommand::FEN ? "K4n1k" : "c7c8q f2f1n"),
                  std::string::npos)
            << unlabelled;
        for (const std::size_t chunk : {pgn.size() + 1, std::size_t{64}, std::size_t{301}})
            for (const int jobs : {1, 3}) {
                std::uint64_t counted = 0;
                EXPECT_EQ(labelled(command, pgn, nullptr, jobs, chunk, &counted), unlabelled)
                    << "chunks of " << chunk << " bytes, " << jobs << " threads";
                EXPECT_EQ(counted, plies)
                    << "chunks of " << chunk << " bytes, " << jobs << " threads";
            }
    }
}

}  // namespace
