// pgn filter: which games each condition keeps, on a small file of awkward cases, the games
// written as read, the same on any number of threads, and the files it writes kept inside
// the folder it is given.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs/pgn_filter.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string data(const char* name) {
    return std::string(CHESS_TEST_DATA) + "/" + name;
}

// A folder of its own for each test, under the build tree, emptied first.
std::string scratch(const std::string& name) {
    const std::string path = std::string(CHESS_SCRATCH) + "/" + name;
    std::system(("rm -rf '" + path + "'").c_str());
    ::mkdir(CHESS_SCRATCH, 0777);
    ::mkdir(path.c_str(), 0777);
    return path;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The Round tags of the games in a text, which the fixtures number from 1.
std::vector<int> rounds(const std::string& pgn) {
    const std::string tag = "[Round \"";
    std::vector<int> found;
    for (std::size_t at = pgn.find(tag); at != std::string::npos; at = pgn.find(tag, at + 1)) {
        const std::size_t digits = at + tag.size();
        const std::size_t end = pgn.find_first_not_of("0123456789", digits);
        if (end != digits && end != std::string::npos && pgn.compare(end, 2, "\"]") == 0)
            found.push_back(std::stoi(pgn.substr(digits, end - digits)));
    }
    return found;
}

// Whether a file name is made of the characters a value may leave in one, and ends in .pgn.
bool safeName(const std::string& name) {
    const std::string suffix = ".pgn";
    if (name.size() <= suffix.size() || name.compare(name.size() - 4, 4, suffix) != 0) return false;
    return name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789_%~-") == name.size() - 4;
}

struct Filtered {
    int status;
    std::string out;
};

Filtered filter(std::vector<std::string> args, const std::string& out, int jobs = 1) {
    std::remove(out.c_str());
    args.push_back("-o");
    args.push_back(out);
    const int status = runFilter(args, jobs, false);
    return Filtered{status, readFile(out)};
}

// filter.pgn: round 2 reaches round 1's position after four plies by another order, round 3
// plays round 1's moves under other tags, round 4 has an illegal move, round 5 ends in mate
// and round 6 (from a FEN) in stalemate, round 7 is in long algebraic, round 8 has no result,
// round 9 an unclosed comment, round 11 ends in mate; dates with "??" (and round 11's
// "2020.8.1", of a known year only), Elos missing or "?".
TEST(PgnFilter, EachConditionKeepsItsGames) {
    const std::string out = scratch("conditions") + "/out.pgn";
    const std::string italian = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    struct Case {
        std::vector<std::string> args;
        std::vector<int> kept;
        int status;  // 1 when a game read or replayed is bad
    };
    const Case cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, 1},
        {{"--player", "Ann"}, {1, 3}, 1},
        {{"--player", "~Ann"}, {1, 3, 5}, 1},
        {{"--player", "Ann", "--player", "Bob"}, {1}, 1},
        {{"--white", "Bob"}, {2}, 1},
        {{"--black", "Bob"}, {1}, 1},
        {{"--event", "Club", "--site", "Here"}, {1, 8, 10}, 1},
        {{"--result", "1/2"}, {2, 6}, 1},
        {{"--result", "*"}, {7, 8}, 1},
        {{"--eco", "C20-C44"}, {1, 2, 3, 7}, 1},
        {{"--eco", "B"}, {10}, 1},
        {{"--date-from", "2020.05.01"}, {1, 4, 5, 7, 8, 10}, 1},
        {{"--date-from", "2020", "--date-to", "2020"}, {1, 2, 4, 7, 8, 10, 11}, 1},
        {{"--date-to", "2020.06"}, {1, 4, 6, 7}, 1},
        {{"--min-elo", "2000"}, {1, 5, 10}, 1},
        {{"--min-elo", "2200"}, {5}, 1},
        {{"--tag", "ECO=C20"}, {1, 3}, 1},
        {{"--tag", "White~a"}, {3, 6, 10}, 1},
        {{"--tag", "Annotator~"}, {}, 1},
        {{"--plies", "4"}, {4, 5, 7}, 1},
        {{"--plies", "5-"}, {1, 2, 3, 10, 11}, 1},
        {{"-p", "-2"}, {6, 8}, 1},
        // Replayed: round 4's illegal move makes it bad, whatever else it meets.
        {{"--position", italian}, {1, 2, 3, 7}, 1},
        {{"--position", "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 2 3"}, {}, 1},
        {{"--position", italian, "--player", "Ann"}, {1, 3}, 1},
        {{"--position", italian, "--position",
          "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1"},
         {},
         1},
        {{"--mate"}, {5, 11}, 1},
        {{"-M", "--black", "~Smith"}, {5}, 1},
        {{"--stalemate"}, {6}, 1},
        {{"--material", "KQ:K"}, {6}, 1},
        {{"--material", "q:"}, {6}, 1},
        {{"--dedupe"}, {1, 2, 5, 6, 7, 8, 10, 11}, 1},
        {{"-D", "--site", "Here", "--eco", "C20"}, {1}, 1},
        {{"--site", "Here", "--result", "1-0", "--date-from", "2020"}, {1}, 1},
        {{"--event", "Club", "--mate"}, {}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), data("filter.pgn"));
        const Filtered run = filter(args, out);
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(rounds(run.out), c.kept) << shown;
        EXPECT_EQ(run.status, c.status) << shown;
    }
}

