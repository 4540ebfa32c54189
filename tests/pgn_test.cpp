// PGN: the reader's syntax (tags, move numbers, comments, NAGs, nested variations, results,
// escape lines, CRLF, byte-order mark), its faults with their places and the recovery after
// them, the replay's verdicts, the export format and its round trip, and Game::getPgn and
// Game::loadPgn. The games of tests/data/selfplay.pgn, whose SAN another program wrote, are
// read, replayed, rewritten and written again.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/pgn.h"
#include "fuzz/pgn_rebuilder.h"

namespace {

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

std::vector<PgnGame> readAll(std::string_view text) {
    PgnReader reader(text);
    std::vector<PgnGame> games;
    for (PgnGame game; reader.next(game);)
        games.push_back(game);
    return games;
}

// A game as one line: tags, then the movetext with each move's place, NAGs, comments and
// variations, then the result or the error.
std::string dumpLine(const std::vector<std::string>& comments, const std::vector<PgnMove>& moves);

std::string dumpComments(const std::vector<std::string>& comments) {
    std::string text;
    for (const std::string& comment : comments)
        text += " {" + comment + "}";
    return text;
}

std::string dumpLine(const std::vector<std::string>& comments, const std::vector<PgnMove>& moves) {
    std::string text = dumpComments(comments);
    for (const PgnMove& move : moves) {
        text += " " + move.san + "@" + std::to_string(move.place.line) + ":" +
                std::to_string(move.place.column);
        for (const int nag : move.nags)
            text += " $" + std::to_string(nag);
        text += dumpComments(move.comments);
        for (const PgnVariation& variation : move.variations)
            text += " (" + dumpLine(variation.comments, variation.moves) + " )";
    }
    return text;
}

std::string dump(const PgnGame& game) {
    std::string text = "#" + std::to_string(game.number);
    for (const PgnTag& tag : game.tags)
        text += " [" + tag.name + "=" + tag.value + "]";
    text += dumpLine(game.comments, game.moves);
    if (game.error)
        text += " ERROR " + std::to_string(game.error->place.line) + ":" +
                std::to_string(game.error->place.column) + " " + game.error->why;
    else
        text += " " + game.result;
    return text;
}

// Everything a game holds, as one text: dump() with the places, the warnings and how many of a
// move's comments stand before each of its variations.
std::string placeText(PgnPlace place) {
    return std::to_string(place.line) + ":" + std::to_string(place.column);
}
void dumpDetails(const std::vector<PgnMove>& moves, std::string* text) {
    for (const PgnMove& move : moves)
        for (const PgnVariation& variation : move.variations) {
            *text += " (" + std::to_string(variation.commentsBefore);
            dumpDetails(variation.moves, text);
            *text += ")";
        }
}
std::string dumpAll(const PgnGame& game) {
    std::string text = dump(game) + " @" + placeText(game.place) + " result@" +
                       placeText(game.resultPlace) + " " + game.result;
    for (const PgnError& warning : game.warnings)
        text += " WARNING " + placeText(warning.place) + " " + warning.why;
    dumpDetails(game.moves, &text);
    return text;
}

// The games of the text as a visitor's calls describe them, and as the reader builds them:
// the same, in every part; and checked as they are read, as checked whole.
void expectVisitedAsRead(std::string_view text) {
    fuzz::PgnRebuilder rebuilder;
    PgnReader visited(text);
    while (visited.next(rebuilder)) {
    }
    EXPECT_TRUE(rebuilder.paired) << "each game's calls begin and end it once";
    std::vector<std::string> want;
    for (const PgnGame& game : readAll(text))
        want.push_back(dumpAll(game));
    std::vector<std::string> got;
    for (const PgnGame& game : rebuilder.games)
        got.push_back(dumpAll(game));
    EXPECT_EQ(got, want);

    // A checker replays as it reads what checkPgnGame finds in the game read whole.
    const auto checkText = [](const PgnCheck& check) {
        std::string shown = std::to_string(check.plies) + " plies";
        if (check.error)
            shown += " ERROR " + placeText(check.error->place) + " " + check.error->move + ": " +
                     check.error->why;
        for (const PgnError& warning : check.warnings)
            shown += " WARNING " + placeText(warning.place) + " " + warning.why;
        return shown;
    };
    std::vector<std::string> wantChecks;
    for (PgnGame game : readAll(text)) {
        const std::string check = checkText(checkPgnGame(game));
        game.comments.clear();
        game.moves.clear();
        wantChecks.push_back(check + " | " + dumpAll(game));
    }
    PgnChecker checker;
    PgnReader checked(text);
    std::vector<std::string> gotChecks;
    while (checked.next(checker))
        gotChecks.push_back(checkText(checker.check()) + " | " + dumpAll(checker.game()));
    EXPECT_EQ(gotChecks, wantChecks);

    // A replayer gives as it reads the plies and the fault replayPgnGame finds in the game read
    // whole (the plies of a game with a fault of syntax aside, which it does not replay).
    const auto plyText = [](const PgnPly& ply) {
        return " " + std::to_string(ply.ply()) + "@" + placeText(ply.move().place) + " " +
               ply.uci() + " " + ply.fen();
    };
    const auto errorText = [](const std::optional<PgnError>& error) {
        return error ? " ERROR " + placeText(error->place) + " " + error->move + ": " + error->why
                     : std::string();
    };
    std::vector<std::string> wantReplays;
    for (PgnGame game : readAll(text)) {
        std::string plies;
        const std::optional<PgnError> error =
            replayPgnGame(game, [&](const PgnPly& ply) { plies += plyText(ply); });
        game.comments.clear();
        game.moves.clear();
        wantReplays.push_back(plies + errorText(error) + " | " + dumpAll(game));
    }
    std::string plies;
    PgnReplayer replayer([&](const PgnPly& ply) { plies += plyText(ply); });
    PgnReader replayed(text);
    std::vector<std::string> gotReplays;
    while (replayed.next(replayer)) {
        if (replayer.game().error) plies.clear();
        gotReplays.push_back(plies + errorText(replayer.error()) + " | " +
                             dumpAll(replayer.game()));
        plies.clear();
    }
    EXPECT_EQ(gotReplays, wantReplays);
}

std::string readData(const char* name) {
    std::ifstream file(std::string(CHESS_TEST_DATA "/") + name, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << name;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---- Syntax ----

struct SyntaxCase {
    const char* name;
    const char* pgn;
    std::vector<std::string> games;  // dump() of each
};

class PgnSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(PgnSyntax, ReadsEachGameWithItsParts) {
    std::vector<std::string> dumps;
    for (const PgnGame& game : readAll(GetParam().pgn))
        dumps.push_back(dump(game));
    EXPECT_EQ(dumps, GetParam().games);
    expectVisitedAsRead(GetParam().pgn);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PgnSyntax,
    testing::Values(
        SyntaxCase{
            "TagsInOrderWithEscapes",
            "[Event \"The \\\"Open\\\"\"]\n[Site  \"C:\\\\chess\"]\n[Zeta \"\"]\n\n1. e4 *\n",
            {"#1 [Event=The \"Open\"] [Site=C:\\chess] [Zeta=] e4@5:4 *"}},
        SyntaxCase{"MoveNumbers",
                   "1. e4 e5 2.Nf3 2... Nc6 3 Bb5 3...a6 1-0",
                   {"#1 e4@1:4 e5@1:7 Nf3@1:12 Nc6@1:21 Bb5@1:27 a6@1:35 1-0"}},
        SyntaxCase{"CommentsInBracesAndToTheLineEnd",
                   "{Before}\n1. e4 {A  long\n   comment} e5 ; rest of\tthe line\n2. Nf3 {}\n*",
                   {"#1 {Before} e4@2:4 {A long comment} e5@3:13 {rest of the line} Nf3@4:4 {} "
                    "*"}},
        SyntaxCase{"NagsAndAnnotations",
                   "1. e4! e5?! 2. Nf3 $14 $1 Nc6 !? 3. Bb5?? 0-1",
                   {"#1 e4@1:4 $1 e5@1:8 $6 Nf3@1:16 $14 $1 Nc6@1:27 $5 Bb5@1:37 $4 0-1"}},
        SyntaxCase{"NestedVariationsStayWithTheirMove",
                   "1. e4 (1. d4 d5 (1... Nf6 2. c4) 2. c4) (1. c4) e5 {after} (1... c5) 1/2-1/2",
                   {"#1 e4@1:4 ( d4@1:11 d5@1:14 ( Nf6@1:23 c4@1:30 ) c4@1:37 ) ( c4@1:45 ) "
                    "e5@1:49 {after} ( c5@1:66 ) 1/2-1/2"}},
        SyntaxCase{
            "CommentOpeningAVariation", "1. e4 ({Or} 1. d4) *", {"#1 e4@1:4 ( {Or} d4@1:16 ) *"}},
        SyntaxCase{"EscapeLinesAreSkipped",
                   "% a note for the program\n[Event \"x\"]\n% another\n1. e4 *\n",
                   {"#1 [Event=x] e4@4:4 *"}},
        SyntaxCase{"CrlfAndByteOrderMark",
                   "\xEF\xBB\xBF[Event \"x\"]\r\n\r\n1. e4 {a\r\nb} e5\r\n*\r\n",
                   {"#1 [Event=x] e4@3:4 {a b} e5@4:4 *"}},
        SyntaxCase{"EnPassantMarkBelongsToTheMove",
                   "[FEN \"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1\"]\n1. exd6 e.p. Kd7 *",
                   {"#1 [FEN=4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1] exd6@2:4 Kd7@2:14 *"}},
        SyntaxCase{"SeveralGamesAndMissingResults",
                   "[Event \"a\"]\n1. e4 e5\n[Event \"b\"]\n\n1. d4 0-1\n\n1. c4",
                   {"#1 [Event=a] e4@2:4 e5@2:7 *", "#2 [Event=b] d4@5:4 0-1", "#3 c4@7:4 *"}},
        SyntaxCase{
            "NumbersGluedTogether", "1. e4 24.6 e5 3...Nf3 *", {"#1 e4@1:4 e5@1:12 Nf3@1:19 *"}},
        SyntaxCase{"AnnotationsAfterTheEnPassantMark",
                   "[FEN \"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1\"]\n1. exd6 e.p.!? *",
                   {"#1 [FEN=4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1] exd6@2:4 $5 *"}},
        SyntaxCase{"RunOfAnnotations", "1. e4!!! *", {"#1 e4@1:4 $3 $1 *"}},
        // What files hold besides the export format.
        SyntaxCase{"EvaluationGlyphsAreNags",
                   "1. e4 += e5 =+ 2. Nf3 +/= Nc6 =/+ 3. Bb5 +/- a6 -/+ 4. Ba4 +- Nf6 -+ "
                   "5. O-O = \xE2\x88\x9E \xC2\xB1 *",
                   {"#1 e4@1:4 $14 e5@1:10 $15 Nf3@1:19 $14 Nc6@1:27 $15 Bb5@1:38 $16 a6@1:46 $17 "
                    "Ba4@1:56 $18 Nf6@1:63 $19 O-O@1:73 $10 $13 $16 *"}},
        SyntaxCase{"NullMovesRepeatedNumbersAndAShortDraw",
                   "1. e4 1... e5 (1... -- 2. d4) 2. Nf3 1/2",
                   {"#1 e4@1:4 e5@1:12 ( --@1:21 d4@1:27 ) Nf3@1:34 1/2-1/2"}},
        SyntaxCase{"LongAlgebraicIsKeptAsWritten",
                   "1. e2-e4 e7-e5 2. Ng1-f3 Nb8xc6 *",
                   {"#1 e2-e4@1:4 e7-e5@1:10 Ng1-f3@1:19 Nb8xc6@1:26 *"}},
        SyntaxCase{"UnescapedQuotesInsideATagValue",
                   "[White \"\"Socrates Expert\"\"]\n[Black \"a \"b\" c\" ]\n1. e4 *",
                   {"#1 [White=\"Socrates Expert\"] [Black=a \"b\" c] e4@3:4 *"}},
        // Text before the first game, or between games, that holds neither tags, moves nor a
        // result is no game; a result alone is one.
        SyntaxCase{"CommentsOutsideGamesAreNoGames",
                   "{ECO codes, one game a code}\n; by opening\n\n[ECO \"A00\"]\n1. a3 *\n"
                   "{between}\n\n[ECO \"A01\"]\n1. b3 *\n{the end}\n",
                   {"#1 [ECO=A00] a3@5:4 *", "#2 [ECO=A01] b3@9:4 *"}},
        SyntaxCase{"AResultAloneIsAGame", "{Empty} *", {"#1 {Empty} *"}},
        SyntaxCase{"EmptyInput", "  \n\n% only a note\n", {}}),
    caseName<SyntaxCase>);

// ---- Faults of syntax: reported at their place, and the next game is read ----

struct FaultCase {
    const char* name;
    const char* badGame;  // the second game; it starts on line 5
    const char* dump;
};

class PgnFault : public testing::TestWithParam<FaultCase> {};

TEST_P(PgnFault, IsReportedAndTheNextGameIsRead) {
    const std::string bad = GetParam().badGame;
    const std::string text =
        "[Event \"first\"]\n\n1. e4 1-0\n\n" + bad + "\n\n[Event \"last\"]\n\n1. d4 d5 *\n";
    const std::vector<PgnGame> games = readAll(text);
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(dump(games[0]), "#1 [Event=first] e4@3:4 1-0");
    EXPECT_EQ(dump(games[1]), GetParam().dump);
    const std::string last = std::to_string(9 + std::count(bad.begin(), bad.end(), '\n'));
    EXPECT_EQ(dump(games[2]), "#3 [Event=last] d4@" + last + ":4 d5@" + last + ":7 *");
    expectVisitedAsRead(text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PgnFault,
    testing::Values(
        FaultCase{"TagWithoutValue", "[Event \"second\"]\n[Round]\n\n1. e4 *",
                  "#2 [Event=second] ERROR 6:1 tag pair \"Round\" has no value"},
        FaultCase{"TagValueNotClosed", "[Event \"second]\n\n1. e4 *",
                  "#2 ERROR 5:1 the value of tag pair \"Event\" is not closed on its line"},
        FaultCase{"TagNotClosed", "[Event \"second\" 1. e4 *",
                  "#2 ERROR 5:1 tag pair \"Event\" is not closed with \"]\""},
        FaultCase{"CommentNotClosed", "[Event \"second\"]\n\n1. e4 {never closed e5 *",
                  "#2 [Event=second] e4@7:4 ERROR 7:7 the comment is not closed with \"}\""},
        FaultCase{"VariationNotClosed", "1. e4 (1. d4 d5",
                  "#2 e4@5:4 ( d4@5:11 d5@5:14 ) ERROR 5:7 the variation is not closed"},
        FaultCase{"CloseWithoutOpen", "1. e4 ) e5 *", "#2 e4@5:4 ERROR 5:7 \")\" without \"(\""},
        FaultCase{"NagBeforeAnyMove", "$1 1. e4 *", "#2 ERROR 5:1 a NAG before any move"},
        FaultCase{"VariationBeforeAnyMove", "(1. d4) 1. e4 *",
                  "#2 ERROR 5:1 a variation before any move"},
        FaultCase{"ResultInsideAVariation", "1. e4 (1. d4 1-0) *",
                  "#2 e4@5:4 ( d4@5:11 ) ERROR 5:14 a result inside a variation"},
        FaultCase{"BadNag", "1. e4 $x e5 *",
                  "#2 e4@5:4 ERROR 5:7 a NAG is \"$\" and a number from 0 to 9999"},
        FaultCase{"UnexpectedCharacter", "1. e4 @ e5 *", "#2 e4@5:4 ERROR 5:7 unexpected '@'"},
        FaultCase{"MarkAfterAMoveNumber", "1. e4 2.# *", "#2 e4@5:4 ERROR 5:9 unexpected \"#\""},
        FaultCase{"AnnotatedNumber", "1. e4 2? e5 *", "#2 e4@5:4 ERROR 5:7 unexpected \"2?\""},
        FaultCase{"AnnotatedResult", "1. e4 0-1! *", "#2 e4@5:4 ERROR 5:7 unexpected \"0-1!\""},
        FaultCase{"GlyphOnAResult", "1. e4 1-0+- *", "#2 e4@5:4 ERROR 5:7 unexpected \"1-0+-\""},
        FaultCase{"GlyphBeforeAnyMove", "+- 1. e4 *", "#2 ERROR 5:1 a NAG before any move"},
        FaultCase{"NotAGlyph", "1. e4 +-+ e5 *", "#2 e4@5:4 ERROR 5:7 unexpected \"+-+\""},
        FaultCase{"ControlByteEscaped", "1. e4 \x07 e5 *",
                  "#2 e4@5:4 ERROR 5:7 unexpected '\\x07'"}),
    caseName<FaultCase>);

// A part of a file read on its own counts its places past 2^32 lines, and loadPgn's message
// gives them whole; game numbers stop at the largest int.
TEST(PgnPlaces, CountPastTheRangeOfAnInt) {
    const std::uint64_t first = (std::uint64_t{1} << 32) - 2;
    const std::string text = "[Event \"x\"]\n\n1. e4\n2. Nf3 ) *\n\n[Event \"y\"]\n\n1. d4 *\n";
    PgnReader reader(text, first, std::numeric_limits<int>::max());
    PgnGame game;
    ASSERT_TRUE(reader.next(game));
    EXPECT_EQ(dump(game),
              "#2147483647 [Event=x] e4@4294967296:4 Nf3@4294967297:4 ERROR 4294967297:8 "
              "\")\" without \"(\"");
    Game loaded;
    try {
        loaded.loadPgn(game);
        ADD_FAILURE() << "loadPgn took a game with a fault";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(),
                     "PGN game 2147483647, line 4294967297 column 8: \")\" without \"(\"");
    }
    ASSERT_TRUE(reader.next(game));
    EXPECT_EQ(dump(game), "#2147483647 [Event=y] d4@4294967301:4 *");
}

// ---- Replay: the first move that is not legal, with its place ----

struct ReplayCase {
    const char* name;
    const char* pgn;
    const char* fault;  // "line:column move: why", or "" for none
    std::uint64_t plies;
};

class PgnReplayFault : public testing::TestWithParam<ReplayCase> {};

TEST_P(PgnReplayFault, NamesTheMoveAndWhy) {
    const std::vector<PgnGame> games = readAll(GetParam().pgn);
    ASSERT_EQ(games.size(), 1u);
    const PgnCheck check = checkPgnGame(games[0]);
    std::string fault;
    if (check.error)
        fault = std::to_string(check.error->place.line) + ":" +
                std::to_string(check.error->place.column) + " " + check.error->move + ": " +
                check.error->why;
    EXPECT_EQ(fault, GetParam().fault);
    EXPECT_EQ(check.plies, GetParam().plies);
    expectVisitedAsRead(GetParam().pgn);
}

INSTANTIATE_TEST_SUITE_P(
    Games, PgnReplayFault,
    testing::Values(
        ReplayCase{"Sound", "1. e4 e5 (1... c5 2. Nf3) 2. Nf3 *", "", 5},
        ReplayCase{"Illegal", "1. e4 e5 2. Ke3 *", "1:13 Ke3: no white king can move to e3", 2},
        ReplayCase{"Ambiguous", "[FEN \"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1\"]\n1. Nd2 *",
                   "2:4 Nd2: it fits Nbd2 and Nfd2", 0},
        ReplayCase{"Malformed", "1. e4 Xz4 *",
                   "1:7 Xz4: expected SAN such as \"e4\", \"Nf3\", \"exd5\", \"e8=Q\" or \"O-O\"",
                   1},
        ReplayCase{"InAVariation", "1. e4 (1. d4 d5 2. Ke2) e5 *",
                   "1:20 Ke2: a white piece stands on e2", 3},
        ReplayCase{"FromALenientFen",
                   "[SetUp \"1\"]\n[FEN \"4k3/8/8/8/8/8/8/4K2R w K -\"]\n1. O-O+ *", "", 1},
        ReplayCase{"BadFen", "[FEN \"8/8/8 w - - 0 1\"]\n1. e4 *",
                   "1:1 : FEN tag: invalid FEN board field \"8/8/8\": 3 ranks, expected 8 "
                   "separated by \"/\"",
                   0},
        ReplayCase{"SetUpWithoutFen", "\n[SetUp \"1\"]\n1. e4 *",
                   "2:1 : the SetUp tag is \"1\" but there is no FEN tag", 0},
        ReplayCase{"SyntaxFault", "1. e4 ) *", "1:7 : \")\" without \"(\"", 0},
        ReplayCase{"LongAlgebraic", "1. e2-e4 e7-e5 2. Ng1-f3 Nb8-c6 3. Nf3-g1 Nc6xd4 4. e2e4 *",
                   "1:53 e2e4: expected SAN such as \"e4\", \"Nf3\", \"exd5\", \"e8=Q\" or \"O-O\"",
                   6},
        ReplayCase{"LongAlgebraicWithTheWrongPiece", "1. Ng1-f3 Bg8-f6 *",
                   "1:11 Bg8-f6: expected SAN such as \"e4\", \"Nf3\", \"exd5\", \"e8=Q\" or "
                   "\"O-O\"",
                   1},
        ReplayCase{"LongAlgebraicPromotion",
                   "[FEN \"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1\"]\n1. b7-b8=Q+ Ke8-d7 2. Qb8-b5+ *", "",
                   3},
        ReplayCase{"NullMovesPassTheTurnInVariations",
                   "1. e4 (1. -- e5 2. -- e4 3. f4 exf3) e5 2. -- *",
                   "1:44 --: a null move cannot be played in the main line", 8},
        ReplayCase{"NullMoveWhileInCheck", "1. e4 e5 2. Qh5 Nc6 (2... Nf6 3. Qxf7+ --) *",
                   "1:40 --: a null move while in check", 6}),
    caseName<ReplayCase>);

// Long algebraic replays and loads; a null move is no game's move, so the main line refuses it
// wherever it is replayed.
TEST(PgnReplay, LongAlgebraicPlaysAndAMainLineNullMoveIsRefused) {
    const std::vector<PgnGame> games = readAll("1. e2-e4 e7-e5 2. Ng1-f3 *\n1. e4 -- 2. d4 *");
    ASSERT_EQ(games.size(), 2u);
    std::vector<std::string> uci;
    EXPECT_FALSE(replayPgnGame(games[0], [&](const PgnPly& ply) { uci.push_back(ply.uci()); }));
    EXPECT_EQ(uci, (std::vector<std::string>{"e2e4", "e7e5", "g1f3"}));
    Game game;
    game.loadPgn(games[0]);
    EXPECT_EQ(game.lastSan(), "Nf3");

    const std::optional<PgnError> error = replayPgnGame(games[1], nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->place.column, 7u);
    EXPECT_EQ(error->why, "a null move cannot be played in the main line");
    EXPECT_THROW(game.loadPgn(games[1]), std::invalid_argument);
    EXPECT_EQ(game.lastSan(), "Nf3");
    EXPECT_EQ(checkPgnGame(games[1]).error->why, error->why);
}

// ---- Warnings: what was read leniently, and results the final position contradicts ----

struct WarningCase {
    const char* name;
    const char* pgn;
    std::uint64_t plies;
    std::vector<std::string> warnings;  // "line:column why"
};

class PgnWarnings : public testing::TestWithParam<WarningCase> {};

TEST_P(PgnWarnings, AreCarriedAndTheGameIsRead) {
    const std::vector<PgnGame> games = readAll(GetParam().pgn);
    ASSERT_EQ(games.size(), 1u);
    expectVisitedAsRead(GetParam().pgn);
    const PgnCheck check = checkPgnGame(games[0]);
    ASSERT_FALSE(check.error) << check.error->why;
    EXPECT_EQ(check.plies, GetParam().plies);
    std::vector<std::string> warnings;
    for (const PgnError& warning : check.warnings)
        warnings.push_back(std::to_string(warning.place.line) + ":" +
                           std::to_string(warning.place.column) + " " + warning.why);
    EXPECT_EQ(warnings, GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Games, PgnWarnings,
    testing::Values(
        WarningCase{"None", "[Result \"0-1\"]\n1. f3 e5 2. g4 Qh4# 0-1", 4, {}},
        WarningCase{"NoneForAnOpenResultAfterMate", "1. f3 e5 2. g4 Qh4# *", 4, {}},
        WarningCase{"UnescapedQuotes",
                    "[Event \"x\"] [White \"\"Socrates Expert\"\"]\n1. e4 *",
                    1,
                    {"1:13 the value of tag pair \"White\" holds unescaped quotes; read up to its "
                     "\"]\""}},
        WarningCase{"BlackKingOffE8",
                    "[FEN \"r6r/4k3/8/8/8/8/8/R3K2R w KQq - 0 1\"]\n1. O-O-O Rh1 *",
                    2,
                    {"1:1 FEN tag: castling rights \"q\" dropped, as their king or rook is not on "
                     "its square"}},
        WarningCase{"NoRookOnH1ThoughQueenSideStays",
                    "[FEN \"r3k2r/8/8/8/8/8/3P4/R3K3 b KQq - 0 1\"]\n1... O-O-O 2. O-O-O *",
                    2,
                    {"1:1 FEN tag: castling rights \"K\" dropped, as their king or rook is not on "
                     "its square"}},
        WarningCase{
            "MissingResult", "\n1. e4 e5", 2, {"2:1 the game has no result; read as \"*\""}},
        WarningCase{"WhiteClaimsBlacksMate",
                    "[Result \"1-0\"]\n1. f3 e5 2. g4 Qh4# 1-0",
                    4,
                    {"1:1 the Result tag \"1-0\" contradicts the end: black mates (0-1)",
                     "2:21 the result \"1-0\" contradicts the end: black mates (0-1)"}},
        WarningCase{"ResultTagAgainstTheMovetext",
                    "[Event \"x\"]\n[Result \"1-0\"]\n1. e4 e5 0-1",
                    2,
                    {"2:1 the Result tag \"1-0\" contradicts the result \"0-1\" after the moves"}},
        WarningCase{"OpenResultTagAgainstAWin",
                    "[Result \"*\"]\n1. e4 e5 1-0",
                    2,
                    {"1:1 the Result tag \"*\" contradicts the result \"1-0\" after the moves"}},
        WarningCase{"ShortDrawTagAgreesWithTheMovetext", "[Result \"1/2\"]\n1. e4 1/2-1/2", 1, {}},
        // Both are said: the tag disagrees with the movetext, and the movetext with the mate.
        WarningCase{"MovetextClaimsWhiteWinsAfterBlacksMate",
                    "[Result \"0-1\"]\n1. f3 e5 2. g4 Qh4# 1-0",
                    4,
                    {"1:1 the Result tag \"0-1\" contradicts the result \"1-0\" after the moves",
                     "2:21 the result \"1-0\" contradicts the end: black mates (0-1)"}},
        WarningCase{"AWinClaimedForStalemate",
                    "[FEN \"7k/8/8/8/8/8/8/K5Q1 w - - 0 1\"]\n1. Qg6 1-0",
                    1,
                    {"2:8 the result \"1-0\" contradicts the end: stalemate (1/2-1/2)"}}),
    caseName<WarningCase>);

// A file as such files are: a comment before the first game, a player's name in quotes, long
// algebraic, a puzzle with fullmove 0 and impossible castling rights, glyphs, a null move, a
// result contradicted by mate, a game cut short.
TEST(PgnRealFiles, ReadWithWarningsInsteadOfFaults) {
    const std::string text = readData("lenient.pgn");
    PgnReader reader(text);
    std::vector<std::size_t> warnings;
    for (PgnGame game; reader.next(game);) {
        const PgnCheck check = checkPgnGame(game);
        EXPECT_FALSE(check.error) << game.number << ": " << check.error->why;
        warnings.push_back(check.warnings.size());
    }
    EXPECT_EQ(warnings, (std::vector<std::size_t>{1, 1, 2, 1}));
}

// A visitor is given what the reader builds, for the files of every test, and both forms
// may take turns on one reader.
TEST(PgnVisitors, AreGivenWhatTheReaderBuilds) {
    for (const char* name : {"book_games.pgn", "chess960.pgn", "eco_games.pgn", "filter.pgn",
                             "filter_hostile.pgn", "games.pgn", "labels.pgn", "lenient.pgn",
                             "python-games.pgn", "selfplay.pgn", "sound.pgn"}) {
        SCOPED_TRACE(name);
        expectVisitedAsRead(readData(name));
    }
    // Faults of every kind where a replay may stop, and the moves it plays or passes by.
    expectVisitedAsRead(R"([Event "a"]
[White "W"]
[Black "B"]

1. e4 e5 2. Nf3 (2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7#) 2... Nc6 {c} 3. Bb5 a6 $1 4. Ba4 1-0

[Event "illegal then syntax"]
[Result "0-1"]

1. e4 e5 2. Ke3 Nc6 3. ) 0-1

[Event "syntax only"]

1. e4 e5 2. Nf3 ( 3. 1-0

[Event "setup"]
[SetUp "1"]

1. e4 *

[Event "bad fen"]
[FEN "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0"]

1. e4 *

[Event "bad fen 2"]
[FEN "xyz"]

1. e4 *

[Event "null main"]

1. e4 -- 2. d4 *

[Event "null var"]

1. e4 (1. d4 -- 2. c4) 1... e5 *

[Event "long alg"]

1. e2-e4 e7e5 2. Ng1-f3 Nb8c6 *

[Event "fen dropped rights"]
[FEN "4k3/8/8/8/8/8/8/4K2R w KQkq - 0 1"]

1. Kf1 Ke7 *

[Event "no moves"]
[Result "1/2-1/2"]

1/2-1/2

[Event "no result tag no moves"]

*

[Event "glued"]

1.e4 e5*

[Event "960"]
[Variant "Chess960"]
[FEN "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1"]

1. O-O O-O 2. Nd3 *

[Event "illegal in var"]

1. e4 (1. Ke2 Kxx) 1... e5 2. Nf3 *

[Event "promo"]
[FEN "8/2P5/8/8/8/8/5p2/K6k w - - 12 40"]

1. c8=Q f1=N 2. Qc2 Ng3 *

1. d4 d5

[Event "after result-less"]

1. c4 *)");

    const std::string text = readData("lenient.pgn");
    std::vector<std::string> want;
    for (const PgnGame& game : readAll(text))
        want.push_back(dumpAll(game));
    std::istringstream in(text);
    PgnReader reader(in);
    std::vector<std::string> got;
    for (bool visit = false;; visit = !visit) {
        PgnGame game;
        fuzz::PgnRebuilder rebuilder;
        if (!(visit ? reader.next(rebuilder) : reader.next(game))) break;
        got.push_back(dumpAll(visit ? rebuilder.games.at(0) : game));
    }
    EXPECT_EQ(got, want);
}

// ---- Writing in the export format ----

constexpr const char* kAnnotated =
    "[White \"Anna \\\"A\\\" \\\\ B\"]\n[Event \"Club\"]\n[Opening \"Ruy Lopez\"]\n"
    "[Result \"1-0\"]\n\n"
    "{Start} 1. e4 e5 {Open game} 2. Nf3 $1 Nc6 (2... d6 {Philidor} 3. d4 (3. Bc4)) 3. Bb5 a6\n"
    "; a comment with } inside\n"
    "4. Ba4 {This comment is long enough to be wrapped over more than one line of the export, "
    "as it should} Nf6 1-0\n";

constexpr const char* kAnnotatedExport =
    "[Event \"Club\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n"
    "[White \"Anna \\\"A\\\" \\\\ B\"]\n[Black \"?\"]\n[Result \"1-0\"]\n[Opening \"Ruy Lopez\"]\n"
    "\n"
    "{Start} 1. e4 e5 {Open game} 2. Nf3 $1 Nc6 (2... d6 {Philidor} 3. d4 (3. Bc4))\n"
    "3. Bb5 a6 ;a comment with } inside\n"
    "4. Ba4 {This comment is long enough to be wrapped over more than one line of the\n"
    "export, as it should} 4... Nf6 1-0\n"
    "\n";

TEST(PgnWriting, WritesTheExportFormat) {
    const std::vector<PgnGame> games = readAll(kAnnotated);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(toPgn(games[0]), kAnnotatedExport);
}

// Tags, moves, NAGs, comments and variations, without the places.
std::string content(const PgnGame& game) {
    PgnGame copy = game;
    copy.number = 0;
    std::string text;
    for (const PgnTag& tag : copy.tags)
        text += "[" + tag.name + "=" + tag.value + "]";
    std::string line = dumpLine(copy.comments, copy.moves);
    // Drop every "@line:column".
    for (std::size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at)) {
        std::size_t end = at + 1;
        while (end < line.size() && line[end] != ' ')
            ++end;
        line.erase(at, end - at);
    }
    return text + line + " " + copy.result;
}

TEST(PgnWriting, ReadsBackTheSameAndWritesTheSameBytes) {
    const std::vector<PgnGame> read = readAll(kAnnotated);
    const std::string written = toPgn(read[0]);
    const std::vector<PgnGame> again = readAll(written);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_FALSE(again[0].error);
    // The roster comes first, with its defaults; the rest is the same.
    PgnGame reordered = read[0];
    reordered.tags = again[0].tags;
    EXPECT_EQ(content(again[0]), content(reordered));
    EXPECT_EQ(again[0].tagValue("Site"), "?");
    EXPECT_EQ(toPgn(again[0]), written);
}

// Forms that would not read back if written as they are held.
TEST(PgnWriting, KeepsAwkwardMovetextReadable) {
    const char* const texts[] = {
        "1. e4 () e5 *",  // an empty variation
        "1. e4 (; a line comment first\n1. d4) e5 *",
        "1. e4 {a comment whose word % would start a line of the export after wrapping here} "
        "{%percent at the start} *",
        "1. e4 {a word longer than a line: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx} e5 *",
    };
    for (const char* text : texts) {
        const std::vector<PgnGame> read = readAll(text);
        ASSERT_EQ(read.size(), 1u) << text;
        ASSERT_FALSE(read[0].error) << text;
        const std::string written = toPgn(read[0]);
        const std::vector<PgnGame> again = readAll(written);
        ASSERT_EQ(again.size(), 1u) << written;
        ASSERT_FALSE(again[0].error) << written;
        PgnGame placeless = again[0];
        placeless.tags = read[0].tags;
        EXPECT_EQ(content(placeless), content(read[0])) << written;
        EXPECT_EQ(toPgn(again[0]), written);
        std::istringstream lines(written);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line[0], '%') << written;
    }
}

// A fullmove number past what a FEN may carry numbers the moves from the largest one, however
// many digits it has: every number written is positive and the export reads back.
TEST(PgnWriting, NumbersMovesFromAnOversizedFullmoveNumber) {
    const struct {
        const char* fen;
        const char* moves;
        const char* movetext;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 8888888888888888888", "Kd2 Kd7", "999999. Kd2 Kd7 *"},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 8888888888888888888", "Kd7 Kd2",
         "999999... Kd7 1000000. Kd2 *"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 99999999999999999999999", "Kd2", "999999. Kd2 *"},
    };
    for (const auto& c : cases) {
        const std::vector<PgnGame> read =
            readAll(std::string("[FEN \"") + c.fen + "\"]\n\n" + c.moves + " *\n");
        ASSERT_EQ(read.size(), 1u) << c.fen;
        const std::string written = toPgn(read[0]);
        EXPECT_NE(written.find("\n\n" + std::string(c.movetext) + "\n"), std::string::npos)
            << written;
        const std::vector<PgnGame> again = readAll(written);
        ASSERT_EQ(again.size(), 1u) << written;
        ASSERT_FALSE(again[0].error) << written;
        EXPECT_EQ(toPgn(again[0]), written);
    }
}

// Reads `text` (normalised first, with `normalize`) and expects its export to hold `part`, to
// read back without warnings and to write again to the same bytes.
void expectWrittenWith(const std::string& text, bool normalize, const std::string& part) {
    std::vector<PgnGame> read = readAll(text);
    ASSERT_EQ(read.size(), 1u);
    if (normalize) {
        ASSERT_FALSE(normalizePgnGame(read[0]).error);
    }
    const std::string written = toPgn(read[0]);
    EXPECT_NE(written.find(part), std::string::npos) << written;
    const std::vector<PgnGame> again = readAll(written);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].warnings.empty());
    EXPECT_EQ(toPgn(again[0]), written);
}

// Evaluation glyphs glued to the move are its NAGs, after its annotations, and the move is held
// without them: the longest glyph is taken, so a check mark before "-+" stays the move's.
TEST(PgnWriting, GluedGlyphsAreWrittenAsNags) {
    const struct {
        const char* text;
        const char* movetext;
    } cases[] = {
        {"1. e4+- e5?! 2. Nf3!? (2. Nc3+=) Nc6=+ 3. Bb5+/- a6-/+ 4. Ba4= Nf6+/= 5. O-O=/+ *",
         "\n1. e4 $18 e5 $6 2. Nf3 $5 (2. Nc3 $14) 2... Nc6 $15 3. Bb5 $16 a6 $17 4. Ba4 $10\n"
         "Nf6 $14 5. O-O $15 *\n"},
        {"[FEN \"4k3/P7/8/8/8/8/8/4K2R w K - 0 1\"]\n"
         "1. O-O+- Kd7 2. a8=Q+- Ke7 3. Qe4+-+ Kd6 4. Rf6+!?+= *",
         "\n1. O-O $18 Kd7 2. a8=Q $18 Ke7 3. Qe4+ $19 Kd6 4. Rf6+ $5 $14 *\n"},
        {"1. f3 e5 2. g4 Qh4#-+ 0-1", "\n1. f3 e5 2. g4 Qh4# $19 0-1\n"},
    };
    for (const auto& c : cases) {
        expectWrittenWith(c.text, false, c.movetext);
        // The engine's SAN of the replayed moves is the same: the checks were read as checks.
        expectWrittenWith(c.text, true, c.movetext);
        const std::vector<PgnGame> read = readAll(c.text);
        ASSERT_EQ(read.size(), 1u);
        const PgnCheck check = checkPgnGame(read[0]);
        EXPECT_FALSE(check.error) << check.error->why;
        EXPECT_TRUE(check.warnings.empty());
    }
}

// A comment read after a variation is written after it: before it, it would say something of
// the move's alternative instead of the move. Null moves and the variations around them stay.
TEST(PgnWriting, KeepsCommentsAndVariationsInTheirOrder) {
    expectWrittenWith("1. e2-e4 {a} (1. d4) {b} (1. c4 {c} 1... -- 2. d2-d4) {d} e5 *", true,
                      "\n1. e4 {a} (1. d4) {b} (1. c4 {c} 1... -- 2. d4) {d} 1... e5 *\n");
}

// The FEN tag is written as the game was read from it, which strict readers take: a fullmove
// number 0 as 1, castling rights the position cannot have dropped.
TEST(PgnWriting, WritesTheFenTheGameWasReadFrom) {
    expectWrittenWith("[FEN \"r3k3/8/8/8/8/8/8/4K2R  w KQkq - 0 0\"]\n\n1. Rh8+ Kd7 *", false,
                      "[FEN \"r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1\"]\n\n1. Rh8+ Kd7 *\n");
}

// The roster takes the first tag of each of its names, and every other tag follows in its
// order, second ones of a roster name too. A game of 200,000 tags is written in a fraction of
// a second (the bound leaves room for slow builds), not in the minutes that looking each tag
// up among all the others takes.
TEST(PgnWriting, WritesManyTagsInOnePass) {
    constexpr int kTags = 200000;
    PgnGame game;
    game.result = "*";
    game.tags.push_back(PgnTag{"White", "Ann", PgnPlace{}});
    for (int i = 0; i < kTags; ++i)
        game.tags.push_back(PgnTag{"T" + std::to_string(i), std::to_string(i), PgnPlace{}});
    game.tags.push_back(PgnTag{"White", "again", PgnPlace{}});
    game.tags.push_back(PgnTag{"Event", "last", PgnPlace{}});
    const auto begun = std::chrono::steady_clock::now();
    const std::string written = toPgn(game);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(seconds, 10.0);
    const std::string start =
        "[Event \"last\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n"
        "[White \"Ann\"]\n[Black \"?\"]\n[Result \"*\"]\n[T0 \"0\"]\n[T1 \"1\"]\n";
    EXPECT_EQ(written.substr(0, start.size()), start);
    const std::string end = "[T199999 \"199999\"]\n[White \"again\"]\n\n*\n\n";
    EXPECT_EQ(written.substr(written.size() - end.size()), end);
    const std::vector<PgnGame> read = readAll(written);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].tags.size(), game.tags.size() + 5);  // the roster's defaults added
    EXPECT_EQ(toPgn(read[0]), written);
}

