// SAN and UCI: writing (disambiguation, captures, promotions, castling, check and mate),
// reading every lenient form, the three notations told apart, the three errors with the game
// left as it was, the numbered history, the start position and lenient FEN. Every legal move
// of the reference positions goes out as SAN and UCI and comes back as the same move.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

// Hands gtest the text that follows the slash in a parameterized test's name. gtest takes only
// letters, digits and underscores there and wants the names in one suite unique, so the name of
// each case table entry must keep to that.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Finds a move by exact, case-sensitive comparison with the engine's text, so a black promotion
// must be asked for as "B2-B1=q" and a white one as "E7-D8=Q". A text that is not found records a
// failure and returns an empty move, since an ASSERT macro cannot be used in a function that
// returns a value. The calling test therefore runs on and may report follow-up failures.
Game::Move legalMove(const Game& game, const std::string& text) {
    for (const Game::Move& move : game.legalMoves())
        if (text == move.text) return move;
    ADD_FAILURE() << text << " is not a legal move of " << game.getFen();
    return Game::Move{};
}

// ---- Writing SAN ----

struct WriteCase {
    const char* name;
    const char* fen;
    // The promotion letter carries the mover's colour here: "E7-D8=Q" for white, "B2-B1=q" for
    // black. SAN writes both in upper case.
    const char* move;  // the engine's text
    const char* san;
};

class SanWriting : public testing::TestWithParam<WriteCase> {};

// The move handed to toSan comes from the game's own legal list, so it carries whatever the engine
// records about captures, en passant and castling. Building one by hand from the text would not
// exercise the same data.
TEST_P(SanWriting, GivesTheStandardText) {
    Game game;
    game.setFen(GetParam().fen);
    EXPECT_EQ(game.toSan(legalMove(game, GetParam().move)), GetParam().san);
}