// A kept game is written as it stands in the file; the file holds its games one blank line
// apart, so all of it comes back but for the game that cannot be read.
TEST(PgnFilter, GamesAreWrittenAsRead) {
    const std::string pgn = readFile(data("filter.pgn"));
    const std::size_t bad = pgn.find("[Event \"Club\"]\n[Site \"Here\"]\n[Date \"2019.12.31\"]");
    const std::size_t next = pgn.find("\n\n[Event", bad) + 2;
    ASSERT_NE(bad, std::string::npos);
    const std::string expected = pgn.substr(0, bad) + pgn.substr(next);
    const std::string folder = scratch("as_read");
    EXPECT_EQ(filter({data("filter.pgn")}, folder + "/out.pgn").out, expected);
    // The export format is asked for.
    const Filtered exported =
        filter({data("filter.pgn"), "--white", "Jo", "--export"}, folder + "/e");
    EXPECT_EQ(exported.out,
              "[Event \"Long\"]\n[Site \"Here\"]\n[Date \"2020.06.30\"]\n[Round \"7\"]\n"
              "[White \"Jo\"]\n[Black \"Kim\"]\n[Result \"*\"]\n[ECO \"C44\"]\n\n"
              "1. e4 e5 2. Nf3 Nc6 *\n\n");
    // Nothing kept: the output is there, empty.
    EXPECT_EQ(filter({data("filter.pgn"), "--white", "Nobody"}, folder + "/none.pgn").out, "");
}

// A kept game is its text up to the end of its result as written, whether it is read or taken
// as it stands: a draw written "1/2", from a FEN, with CR LF line ends, with a comment the
// reader has to judge, with annotations; the file's last game or not.
TEST(PgnFilter, AKeptGameEndsWithItsResultAsWritten) {
    const std::string folder = scratch("result_end");
    const std::string games[] = {
        "[White \"Ann\"]\n[Result \"1/2-1/2\"]\n\n1. e4 e5 1/2",
        "[White \"Ann\"]\n[SetUp \"1\"]\n[FEN \"4k3/8/8/8/8/8/8/4K2R w K - 0 1\"]\n\n1. O-O 1-0",
        "[White \"Ann\"]\r\n[Result \"*\"]\r\n\r\n1. d4 d5 *",
        "[White \"Ann\"]\n\n1. c4 {a comment\n[over lines]} c5 1/2",
        "[White \"Ann\"]\n\n1. Nf3 ; to the line's end\n1... d5 $1 (1... c5) 1/2",
    };
    for (const bool last : {false, true}) {
        for (const std::string& game : games) {
            const std::string input = folder + "/in.pgn";
            std::ofstream(input, std::ios::binary)
                << game << "\n\n"
                << (last ? "" : "[White \"Bob\"]\n\n1. e4 1-0\n");
            EXPECT_EQ(filter({input, "--white", "Ann"}, folder + "/out.pgn").out, game + "\n\n")
                << game;
        }
    }
}