// ---- Variations nested deeper than any stack would hold ----

// Runs `work` on a thread with a stack of 512 KiB: a walk of the variations that took stack
// for each level would overflow it long before the depths below.
void onSmallStack(std::function<void()> work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    const auto run = [](void* task) -> void* {
        (*static_cast<std::function<void()>*>(task))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// How deep the variations of the game nest, counted without recursion.
std::size_t depthOf(const PgnGame& game) {
    std::size_t deepest = 0;
    std::vector<std::pair<const std::vector<PgnMove>*, std::size_t>> lines{{&game.moves, 0}};
    while (!lines.empty()) {
        const auto [moves, depth] = lines.back();
        lines.pop_back();
        deepest = std::max(deepest, depth);
        for (const PgnMove& move : *moves)
            for (const PgnVariation& variation : move.variations)
                lines.emplace_back(&variation.moves, depth + 1);
    }
    return deepest;
}

constexpr std::size_t kDepth = 20000;

// A game of head, `open` kDepth times, middle, `close` kDepth times and tail, all on line 1
// but for what follows a fault; "@" marks the column of the fault.
struct DeepCase {
    const char* name;
    const char* head;
    const char* open;
    const char* middle;
    const char* close;
    const char* tail;
    std::size_t depth;      // of the game read: kDepth, or kDepth + 1 with a "(" in middle
    const char* readFault;  // the reader's why, or ""
    const char* moveFault;  // the replay's "move: why", or ""
    std::uint64_t plies;    // what the replay makes besides one a level
    const char* mainLine;   // as loadPgn plays it
};

class PgnDeepVariations : public testing::TestWithParam<DeepCase> {};

TEST_P(PgnDeepVariations, AreReadReplayedWrittenCopiedAndFreed) {
    onSmallStack([] {
        const DeepCase& c = GetParam();
        std::string text = c.head;
        for (std::size_t i = 0; i < kDepth; ++i)
            text += c.open;
        text += c.middle;
        for (std::size_t i = 0; i < kDepth; ++i)
            text += c.close;
        text += c.tail;
        const std::size_t mark = text.find('@');
        if (mark != std::string::npos) text.erase(mark, 1);
        const std::string at = "1:" + std::to_string(mark + 1) + " ";

        std::vector<PgnGame> games = readAll(text);
        ASSERT_FALSE(games.empty());
        const PgnGame& game = games[0];
        EXPECT_EQ(depthOf(game), c.depth);
        const PgnCheck check = checkPgnGame(game);
        Game loaded;
        loaded.playMove("d4");
        if (*c.readFault) {
            ASSERT_TRUE(game.error);
            EXPECT_EQ(std::to_string(game.error->place.line) + ":" +
                          std::to_string(game.error->place.column) + " " + game.error->why,
                      at + c.readFault);
            ASSERT_TRUE(check.error);
            EXPECT_EQ(check.error->why, game.error->why);
            EXPECT_THROW(loaded.loadPgn(game), std::invalid_argument);
            EXPECT_EQ(loaded.sanHistory(), "1. d4");
            ASSERT_EQ(games.size(), 2u);
            EXPECT_EQ(dump(games[1]), "#2 [Event=next] d4@3:4 *");
            return;
        }
        ASSERT_FALSE(game.error) << game.error->why;
        std::string fault;
        if (check.error)
            fault = std::to_string(check.error->place.line) + ":" +
                    std::to_string(check.error->place.column) + " " + check.error->move + ": " +
                    check.error->why;
        EXPECT_EQ(fault, *c.moveFault ? at + c.moveFault : "");
        EXPECT_EQ(check.plies, kDepth + c.plies);
        // Checked as it is read, through the same depth of variations.
        PgnChecker checker;
        PgnReader checked(text);
        ASSERT_TRUE(checked.next(checker));
        EXPECT_EQ(checker.check().plies, check.plies);
        EXPECT_EQ(checker.check().error.has_value(), check.error.has_value());
        if (check.error) {
            EXPECT_EQ(checker.check().error->why, check.error->why);
        }

        const std::string written = toPgn(game);
        std::istringstream lines(written);
        for (std::string line; std::getline(lines, line);)
            ASSERT_LE(line.size(), 80u);
        const std::vector<PgnGame> again = readAll(written);
        ASSERT_EQ(again.size(), 1u);
        ASSERT_FALSE(again[0].error) << again[0].error->why;
        EXPECT_EQ(depthOf(again[0]), c.depth);
        EXPECT_TRUE(toPgn(again[0]) == written);

        // The moves are the engine's SAN already: a rewritten copy writes the same bytes.
        PgnGame copy = games.back();
        copy = game;
        const PgnCheck rewritten = normalizePgnGame(copy);
        EXPECT_EQ(rewritten.plies, check.plies);
        EXPECT_EQ(rewritten.error.has_value(), check.error.has_value());
        EXPECT_TRUE(toPgn(copy) == written);

        loaded.loadPgn(game);
        EXPECT_EQ(loaded.sanHistory(), c.mainLine);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PgnDeepVariations,
    testing::Values(
        DeepCase{"OneMoveALevel", "1. e4 ", "(1. e4 ", "", ")", " *", kDepth, "", "", 1, "1. e4"},
        DeepCase{"EachLineGoesOnAfterItsVariation", "1. e4 ", "(1. e4 ", "", "e5) ", "*", kDepth,
                 "", "", kDepth + 1, "1. e4"},
        DeepCase{"CommentsAndNags", "{start} 1. e4 ", "({or} 1. e4 $1 {deeper} ", "", ") ",
                 "1... e5 {end} 1-0", kDepth, "", "", 2, "1. e4 e5"},
        DeepCase{"IllegalMoveAtTheBottom", "1. e4 ", "(1. e4 ", "e5 2. @Ke3 ", ")", " *", kDepth,
                 "", "Ke3: no white king can move to e3", 2, "1. e4"},
        DeepCase{"NotClosed", "1. e4 ", "(1. e4 ", "@(1. d4 ", "", "\n[Event \"next\"]\n1. d4 *\n",
                 kDepth + 1, "the variation is not closed", "", 0, ""}),
    caseName<DeepCase>);

// ---- The games of selfplay.pgn ----

class SelfplayGames : public testing::Test {
  protected:
    static void SetUpTestSuite() { text = new std::string(readData("selfplay.pgn")); }
    static void TearDownTestSuite() { delete text; }
    static std::string* text;
};
std::string* SelfplayGames::text = nullptr;

TEST_F(SelfplayGames, ReplayWithoutFaultAndTheEnginesSanIsTheFilesMoveForMove) {
    PgnReader reader(*text);
    int games = 0;
    std::uint64_t plies = 0;
    for (PgnGame game; reader.next(game); ++games) {
        ASSERT_FALSE(game.error) << "game " << game.number << ": " << game.error->why;
        PgnGame rewritten = game;
        const PgnCheck check = normalizePgnGame(rewritten);
        ASSERT_FALSE(check.error) << "game " << game.number << ": " << check.error->why;
        ASSERT_EQ(checkPgnGame(game).plies, check.plies);
        plies += check.plies;
        for (std::size_t i = 0; i < game.moves.size(); ++i)
            ASSERT_EQ(rewritten.moves[i].san, game.moves[i].san)
                << "game " << game.number << ", ply " << i + 1;
    }
    EXPECT_EQ(games, 1800);
    EXPECT_GT(plies, 300000u);
}

TEST_F(SelfplayGames, AStreamReadsAsTheTextInMemory) {
    std::istringstream stream(*text);
    PgnReader fromStream(stream);
    PgnReader fromMemory(*text);
    PgnGame a;
    PgnGame b;
    int games = 0;
    while (fromMemory.next(a)) {
        ASSERT_TRUE(fromStream.next(b));
        ASSERT_EQ(dump(b), dump(a));
        ++games;
    }
    EXPECT_FALSE(fromStream.next(b));
    EXPECT_EQ(games, 1800);
}

TEST_F(SelfplayGames, ExportReadsBackToTheSameGamesAndWritesTheSameBytes) {
    std::string exported;
    std::vector<std::string> contents;
    PgnReader reader(*text);
    for (PgnGame game; reader.next(game);) {
        normalizePgnGame(game);
        contents.push_back(content(game));
        exported += toPgn(game);
    }
    std::istringstream lines(exported);
    for (std::string line; std::getline(lines, line);)
        ASSERT_LE(line.size(), 80u) << line;

    std::string again;
    std::size_t index = 0;
    PgnReader back(exported);
    for (PgnGame game; back.next(game); ++index) {
        ASSERT_FALSE(checkPgnGame(game).error) << "game " << game.number;
        ASSERT_LT(index, contents.size());
        ASSERT_EQ(content(game), contents[index]) << "game " << game.number;
        again += toPgn(game);
    }
    EXPECT_EQ(index, contents.size());
    EXPECT_TRUE(again == exported);
}

// The replay's FEN, UCI and SAN against the Game's own, move by move, on every tenth game.
TEST_F(SelfplayGames, ReplayAgreesWithTheGameOnEveryMove) {
    PgnReader reader(*text);
    for (PgnGame game; reader.next(game);) {
        if (game.number % 10 != 1) continue;
        Game played;
        played.loadPgn(game, 0);
        const std::optional<PgnError> error = replayPgnGame(game, [&](const PgnPly& ply) {
            const Game::Move move = played.readMove(ply.move().san);
            ASSERT_EQ(ply.san(), played.toSan(move)) << "game " << game.number;
            ASSERT_EQ(ply.uci(), played.toUci(move)) << "game " << game.number;
            played.playMove(move.text);
            ASSERT_EQ(ply.fen(), played.getFen()) << "game " << game.number << " ply " << ply.ply();
            // The texts written in place, the FEN by the writer that keeps the ranks it wrote.
            std::string appended = "kept ";
            ply.appendFen(appended);
            ASSERT_EQ(appended, "kept " + ply.fen());
            char room[PgnPly::kFenRoom];
            ASSERT_EQ(std::string(room, ply.writeFen(room)), ply.fen());
            ASSERT_EQ(std::string(room, ply.writeUci(room)), ply.uci());
        });
        ASSERT_FALSE(error);
    }
}

// ---- Game::getPgn ----

TEST(GamePgn, WritesTheGameWithItsResult) {
    Game game;
    for (const char* move : {"f3", "e5", "g4", "Qh4#"})
        game.playMove(move);
    EXPECT_EQ(game.getPgn({{"White", "Fool"}, {"Annotator", "Me"}}),
              "[Event \"?\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n"
              "[White \"Fool\"]\n[Black \"?\"]\n[Result \"0-1\"]\n[Annotator \"Me\"]\n\n"
              "1. f3 e5 2. g4 Qh4# 0-1\n\n");
}

TEST(GamePgn, FromAPositionCarriesSetUpAndFenAndNumbersFromIt) {
    Game game;
    game.setFen("4k3/8/8/8/8/8/4P3/R3K3 b Q - 3 17");
    game.playMove("Kd7");
    game.playMove("O-O-O+");
    const std::string pgn = game.getPgn({{"Result", "1/2-1/2"}});
    EXPECT_EQ(pgn,
              "[Event \"?\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n"
              "[White \"?\"]\n[Black \"?\"]\n[Result \"1/2-1/2\"]\n[SetUp \"1\"]\n"
              "[FEN \"4k3/8/8/8/8/8/4P3/R3K3 b Q - 3 17\"]\n\n17... Kd7 18. O-O-O+ 1/2-1/2\n\n");
    const std::vector<PgnGame> read = readAll(pgn);
    Game loaded;
    loaded.loadPgn(read[0]);
    EXPECT_EQ(loaded.getFen(), game.getFen());
    EXPECT_EQ(loaded.getPgn({{"Result", "1/2-1/2"}}), pgn);
}

// The result is the game's own only where the rules have ended it.
TEST(GamePgn, ResultFollowsTheStatus) {
    const struct {
        const char* fen;
        const char* move;  // null: none
        const char* result;
    } cases[] = {
        {"7k/8/6Q1/8/8/8/8/K7 b - - 0 1", nullptr, "1/2-1/2"},  // stalemate
        {"7k/8/8/8/8/8/8/K5N1 w - - 0 1", nullptr, "1/2-1/2"},  // insufficient material
        {"7k/8/8/8/8/8/8/KR6 w - - 149 90", "Rb2", "1/2-1/2"},  // 75 moves
        {"7k/8/8/8/8/8/8/KR6 w - - 100 90", nullptr, "*"},      // 50 moves: a claim
        {"6k1/5ppp/8/8/8/8/8/K3R3 w - - 0 1", "Re8#", "1-0"},   // mate by white
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e4", "*"},
    };
    for (const auto& c : cases) {
        Game game;
        game.setFen(c.fen);
        if (c.move) game.playMove(c.move);
        const std::vector<PgnGame> read = readAll(game.getPgn());
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].result, c.result) << c.fen;
        EXPECT_EQ(read[0].tagValue("Result"), c.result) << c.fen;
    }
}

TEST(GamePgn, RefusesATagNameThatIsNotASymbol) {
    Game game;
    EXPECT_THROW(game.getPgn({{"Bad Name", "x"}}), std::invalid_argument);
    EXPECT_THROW(game.getPgn({{"", "x"}}), std::invalid_argument);
    EXPECT_THROW(game.getPgn({{"Bad]", "x"}}), std::invalid_argument);
    EXPECT_NO_THROW(game.getPgn({{"White_Elo2", "2100"}}));
}

// ---- Game::loadPgn ----

constexpr const char* kShortGame = "[Event \"x\"]\n\n1. e4 d5 2. exd5 Qxd5 3. Nc3 Qa5 4. d4 c6 *\n";

struct LoadCase {
    const char* name;
    int ply;
    const char* fen;
};

class PgnLoading : public testing::TestWithParam<LoadCase> {};

TEST_P(PgnLoading, PlaysThatManyMainLineMoves) {
    const std::vector<PgnGame> games = readAll(kShortGame);
    Game game;
    game.playMove("a4");
    game.loadPgn(games[0], GetParam().ply);
    EXPECT_EQ(game.getFen(), GetParam().fen);
    EXPECT_EQ(game.getStartFen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    if (GetParam().ply != 0) {
        EXPECT_TRUE(game.undoIsPossible());
        EXPECT_EQ(game.getMoves()[0].whiteMove, "E2-E4  ");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plies, PgnLoading,
    testing::Values(
        LoadCase{"None", 0, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        LoadCase{"Three", 3, "rnbqkbnr/ppp1pppp/8/3P4/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2"},
        LoadCase{"All", -1, "rnb1kbnr/pp2pppp/2p5/q7/3P4/2N5/PPP2PPP/R1BQKBNR w KQkq - 0 5"},
        LoadCase{"MoreThanThereAre", 100,
                 "rnb1kbnr/pp2pppp/2p5/q7/3P4/2N5/PPP2PPP/R1BQKBNR w KQkq - 0 5"}),
    caseName<LoadCase>);

TEST(PgnLoading, RefusesAFaultAndLeavesTheGameAsItWas) {
    const struct {
        const char* pgn;
        int ply;
        const char* message;
    } cases[] = {
        {"1. e4 e5 2. Ke3 *", -1,
         "PGN game 1, line 1 column 13: move \"Ke3\": no white king can "
         "move to e3"},
        {"1. e4 ) *", -1, "PGN game 1, line 1 column 7: \")\" without \"(\""},
        {"[FEN \"8/8 w - -\"]\n1. e4 *", -1,
         "PGN game 1, line 1 column 1: FEN tag: invalid FEN board field \"8/8\": 2 ranks, "
         "expected 8 separated by \"/\""},
        {"1. e4 *", -2, "PGN game 1: ply -2 is below -1"},
    };
    for (const auto& c : cases) {
        const std::vector<PgnGame> games = readAll(c.pgn);
        Game game;
        game.playMove("d4");
        try {
            game.loadPgn(games[0], c.ply);
            ADD_FAILURE() << c.pgn;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(game.sanHistory(), "1. d4");
    }
}

}  // namespace

namespace {

// Chess960 games, as files hold them: the Variant tag (under either of its names) makes the
// FEN's castling field read as Chess960's, SAN castling is the king and its rook (here they
// swap, and later a king castles without moving), UCI writes castling as the king onto its
// rook, and the final positions are those an outside engine reaches with the same moves; a
// Game loads them and writes them back with the Variant tag.
TEST(PgnChess960, ReadsReplaysAndWritesBack) {
    const std::string text = readData("chess960.pgn");
    const char* const finals[] = {
        "2q1r2n/1Nbbp1r1/4k1pP/pp3p2/1PP1BP1P/n2P2N1/P5K1/B3QR2 w - - 2 31",
        "2nbkq1n/4Bb2/4P1p1/2p4p/2P1N2P/3P1r2/rPK3P1/1R3B2 w - - 3 41",
    };
    PgnReader reader(text);
    PgnGame game;
    for (const char* final : finals) {
        ASSERT_TRUE(reader.next(game));
        SCOPED_TRACE(game.tagValue("Event", ""));
        const PgnCheck check = checkPgnGame(game);
        ASSERT_FALSE(check.error) << check.error->why;
        EXPECT_TRUE(check.warnings.empty());
        std::string fen;
        std::vector<std::string> castlings;
        ASSERT_FALSE(replayPgnGame(game, [&](const PgnPly& ply) {
            fen = ply.fen();
            char room[PgnPly::kFenRoom];
            ASSERT_EQ(std::string(room, ply.writeFen(room)), fen);
            if (ply.move().san.rfind("O-O", 0) == 0) castlings.push_back(ply.uci());
        }));
        EXPECT_EQ(fen, final);
        EXPECT_FALSE(castlings.empty());
        for (const std::string& uci : castlings)  // the king onto its own rook, on its rank
            EXPECT_TRUE(uci[1] == uci[3] && (uci[1] == '1' || uci[1] == '8')) << uci;

        // Written and read again: the same moves from the same start.
        PgnGame written = game;
        ASSERT_FALSE(normalizePgnGame(written).error);
        const std::string exported = toPgn(written);  // the reader keeps a view of it
        PgnReader again(exported);
        PgnGame back;
        ASSERT_TRUE(again.next(back));
        ASSERT_EQ(back.moves.size(), game.moves.size());
        for (std::size_t i = 0; i < game.moves.size(); ++i)
            EXPECT_EQ(back.moves[i].san, game.moves[i].san);
        EXPECT_FALSE(checkPgnGame(back).error);

        // A Game loads it as Chess960, and writes it so.
        Game played;
        played.loadPgn(game);
        EXPECT_EQ(played.getFen(), final);
        const std::string pgn = played.getPgn({});
        EXPECT_NE(pgn.find("[Variant \"Chess960\"]"), std::string::npos);
        PgnReader own(pgn);
        PgnGame ownGame;
        ASSERT_TRUE(own.next(ownGame));
        Game reloaded;
        reloaded.loadPgn(ownGame);
        EXPECT_EQ(reloaded.getFen(), final);
    }
    // Without the Variant tag the same FEN is standard chess's, whose field it is not.
    const std::string standard =
        text.substr(0, text.find("[Variant")) +
        text.substr(text.find("[SetUp"), text.find("[Event", 10) - text.find("[SetUp"));
    PgnReader plain(standard);
    ASSERT_TRUE(plain.next(game));
    EXPECT_TRUE(checkPgnGame(game).error);
}

}  // namespace