// Queens on a1, a3 and c1 all reach b2, which shows the order of disambiguation. The queen on c1
// is alone on its file, so the file is enough: Qcb2. The queen on a1 shares its file with a3 and
// its rank with c1, so it needs both: Qa1b2. In the pinned case the knight on e2 may not leave the
// e file because of the rook on e8, so the knight on b5 is the only one counted and the text stays
// Nd4.
INSTANTIATE_TEST_SUITE_P(
    Moves, SanWriting,
    testing::Values(
        WriteCase{"PawnStep", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "E2-E4", "e4"},
        WriteCase{"KnightByFile", "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "B1-D2", "Nbd2"},
        WriteCase{"OtherKnightByFile", "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "F1-D2", "Nfd2"},
        WriteCase{"RookByRank", "4k3/8/8/8/8/R7/8/R3K3 w - - 0 1", "A1-A2", "R1a2"},
        WriteCase{"QueenByFileAndRank", "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "A1-B2", "Qa1b2"},
        WriteCase{"QueenSharingOnlyTheRank", "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "C1-B2", "Qcb2"},
        WriteCase{"PinnedRivalNeedsNoDisambiguation", "4r1k1/8/8/1N6/8/8/4N3/4K3 w - - 0 1",
                  "B5-D4", "Nd4"},
        WriteCase{"PieceCapture", "4k3/8/8/3p4/8/8/8/3RK3 w - - 0 1", "D1-D5", "Rxd5"},
        WriteCase{"CapturePromotionWithCheck", "3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1", "E7-D8=Q",
                  "exd8=Q+"},
        WriteCase{"UnderPromotionWithoutCheck", "3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1", "E7-D8=N",
                  "exd8=N"},
        WriteCase{"BlackPromotionWithCheck", "4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1", "B2-B1=q",
                  "b1=Q+"},
        WriteCase{"BlackCaptureUnderPromotion", "4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1", "B2-A1=n",
                  "bxa1=N"},
        WriteCase{"KingSideCastlingWithCheck", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", "E1-G1", "O-O+"},
        WriteCase{"QueenSideCastlingWithCheck", "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "E1-C1",
                  "O-O-O+"},
        WriteCase{"BlackCastling", "r3k3/8/8/8/8/8/8/4K3 b q - 0 1", "E8-C8", "O-O-O"},
        WriteCase{"EnPassant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "E5-D6", "exd6"},
        WriteCase{"Mate", "7k/8/6K1/8/8/8/8/R7 w - - 0 1", "A1-A8", "Ra8#"},
        WriteCase{"PromotionMate", "7k/4P3/6K1/8/8/8/8/8 w - - 0 1", "E7-E8=Q", "e8=Q#"},
        WriteCase{"BlackKnight", "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
                  "B8-C6", "Nc6"}),
    caseName<WriteCase>);

// ---- Reading: the three notations and SAN's lenient forms ----

struct ReadCase {
    // Becomes part of the test's name through caseName, so it must be unique in its table and free
    // of spaces and punctuation.
    const char* name;
    const char* fen;
    const char* text;
    // Spelled as legalMoves spells it, with upper-case squares and no padding, whatever case or
    // notation the input used.
    const char* move;  // the engine's text of the move meant
};

class MoveReading : public testing::TestWithParam<ReadCase> {};

// Only the text of the move found is compared. Both sides are C strings, so EXPECT_STREQ is
// needed: EXPECT_EQ would compare their addresses.
TEST_P(MoveReading, FindsTheMoveMeant) {
    Game game;
    game.setFen(GetParam().fen);
    EXPECT_STREQ(game.readMove(GetParam().text).text, GetParam().move);
}

// Written with all six FEN fields exactly as getFen and getStartFen give them back, because later
// tests compare against this string and not only load it.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Both sides hold both castling rights and the squares between kings and rooks are empty, so
// castling either way is legal. The lenient FEN cases also use it as their expected text, which
// fixes the counters at 0 and 1.
constexpr const char* kCastles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
// The pawn on e7 can take the rook on d8, and the black king on h8 lies on the same rank. A new
// queen or rook on d8 therefore gives check, while a new knight does not.
constexpr const char* kPromotes = "3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1";
// The d6 field is what makes exd6 legal: the square itself is empty and the pawn taken stands on
// d5.
constexpr const char* kEnPassant = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
// Bishops on d3 and d5 can take on c4, and so can the pawn on b3.
constexpr const char* kBishopOrPawn =
    "1n4b1/bB1BPBB1/2Bb2K1/3B4/P1p1R3/1PbB1bR1/p3bb2/3kb3 w - - 7 20";

// The logged form has two trailing spaces because the log pads "E2-E4" to seven characters, the
// length of "E7-D8=Q", and such a text must still be readable. In the last case bishops on a5 and
// a1 both attack the knight on c3. The engine's reading of B1xc3 would start from b1, which is
// empty, so the rank 1 of the SAN reading decides and gives A1-C3.
INSTANTIATE_TEST_SUITE_P(
    Texts, MoveReading,
    testing::Values(
        ReadCase{"EngineText", kStart, "E2-E4", "E2-E4"},
        ReadCase{"EngineTextLowerCase", kStart, "g1-f3", "G1-F3"},
        ReadCase{"EngineTextAsLogged", kStart, "E2-E4  ", "E2-E4"},
        ReadCase{"EnginePromotion", kPromotes, "e7-d8=n", "E7-D8=N"},
        ReadCase{"Uci", kStart, "e2e4", "E2-E4"},
        ReadCase{"UciPromotion", kPromotes, "e7d8q", "E7-D8=Q"},
        ReadCase{"UciCastling", kCastles, "e1c1", "E1-C1"},
        // The king onto its own rook, as books and Chess960 programs write castling.
        ReadCase{"UciKingOntoItsRook", kCastles, "e1h1", "E1-G1"},
        ReadCase{"EngineKingOntoItsRook", kCastles, "E1-A1", "E1-C1"},
        ReadCase{"SanPawn", kStart, "e4", "E2-E4"}, ReadCase{"SanKnight", kStart, "Nf3", "G1-F3"},
        ReadCase{"SanCastling", kCastles, "O-O", "E1-G1"},
        ReadCase{"CastlingWithZeros", kCastles, "0-0-0", "E1-C1"},
        ReadCase{"NeedlessCheckMark", kStart, "Nf3+", "G1-F3"},
        ReadCase{"MissingCheckMark", kPromotes, "exd8=Q", "E7-D8=Q"},
        ReadCase{"MateMarkOnCastling", kCastles, "O-O#", "E1-G1"},
        ReadCase{"Good", kStart, "e4!", "E2-E4"}, ReadCase{"Mistake", kStart, "e4?", "E2-E4"},
        ReadCase{"Brilliant", kStart, "e4!!", "E2-E4"},
        ReadCase{"Blunder", kStart, "e4??", "E2-E4"},
        ReadCase{"Interesting", kStart, "Nf3!?", "G1-F3"},
        ReadCase{"Dubious", kStart, "Nf3?!", "G1-F3"},
        ReadCase{"CheckAndAnnotation", kPromotes, "exd8=Q+!", "E7-D8=Q"},
        ReadCase{"PromotionWithoutSign", kPromotes, "exd8N", "E7-D8=N"},
        ReadCase{"PromotionLowerCaseAfterSign", kPromotes, "exd8=r", "E7-D8=R"},
        ReadCase{"NeedlessFile", kStart, "Ngf3", "G1-F3"},
        ReadCase{"NeedlessSquare", kStart, "Ng1f3", "G1-F3"},
        ReadCase{"NeedlessCaptureMark", kStart, "Nxf3", "G1-F3"},
        ReadCase{"MissingCaptureMark", "4k3/8/8/3p4/8/8/8/3RK3 w - - 0 1", "Rd5", "D1-D5"},
        ReadCase{"EnPassantMark", kEnPassant, "exd6e.p.", "E5-D6"},
        ReadCase{"EnPassantMarkAfterSpace", kEnPassant, "exd6 e.p.", "E5-D6"},
        ReadCase{"PawnDoubleStep", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e4", "E2-E4"},
        ReadCase{"BlackPawnDoubleStep", "4k3/3p4/8/8/8/8/8/4K3 b - - 0 1", "d5", "D7-D5"},
        // Shares the engine's form; no piece on b1 can go to c3, so it is read as SAN.
        ReadCase{"BishopByRankCapturing", "4k3/8/8/B7/8/2n5/8/B3K3 w - - 0 1", "B1xc3", "A1-C3"}),
    caseName<ReadCase>);

// ---- Errors: three types, the text quoted, the game unchanged ----

enum class Error { MALFORMED, ILLEGAL, AMBIGUOUS };

// One text that playMove must refuse, with the exception type and the whole message expected. The
// message is compared in full, so rewording a reason in the engine means changing it here too.
struct ErrorCase {
    const char* name;
    const char* fen;
    const char* text;
    // Stands for the exception class caught, since a class cannot be stored in a table of values.
    // The handlers in the test translate one into the other.
    Error error;
    const char* message;
};

class MoveRefusal : public testing::TestWithParam<ErrorCase> {};

// A legal move is played and undone first, so the refusal is judged on a game whose log and
// position have already been through a change. The snapshot must come after the undo: taken
// earlier, it would also measure whether undo restores everything.
TEST_P(MoveRefusal, ThrowsItsTypeAndChangesNothing) {
    const ErrorCase& c = GetParam();
    Game game;
    game.setFen(c.fen);
    game.playMove(game.legalMoves()[0].text);
    game.undoLastMove();
    const std::string fen = game.getFen();
    // The FEN says nothing about the move log, so its length is checked separately. A refused move
    // that was logged before it was judged would show up here.
    const std::size_t logged = game.getMoves().size();
    std::string message;
    // This starting value is also what the first handler stands for, which is why that handler
    // does not set it. It means nothing until threw is true.
    Error thrown = Error::MALFORMED;
    bool threw = false;
    // An exception of another type is not caught here and leaves the test body, where gtest by
    // default reports it as a failure.
    try {
        game.playMove(c.text);
    } catch (const Game::MalformedMove& e) {
        threw = true;
        message = e.what();
    } catch (const Game::IllegalMove& e) {
        threw = true;
        thrown = Error::ILLEGAL;
        message = e.what();
    } catch (const Game::AmbiguousMove& e) {
        threw = true;
        thrown = Error::AMBIGUOUS;
        message = e.what();
    }
    // Must stop the test when nothing was thrown. Otherwise thrown would still hold MALFORMED and
    // a case expecting that type would pass the next check by accident.
    ASSERT_TRUE(threw);
    EXPECT_EQ(thrown, c.error) << message;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(game.getFen(), fen);
    EXPECT_EQ(game.getMoves().size(), logged);
}

// The message depends on which notation the text was taken for: E2E4 gets the engine's format
// hint, while Nz9 gets the general one that lists all three. For texts shaped like B7xd6 both
// readings are tried. With bishops on c7 and e7 the rank fits both, so the ambiguity offers Bcxd6
// and Bexd6. With kBishopOrPawn each reading has one legal move, and the message names the
// notation each belongs to. The escape case expects the four visible characters \x1b in place of
// the raw byte, so a message cannot pass control codes to a terminal.
INSTANTIATE_TEST_SUITE_P(
    Texts, MoveRefusal,
    testing::Values(
        ErrorCase{"Empty", kStart, "", Error::MALFORMED,
                  "malformed move \"\": expected origin, separator and destination, with \"=\" "
                  "and a piece letter for a promotion, as in \"E2-E4\" or \"E7-E8=Q\""},
        ErrorCase{"UpperCaseUciIsTheEnginesTextGoneWrong", kStart, "E2E4", Error::MALFORMED,
                  "malformed move \"E2E4\": expected origin, separator and destination, with "
                  "\"=\" and a piece letter for a promotion, as in \"E2-E4\" or \"E7-E8=Q\""},
        ErrorCase{"OffTheBoard", kStart, "Nz9", Error::MALFORMED,
                  "malformed move \"Nz9\": expected SAN such as \"e4\", \"Nf3\", \"exd5\", "
                  "\"e8=Q\" or \"O-O\", the engine's text such as \"E2-E4\" or UCI such as "
                  "\"e2e4\""},
        ErrorCase{"PromotionToKing", kPromotes, "exd8=K", Error::MALFORMED,
                  "malformed move \"exd8=K\": a pawn is promoted to a queen, rook, bishop or "
                  "knight (Q, R, B or N), the engine's text such as \"E2-E4\" or UCI such as "
                  "\"e2e4\""},
        ErrorCase{"ControlBytesEscaped", kStart, "N\x1b[2J", Error::MALFORMED,
                  "malformed move \"N\\x1b[2J\": expected SAN such as \"e4\", \"Nf3\", "
                  "\"exd5\", \"e8=Q\" or \"O-O\", the engine's text such as \"E2-E4\" or UCI "
                  "such as \"e2e4\""},
        ErrorCase{"EnginePromotionToKing", kPromotes, "E7-D8=K", Error::MALFORMED,
                  "malformed move \"E7-D8=K\": 'K' is not a piece a pawn can become (Q, R, B or "
                  "N)"},
        ErrorCase{"NoKnightReaches", kStart, "Nf6", Error::ILLEGAL,
                  "illegal move \"Nf6\": no white knight can move to f6"},
        ErrorCase{"NoKnightOnThatFile", kStart, "Nbf3", Error::ILLEGAL,
                  "illegal move \"Nbf3\": no white knight on the b file can move to f3"},
        ErrorCase{"PawnTooFar", kStart, "e5", Error::ILLEGAL,
                  "illegal move \"e5\": no white pawn can move to e5"},
        ErrorCase{"OwnPieceThere", kStart, "Nd2", Error::ILLEGAL,
                  "illegal move \"Nd2\": a white piece stands on d2"},
        ErrorCase{"NothingToTake", kStart, "exd3", Error::ILLEGAL,
                  "illegal move \"exd3\": there is nothing to take on d3"},
        ErrorCase{"PromotionMissing", kPromotes, "exd8", Error::ILLEGAL,
                  "illegal move \"exd8\": a pawn that reaches the last rank must be promoted: add "
                  "\"=Q\", \"=R\", \"=B\" or \"=N\""},
        ErrorCase{"PromotionTooEarly", kStart, "e4=Q", Error::ILLEGAL,
                  "illegal move \"e4=Q\": only a pawn that reaches the last rank is promoted"},
        ErrorCase{"Pinned", "4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", "Nd4", Error::ILLEGAL,
                  "illegal move \"Nd4\": it would leave the white king in check"},
        ErrorCase{"CastlingBlocked", kStart, "O-O", Error::ILLEGAL,
                  "illegal move \"O-O\": castling needs the squares between the king and the "
                  "rook empty"},
        ErrorCase{"CastlingWithoutRight", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "O-O",
                  Error::ILLEGAL, "illegal move \"O-O\": white may no longer castle king side"},
        ErrorCase{"KingOntoItsRookWithoutTheRight", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "e1h1",
                  Error::ILLEGAL, "illegal move \"e1h1\": white may no longer castle king side"},
        ErrorCase{"CastlingThroughCheck", "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", "0-0",
                  Error::ILLEGAL,
                  "illegal move \"0-0\": the king may not castle through or into check"},
        ErrorCase{"UciIllegal", kStart, "e2e5", Error::ILLEGAL,
                  "illegal move \"e2e5\": a white pawn on e2 cannot move to e5"},
        ErrorCase{"UciPromotionMissing", kPromotes, "e7d8", Error::ILLEGAL,
                  "illegal move \"e7d8\": a pawn that reaches the last rank must be promoted: add "
                  "\"=Q\", \"=R\", \"=B\" or \"=N\""},
        ErrorCase{"TwoKnights", "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nd2", Error::AMBIGUOUS,
                  "ambiguous move \"Nd2\": it fits Nbd2 and Nfd2"},
        ErrorCase{"ThreeQueens", "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "Qb2", Error::AMBIGUOUS,
                  "ambiguous move \"Qb2\": it fits Qa1b2, Qcb2 and Q3b2"},
        // The engine's form shared with SAN's bishop by rank: neither reading legal, the SAN
        // fitting two bishops, and both readings legal but different moves.
        ErrorCase{"BishopByRankNeitherReading", kStart, "B2xc3", Error::ILLEGAL,
                  "illegal move \"B2xc3\": no white bishop on rank 2 can move to c3"},
        ErrorCase{"BishopByRankNoPieceThere", "3K4/8/3r4/8/8/8/8/k1B5 w - - 0 1", "B7xd6",
                  Error::ILLEGAL,
                  "illegal move \"B7xd6\": no white bishop on rank 7 can move to d6"},
        ErrorCase{"BishopByRankTwoBishops", "3K4/2B1B3/3r4/8/8/8/8/k7 w - - 0 1", "B7xd6",
                  Error::AMBIGUOUS, "ambiguous move \"B7xd6\": it fits Bcxd6 and Bexd6"},
        ErrorCase{"BishopByRankOrPawn", kBishopOrPawn, "B3xc4", Error::AMBIGUOUS,
                  "ambiguous move \"B3xc4\": it fits bxc4 as the engine's text and Bd3xc4 as "
                  "SAN"}),
    caseName<ErrorCase>);

// ---- Round trip over every legal move of the reference positions ----

TEST(NotationRoundTrip, EveryLegalMoveComesBackFromItsSanAndUci) {
    // CHESS_TEST_DATA has to be a string literal macro set by the build, as it is joined to the
    // file name by literal concatenation.
    std::ifstream file(CHESS_TEST_DATA "/perft.epd");
    // Without this stop an unreadable file would give no lines, and the loop below would check
    // nothing.
    ASSERT_TRUE(file) << "cannot read " CHESS_TEST_DATA "/perft.epd";
    int positions = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty()) continue;
        Game game;
        // A line holds a FEN, then " ;" and further fields. If the separator is absent, find
        // returns npos and substr takes the whole line, so a bare FEN works too.
        game.setFen(line.substr(0, line.find(" ;")));
        ++positions;
        // One ply deeper too, so that black's moves are covered.
        std::vector<std::string> fens{game.getFen()};
        for (const Game::Move& move : game.legalMoves()) {
            // Playing on a copy keeps the parent at the position of the line, so each move starts
            // from the same place and the test does not lean on undo.
            Game child = game;
            child.playMove(move.text);
            fens.push_back(child.getFen());
        }
        for (const std::string& fen : fens) {
            // The position is rebuilt from its FEN, so the notations are tested on a game without
            // a move log. This also means that everything the moves depend on has to survive
            // getFen and setFen.
            Game position;
            position.setFen(fen);
            for (const Game::Move& move : position.legalMoves()) {
                const std::string san = position.toSan(move);
                // This covers more than the spelling: if toSan left out a needed file or rank, the
                // text would fit two moves and could not come back as this one.
                EXPECT_STREQ(position.readMove(san).text, move.text) << fen << " " << san;
                EXPECT_STREQ(position.readMove(position.toUci(move)).text, move.text) << fen;
            }
        }
    }
    // Guards against a file that opens but holds no positions, which would otherwise pass with
    // nothing checked.
    EXPECT_GT(positions, 0);
}

// One refused move written in the three notations: each refusal names its squares as SAN and
// UCI write them, in lower case, whichever notation it came in.
TEST(MoveRefusal, NamesSquaresAlikeInEveryNotation) {
    struct Refused {
        const char* fen;
        const char* texts[3];  // engine, UCI, SAN
        // Null where the reason speaks of the king or of castling rights and has no square to look
        // for. The check for upper-case squares still applies to those rows.
        const char* square;    // a square each refusal names
    };
    const Refused cases[] = {
        {kStart, {"E2-E5", "e2e5", "e5"}, "e5"},
        {kStart, {"G1-G3", "g1g3", "Ng3"}, "g3"},
        {"4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", {"E2-D4", "e2d4", "Nd4"}, nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", {"E1-G1", "e1g1", "O-O"}, nullptr},
    };
    for (const Refused& c : cases) {
        // One game serves all three texts of a row. That is sound only because a refused move
        // leaves the position as it was.
        Game game;
        game.setFen(c.fen);
        for (const char* text : c.texts) {
            // Stays empty when the move is accepted, so the assertion after the handler catches
            // that case as well.
            std::string message;
            try {
                game.playMove(text);
            } catch (const Game::IllegalMove& e) {
                message = e.what();
            }
            ASSERT_FALSE(message.empty()) << text;
            // Cuts off the quoted input, which may rightly hold upper-case squares such as E2-E5.
            // The mark searched for is three characters long: in illegal move "e2e5": a white pawn
            // on e2 cannot move to e5, it starts at index 18, so the reason starts at 21.
            const std::string reason = message.substr(message.find("\": ") + 3);
            if (c.square != nullptr) {
                EXPECT_NE(reason.find(c.square), std::string::npos) << message;
            }
            // Looks at each pair of neighbouring characters for a file letter A to H followed by a
            // digit 1 to 8. Writing the bound as i + 1 < size keeps an empty reason from wrapping
            // the unsigned size below zero.
            for (std::size_t i = 0; i + 1 < reason.size(); ++i) {
                EXPECT_FALSE(reason[i] >= 'A' && reason[i] <= 'H' && reason[i + 1] >= '1' &&
                             reason[i + 1] <= '8')
                    << message;
            }
        }
    }
}

// With the a file open, A1-A8 is an ordinary rook capture on a board where castling is legal too,
// so the test tells the king's two-square step from a plain rook move. The promotion letter goes
// from N in the engine's text to n in UCI.
TEST(Uci, WritesCastlingAsTheKingsStepAndPromotionsInLowerCase) {
    Game game;
    game.setFen("r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1");
    EXPECT_EQ(game.toUci(legalMove(game, "E1-G1")), "e1g1");
    EXPECT_EQ(game.toUci(legalMove(game, "B7-A8=N")), "b7a8n");
    EXPECT_EQ(game.toUci(legalMove(game, "A1-A8")), "a1a8");
}

// Both moves start as the legal E2-E4 and keep that text, with one other field changed. toSan has
// to compare the squares and the promotion to refuse them; trusting the text would let both
// through.
TEST(Notation, ToSanRefusesAMoveThatIsNotLegal) {
    Game game;
    Game::Move tooFar = legalMove(game, "E2-E4");
    // Positions are row then column, counted from zero at a1, so {4, 4} is e5, three steps from
    // e2.
    tooFar.to = Chess::Position{4, 4};
    Game::Move toKing = legalMove(game, "E2-E4");
    // The squares stay e2 to e4, which is legal by itself, so the added promotion alone must cause
    // the refusal.
    toKing.promotion = Chess::Promotion{true, 'P', 'K'};
    for (const Game::Move& move : {tooFar, toKing})
        EXPECT_THROW(game.toSan(move), Game::IllegalMove) << move.text;
}

// Two bishops on the d file reach c4, so the rank would normally tell them apart. For d3 that
// gives B3xc4, which also reads as the pawn's capture from b3, hence the full square in Bd3xc4.
// For d5 the short B5xc4 is enough, because b5 is empty and the engine's reading finds no move.
TEST(Notation, SanThatWouldReadAsAnotherMoveNamesItsWholeOrigin) {
    // B3xc4 is the bishop d3-c4 in SAN and the pawn b3-c4 in the engine's text.
    Game game;
    game.setFen(kBishopOrPawn);
    EXPECT_EQ(game.toSan(legalMove(game, "D3-C4")), "Bd3xc4");
    EXPECT_EQ(game.toSan(legalMove(game, "D5-C4")), "B5xc4");
    EXPECT_EQ(game.toSan(legalMove(game, "B3-C4")), "bxc4");
    // And every move of it, and of one whose bishops are told apart by file, reads back.
    for (const char* fen : {kBishopOrPawn, "3K4/2B1B3/3r4/8/8/8/8/k7 w - - 0 1"}) {
        game.setFen(fen);
        for (const Game::Move& move : game.legalMoves()) {
            const std::string san = game.toSan(move);
            EXPECT_STREQ(game.readMove(san).text, move.text) << san;
            // Plays the SAN as well as reading it, so that playMove is held to the same choice as
            // readMove.
            Game played = game;
            played.playMove(san);
            // White is to move in both positions, so the new entry is in whiteMove. Five
            // characters cover origin, separator and destination, which leaves out the log's
            // padding and any promotion suffix: "E7-E8=Q" is compared as "E7-E8".
            EXPECT_EQ(played.getMoves().back().whiteMove.substr(0, 5), std::string(move.text, 5));
        }
    }
}

// ---- The game's moves as SAN ----

TEST(SanHistory, NumbersTheMovesAndFollowsUndo) {
    // The moves go in as a mix of the three notations to show that the history depends on the move
    // played and not on how it was typed.
    Game game;
    for (const char* text : {"e4", "e7e5", "G1-F3", "Nc6", "Bb5", "a6", "O-O"})
        game.playMove(text);
    // Seven half-moves make four entries, the last with white's move only. It is an ASSERT because
    // the lines below index up to entry 3.
    ASSERT_EQ(game.getMoves().size(), 4u);
    EXPECT_EQ(game.getMoves()[1].whiteMove, "G1-F3  ");  // the log keeps the engine's text
    EXPECT_EQ(game.getMoves()[3].whiteMove, "E1-G1  ");
    EXPECT_EQ(game.sanHistory(), "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. O-O");
    // Takes back O-O, the only half-move in entry 4, so the list must shrink from seven texts to
    // six.
    game.undoLastMove();
    EXPECT_EQ(game.sanMoves(), (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6", "Bb5", "a6"}));
}

// The number comes from the FEN's last field, 17, and rises after black's move: Kd7 is still 17
// and white's castling is 18. Castling puts the rook on d1 facing the king on d7, which accounts
// for the plus sign.
TEST(SanHistory, BlackFirstStartsWithAnEllipsisAndCountsFromTheFen) {
    Game game;
    game.setFen("4k3/8/8/8/8/8/4P3/R3K3 b Q - 3 17");
    // Setting a position is not a move, so the history is empty and shows no lone "17..." either.
    EXPECT_EQ(game.sanHistory(), "");
    for (const char* text : {"Kd7", "O-O-O+", "Kc6", "e4"})
        game.playMove(text);
    EXPECT_EQ(game.sanHistory(), "17... Kd7 18. O-O-O+ Kc6 19. e4");
}

TEST(SanHistory, GivesTheLogsTextFromAMoveTheReplayCannotMake) {
    Game game;
    game.playMove("e4");
    // Played without judging, for black: white's knight from G1 to G3.
    std::string text = "G1-G3";
    // Logging and moving by hand gets round playMove's judgement, the only way for this test to
    // put a move into the log that the rules forbid. Both calls are needed: one fills the log, the
    // other changes the board.
    game.logMove(text);
    Chess::EnPassant noEnPassant{};
    Chess::Castling noCastling{};
    Chess::Promotion noPromotion{};
    game.movePiece({0, 6}, {2, 6}, &noEnPassant, &noCastling, &noPromotion);
    game.playMove("e4e5");  // legal in the game; the replay has stopped before it
    // The replay turns e4 into SAN, then meets G1-G3, which black cannot play, and gives the log's
    // text from there on. The last move was typed as e4e5 and would be e5 in SAN, yet it comes out
    // as E4-E5. The padding of the log is gone in both.
    EXPECT_EQ(game.sanMoves(), (std::vector<std::string>{"e4", "G1-G3", "E4-E5"}));
}

// Checks after a move as well as before it, since the start position must stay put while the
// current one advances. Only setting a new FEN replaces it.
TEST(StartFen, IsTheStandardStartOrTheLastSetFen) {
    Game game;
    EXPECT_EQ(game.getStartFen(), kStart);
    game.playMove("e4");
    EXPECT_EQ(game.getStartFen(), kStart);
    game.setFen(kCastles);
    game.playMove("O-O");
    EXPECT_EQ(game.getStartFen(), kCastles);
}

// ---- FEN as people write it ----

struct LenientCase {
    const char* name;
    const char* text;
    // The normalized six-field text, which can differ from the input in spacing and counters.
    const char* fen;  // as setFen reads it
};

class LenientFen : public testing::TestWithParam<LenientCase> {};

// getStartFen is checked too, because the start position must be kept in its strict form and not
// as the loose text that was passed in.
TEST_P(LenientFen, ReadsAsTheStrictText) {
    Game game;
    game.setFenLenient(GetParam().text);
    EXPECT_EQ(game.getFen(), GetParam().fen);
    EXPECT_EQ(game.getStartFen(), GetParam().fen);
}

// A missing halfmove counter reads as 0, and a missing or zero fullmove number as 1. With only "7"
// given, it is taken as the halfmove counter and the result ends in "7 1".
INSTANTIATE_TEST_SUITE_P(
    Texts, LenientFen,
    testing::Values(LenientCase{"Strict", kCastles, kCastles},
                    LenientCase{"BothCountersMissing", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -",
                                kCastles},
                    LenientCase{"FullmoveMissing", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 7",
                                "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 7 1"},
                    LenientCase{"FullmoveZero", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 0", kCastles},
                    LenientCase{"RunsOfSpacesAndTabs",
                                "  r3k2r/8/8/8/8/8/8/R3K2R \t w  KQkq   -  0 1 ", kCastles}),
    caseName<LenientCase>);

// Leniency covers spacing and counters only. The four texts are empty, lack the castling and en
// passant fields, name no valid side, or have no kings.
TEST(LenientFen, StillRefusesWhatSetFenRefusesAndChangesNothing) {
    Game game;
    // Moves the game away from its start, so the current FEN and the start FEN differ and each can
    // be checked for damage on its own.
    game.playMove("e4");
    const std::string fen = game.getFen();
    for (const char* text : {"", "r3k2r/8/8/8/8/8/8/R3K2R w", "r3k2r/8/8/8/8/8/8/R3K2R x KQkq -",
                             "8/8/8/8/8/8/8/8 w - - 0 1"})
        EXPECT_THROW(game.setFenLenient(text), std::invalid_argument) << text;
    EXPECT_EQ(game.getFen(), fen);
    EXPECT_EQ(game.getStartFen(), kStart);
}

}  // namespace