// A position of each self-play game's main line, at plies from 1 to 97, is found by its FEN
// (the key of the game's board against the key of the FEN read): pruning never gives up on a
// game that still reaches it, from the standard start or a FEN tag. Chess960 games are
// played by their rules, and each of their positions is found.
TEST(PgnFilter, APositionOfAGameIsFoundInIt) {
    for (const char* file : {"selfplay.pgn", "chess960.pgn"}) {
        const std::string pgn = readFile(data(file));
        const bool every = std::string(file) == "chess960.pgn";
        PgnReader reader(pgn);
        PgnGame game;
        int games = 0;
        while (reader.next(game)) {
            const int ply = 1 + games % 97;
            std::vector<std::string> fens;
            replayPgnGame(game, [&](const PgnPly& made) {
                if (every || made.ply() == ply || fens.empty()) fens.push_back(made.fen());
            });
            ++games;
            for (const std::string& fen : fens) {
                FilterConditions conditions;
                conditions.positions.push_back(fen);
                EXPECT_TRUE(GameFilter(conditions).judge(game).kept)
                    << file << " game " << games << ": " << fen;
            }
        }
        EXPECT_EQ(games, every ? 2 : 1800);
    }
}

// Chunks are filtered on the threads and written in the order of the input.
TEST(PgnFilter, TheOutputIsTheSameOnAnyNumberOfThreads) {
    const std::string folder = scratch("threads");
    const std::vector<std::vector<std::string>> conditions = {
        {"--white", "~Stockfish"},
        {"--position", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"--mate", "--dedupe"},
    };
    for (const auto& condition : conditions) {
        std::vector<std::string> args = condition;
        args.insert(args.begin(), {data("selfplay.pgn"), data("filter.pgn")});
        const Filtered one = filter(args, folder + "/1.pgn", 1);
        EXPECT_FALSE(one.out.empty());
        for (const int jobs : {2, 4}) {
            const Filtered many = filter(args, folder + "/" + std::to_string(jobs) + ".pgn", jobs);
            EXPECT_EQ(many.status, one.status);
            EXPECT_TRUE(many.out == one.out) << condition[0] << " on " << jobs << " threads";
        }
    }
}

// Files of N games, named from -o, hold the games in order.
TEST(PgnFilter, SplitWritesFilesOfNGames) {
    const std::string folder = scratch("split");
    const std::string whole = filter({data("filter.pgn")}, folder + "/whole").out;
    EXPECT_EQ(runFilter({data("filter.pgn"), "--split", "4", "-o", folder + "/part.pgn"}, 2, false),
              1);
    EXPECT_EQ(filesIn(folder),
              (std::vector<std::string>{"part-1.pgn", "part-2.pgn", "part-3.pgn", "whole"}));
    EXPECT_EQ(rounds(readFile(folder + "/part-1.pgn")), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(readFile(folder + "/part-1.pgn") + readFile(folder + "/part-2.pgn") +
                  readFile(folder + "/part-3.pgn"),
              whole);
}

// A file per value of a tag, named so that no value leads out of the folder: every name is
// plain (no "/", no leading "."), the folder's parent gains nothing, and values that differ
// keep files apart.
TEST(PgnFilter, OutputByTagStaysInItsFolder) {
    const std::string parent = scratch("by_tag");
    const std::string folder = parent + "/out";
    EXPECT_EQ(
        runFilter({data("filter_hostile.pgn"), "--output-by", "Site", "-o", folder}, 3, false), 0);
    EXPECT_EQ(filesIn(parent), std::vector<std::string>{"out"});
    const std::vector<std::string> names = filesIn(folder);
    // Twelve values; an empty Site and a missing one are both unknown.
    EXPECT_EQ(names.size(), 12u);
    std::vector<int> all;
    for (const std::string& name : names) {
        EXPECT_TRUE(safeName(name)) << name;
        EXPECT_LE(name.size(), 200u);
        const std::vector<int> in = rounds(readFile(folder + "/" + name));
        all.insert(all.end(), in.begin(), in.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(rounds(readFile(folder + "/%3F.pgn")), (std::vector<int>{8, 13}));
    EXPECT_EQ(rounds(readFile(folder + "/B20.pgn")), std::vector<int>{11});
    EXPECT_EQ(rounds(readFile(folder + "/..pgn")), std::vector<int>{});
    // Per player on the self-play games: more files than stay open at once, each holding, in
    // order, what a filter on that player keeps.
    const std::string players = parent + "/players";
    EXPECT_EQ(runFilter({data("selfplay.pgn"), "--output-by", "White", "-o", players}, 2, false),
              0);
    const std::vector<std::string> files = filesIn(players);
    EXPECT_EQ(files.size(), 778u);
    std::size_t games = 0;
    for (const std::string& name : files) {
        const std::string text = readFile(players + "/" + name);
        for (std::size_t at = text.find("[Event "); at != std::string::npos;
             at = text.find("[Event ", at + 1))
            ++games;
    }
    EXPECT_EQ(games, 1800u);
    EXPECT_EQ(readFile(players + "/Stockfish%20472.pgn"),
              filter({data("selfplay.pgn"), "--white", "Stockfish 472"}, parent + "/one").out);
}

TEST(PgnFilter, BadArgumentsAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"--player"}, "--player needs a value"},
        {{"x.pgn", "--eco", "F00"}, "--eco takes"},
        {{"x.pgn", "--eco", "B99-A00"}, "--eco takes"},
        {{"x.pgn", "--date-from", "2020.13"}, "--date-from takes"},
        {{"x.pgn", "--date-to", "2020.1.1.1"}, "--date-to takes"},
        {{"x.pgn", "--min-elo", "high"}, "--min-elo takes"},
        {{"x.pgn", "--tag", "=x"}, "--tag takes"},
        {{"x.pgn", "--position", "8/8 w"}, "--position takes a FEN"},
        {{"x.pgn", "--material", "QX:Q"}, "--material takes"},
        {{"x.pgn", "--plies", "9-3"}, "--plies takes"},
        {{"x.pgn", "--result", "2-0"}, "--result takes"},
        {{"x.pgn", "--split", "0", "-o", "a"}, "--split takes"},
        {{"x.pgn", "--split", "2"}, "--split needs -o"},
        {{"x.pgn", "--output-by", "ECO"}, "--output-by needs -o"},
        {{"x.pgn", "--mate=yes"}, "--mate takes no value"},
        {{"x.pgn", "--fast"}, "unknown option"},
        {{"--mate"}, "filter needs a file"},
    };
    for (const auto& c : cases) {
        FilterConditions conditions;
        const std::string why = readFilterArguments(c.args, &conditions);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.args.back() << ": " << why;
    }
    FilterConditions conditions;
    EXPECT_EQ(
        readFilterArguments({"a.pgn", "--eco=B2", "--date-to=2020.02", "-", "--tag", "Round=1=2"},
                            &conditions),
        "");
    EXPECT_EQ(conditions.ecoFrom, "B20");
    EXPECT_EQ(conditions.ecoTo, "B29");
    EXPECT_EQ(*conditions.dateTo, 20200231);
    EXPECT_EQ(conditions.files, (std::vector<std::string>{"a.pgn", "-"}));
    EXPECT_EQ(conditions.tags[0].value, "1=2");
}

}  // namespace
